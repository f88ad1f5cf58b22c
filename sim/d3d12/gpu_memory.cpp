// Zeroed memory for resources: fresh pages for large ones, calloc for small.
#include "sim/d3d12/gpu_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace sim::gpu::detail {

namespace {
// Below this, calloc's blocks are small enough to clear.
constexpr std::size_t kMapAtBytes = 1 << 16;
}  // namespace

bool ZeroedBytes::Allocate(std::size_t size) {
  Free();
  if (size >= kMapAtBytes) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (data_ == nullptr) return false;
  }
  size_ = size;
  return true;
}

void ZeroedBytes::Free() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace sim::gpu::detail
