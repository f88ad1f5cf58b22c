// The result of --json: one JSON object, written through a temporary file
// beside the target and moved onto it once whole, so that a reader never
// finds half a result and an older result is replaced only by a whole one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/discovery.h"
#include "app/frame_pacing.h"
#include "app/options.h"
#include "app/present.h"

// Why the device went, when a call failed because it was removed.
struct DeviceRemoval {
  bool named = false;  // GetDeviceRemovedReason gave a reason
  std::uint32_t reason = 0;
};

// What the JSON object is made from, once the run has ended.
struct RunRecord {
  const RunOptions& options;
  int exitCode;
  const Discovery& discovery;
  const PresentOutcome& outcome;
  // The frame pacing figures when the run measured them; null otherwise.
  const FramePacing* pacing = nullptr;
  DeviceRemoval removal = {};
};

std::string FormatRunJson(const RunRecord& record);

// The sweep's object: its counts and one entry per case.
struct SweepRun;
std::string FormatSweepJson(const RunOptions& options, int exitCode, const SweepRun& run);

// Whether a and b name one file: the same text, or one existing file under
// two names. Null names nothing.
bool SameFile(const char* a, const char* b);

class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // The temporary file's name for target.
  static std::string TemporaryFor(const char* target);
  // Creates the temporary file; false when it cannot be.
  bool Open(const char* target);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes text, closes the temporary file and moves it onto the target;
  // false (and the target untouched) when any step fails.
  bool Commit(std::string_view text);

 private:
  void Discard();

  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};
