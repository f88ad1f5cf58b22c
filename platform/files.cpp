// Files and command-line text on either target, through the Windows calls
// (the simulated machine's where there is no Windows).
#include "platform/platform.h"

namespace {

using WideText = std::basic_string<WCHAR>;

// Converts in two passes: the first call, with no buffer, returns how many UTF-16 units are
// needed, and the second fills a string of exactly that size. Empty text, or a length of zero or
// less from the first call, gives empty wide text.
WideText Widen(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  WideText wide(static_cast<std::size_t>(length), WCHAR{0});
  (void)MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

// Goes through UTF-16: code page to wide text, then wide text to UTF-8, sized the same two-pass
// way; an empty or failed step at either end yields an empty string.
std::string CommandLineToUtf8(std::string_view text) {
  const WideText wide = Widen(CP_ACP, text);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::basic_string<WCHAR> CommandLineToWide(std::string_view text) { return Widen(CP_ACP, text); }

bool ReplaceFileWith(const char* from, const char* to) {
  const WideText wideFrom = Widen(CP_ACP, from);
  const WideText wideTo = Widen(CP_ACP, to);
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}
