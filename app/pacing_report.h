// The frame pacing report: the PACING word and the six lines --timing prints
// after the result line, from the statistics' figures.
#pragma once

#include <cstddef>

#include "app/frame_pacing.h"

// The PACING word and its reason, written into reason (at most size bytes).
const char* PacingWord(const PacingFigures& f, char* reason, std::size_t size);

// The report's six lines, each ending in a newline, into out.
// Returns the length written (truncated to size - 1).
std::size_t FormatPacingReport(const PacingFigures& f, char* out, std::size_t size);
