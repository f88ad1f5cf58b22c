// The trace: one JSON object per line, in call order, each with seq, t_ns and
// call. Callers test Enabled() before building an event, so that a run without
// a trace allocates nothing for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Clock;
class RunRecord;

class Trace {
 public:
  // Times events by clock; a file that cannot be written whole is reported in
  // record.
  Trace(const Clock& clock, RunRecord& record) : clock_(clock), record_(record) {}
  ~Trace() { Stop(); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Writes to path (if not empty) and, with keepInMemory, also keeps the
  // events. Starts again at seq 0.
  void Start(const std::string& path, bool keepInMemory);
  void Stop();

  bool Enabled() const { return on_; }
  // The flag itself, for a part that reads it on every call (the driver).
  const bool& EnabledFlag() const { return on_; }

  // An event at the clock's time.
  void Emit(const char* call, nlohmann::json fields);
  // An event at a time the clock has passed (a flip written when it is due).
  void EmitAt(const char* call, nlohmann::json fields, std::int64_t tNs);

  // Called before each event, to write the events that fell due meanwhile
  // (flips) in time order.
  void SetDueEvents(std::function<void()> writeDue) { writeDue_ = std::move(writeDue); }

  // The events kept in memory.
  const std::vector<nlohmann::json>& Events() const { return events_; }

 private:
  void AbandonFile(int error);

  const Clock& clock_;
  RunRecord& record_;
  bool on_ = false;
  bool keepInMemory_ = false;
  std::FILE* file_ = nullptr;
  std::string path_;
  long wholeBytes_ = 0;  // the file's length up to its last whole line
  std::uint64_t seq_ = 0;
  std::vector<nlohmann::json> events_;
  std::string line_;  // reused between events
  std::function<void()> writeDue_;
  bool writingDue_ = false;
};

// "0x%08X": how the trace writes IDs and codes.
std::string TraceHex(std::uint32_t value);

}  // namespace sim
