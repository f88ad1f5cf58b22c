// The per-frame CSV of --csv FILE: one row
// per pass that called Present12, written as each becomes final, through a
// buffer of fixed size set up when the file is opened. Plain C stdio in
// binary mode, so both targets write the same bytes (LF line ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/frame_pacing.h"

class FrameLog final : public FrameRowSink {
 public:
  FrameLog() = default;
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;
  ~FrameLog() { Close(); }

  // Creates or truncates path and puts the header row into the buffer.
  // False when the file cannot be opened. A sweep's log has a first column,
  // Case, whose value SetCase gives.
  bool Open(const char* path, bool withCase = false);
  void SetCase(std::uint32_t number) { case_ = number; }
  bool IsOpen() const { return file_ != nullptr; }
  const char* Path() const { return path_; }

  void Row(const FrameRow& row) override;

  // Writes out what the buffer holds. Returns false when any write of the
  // file failed, now or before; true also when the file is not open.
  bool Flush();
  // After Flush: prints "WARNING: frame log %s is incomplete" on standard
  // error when a write failed, once per log whatever the number of calls.
  void WarnIfIncomplete();
  // Flushes and closes; the warning is not printed here.
  void Close();

  // The longest row the writer can produce (with a case number), and the
  // buffer's size.
  static constexpr std::size_t kMaxRow = 256;
  static constexpr std::size_t kMaxCase = 11;
  static constexpr std::size_t kBufferSize = 32768;

 private:
  void Put(const char* text, std::size_t length);
  void WriteBlock();

  std::FILE* file_ = nullptr;
  const char* path_ = nullptr;  // points into the argument vector
  bool failed_ = false;
  bool warned_ = false;
  bool withCase_ = false;
  std::uint32_t case_ = 0;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

// One row as the CSV has it, ending in LF; returns its end. out needs
// FrameLog::kMaxRow bytes.
char* FormatFrameRow(char* out, const FrameRow& row);
// The header row, ending in LF.
extern const char kFrameLogHeader[];
