// The memory behind the simulated runtime's resources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::gpu::detail {

// A resource's memory, zeroed. A large one is fresh pages of its own, which
// the system zeroes when they are first touched, so that memory nothing
// writes (a surface never painted, a scratch texture) costs nothing; calloc
// would clear a block it reuses, as a sweep's cases free and take theirs.
class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  ZeroedBytes(const ZeroedBytes&) = delete;
  ZeroedBytes& operator=(const ZeroedBytes&) = delete;
  ~ZeroedBytes() { Free(); }
  // False when the memory cannot be had.
  bool Allocate(std::size_t size);
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Free();
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace sim::gpu::detail
