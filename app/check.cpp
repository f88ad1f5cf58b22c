#include "app/check.h"

#include <cstdarg>
#include <cstdint>

namespace {

std::string& LastFailure() {
  static std::string line;
  return line;
}

}  // namespace

bool CallOk(Site site, std::int64_t result) {
  const CheckSite& row = Row(site);
  const bool ok = row.kind == CallKind::Driver ? result == kDriverOk : result >= 0;
  if (ok) return true;
  // The 32 bits of the result, whatever the width of long on the target.
  PrintFailure(stderr, "FATAL %s = 0x%x (line %d)\n", row.text,
               static_cast<unsigned>(static_cast<std::uint32_t>(result)), row.line);
  return false;
}

void PrintFailure(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string& line = LastFailure();
  line.assign(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  // One write of the same bytes the printf family would have written.
  std::fwrite(line.data(), 1, line.size(), stream);
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

const std::string& FailureLine() { return LastFailure(); }
