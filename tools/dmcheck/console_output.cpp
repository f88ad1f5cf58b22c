// The C run-time's output to a console, through the wide console call.
//
// The program writes UTF-8 (the format warning's dash) with the C stdio
// functions. A console shows bytes in its own code page, which is rarely
// UTF-8, and changing it would change the tester's console for good. So the
// stdio calls the program makes are wrapped at link time (-Wl,--wrap, in
// CMakeLists.txt): what goes to a stream that is a console is converted to
// UTF-16 and written with WriteConsoleW; anything else (a file, a pipe) goes
// to the C run-time unchanged, byte for byte.
#include <windows.h>

#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/console_text.h"
#include "tools/dmcheck/console_output.h"

extern "C" {
int __real___mingw_vfprintf(FILE* stream, const char* format, va_list args);
int __real_fputc(int c, FILE* stream);
int __real_putc(int c, FILE* stream);
int __real_putchar(int c);
int __real_fputs(const char* text, FILE* stream);
int __real_puts(const char* text);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __mingw_vsnprintf(char* out, size_t size, const char* format, va_list args);
}

namespace {

// A standard stream that is a console, and the bytes of a UTF-8 character
// that a write left unfinished (fputc writes a character a byte at a time).
struct ConsoleStream {
  FILE* stream = nullptr;
  HANDLE console = nullptr;  // null: not a console, the C run-time writes
  char pending[4] = {};
  std::size_t pendingCount = 0;
};

ConsoleStream gStreams[2];

ConsoleStream* ConsoleOf(FILE* stream) {
  for (ConsoleStream& s : gStreams) {
    if (s.stream == stream && s.console != nullptr) return &s;
  }
  return nullptr;
}

// Writes a piece that ends on a character boundary. Text that is not UTF-8
// is the command line's (a path in the system's code page) and is converted
// from that code page instead.
bool WriteWhole(HANDLE console, std::string_view piece) {
  const UINT codePage = IsUtf8(piece) ? CP_UTF8 : CP_ACP;
  WCHAR wide[256];
  while (!piece.empty()) {
    // At most as many bytes as the buffer holds characters, cut on a boundary.
    std::string_view part = piece.substr(0, sizeof wide / sizeof wide[0]);
    if (codePage == CP_UTF8 && part.size() < piece.size()) {
      const std::size_t whole = Utf8CompleteLength(part);
      if (whole > 0) part = part.substr(0, whole);
    }
    const int length = MultiByteToWideChar(codePage, 0, part.data(), static_cast<int>(part.size()),
                                           wide, static_cast<int>(sizeof wide / sizeof wide[0]));
    if (length <= 0) return false;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide, static_cast<DWORD>(length), &written, nullptr)) return false;
    piece.remove_prefix(part.size());
  }
  return true;
}

bool WriteConsoleText(ConsoleStream& s, std::string_view text) {
  while (s.pendingCount > 0 && !text.empty()) {
    // Finish the character the last write left open, then go on.
    s.pending[s.pendingCount++] = text.front();
    text.remove_prefix(1);
    const std::string_view open(s.pending, s.pendingCount);
    if (Utf8CompleteLength(open) == open.size() || s.pendingCount == sizeof s.pending) {
      s.pendingCount = 0;
      if (!WriteWhole(s.console, open)) return false;
    }
  }
  const std::size_t whole = Utf8CompleteLength(text);
  if (!WriteWhole(s.console, text.substr(0, whole))) return false;
  const std::string_view rest = text.substr(whole);
  std::memcpy(s.pending, rest.data(), rest.size());
  s.pendingCount = rest.size();
  return true;
}

}  // namespace

void ChooseConsoleOutput() {
  FILE* const streams[2] = {stdout, stderr};
  for (int i = 0; i < 2; ++i) {
    gStreams[i].stream = streams[i];
    const intptr_t handle = _get_osfhandle(_fileno(streams[i]));
    DWORD mode = 0;
    // A console answers GetConsoleMode; a file or a pipe does not.
    if (handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode)) {
      gStreams[i].console = reinterpret_cast<HANDLE>(handle);
    }
  }
}

extern "C" {

int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list args) {
  ConsoleStream* console = ConsoleOf(stream);
  if (console == nullptr) return __real___mingw_vfprintf(stream, format, args);
  char line[1024];
  va_list again;
  va_copy(again, args);
  const int length = __mingw_vsnprintf(line, sizeof line, format, args);
  int result = length;
  if (length < 0) {
    result = -1;
  } else if (static_cast<std::size_t>(length) < sizeof line) {
    if (!WriteConsoleText(*console, std::string_view(line, static_cast<std::size_t>(length)))) {
      result = -1;
    }
  } else if (char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1))) {
    __mingw_vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
    if (!WriteConsoleText(*console, std::string_view(text, static_cast<std::size_t>(length)))) {
      result = -1;
    }
    std::free(text);
  } else {
    // No memory for a long line: the C run-time writes it as it is.
    result = __real___mingw_vfprintf(stream, format, again);
  }
  va_end(again);
  return result;
}

int __wrap_fputc(int c, FILE* stream) {
  ConsoleStream* console = ConsoleOf(stream);
  if (console == nullptr) return __real_fputc(c, stream);
  const char one = static_cast<char>(c);
  return WriteConsoleText(*console, std::string_view(&one, 1)) ? (c & 0xFF) : EOF;
}

int __wrap_putc(int c, FILE* stream) {
  if (ConsoleOf(stream) == nullptr) return __real_putc(c, stream);
  return __wrap_fputc(c, stream);
}

int __wrap_putchar(int c) {
  if (ConsoleOf(stdout) == nullptr) return __real_putchar(c);
  return __wrap_fputc(c, stdout);
}

int __wrap_fputs(const char* text, FILE* stream) {
  ConsoleStream* console = ConsoleOf(stream);
  if (console == nullptr) return __real_fputs(text, stream);
  return WriteConsoleText(*console, text) ? 0 : EOF;
}

int __wrap_puts(const char* text) {
  ConsoleStream* console = ConsoleOf(stdout);
  if (console == nullptr) return __real_puts(text);
  return WriteConsoleText(*console, text) && WriteConsoleText(*console, "\n") ? 0 : EOF;
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  ConsoleStream* console = ConsoleOf(stream);
  if (console == nullptr || size == 0) return __real_fwrite(data, size, count, stream);
  const std::string_view text(static_cast<const char*>(data), size * count);
  return WriteConsoleText(*console, text) ? count : 0;
}

}  // extern "C"
