// The console glue's view of UTF-8 (dmcheck.exe converts what it writes to a
// console from it): where a piece may be cut, and whether it is UTF-8 at all.
#include <gtest/gtest.h>

#include <string>

#include "platform/console_text.h"

namespace {

struct CutRow {
  const char* why;
  std::string text;
  std::size_t whole;  // Utf8CompleteLength
  bool utf8;          // IsUtf8 of the whole text
};

const CutRow kCuts[] = {
    {"empty", "", 0, true},
    {"ASCII is whole", "FATAL: x\n", 9, true},
    {"the dash whole", "a \xE2\x80\x94 b", 7, true},
    {"the dash's lead byte alone waits", "a \xE2", 2, false},
    {"two of its three bytes wait", "a \xE2\x80", 2, false},
    {"a four-byte character one short waits", "\xF0\x9F\x98", 0, false},
    {"a four-byte character whole", "\xF0\x9F\x98\x80", 4, true},
    {"a stray continuation byte does not wait", "a\x80", 2, false},
    {"a code-page byte at the end (Latin-1 e acute) waits as a lead byte would", "caf\xE9", 3,
     false},
    {"the byte after it settles it: the piece is whole, and not UTF-8", "caf\xE9\n", 5, false},
    {"an overlong form is not UTF-8", "\xE0\x80\xAF", 3, false},
    {"a surrogate is not UTF-8", "\xED\xA0\x80", 3, false},
};

TEST(ConsoleText, CutsOnlyOnCharacterBoundaries) {
  for (const CutRow& row : kCuts) {
    EXPECT_EQ(Utf8CompleteLength(row.text), row.whole) << row.why;
    EXPECT_EQ(IsUtf8(row.text), row.utf8) << row.why;
  }
}

}  // namespace
