/*
 * Measures one submission's GPU time with two timestamp queries. SetUpGpuTimer creates the
 * two-slot query heap and a read-back buffer, maps the buffer for good and reads the queue's tick
 * rate. BeginGpuTime and EndGpuTime write slots 0 and 1 around the work and resolve both into the
 * buffer. ReadGpuTimeNs converts the ticks only once the fence shows the submission done. The
 * record calls use the heap and buffer without looking at ready, so setup must have succeeded
 * first.
 */
#include "app/gpu_time.h"

#include <cstdint>
#include <cstdio>

#include "app/d3d12_desc.h"

namespace {

constexpr UINT kQueries = 2;
// Two 8-byte ticks, 16 bytes: the read-back buffer's size and its mapped range.
constexpr UINT64 kResultBytes = kQueries * sizeof(std::uint64_t);

// Both targets' compilers (GCC for Linux and mingw-w64, clang) have the type.
__extension__ typedef unsigned __int128 Uint128;

// Returns false on success and leaves why untouched; on failure writes the call's text and the
// status's 32 bits as hex.
bool Failed(HRESULT result, const char* call, char* why, std::size_t size) {
  if (SUCCEEDED(result)) return false;
  std::snprintf(why, size, "%s = 0x%x", call,
                static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return true;
}

}  // namespace

bool SetUpGpuTimer(GraphicsContext& g, GpuTimer& timer, char* why, std::size_t size) {
  // Cleared first so that a failure part-way leaves the timer marked not ready.
  timer.ready = false;
  const D3D12_QUERY_HEAP_DESC qd = TimestampQueryHeapDesc(kQueries);
  if (Failed(g.dev->CreateQueryHeap(&qd, IID_PPV_ARGS(timer.queries.Put())),
             "dev->CreateQueryHeap(&qd, IID_PPV_ARGS(&queryHeap))", why, size)) {
    return false;
  }
  const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC bd = BufferDesc(kResultBytes);
  if (Failed(g.dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd,
                                            D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                            IID_PPV_ARGS(timer.readback.Put())),
             "dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd, "
             "D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&readback))",
             why, size)) {
    return false;
  }
  // Mapped for the whole run: a read-back buffer may stay mapped while the
  // GPU writes it, and is read only after the fence.
  void* mapped = nullptr;
  const D3D12_RANGE whole = {0, static_cast<SIZE_T>(kResultBytes)};
  if (Failed(timer.readback->Map(0, &whole, &mapped), "readback->Map(0, &whole, &results)", why,
             size)) {
    return false;
  }
  timer.results = static_cast<const volatile std::uint64_t*>(mapped);
  UINT64 frequency = 0;
  const HRESULT asked = g.queue->GetTimestampFrequency(&frequency);
  if (Failed(asked, "queue->GetTimestampFrequency(&frequency)", why, size)) return false;
  // A zero rate would make every conversion return -1, so it fails the setup instead.
  if (frequency == 0) {
    std::snprintf(why, size, "queue->GetTimestampFrequency(&frequency) = 0x0, a frequency of 0");
    return false;
  }
  timer.frequency = frequency;
  timer.ready = true;
  return true;
}

void BeginGpuTime(ID3D12GraphicsCommandList* list, const GpuTimer& timer) {
  list->EndQuery(timer.queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
}

void EndGpuTime(ID3D12GraphicsCommandList* list, const GpuTimer& timer) {
  list->EndQuery(timer.queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  list->ResolveQueryData(timer.queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, kQueries,
                         timer.readback.Get(), 0);
}

std::int64_t GpuTicksToNs(std::uint64_t begin, std::uint64_t end, std::uint64_t frequency) {
  if (end < begin || frequency == 0) return -1;
  // The 128-bit product cannot overflow, since a 64-bit difference times 10^9 fits. E.g.
  // 24,000,000 ticks at 10,000,000 a second give 2,400,000,000 ns; larger results are capped at
  // INT64_MAX.
  const Uint128 ns = static_cast<Uint128>(end - begin) * 1000000000u / frequency;
  constexpr auto kLargest = static_cast<Uint128>(INT64_MAX);
  return static_cast<std::int64_t>(ns > kLargest ? kLargest : ns);
}

std::int64_t ReadGpuTimeNs(GraphicsContext& g, const GpuTimer& timer) {
  // The resolved ticks are only complete once the fence has passed the last signaled value; before
  // that the mapped slots may hold an earlier submission's values.
  if (g.fence->GetCompletedValue() < g.fenceVal) return -1;
  return GpuTicksToNs(timer.results[0], timer.results[1], timer.frequency);
}
