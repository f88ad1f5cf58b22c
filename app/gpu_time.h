// GPU time of a submission, from two timestamps around its work: the query
// heap, the read-back buffer (mapped once) and the queue's frequency, set up
// once after the device and before the display is acquired.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/graphics.h"
#include "app/owned.h"
#include "platform/platform.h"

struct GpuTimer {
  Owned<ID3D12QueryHeap> queries;
  Owned<ID3D12Resource> readback;
  const volatile std::uint64_t* results = nullptr;  // the two ticks, mapped
  std::uint64_t frequency = 0;                      // ticks a second
  bool ready = false;                               // every part was set up
};

// Sets the timer up on g's device and queue. On a failed call (or a frequency
// of 0) returns false with the call and its status written into why.
bool SetUpGpuTimer(GraphicsContext& g, GpuTimer& timer, char* why, std::size_t size);

// The first timestamp, before the work it measures.
void BeginGpuTime(ID3D12GraphicsCommandList* list, const GpuTimer& timer);
// The second timestamp, after the work, and both resolved into the read-back
// buffer, to be read once the submission's fence has been reached.
void EndGpuTime(ID3D12GraphicsCommandList* list, const GpuTimer& timer);

// Nanoseconds from begin to end at frequency ticks a second, rounded down,
// computed without overflow; -1 when end is before begin or there is no
// frequency.
std::int64_t GpuTicksToNs(std::uint64_t begin, std::uint64_t end, std::uint64_t frequency);
// The GPU time of g's last submission, as GpuTicksToNs gives it; -1 too
// when its fence has not been reached (a wait that timed out), as the
// results are then not yet written.
std::int64_t ReadGpuTimeNs(GraphicsContext& g, const GpuTimer& timer);
