// The frame pacing report: the PACING word and the lines --timing prints
// after the result line (six, and the GPU time's when it is measured), from
// the statistics' figures.
#pragma once

#include <cstddef>

#include "app/frame_pacing.h"

// The PACING word and its reason, written into reason (at most size bytes).
const char* PacingWord(const PacingFigures& f, char* reason, std::size_t size);

// The report's lines, each ending in a newline, into out.
// Returns the length written (truncated to size - 1).
std::size_t FormatPacingReport(const PacingFigures& f, char* out, std::size_t size);
