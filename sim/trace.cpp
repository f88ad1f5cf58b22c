// The trace: JSON Lines, written and flushed one line per event so that a run
// that dies part-way still leaves everything up to that point. A line that
// cannot be written whole is cut off the file, and the loss reported once.
#include "sim/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/clock.h"
#include "sim/machine.h"

namespace sim {
namespace {

struct TraceState {
  bool keepInMemory = false;
  std::FILE* file = nullptr;
  std::string path;
  long wholeBytes = 0;  // the file's length up to its last whole line
  std::uint64_t seq = 0;
  std::vector<nlohmann::json> events;
  std::string line;  // reused between events
  void (*writeDue)() = nullptr;
  bool writingDue = false;
};

TraceState& State() {
  static TraceState state;
  return state;
}

}  // namespace

namespace detail {
bool traceOn = false;
}

void TraceStart(const std::string& path) { TraceStart(path, path.empty()); }

void TraceStart(const std::string& path, bool keepInMemory) {
  TraceStop();
  TraceState& s = State();
  s.seq = 0;
  s.events.clear();
  s.keepInMemory = keepInMemory;
  s.path = path;
  s.wholeBytes = 0;
  if (!path.empty()) {
    s.file = std::fopen(path.c_str(), "w");
    if (s.file == nullptr) {
      RecordOutputFailure(path + ": cannot write the trace: " + std::strerror(errno));
    }
  }
  detail::traceOn = s.file != nullptr || keepInMemory;
}

namespace {

// Closes the file after a failed write: cuts the half line off, so that what
// is left is whole lines, and records the loss.
void AbandonFile(TraceState& s, int error) {
  std::clearerr(s.file);
  if (ftruncate(fileno(s.file), s.wholeBytes) != 0) {
    // Nothing more can be done for the file; the loss is reported anyway.
  }
  std::fclose(s.file);
  s.file = nullptr;
  RecordOutputFailure(s.path + ": cannot write the trace: " + std::strerror(error));
  detail::traceOn = s.keepInMemory;
}

}  // namespace

void TraceStop() {
  TraceState& s = State();
  if (s.file != nullptr && std::fclose(s.file) != 0) {
    RecordOutputFailure(s.path + ": cannot write the trace: " + std::strerror(errno));
  }
  s.file = nullptr;
  detail::traceOn = false;
}

void TraceSetDueEvents(void (*writeDue)()) { State().writeDue = writeDue; }

void TraceEmit(const char* call, nlohmann::json fields) {
  if (!detail::traceOn) return;
  TraceEmitAt(call, std::move(fields), ClockPeekNs());
}

void TraceEmitAt(const char* call, nlohmann::json fields, std::int64_t t) {
  TraceState& s = State();
  if (!detail::traceOn) return;
  if (s.writeDue != nullptr && !s.writingDue) {
    s.writingDue = true;
    s.writeDue();
    s.writingDue = false;
  }
  if (!fields.is_object()) fields = nlohmann::json::object();
  const std::uint64_t seq = s.seq++;
  if (s.file != nullptr) {
    // seq, t_ns and call lead each line; the event's own fields follow.
    s.line = "{\"seq\":" + std::to_string(seq) + ",\"t_ns\":" + std::to_string(t) +
             ",\"call\":" + nlohmann::json(call).dump();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it.key() == "seq" || it.key() == "t_ns" || it.key() == "call") continue;
      s.line += ',';
      s.line += nlohmann::json(it.key()).dump();
      s.line += ':';
      s.line += it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    s.line += "}\n";
    errno = 0;
    const bool written = std::fwrite(s.line.data(), 1, s.line.size(), s.file) == s.line.size() &&
                         std::fflush(s.file) == 0;
    if (written) {
      s.wholeBytes += static_cast<long>(s.line.size());
    } else {
      AbandonFile(s, errno != 0 ? errno : EIO);
    }
  }
  if (s.keepInMemory) {
    fields["seq"] = seq;
    fields["t_ns"] = t;
    fields["call"] = call;
    s.events.push_back(std::move(fields));
  }
}

const std::vector<nlohmann::json>& TraceEvents() { return State().events; }

std::string TraceHex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace sim
