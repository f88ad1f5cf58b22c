// The simulated Windows as one part of the machine: the forced failures of the
// scenario, the thread's last error, and the state of the registry, the local
// heap and the loader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/last_error.h"
#include "sim/trace.h"
#include "sim/validation.h"

// A loaded file. Records are never freed (a machine retires its own when it
// goes), so that a handle the program kept from an earlier machine can never
// name a new module by accident.
struct SimModule {
  std::string path;      // as the scenario spells it
  std::string fileName;  // its last component
  sim::LibraryFile::Kind kind = sim::LibraryFile::Kind::Present;
  std::uint32_t refs = 0;
  bool live = false;
};

// An open registry key (HKEY points at one).
struct SimRegistryKey {
  std::string path;
  bool open = false;
};

namespace sim::windows {

struct RegistryState {
  // Records are kept for the machine's life so that a closed key's handle
  // never names a new key.
  std::vector<std::unique_ptr<SimRegistryKey>> keys;
  // The value as it is now: it can grow between queries.
  std::optional<RegistryValue> buildNumber;
};

struct LocalBlock {
  std::uint64_t serial = 0;
  std::size_t size = 0;
};

class System {
 public:
  System(const Scenario& scenario, Trace& trace, Validations& validations, LastError& lastError);
  // Frees the blocks the program did not; retires the modules (see loader).
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // The whole scenario: the loader also needs driver.library.
  const Scenario& scenario() const { return scenario_; }
  Trace& trace() { return trace_; }
  Validations& validations() { return validations_; }
  LastError& lastError() { return lastError_; }

  // Whether this call of function (LocalAlloc, GetSystemDirectoryW,
  // CreateEventA) is forced to fail; counts the call.
  bool ForcedFailure(const std::string& function);

  // LocalAlloc blocks not yet freed.
  std::uint64_t OutstandingLocalAllocs() const { return localBlocks.size(); }

  // Held events for open registry keys and unfreed blocks.
  void ReportHeld();

  RegistryState registry;
  std::unordered_map<void*, LocalBlock> localBlocks;
  std::uint64_t nextLocalSerial = 0;
  std::vector<std::unique_ptr<SimModule>> modules;

 private:
  const Scenario& scenario_;
  Trace& trace_;
  Validations& validations_;
  LastError& lastError_;
  std::map<std::string, std::uint64_t> callCounts_;
};

}  // namespace sim::windows
