// Copies a presented frame back from the GPU into a raw file, for tests that
// check what the program drew (the frames are listed by
// NVAPI64_CAPTURE_FRAMES, see driver_config.h).
#pragma once

#include <string>

#include "platform/win/win_platform.h"

namespace testdriver {

// Copies texture (a 2-D surface in the COMMON state) on queue, after the work
// queued there so far, waits for it and writes it to path. Empty on success,
// else what failed.
std::string CaptureTexture(ID3D12CommandQueue* queue, ID3D12Resource* texture,
                           const std::wstring& path);

}  // namespace testdriver
