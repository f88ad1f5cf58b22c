// Ctrl-C caught for the span of the present loop, so that the loop can end as
// its duration would; a second Ctrl-C still ends the process at once.
#pragma once

class CtrlCCatch {
 public:
  CtrlCCatch();
  ~CtrlCCatch() { Release(); }
  CtrlCCatch(const CtrlCCatch&) = delete;
  CtrlCCatch& operator=(const CtrlCCatch&) = delete;

  // Ctrl-C acts as before the catch again; later calls do nothing.
  void Release();
  bool Pressed() const;

 private:
  bool active_ = true;
};
