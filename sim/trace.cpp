// The trace: JSON Lines, written and flushed one line per event so that a run
// that dies part-way still leaves everything up to that point. A line that
// cannot be written whole is cut off the file, and the loss reported once.
#include "sim/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/run_record.h"

namespace sim {

void Trace::Start(const std::string& path, bool keepInMemory) {
  Stop();
  seq_ = 0;
  events_.clear();
  keepInMemory_ = keepInMemory;
  path_ = path;
  wholeBytes_ = 0;
  if (!path.empty()) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
      record_.OutputFailure(path + ": cannot write the trace: " + std::strerror(errno));
    }
  }
  on_ = file_ != nullptr || keepInMemory;
}

// Closes the file after a failed write: cuts the half line off, so that what
// is left is whole lines, and records the loss.
void Trace::AbandonFile(int error) {
  std::clearerr(file_);
  if (ftruncate(fileno(file_), wholeBytes_) != 0) {
    // Nothing more can be done for the file; the loss is reported anyway.
  }
  std::fclose(file_);
  file_ = nullptr;
  record_.OutputFailure(path_ + ": cannot write the trace: " + std::strerror(error));
  on_ = keepInMemory_;
}

void Trace::Stop() {
  if (file_ != nullptr && std::fclose(file_) != 0) {
    record_.OutputFailure(path_ + ": cannot write the trace: " + std::strerror(errno));
  }
  file_ = nullptr;
  on_ = false;
}

void Trace::Emit(const char* call, nlohmann::json fields) {
  if (!on_) return;
  EmitAt(call, std::move(fields), clock_.PeekNs());
}

void Trace::EmitAt(const char* call, nlohmann::json fields, std::int64_t t) {
  if (!on_) return;
  if (writeDue_ && !writingDue_) {
    writingDue_ = true;
    writeDue_();
    writingDue_ = false;
  }
  if (!fields.is_object()) fields = nlohmann::json::object();
  const std::uint64_t seq = seq_++;
  if (file_ != nullptr) {
    // seq, t_ns and call lead each line; the event's own fields follow.
    line_ = "{\"seq\":" + std::to_string(seq) + ",\"t_ns\":" + std::to_string(t) +
            ",\"call\":" + nlohmann::json(call).dump();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it.key() == "seq" || it.key() == "t_ns" || it.key() == "call") continue;
      line_ += ',';
      line_ += nlohmann::json(it.key()).dump();
      line_ += ':';
      line_ += it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    line_ += "}\n";
    errno = 0;
    const bool written = std::fwrite(line_.data(), 1, line_.size(), file_) == line_.size() &&
                         std::fflush(file_) == 0;
    if (written) {
      wholeBytes_ += static_cast<long>(line_.size());
    } else {
      AbandonFile(errno != 0 ? errno : EIO);
    }
  }
  if (keepInMemory_) {
    fields["seq"] = seq;
    fields["t_ns"] = t;
    fields["call"] = call;
    events_.push_back(std::move(fields));
  }
}

std::string TraceHex(std::uint32_t value) { return Hex32Text(value); }

}  // namespace sim
