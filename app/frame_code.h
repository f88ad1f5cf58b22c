// --frame-code: the pass's frame number drawn into the test pattern as a strip
// of blocks at the top left of each half, so that any picture of the panel
// (a capture card's, a camera's, dmsim's scan-out) says which frame it shows.
//
// With B = max(8, half / 40) pixels, two rows of 18 blocks of B x B start at
// (B, B) from the half's corner. The top row: a white block, a black block,
// then the 16 bits of the Gray code of the frame number modulo 65536, most
// significant first, white for 1. The row below holds the same blocks with
// every colour inverted, so that a bit is read by comparing a block with the
// one below it, whatever the exposure.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr std::uint32_t kFrameCodeBits = 16;
inline constexpr std::uint32_t kFrameCodeBlocks = 2 + kFrameCodeBits;  // the marker pair first

// The block size of a surface width wide, and the smallest half and height
// that hold the strip (a block's margin on every side).
struct FrameCodeLayout {
  std::uint32_t block = 0;
  std::uint32_t needWidth = 0;   // of a half: 20 blocks
  std::uint32_t needHeight = 0;  // 4 blocks
  bool fits = false;
};
FrameCodeLayout LayOutFrameCode(std::uint32_t width, std::uint32_t height);

// The Gray code of frame modulo 65536: neighbours differ in one bit.
std::uint16_t FrameGrayCode(std::uint64_t frame);

// The blocks of both halves, split by colour: at most 36 rectangles each.
struct FrameCodeRects {
  D3D12_RECT white[2 * kFrameCodeBlocks];
  D3D12_RECT black[2 * kFrameCodeBlocks];
  UINT whiteCount = 0;
  UINT blackCount = 0;
};
FrameCodeRects FrameCodeBlocks(std::uint32_t width, std::uint32_t height, std::uint64_t frame);

// Records the strip of frame into rtv (its resource in the render-target
// state): one clear for the white blocks and one for the black.
void RecordFrameCode(ID3D12GraphicsCommandList* list, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
                     std::uint32_t width, std::uint32_t height, std::uint64_t frame);
