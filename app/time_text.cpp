#include "app/time_text.h"

#include <charconv>

#include "app/histogram.h"

namespace {

// value / scale with as many decimals as scale has zeros.
char* PutDecimal(char* out, std::uint64_t value, std::uint64_t scale, int decimals) {
  out = std::to_chars(out, out + 21, value / scale).ptr;
  *out++ = '.';
  std::uint64_t rest = value % scale;
  for (int i = decimals; i-- > 0;) {
    out[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  return out + decimals;
}

// Writes the sign of a negative ns and returns its magnitude in microseconds.
std::uint64_t SignedMicroseconds(char*& out, std::int64_t ns) {
  if (ns >= 0) return RoundToUs(ns);
  *out++ = '-';
  // The magnitude, without overflow for the most negative value.
  const std::uint64_t magnitude = static_cast<std::uint64_t>(-(ns + 1)) + 1;
  return (magnitude + 500) / 1000;
}

}  // namespace

char* PutMillisecondsOfUs(char* out, std::uint64_t us) { return PutDecimal(out, us, 1000, 3); }

char* PutMilliseconds(char* out, std::int64_t ns) {
  const std::uint64_t us = SignedMicroseconds(out, ns);
  return PutDecimal(out, us, 1000, 3);
}

char* PutSeconds(char* out, std::int64_t ns) {
  const std::uint64_t us = SignedMicroseconds(out, ns);
  return PutDecimal(out, us, 1000000, 6);
}
