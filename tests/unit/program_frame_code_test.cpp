// --frame-code's strip: its layout on a mode, the Gray code and the blocks.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>

#include "app/frame_code.h"

namespace {

// One mode per row, with the block size, the size the strip needs and whether it fits; the name
// labels the case.
struct LayoutRow {
  const char* name;
  const char* why;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t block;
  std::uint32_t needWidth;
  std::uint32_t needHeight;
  bool fits;
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name << " (" << row.why << ")"; }

// The rows show a need of 20 blocks across a half and 4 blocks down. A 2160-wide mode has halves
// of 1080 and blocks of 27, so it needs 540 × 108; the smallest modes get blocks of 8 and need 160
// × 32. A mode fits only when both its half and its height reach the need.
const LayoutRow kLayouts[] = {
    {"headset", "2160 wide: a half of 1080 makes blocks of 27", 2160, 1200, 27, 540, 108, true},
    {"smallest", "the smallest mode that holds the strip: blocks of 8", 320, 32, 8, 160, 32, true},
    {"narrow", "a half of 159 is one short of 20 blocks", 318, 600, 8, 160, 32, false},
    {"low", "31 rows are one short of 4 blocks", 1280, 31, 16, 320, 64, false},
    {"low_wide", "the block grows with the half, the height it needs with it", 2160, 107, 27, 540,
     108, false},
    {"odd", "an odd width: the half is rounded down", 641, 64, 8, 160, 32, true},
};

class FrameCodeLayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(FrameCodeLayoutTest, BlockAndSizeNeeded) {
  const LayoutRow& row = GetParam();
  const FrameCodeLayout layout = LayOutFrameCode(row.width, row.height);
  EXPECT_EQ(layout.block, row.block);
  EXPECT_EQ(layout.needWidth, row.needWidth);
  EXPECT_EQ(layout.needHeight, row.needHeight);
  EXPECT_EQ(layout.fits, row.fits);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameCodeLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutRow>& p) {
                           return std::string(p.param.name);
                         });

// The code is n ^ (n >> 1) over n mod 65536. Consecutive frames differ in exactly one bit,
// including 65535 → 65536, where 32768 becomes 0.
TEST(FrameGrayCode, NeighboursDifferInOneBitAcrossTheWrap) {
  EXPECT_EQ(FrameGrayCode(0), 0);
  EXPECT_EQ(FrameGrayCode(12345), 12345 ^ (12345 >> 1));
  EXPECT_EQ(FrameGrayCode(65536 + 7), FrameGrayCode(7)) << "modulo 65536";
  for (const std::uint64_t n : {0ull, 1ull, 12345ull, 32767ull, 65534ull, 65535ull, 70000ull}) {
    const unsigned changed = static_cast<unsigned>(FrameGrayCode(n) ^ FrameGrayCode(n + 1));
    EXPECT_EQ(std::bitset<16>(changed).count(), 1u) << n;
  }
}

// Whether the block of column in row (0: top) of the half at left is among rects.
bool Has(const D3D12_RECT* rects, UINT count, LONG left, LONG block, LONG column, LONG row) {
  // Blocks start one block in from the half's left edge and from the top; column and row then step
  // by whole blocks.
  const LONG x = left + block * (1 + column);
  const LONG y = block * (1 + row);
  for (UINT i = 0; i < count; ++i) {
    if (rects[i].left == x && rects[i].top == y && rects[i].right == x + block &&
        rects[i].bottom == y + block) {
      return true;
    }
  }
  return false;
}

// With blocks of 27, each half has 18 columns, each with a block in row 0 and its inverse in row
// 1, giving 36 white and 36 black in all. Column 0 is a white-topped marker and column 1 a
// black-topped one. Columns 2 to 17 carry the 16 code bits, most significant first.
TEST(FrameCodeBlocks, MarkersBitsAndTheirInversesInBothHalves) {
  const std::uint64_t frame = 12345;
  const FrameCodeRects rects = FrameCodeBlocks(2160, 1200, frame);
  ASSERT_EQ(rects.whiteCount, 36u);
  ASSERT_EQ(rects.blackCount, 36u);
  const unsigned code = FrameGrayCode(frame);
  for (const LONG left : {0L, 1080L}) {
    for (LONG column = 0; column < 18; ++column) {
      const bool one = column == 0 || (column >= 2 && ((code >> (17 - column)) & 1) != 0);
      const D3D12_RECT* top = one ? rects.white : rects.black;
      const D3D12_RECT* below = one ? rects.black : rects.white;
      EXPECT_TRUE(Has(top, 36, left, 27, column, 0)) << "half at " << left << ", column " << column;
      EXPECT_TRUE(Has(below, 36, left, 27, column, 1))
          << "half at " << left << ", column " << column;
    }
  }
}

// At 318 wide the strip does not fit (see the narrow layout row), so no blocks of either colour
// are produced.
TEST(FrameCodeBlocks, NoneOnAModeTooSmall) {
  const FrameCodeRects rects = FrameCodeBlocks(318, 600, 1);
  EXPECT_EQ(rects.whiteCount, 0u);
  EXPECT_EQ(rects.blackCount, 0u);
}

}  // namespace
