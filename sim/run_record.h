// What a run produced besides the program's own output: the platform's
// validation errors, dmsim's outputs that could not be written whole, and the
// capture frames the display was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class RunRecord {
 public:
  void Validation(const std::string& message) { validations_.push_back(message); }
  const std::vector<std::string>& Validations() const { return validations_; }

  // "PATH: PROBLEM", one per output, in order.
  void OutputFailure(const std::string& message) { failures_.push_back(message); }
  const std::vector<std::string>& OutputFailures() const { return failures_; }

  void CaptureReached(std::uint64_t frame) { reachedFrames_.push_back(frame); }
  const std::vector<std::uint64_t>& ReachedFrames() const { return reachedFrames_; }

  // --capture-vblanks: a vblank of the range the clock reached while the
  // display was followed, and whether a frame had flipped by then; and the
  // release of that display, after which nothing is captured.
  void VblankReached(std::uint64_t vblank, bool showsFrame) {
    (showsFrame ? shownVblanks_ : blankVblanks_).push_back(vblank);
  }
  const std::vector<std::uint64_t>& ShownVblanks() const { return shownVblanks_; }
  const std::vector<std::uint64_t>& BlankVblanks() const { return blankVblanks_; }
  void ScanoutReleased() { scanoutReleased_ = true; }
  bool ScanoutWasReleased() const { return scanoutReleased_; }

 private:
  std::vector<std::string> validations_;
  std::vector<std::string> failures_;
  std::vector<std::uint64_t> reachedFrames_;
  std::vector<std::uint64_t> shownVblanks_;
  std::vector<std::uint64_t> blankVblanks_;
  bool scanoutReleased_ = false;
};

}  // namespace sim
