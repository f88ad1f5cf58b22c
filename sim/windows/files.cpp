// kernel32's code-page conversions and file moves on the host's file system.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/sim/sim_windows.h"
#include "scenario/wide_text.h"
#include "sim/windows/windows_internal.h"

namespace {

// Stands in for kernel32's MultiByteToWideChar, WideCharToMultiByte and MoveFileExW. The two
// conversions accept only CP_ACP and CP_UTF8, which go through the same UTF-8/UTF-16 helpers
// without any branch on the code page. Each checks its arguments, converts the whole input, then
// hands the result to CopyOut for the Windows sizing rule. MoveFileExW converts both names to
// UTF-8 and renames on the host file system.
bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Copies the converted text out as Windows does: the length alone when size
// is 0, else the text when it fits.
template <class Char, class Text>
int CopyOut(const Text& text, Char* out, int size) {
  const auto length = static_cast<int>(text.size());
  if (size == 0) return length;
  // A null buffer with a nonzero size also fails here, and nothing is written on failure, so a
  // buffer that is too short is left as it was.
  if (out == nullptr || size < length) {
    SetLastError(sim::windows::kErrorInsufficientBuffer);
    return 0;
  }
  for (int i = 0; i < length; ++i) out[i] = static_cast<Char>(text[static_cast<std::size_t>(i)]);
  return length;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!KnownCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
      cchWideChar < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: the text and its terminator.
  std::string_view text(lpMultiByteStr, cbMultiByte < 0
                                            ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                            : static_cast<std::size_t>(cbMultiByte));
  // With -1 the terminator is part of the view, so "ab" gives 3 bytes in and a result of 3 wide
  // characters, the terminator included.
  return CopyOut(sim::windows::Utf8ToUtf16(text), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR, BOOL* lpUsedDefaultChar) {
  if (!KnownCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared once the arguments pass; no path sets it to TRUE.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
  std::u16string_view text(lpWideCharStr,
                           cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                           : static_cast<std::size_t>(cchWideChar));
  return CopyOut(sim::windows::Utf16ToUtf8(text), lpMultiByteStr, cbMultiByte);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = sim::windows::Utf16ToUtf8(sim::windows::WideView(lpExistingFileName));
  const std::string to = sim::windows::Utf16ToUtf8(sim::windows::WideView(lpNewFileName));
  std::error_code error;
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the call; if the existence check
  // itself errors, exists returns false and the rename is tried anyway.
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0 && std::filesystem::exists(to, error)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // Every host rename failure maps to this one code, whatever its cause.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
