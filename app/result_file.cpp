/*
 * Builds the --json result text and writes it through a temporary file. FormatRunJson and
 * FormatSweepJson drive one JsonWriter through shared helpers, which write JSON null for any field
 * the run never reached rather than leaving the key out. ResultFile holds the temporary path from
 * Open until Commit moves it onto the target or Discard deletes it. The destructor calls Discard,
 * so a result that was never committed leaves no temporary file behind.
 */
#include "app/result_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/check.h"
#include "app/interrupt.h"
#include "app/json_writer.h"
#include "app/outcome.h"
#include "app/pacing_report.h"
#include "app/sweep.h"
#include "app/version.h"

namespace {

void WriteDisplay(JsonWriter& json, const Discovery& d) {
  // A negative index means no display was chosen.
  if (d.displayIndex < 0) {
    json.Null("display");
    return;
  }
  char id[16];
  // The id goes in as hex text, such as "0x1a", not as a number.
  std::snprintf(id, sizeof id, "0x%x", d.display.displayId);
  json.BeginObject("display");
  json.Integer("index", d.displayIndex);
  json.String("displayId", id);
  json.EndObject();
}

// The mode as written to the driver: after the DSC setting's values.
void WriteMode(JsonWriter& json, std::int32_t index, const DirectModeDisplayMode& m,
               double refreshHz) {
  // A negative index means no mode was chosen. The rate is passed separately from m and written as
  // given.
  if (index < 0) {
    json.Null("mode");
    return;
  }
  json.BeginObject("mode");
  json.Integer("index", index);
  json.Unsigned("width", m.width);
  json.Unsigned("height", m.height);
  json.Number("refreshHz", refreshHz);
  json.Integer("format", static_cast<std::int64_t>(m.format));
  json.Integer("dscMode", static_cast<std::int64_t>(m.dscMode));
  json.Integer("dscVer", static_cast<std::int64_t>(m.dscVer));
  json.Integer("slices", static_cast<std::int64_t>(m.slices));
  json.Unsigned("bppx16", m.bppx16);
  json.EndObject();
}

void WriteDscText(JsonWriter& json, const char* key, const DscSetting& setting) {
  char text[kDscTextSize];
  FormatDscSetting(setting, text);
  json.String(key, text);
}

void WriteStringOrNull(JsonWriter& json, const char* key, const char* commandLineText) {
  if (commandLineText != nullptr) {
    // Command-line text is converted to UTF-8 first; a null pointer becomes JSON null rather than
    // an empty string.
    json.String(key, CommandLineToUtf8(commandLineText));
  } else {
    json.Null(key);
  }
}

void WriteOptions(JsonWriter& json, const RunOptions& o) {
  json.BeginObject("options");
  json.Number("duration", o.duration);
  json.Bool("forceDsc", o.ForceDsc());
  // The settings run, as a list: a single run runs one.
  json.BeginArray("dsc");
  // A null key writes a bare array element.
  for (const DscSetting& setting : o.dscList) WriteDscText(json, nullptr, setting);
  json.EndArray();
  json.Bool("powerOff", o.powerOff);
  // Without modeGiven the key is null, whatever value o.mode holds.
  if (o.modeGiven) {
    json.Integer("mode", o.mode);
  } else {
    json.Null("mode");
  }
  WriteStringOrNull(json, "image", o.image);
  if (o.displayGiven) {
    json.Integer("display", o.display);
  } else {
    json.Null("display");
  }
  // An empty list is written as null, not as an empty array.
  if (o.modes.empty()) {
    json.Null("modes");
  } else {
    json.BeginArray("modes");
    for (const std::uint32_t index : o.modes) json.Unsigned(nullptr, index);
    json.EndArray();
  }
  json.Bool("sweep", o.sweep);
  json.Bool("gpuTime", o.gpuTime);
  json.Bool("headroom", o.headroom);
  json.Bool("frameCode", o.frameCode);
  json.Bool("requirePass", o.requirePass);
  // Zero or less means no load was asked for, so the key is null.
  if (o.gpuLoadMs > 0.0) {
    json.Number("gpuLoadMs", o.gpuLoadMs);
  } else {
    json.Null("gpuLoadMs");
  }
  WriteStringOrNull(json, "junit", o.junit);
  json.EndObject();
}

void WriteCounts(JsonWriter& json, const PresentOutcome& out) {
  // Counts exist once the loop began; seconds and fps only once it finished. A run ended by a
  // failed check inside the loop therefore has frames but null fps.
  if (out.looped) {
    json.Unsigned("frames", out.stats.frames);
  } else {
    json.Null("frames");
  }
  if (out.finished) {
    json.Number("seconds", out.seconds);
    json.Number("fps", out.fps);
  } else {
    json.Null("seconds");
    json.Null("fps");
  }
  if (out.looped) {
    json.Unsigned("presentErrors", out.stats.presentErrors);
    json.Unsigned("waitTimeouts", out.stats.waitTimeouts);
  } else {
    json.Null("presentErrors");
    json.Null("waitTimeouts");
  }
  json.Bool("interrupted", out.interrupted);
  // An event with no name, such as None, gives null.
  if (const char* by = ConsoleEventName(out.interruptedBy)) {
    json.String("interruptedBy", by);
  } else {
    json.Null("interruptedBy");
  }
}

// The report's figures when the loop ran to its end with measuring on: the
// PACING word and what it rests on, in milliseconds like the report.
void WritePacing(JsonWriter& json, const PacingFigures* figures) {
  if (figures == nullptr) {
    json.Null("pacing");
    return;
  }
  const PacingFigures& f = *figures;
  char reason[160];
  json.BeginObject("pacing");
  json.String("word", PacingWord(f, reason, sizeof reason));
  json.Unsigned("vblanks", f.vblanks);
  json.Unsigned("missed", f.missed);
  json.Unsigned("lateFrames", f.lateFrames);
  json.Unsigned("droppedFrames", f.dropped);
  json.Unsigned("longestRun", f.longestRun);
  json.Unsigned("judderSeconds", f.judderSeconds);
  // ppm needs both a measured rate and a mode rate to compare it with.
  if (f.measured) {
    json.Number("measuredHz", f.measuredHz);
  } else {
    json.Null("measuredHz");
  }
  if (f.measured && f.modeRate) {
    json.Number("ppm", f.ppm);
  } else {
    json.Null("ppm");
  }
  if (f.intervals == 0) {
    json.Null("intervalsMs");
  } else {
    // Percentiles are held in microseconds and divided by 1e3; max, mean and sd are in nanoseconds
    // and divided by 1e6. For example, a p50Us of 16667 is written as 16.667.
    json.BeginObject("intervalsMs");
    json.Number("min", static_cast<double>(f.minUs) / 1e3);
    json.Number("p50", static_cast<double>(f.p50Us) / 1e3);
    json.Number("p90", static_cast<double>(f.p90Us) / 1e3);
    json.Number("p99", static_cast<double>(f.p99Us) / 1e3);
    json.Number("p999", static_cast<double>(f.p999Us) / 1e3);
    json.Number("max", static_cast<double>(f.maxNs) / 1e6);
    json.Number("mean", f.meanNs / 1e6);
    json.Number("sd", f.sdNs / 1e6);
    json.EndObject();
  }
  if (f.gpuCount == 0) {
    json.Null("gpuMs");
  } else {
    json.BeginObject("gpuMs");
    json.Number("p50", static_cast<double>(f.gpuP50Us) / 1e3);
    json.Number("p99", static_cast<double>(f.gpuP99Us) / 1e3);
    json.Number("max", static_cast<double>(f.gpuMaxNs) / 1e6);
    json.EndObject();
  }
  json.EndObject();
}

// --headroom's search: the largest passing trial's figures (null when none
// passed) and every trial.
void WriteHeadroom(JsonWriter& json, const HeadroomResult& h) {
  if (!h.searched) {
    json.Null("headroom");
    return;
  }
  json.BeginObject("headroom");
  // A best index of −1 means no trial passed.
  const HeadroomTrial* best = h.best >= 0 ? &h.trials[h.best] : nullptr;
  if (best != nullptr) {
    json.Unsigned("copies", best->copies);
  } else {
    json.Null("copies");
  }
  json.Number("copyMs", h.copyMs);
  // gpuP99Us × 1e3 gives nanoseconds over the period. For example, 8000 µs against a 16,666,667 ns
  // period gives about 0.48. The periodNs check avoids dividing by zero.
  if (best != nullptr && best->hasGpu && h.periodNs > 0) {
    json.Number("gpuMsP99", static_cast<double>(best->gpuP99Us) / 1e3);
    json.Number("fraction", static_cast<double>(best->gpuP99Us) * 1e3 / h.periodNs);
  } else {
    json.Null("gpuMsP99");
    json.Null("fraction");
  }
  json.BeginArray("trials");
  for (std::uint32_t i = 0; i < h.trialCount; ++i) {
    const HeadroomTrial& trial = h.trials[i];
    json.BeginObject(nullptr);
    json.Unsigned("copies", trial.copies);
    if (trial.hasGpu) {
      json.Number("gpuMsP99", static_cast<double>(trial.gpuP99Us) / 1e3);
    } else {
      json.Null("gpuMsP99");
    }
    json.String("pacing", trial.word);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// One case of a sweep: what it ended with, and the counts of a single run's
// object when it ran its loop (null when it did not).
void WriteCase(JsonWriter& json, const CaseResult& c) {
  json.BeginObject(nullptr);
  json.Unsigned("case", c.number);
  json.String("outcome", c.outcome.text);
  // Empty strings are written as null.
  WriteStringOrNull(json, "reason", c.reason.empty() ? nullptr : c.reason.c_str());
  WriteStringOrNull(json, "failure", c.failure.empty() ? nullptr : c.failure.c_str());
  WriteDscText(json, "dsc", c.dsc);
  WriteMode(json, static_cast<std::int32_t>(c.modeIndex), c.mode, c.refreshHz);
  if (c.present.looped) {
    WriteCounts(json, c.present);
  } else {
    // A case that never looped writes the same keys as null, so every case entry has one shape.
    for (const char* key : {"frames", "seconds", "fps", "presentErrors", "waitTimeouts",
                            "interrupted", "interruptedBy"}) {
      json.Null(key);
    }
  }
  // Pacing figures appear only when the case recorded them.
  WritePacing(json, c.pacingMeasured ? &c.pacing : nullptr);
  json.EndObject();
}

}  // namespace

std::string FormatRunJson(const RunRecord& r) {
  JsonWriter json;
  json.BeginObject(nullptr);
  json.String("version", kDmcheckVersion);
  json.Integer("exitCode", r.exitCode);
  if (r.outcome.finished) {
    json.String("verdict", r.outcome.verdict);
  } else {
    json.Null("verdict");
  }
  // The line that ended a failed run; its paths came from the command line.
  if (r.exitCode != kExitCompleted && !FailureLine().empty()) {
    json.String("failure", CommandLineToUtf8(FailureLine()));
  } else {
    json.Null("failure");
  }
  if (r.removal.named) {
    char reason[16];
    // The removal reason is written as hex text, like the display id.
    std::snprintf(reason, sizeof reason, "0x%lx", static_cast<unsigned long>(r.removal.reason));
    json.String("deviceRemovedReason", reason);
  } else {
    json.Null("deviceRemovedReason");
  }
  WriteDisplay(json, r.discovery);
  WriteMode(json, r.discovery.chosenIndex, r.discovery.chosenMode, r.discovery.chosenRefreshHz);
  WriteOptions(json, r.options);
  WriteCounts(json, r.outcome);
  PacingFigures figures;
  // Figures are written only when pacing exists, the loop finished and the pacing reports itself
  // ended. Any other case is null, not partial figures.
  const bool measured = r.pacing != nullptr && r.outcome.finished && r.pacing->Ended();
  if (measured) figures = r.pacing->Figures();
  WritePacing(json, measured ? &figures : nullptr);
  WriteHeadroom(json, r.outcome.headroom);
  json.EndObject();
  return json.Text();
}

std::string FormatSweepJson(const RunOptions& options, int exitCode, const SweepRun& run) {
  JsonWriter json;
  json.BeginObject(nullptr);
  json.String("version", kDmcheckVersion);
  json.Integer("exitCode", exitCode);
  WriteStringOrNull(json, "failure", run.failure.empty() ? nullptr : run.failure.c_str());
  WriteDisplay(json, run.discovery);
  WriteOptions(json, options);
  // Seven counts, one per outcome, whether or not a case had that outcome.
  const OutcomeCounts n = CountOutcomes(run.cases);
  json.BeginObject("counts");
  json.Unsigned("pass", n[Outcome::Pass]);
  json.Unsigned("marginal", n[Outcome::Marginal]);
  json.Unsigned("fail", n[Outcome::Fail]);
  json.Unsigned("pacing", n[Outcome::Pacing]);
  json.Unsigned("refused", n[Outcome::Refused]);
  json.Unsigned("fatal", n[Outcome::Fatal]);
  json.Unsigned("notRun", n[Outcome::NotRun]);
  json.EndObject();
  json.BeginArray("cases");
  for (const CaseResult& c : run.cases) WriteCase(json, c);
  json.EndArray();
  json.EndObject();
  return json.Text();
}

bool SameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  // Identical text matches without touching the disk.
  if (std::strcmp(a, b) == 0) return true;
  std::error_code error;
  // The error_code overload never throws: a missing file or failed lookup gives false. So
  // "out.json" and "./out.json" match only when the file exists.
  return std::filesystem::equivalent(a, b, error) && !error;
}

ResultFile::~ResultFile() { Discard(); }

// For example, "run.json" gives "run.json.tmp", beside the target.
std::string ResultFile::TemporaryFor(const char* target) { return std::string(target) + ".tmp"; }

bool ResultFile::Open(const char* target) {
  target_ = target;
  temporary_ = TemporaryFor(target);
  // "wb" truncates a temporary file left at that path.
  file_ = std::fopen(temporary_.c_str(), "wb");
  return file_ != nullptr;
}

// The steps run in order: write, close, move. temporary_ is cleared only after a successful move,
// so a later Discard does not remove the moved file.
bool ResultFile::Commit(std::string_view text) {
  if (file_ == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  // Closed before the move, and even after a short write, so the handle is never left open.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (written && closed && ReplaceFileWith(temporary_.c_str(), target_.c_str())) {
    temporary_.clear();
    return true;
  }
  // Any failed step removes the temporary file; the handle is already null, so Discard only
  // deletes.
  Discard();
  return false;
}

// A result that was not moved leaves no temporary file behind.
void ResultFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  // Cleared, so a second Discard, such as the destructor's after a failed Commit, does nothing.
  temporary_.clear();
}
