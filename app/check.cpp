#include "app/check.h"

#include <cstdarg>
#include <cstdint>

namespace {

std::string& LastFailure() {
  static std::string line;
  return line;
}

}  // namespace

bool StatusOk(DriverStatus status, const char* text, int site) {
  if (status == 0) return true;
  PrintFailure(stderr, "FATAL %s = 0x%x (line %d)\n", text, static_cast<unsigned>(status), site);
  return false;
}

bool ResultOk(HRESULT result, const char* text, int site) {
  if (result >= 0) return true;
  // The 32 bits of the result, whatever the width of long on the target.
  PrintFailure(stderr, "FATAL %s = 0x%lx (line %d)\n", text,
               static_cast<unsigned long>(static_cast<std::uint32_t>(result)), site);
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
