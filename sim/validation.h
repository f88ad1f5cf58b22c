// The platform's validation errors (a call the real system would fault or
// refuse): each is kept in the run's record and traced. The parts that find
// such faults are built with this one.
#pragma once

#include <string>

#include "sim/run_record.h"
#include "sim/trace.h"

namespace sim {

class Validations {
 public:
  Validations(RunRecord& record, Trace& trace) : record_(record), trace_(trace) {}

  void Record(const std::string& message) {
    record_.Validation(message);
    if (trace_.Enabled()) trace_.Emit("validation", {{"message", message}});
  }

 private:
  RunRecord& record_;
  Trace& trace_;
};

}  // namespace sim
