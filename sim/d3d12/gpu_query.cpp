// GPU time: timestamp query heaps, their recording and the frequency they
// count in, and the time a batch takes, charged command by command in
// recording order so that a timestamp reads what ran before it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "scenario/scenario.h"
#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

namespace {

// With both operands 64-bit, ns times a frequency of 1e9 would overflow after about 18 s of
// virtual time (2^64 / 1e9 ns). The 128-bit product holds it, and only the quotient is narrowed
// back.
__extension__ typedef unsigned __int128 Uint128;

// Each resolved query writes one 64-bit value, so this is both the size of a result and the
// alignment that ResolveQueryData asks of the destination offset.
constexpr std::uint64_t kQueryBytes = sizeof(std::uint64_t);
// Caps a heap's Count at 65536; CreateQueryHeap rejects more.
constexpr UINT kMaxQueries = 1u << 16;

}  // namespace

// Only subresource 0 is counted, as width * height * bytesPerPixel. For example, 1920 x 1080 x 4 =
// 8,294,400 bytes at copyBytesPerUs 10,000 costs 829,440 ns.
std::int64_t CopyResourceNs(const Storage& dst) {
  const Subresource& top = dst.subresources[0];
  // Widening the width first keeps width * height from wrapping in 32 bits.
  const std::uint64_t bytes = std::uint64_t{top.width} * top.height * dst.bytesPerPixel;
  const std::uint64_t perUs = Parts().scenario.copyBytesPerUs;
  // bytes * 1000 / perUs, rounded up, without overflow for any texture size.
  return static_cast<std::int64_t>((bytes * 1000 + perUs - 1) / perUs);
}

// Negative times clamp to tick 0, and the division truncates. At a frequency of 10,000,000, a time
// of 1,500 ns gives 1,500 * 1e7 / 1e9 = 15 ticks.
std::uint64_t TimestampTicks(std::int64_t tNs) {
  const auto ns = static_cast<Uint128>(std::max<std::int64_t>(tNs, 0));
  return static_cast<std::uint64_t>(ns * Parts().scenario.timestampFrequency / 1000000000u);
}

// ---- QueryHeap ----

QueryHeap::QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc)
    : ComObject(Kind::QueryHeap), device_(device), type_(desc.Type), values_(desc.Count, 0) {
  // The heap holds an internal reference on its device, which the destructor gives back.
  device_->AddInternal();
}

QueryHeap::~QueryHeap() {
  if (!Resetting()) device_->ReleaseInternal();
}

bool QueryHeap::Supports(REFIID riid) const {
  return IsChildIid(riid) || riid == ID3D12Pageable::kIid || riid == ID3D12QueryHeap::kIid;
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* pDesc, REFIID riid, void** ppvHeap) {
  // The out pointer is cleared before anything can fail, so every error path leaves the caller
  // with null.
  if (ppvHeap != nullptr) *ppvHeap = nullptr;
  HRESULT hr = EnterCall(Method::CreateQueryHeap, this);
  if (FAILED(hr)) return hr;
  // Only timestamps are measured here; occlusion heaps are not modelled.
  if (pDesc == nullptr || pDesc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP || pDesc->Count == 0 ||
      pDesc->Count > kMaxQueries || (pDesc->NodeMask != 0 && pDesc->NodeMask != 1)) {
    // This covers a null description, a non-timestamp type, a count of 0 or above kMaxQueries, and
    // any node mask other than 0 or 1.
    return E_INVALIDARG;
  }
  return Deliver(new QueryHeap(this, *pDesc), riid, ppvHeap);
}

// ---- recording ----

void CommandList::EndQuery(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) {
  if (!CanRecord("EndQuery")) return;
  // Each check below reports through Invalid and records nothing, so a bad call leaves the list
  // unchanged.
  auto* heap = Find<QueryHeap>(pQueryHeap, Kind::QueryHeap);
  if (heap == nullptr) {
    Invalid(*this, "ENDQUERY_INVALIDQUERYHEAP",
            "EndQuery: the query heap is not a live object of this runtime");
    return;
  }
  if (Type != D3D12_QUERY_TYPE_TIMESTAMP || heap->type() != D3D12_QUERY_HEAP_TYPE_TIMESTAMP) {
    Invalid(*heap, "ENDQUERY_INVALIDQUERYTYPE",
            "EndQuery: query type " + std::to_string(Type) + " does not fit the heap");
    return;
  }
  // values() is sized to the heap's Count at construction, so valid indices are [0, Count).
  if (Index >= heap->values().size()) {
    Invalid(*heap, "ENDQUERY_INVALIDINDEX",
            "EndQuery: query " + std::to_string(Index) + " does not exist");
    return;
  }
  // No value is taken here: ChargeBatch writes the tick count into command.value when the list is
  // submitted.
  Command command;
  command.kind = CommandKind::Timestamp;
  command.queries = heap;
  command.queryIndex = Index;
  Record(command);
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type,
                                   UINT StartIndex, UINT NumQueries,
                                   ID3D12Resource* pDestinationBuffer,
                                   UINT64 AlignedDestinationBufferOffset) {
  if (!CanRecord("ResolveQueryData")) return;
  auto* heap = Find<QueryHeap>(pQueryHeap, Kind::QueryHeap);
  auto* buffer = Find<Resource>(pDestinationBuffer, Kind::Resource);
  if (heap == nullptr || buffer == nullptr) {
    Invalid(*this, "RESOLVEQUERYDATA_INVALIDPARAMETER",
            "ResolveQueryData: the heap or the destination is not a live object of this runtime");
    return;
  }
  // The sum is formed in 64 bits so that StartIndex 0xFFFFFFFF plus 2 does not wrap to 1 and pass.
  if (Type != D3D12_QUERY_TYPE_TIMESTAMP || heap->type() != D3D12_QUERY_HEAP_TYPE_TIMESTAMP ||
      std::uint64_t{StartIndex} + NumQueries > heap->values().size()) {
    Invalid(*heap, "RESOLVEQUERYDATA_INVALIDQUERY",
            "ResolveQueryData: queries " + std::to_string(StartIndex) + " to " +
                std::to_string(std::uint64_t{StartIndex} + NumQueries) + " do not fit the heap");
    return;
  }
  const Storage& storage = buffer->storage();
  // The results need NumQueries * 8 bytes starting at an 8-aligned offset. For example, 4 queries
  // at offset 16 need a buffer of at least 48 bytes.
  if (!storage.IsBuffer() || AlignedDestinationBufferOffset % kQueryBytes != 0 ||
      AlignedDestinationBufferOffset + std::uint64_t{NumQueries} * kQueryBytes >
          storage.bytes.size()) {
    Invalid(*buffer, "RESOLVEQUERYDATA_INVALIDDESTINATION",
            "ResolveQueryData: the results do not fit the destination buffer at offset " +
                std::to_string(AlignedDestinationBufferOffset));
    return;
  }
  Command command;
  command.kind = CommandKind::ResolveQueries;
  command.queries = heap;
  command.resource = buffer;
  command.queryIndex = StartIndex;
  command.queryCount = NumQueries;
  // The destination offset travels in the command's value field.
  command.value = AlignedDestinationBufferOffset;
  Record(command);
}

// ---- the queue ----

HRESULT CommandQueue::GetTimestampFrequency(UINT64* pFrequency) {
  HRESULT hr = EnterCall(Method::GetTimestampFrequency, device_);
  if (FAILED(hr)) return hr;
  // The null check comes after EnterCall, so a failing EnterCall is reported even for a null
  // pointer.
  if (pFrequency == nullptr) return E_POINTER;
  *pFrequency = Parts().scenario.timestampFrequency;
  return S_OK;
}

// This walks every command from begin to the end of commands_, which is the batch just appended,
// and returns its total time. With fixedNs 5,000 and the sequence clear, timestamp, an 829,440 ns
// copy, timestamp, the timestamps read start+5,000 and start+834,440 in ticks, and the batch takes
// 834,440 ns.
std::int64_t CommandQueue::ChargeBatch(std::uint32_t begin, std::int64_t startNs,
                                       std::int64_t fixedNs) {
  // The fixed time goes with the first clear, or at the end of a batch that
  // has none; copies of whole resources cost their bytes.
  std::int64_t charged = 0;
  bool fixedCharged = false;
  for (std::uint32_t c = begin; c < commands_.size(); ++c) {
    Command& command = commands_[c];
    switch (command.kind) {
      case CommandKind::Clear:
        if (!fixedCharged) charged += fixedNs;
        fixedCharged = true;
        break;
      case CommandKind::CopyResource:
        // Each recorded copy of the resource is charged its full byte cost.
        charged += CopyResourceNs(command.resource->storage()) * command.copies;
        break;
      case CommandKind::Timestamp:
        command.value = TimestampTicks(startNs + charged);
        break;
      default:
        break;
    }
  }
  // A batch without a clear still pays the fixed time, but after all its timestamps.
  return fixedCharged ? charged : charged + fixedNs;
}

}  // namespace sim::gpu::detail
