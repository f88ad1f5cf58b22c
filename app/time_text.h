// Durations as decimal text for the pacing report and the frame log: written
// into a caller's buffer, rounded half up to the microsecond, allocating
// nothing.
#pragma once

#include <cstdint>

// Each returns the end of what it wrote; out needs 24 bytes.
// Nanoseconds as milliseconds with three decimals ("13.889", "-0.001").
char* PutMilliseconds(char* out, std::int64_t ns);
// Whole microseconds as milliseconds with three decimals ("13.889").
char* PutMillisecondsOfUs(char* out, std::uint64_t us);
// Nanoseconds as seconds with six decimals ("1.013889").
char* PutSeconds(char* out, std::int64_t ns);
