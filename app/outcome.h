// A case's outcome, the one word the summary, the JSON, the JUnit report and
// --require-pass all read, and what each case of a run ended with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dsc_setting.h"
#include "app/frame_pacing.h"
#include "app/present.h"
#include "driver/driver_api.h"

enum class Outcome { Pass, Marginal, Fail, Pacing, Refused, Fatal, NotRun };

struct CaseOutcome {
  Outcome kind = Outcome::NotRun;
  char text[32] = "NOT RUN";  // the word: PASS, MARGINAL, PACING-JUDDER, REFUSED...
};

// A case that ran: its verdict when that is not PASS, else PACING- and the
// PACING word when pacing was measured (pacingWord not null) and is not PASS,
// else PASS.
CaseOutcome RanOutcome(const char* verdict, const char* pacingWord);
// REFUSED, FATAL or NOT RUN.
CaseOutcome EndedOutcome(Outcome kind);

// Everything a case ended with, for the summary and the result files.
struct CaseResult {
  std::uint32_t number = 0;  // from 1
  std::uint32_t modeIndex = 0;
  DscSetting dsc;
  DirectModeDisplayMode mode = {};  // as written: the setting applied
  double refreshHz = 0.0;
  CaseOutcome outcome;
  std::string reason;       // a NOT RUN's reason; empty when it has none
  std::string failure;      // the refusal or FATAL line; empty when none
  std::string refusedCall;  // the call a REFUSED case's driver refused
  unsigned refusedStatus = 0;
  PresentOutcome present;  // the loop's counts once it began
  bool pacingMeasured = false;
  PacingFigures pacing;
  std::string pacingWord;    // when measured
  std::string pacingReason;  // when measured
  std::string systemOut;     // the result line, TIMING lines and PACING line as printed
};

// How many cases ended with each kind of outcome, indexed by Outcome.
struct OutcomeCounts {
  std::uint32_t of[7] = {};
  std::uint32_t operator[](Outcome kind) const { return of[static_cast<int>(kind)]; }
};
OutcomeCounts CountOutcomes(const std::vector<CaseResult>& cases);

// Fills what a case that ran its loop to the end printed and measured.
void RecordRan(CaseResult& r, const FramePacing* pacing, bool timingPrinted);
// Reads the call and status of a refusal line (`CreateSurface[1] = 0xffffffff`).
void RecordRefusal(CaseResult& r, const std::string& line);
// The summary line's result: `PASS, 90.00 fps`, `REFUSED (CreateSurface = 0xffffffff)`...
std::string CaseResultText(const CaseResult& r);
