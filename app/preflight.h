// Checks made before the display is acquired, so that a mistake in what the
// tester gave ends the run with nothing taken.
#pragma once

#include <cstdint>
#include <string>

#include "app/check.h"
#include "app/discovery.h"
#include "app/image_check.h"
#include "app/options.h"

// The run's pre-flight of --image, after the mode choice and before the GPU
// is looked up: the FATAL line the upload would print, and the fatal exit,
// when the file cannot be shown on a mode of width x height. A PNG is decoded
// here, once: image keeps its pixels for the upload.
Step PreflightImage(ImageCheck& image, std::uint32_t width, std::uint32_t height);

// --frame-code on a mode whose half or height cannot hold the strip: the
// FATAL line, without its newline; empty when it fits or is not asked for.
std::string FrameCodeRefusal(const RunOptions& options, std::uint32_t width, std::uint32_t height);
// The run's check of it before the acquire: the line and the fatal exit.
Step PreflightFrameCode(const RunOptions& options, std::uint32_t width, std::uint32_t height);

// The outputs the run writes (--json, --junit, their temporary files, --csv)
// must not be one of its other files: the image would be truncated, or one
// output would overwrite another. The tail of the FATAL line that says which
// option names the file too (" (also given to --image)"); empty when none
// does. target is options.json or options.junit.
std::string ResultClash(const char* target, const RunOptions& options);
std::string CsvClash(const RunOptions& options);

// After the mode choice: the warning line when --mode was given but not used
// as typed (past the display's list, negative, or not a number), naming the
// mode used instead.
void WarnAboutModeChoice(const RunOptions& options, const Discovery& d);
