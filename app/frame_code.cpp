/*
 * Turns a frame number into a two-row strip of blocks and records it as two clears of a render
 * target. LayOutFrameCode sizes the blocks from the surface width and says whether the strip fits.
 * FrameCodeBlocks uses that size and FrameGrayCode to place the blocks of both halves, split by
 * colour. RecordFrameCode draws nothing when the strip does not fit.
 */
#include "app/frame_code.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kMinBlock = 8;
constexpr std::uint32_t kHalfPerBlock = 40;
const FLOAT kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const FLOAT kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// The added 1 leaves one block of margin on the left and at the top, so column 0 of the right half
// starts at width / 2 + block.
D3D12_RECT Block(std::uint32_t left, std::uint32_t block, std::uint32_t column, std::uint32_t row) {
  const auto x = static_cast<LONG>(left + block * (1 + column));
  const auto y = static_cast<LONG>(block * (1 + row));
  const auto size = static_cast<LONG>(block);
  return {x, y, x + size, y + size};
}

}  // namespace

FrameCodeLayout LayOutFrameCode(std::uint32_t width, std::uint32_t height) {
  FrameCodeLayout layout;
  const std::uint32_t half = width / 2;
  // Width 3840 gives half 1920 and block 48, so a half must be at least 960 by 192 pixels. Width
  // 320 gives 4, which the floor raises to 8.
  layout.block = std::max(kMinBlock, half / kHalfPerBlock);
  layout.needWidth = (kFrameCodeBlocks + 2) * layout.block;
  layout.needHeight = 4 * layout.block;
  layout.fits = half >= layout.needWidth && height >= layout.needHeight;
  return layout;
}

std::uint16_t FrameGrayCode(std::uint64_t frame) {
  const auto n = static_cast<std::uint16_t>(frame & 0xFFFF);
  // Frame 5 gives 5 ^ 2 = 7 and frame 6 gives 6 ^ 3 = 5, one bit apart. Frames 65536 apart get the
  // same code.
  return static_cast<std::uint16_t>(n ^ (n >> 1));
}

FrameCodeRects FrameCodeBlocks(std::uint32_t width, std::uint32_t height, std::uint64_t frame) {
  FrameCodeRects rects;
  const FrameCodeLayout layout = LayOutFrameCode(width, height);
  if (!layout.fits) return rects;
  const std::uint16_t code = FrameGrayCode(frame);
  for (const std::uint32_t left : {0u, width / 2}) {
    // Column 2 takes bit 15 and column 17 takes bit 0. Once the strip fits, each half adds 18
    // rectangles to each list.
    for (std::uint32_t column = 0; column < kFrameCodeBlocks; ++column) {
      // The marker pair reads as the bits 1, 0.
      const bool white =
          column < 2 ? column == 0 : ((code >> (kFrameCodeBits - 1 - (column - 2))) & 1) != 0;
      const D3D12_RECT top = Block(left, layout.block, column, 0);
      const D3D12_RECT below = Block(left, layout.block, column, 1);
      rects.white[rects.whiteCount++] = white ? top : below;
      rects.black[rects.blackCount++] = white ? below : top;
    }
  }
  return rects;
}

void RecordFrameCode(ID3D12GraphicsCommandList* list, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
                     std::uint32_t width, std::uint32_t height, std::uint64_t frame) {
  const FrameCodeRects rects = FrameCodeBlocks(width, height, frame);
  if (rects.whiteCount == 0) return;
  list->ClearRenderTargetView(rtv, kWhite, rects.whiteCount, rects.white);
  list->ClearRenderTargetView(rtv, kBlack, rects.blackCount, rects.black);
}
