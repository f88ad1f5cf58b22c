/*
 * Writes the per-frame CSV. FormatFrameRow turns a FrameRow into one comma-separated line, and
 * FrameLog gathers the header and the rows in its fixed buffer. The buffer goes to an unbuffered
 * stdio stream only when it is about to overflow, or on Flush or Close. A failed write sets
 * failed_ until the next Open; later blocks are then dropped and Flush returns false. Row does
 * nothing until Open has succeeded.
 */
#include "app/frame_log.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "app/time_text.h"

const char kFrameLogHeader[] =
    "Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,"
    "MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,WaitResult\n";

namespace {

char* PutText(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// 21 bytes hold any 64-bit value, since 19 digits plus a sign come to at most 20.
char* PutInteger(char* out, std::int64_t value) { return std::to_chars(out, out + 21, value).ptr; }

const char* WaitText(WaitOutcome wait) {
  switch (wait) {
    case WaitOutcome::Signaled:
      return "signaled";
    case WaitOutcome::Timeout:
      return "timeout";
    case WaitOutcome::Failed:
      return "failed";
    case WaitOutcome::None:
      break;
  }
  // None, and any value outside the enum, prints as none.
  return "none";
}

}  // namespace

char* FormatFrameRow(char* out, const FrameRow& row) {
  const PassTimes& p = row.pass;
  const bool displayed = row.fate == FrameFate::Displayed;
  out = std::to_chars(out, out + 21, p.frame).ptr;
  *out++ = ',';
  out = std::to_chars(out, out + 11, p.surface).ptr;
  *out++ = ',';
  out = PutSeconds(out, row.sinceStartNs);
  *out++ = ',';
  out = row.hasBetweenPresents ? PutMilliseconds(out, row.betweenPresentsNs) : PutText(out, "NA");
  *out++ = ',';
  out = PutMilliseconds(out, p.tP1 - p.tP0);
  *out++ = ',';
  out = displayed ? PutMilliseconds(out, p.tW - p.tP0) : PutText(out, "NA");
  *out++ = ',';
  out = row.hasInterval ? PutMilliseconds(out, row.intervalNs) : PutText(out, "NA");
  *out++ = ',';
  // Only a Neither row writes NA here. MsUntilDisplayed needs Displayed, and the interval columns
  // also need an earlier displayed frame.
  out = PutText(out, row.fate == FrameFate::Dropped ? "1" : displayed ? "0" : "NA");
  *out++ = ',';
  out = row.hasInterval ? PutInteger(out, row.vblanks) : PutText(out, "NA");
  *out++ = ',';
  out = row.hasInterval ? PutInteger(out, row.missed) : PutText(out, "NA");
  *out++ = ',';
  out = PutText(out, "0x");
  // The status is written as its 32-bit unsigned pattern in lowercase hex, so -1 writes
  // 0xffffffff, at most 8 digits.
  out = std::to_chars(out, out + 8, static_cast<std::uint32_t>(p.status), 16).ptr;
  *out++ = ',';
  out = PutText(out, WaitText(p.wait));
  *out++ = '\n';
  return out;
}

bool FrameLog::Open(const char* path, bool withCase) {
  // Any file left open by an earlier call is flushed and closed before the fields are reset.
  Close();
  path_ = path;
  withCase_ = withCase;
  failed_ = false;
  warned_ = false;
  used_ = 0;
  // Binary mode: LF line ends on Windows too.
  file_ = std::fopen(path, "wb");
  if (file_ == nullptr) return false;
  // The log's own buffer is the only one: whole blocks go to the file as they
  // are, and stdio allocates nothing later.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (withCase_) Put("Case,", 5);
  // The header only enters the buffer here; it reaches the file with the first block written.
  Put(kFrameLogHeader, sizeof kFrameLogHeader - 1);
  return true;
}

void FrameLog::Put(const char* text, std::size_t length) {
  if (kBufferSize - used_ < length) WriteBlock();
  std::memcpy(buffer_ + used_, text, length);
  used_ += length;
}

void FrameLog::Row(const FrameRow& row) {
  if (file_ == nullptr) return;
  // Room for a full row plus a ten-digit case number and its comma is made first, because
  // FormatFrameRow writes straight into the buffer and is given no end.
  if (kBufferSize - used_ < kMaxRow + kMaxCase) WriteBlock();
  char* out = buffer_ + used_;
  if (withCase_) {
    out = std::to_chars(out, out + 10, case_).ptr;
    *out++ = ',';
  }
  used_ = static_cast<std::size_t>(FormatFrameRow(out, row) - buffer_);
}

void FrameLog::WriteBlock() {
  // After a failed write the rest is dropped: the file is incomplete anyway,
  // and a full disk would fail every later write too.
  if (used_ > 0 && !failed_ && std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
  used_ = 0;
}

bool FrameLog::Flush() {
  // When no file is open, as after Close, only an earlier failure decides the result.
  if (file_ == nullptr) return !failed_;
  WriteBlock();
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
  return !failed_;
}

void FrameLog::WarnIfIncomplete() {
  if (!failed_ || warned_) return;
  warned_ = true;
  std::fprintf(stderr, "WARNING: frame log %s is incomplete\n", path_);
}

void FrameLog::Close() {
  if (file_ == nullptr) return;
  Flush();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
}
