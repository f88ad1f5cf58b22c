/*
 * Turns how a case ended into its outcome kind and word, and formats the summary's result text.
 * RecordRan fills a finished case's result line and pacing figures, then derives the outcome
 * through RanOutcome; RecordRefusal parses a refusal line into its call and status. CountOutcomes
 * tallies the kinds for the summary, and CaseResultText reads a filled CaseResult back, so one of
 * the Record functions must run first for its fields to hold anything.
 */
#include "app/outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/pacing_report.h"

namespace {

// Word and detail are joined into the 32-byte text; snprintf truncates a longer result, such as a
// long verdict, and still terminates it.
CaseOutcome Named(Outcome kind, const char* word, const char* detail = "") {
  CaseOutcome out;
  out.kind = kind;
  std::snprintf(out.text, sizeof out.text, "%s%s", word, detail);
  return out;
}

}  // namespace

CaseOutcome RanOutcome(const char* verdict, const char* pacingWord) {
  // MARGINAL is tested before PASS so it keeps its own kind; any other verdict that is not PASS
  // becomes Fail with that verdict as its word. Pacing only counts once the verdict is PASS: PASS
  // with pacing JUDDER gives PACING-JUDDER.
  if (std::strcmp(verdict, "MARGINAL") == 0) return Named(Outcome::Marginal, "MARGINAL");
  if (std::strcmp(verdict, "PASS") != 0) return Named(Outcome::Fail, verdict);
  if (pacingWord != nullptr && std::strcmp(pacingWord, "PASS") != 0) {
    return Named(Outcome::Pacing, "PACING-", pacingWord);
  }
  return Named(Outcome::Pass, "PASS");
}

CaseOutcome EndedOutcome(Outcome kind) {
  switch (kind) {
    case Outcome::Refused:
      return Named(kind, "REFUSED");
    case Outcome::Fatal:
      return Named(kind, "FATAL");
    // Every other kind given, Pass included, yields NotRun rather than the kind passed in.
    default:
      return Named(Outcome::NotRun, "NOT RUN");
  }
}

OutcomeCounts CountOutcomes(const std::vector<CaseResult>& cases) {
  OutcomeCounts counts;
  // Indexes by the enumerator's value, one slot of the seven for each Outcome.
  for (const CaseResult& c : cases) ++counts.of[static_cast<int>(c.outcome.kind)];
  return counts;
}

void RecordRan(CaseResult& r, const FramePacing* pacing, bool timingPrinted) {
  const PresentOutcome& p = r.present;
  char line[kResultLineSize];
  r.systemOut = FormatResultLine(p.stats, p.seconds, p.fps, line);
  // Pacing counts only when a FramePacing exists and has ended; otherwise the pacing fields keep
  // their defaults and RanOutcome gets null, judging by the verdict alone.
  r.pacingMeasured = pacing != nullptr && pacing->Ended();
  if (r.pacingMeasured) {
    r.pacing = pacing->Figures();
    char reason[160];
    r.pacingWord = PacingWord(r.pacing, reason, sizeof reason);
    r.pacingReason = reason;
    if (timingPrinted) {
      char report[1024];
      r.systemOut.append(report, FormatPacingReport(r.pacing, report, sizeof report));
    }
  }
  // The outcome comes last because it reads pacingWord set above.
  r.outcome = RanOutcome(p.verdict, r.pacingMeasured ? r.pacingWord.c_str() : nullptr);
}

void RecordRefusal(CaseResult& r, const std::string& line) {
  r.outcome = EndedOutcome(Outcome::Refused);
  r.failure = line;
  const std::size_t equals = line.find(" = ");
  // For `CreateSurface[1] = 0xffffffff` the '[' is at 13 and " = " at 16, so the call is
  // `CreateSurface`. With no '[' find gives npos and the minimum picks " = "; with neither, substr
  // keeps the whole line.
  r.refusedCall = line.substr(0, std::min(line.find('['), equals));
  if (equals != std::string::npos) {
    // Base 16 lets strtoul accept the 0x prefix; without " = " the status stays 0.
    r.refusedStatus = static_cast<unsigned>(std::strtoul(line.c_str() + equals + 3, nullptr, 16));
  }
}

std::string CaseResultText(const CaseResult& r) {
  char text[256];
  switch (r.outcome.kind) {
    case Outcome::Refused:
      std::snprintf(text, sizeof text, "REFUSED (%s = 0x%x)", r.refusedCall.c_str(),
                    r.refusedStatus);
      return text;
    case Outcome::Fatal:
      return "FATAL";
    case Outcome::NotRun:
      return r.reason.empty() ? "NOT RUN" : "NOT RUN (" + r.reason + ")";
    default:
      break;
  }
  // Reached for Pass, Marginal, Fail and Pacing: the word and the rate, e.g. `PASS, 90.00 fps`.
  std::snprintf(text, sizeof text, "%s, %.2f fps", r.outcome.text, r.present.fps);
  std::string out = text;
  if (r.pacingMeasured) {
    std::snprintf(text, sizeof text, ", PACING %s, %llu missed", r.pacingWord.c_str(),
                  static_cast<unsigned long long>(r.pacing.missed));
    out += text;
  }
  return out;
}
