#include "tools/testdriver/frame_capture.h"

#include <cstdint>
#include <cstdio>

#include "app/owned.h"

namespace testdriver {
namespace {

constexpr DWORD kCopyTimeoutMs = 10000;

std::string Failed(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s = 0x%08lX", what, static_cast<unsigned long>(hr));
  return text;
}

D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* texture, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = texture;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  return b;
}

}  // namespace

std::string CaptureTexture(ID3D12CommandQueue* queue, ID3D12Resource* texture,
                           const std::wstring& path) {
  Owned<ID3D12Device> dev;
  HRESULT hr = texture->GetDevice(IID_PPV_ARGS(dev.Put()));
  if (FAILED(hr)) return Failed("GetDevice", hr);
  D3D12_RESOURCE_DESC desc;
  texture->GetDesc(&desc);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
  UINT rows = 0;
  UINT64 rowBytes = 0;
  UINT64 total = 0;
  dev->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);

  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC bufferDesc = {};
  bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  bufferDesc.Width = total;
  bufferDesc.Height = 1;
  bufferDesc.DepthOrArraySize = 1;
  bufferDesc.MipLevels = 1;
  bufferDesc.SampleDesc.Count = 1;
  bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  Owned<ID3D12Resource> buffer;
  hr = dev->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                    D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                    IID_PPV_ARGS(buffer.Put()));
  if (FAILED(hr)) return Failed("CreateCommittedResource(readback)", hr);

  Owned<ID3D12CommandAllocator> allocator;
  hr = dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.Put()));
  if (FAILED(hr)) return Failed("CreateCommandAllocator", hr);
  Owned<ID3D12GraphicsCommandList> list;
  hr = dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                              IID_PPV_ARGS(list.Put()));
  if (FAILED(hr)) return Failed("CreateCommandList", hr);
  D3D12_RESOURCE_BARRIER toSource =
      Transition(texture, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &toSource);
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = buffer.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = texture;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  D3D12_RESOURCE_BARRIER back =
      Transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
  list->ResourceBarrier(1, &back);
  hr = list->Close();
  if (FAILED(hr)) return Failed("Close", hr);

  Owned<ID3D12Fence> fence;
  hr = dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.Put()));
  if (FAILED(hr)) return Failed("CreateFence", hr);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  hr = queue->Signal(fence.Get(), 1);
  if (FAILED(hr)) return Failed("Signal", hr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (done == nullptr) return "CreateEvent failed";
  hr = fence->SetEventOnCompletion(1, done);
  const DWORD waited = SUCCEEDED(hr) ? WaitForSingleObject(done, kCopyTimeoutMs) : WAIT_FAILED;
  CloseHandle(done);
  if (FAILED(hr)) return Failed("SetEventOnCompletion", hr);
  if (waited != WAIT_OBJECT_0) return "the copy did not complete in 10 s";

  void* mapped = nullptr;
  const D3D12_RANGE all = {0, static_cast<SIZE_T>(total)};
  hr = buffer->Map(0, &all, &mapped);
  if (FAILED(hr)) return Failed("Map", hr);
  // Written under a temporary name and renamed, so that a file of that name
  // is always a whole frame.
  const std::wstring partial = path + L".partial";
  std::string error;
  if (std::FILE* f = _wfopen(partial.c_str(), L"wb")) {
    const auto* bytes = static_cast<const std::uint8_t*>(mapped) + footprint.Offset;
    for (UINT y = 0; y < rows && error.empty(); ++y) {
      if (std::fwrite(bytes + std::size_t{y} * footprint.Footprint.RowPitch, 1, rowBytes, f) !=
          rowBytes) {
        error = "cannot write the frame file";
      }
    }
    if (std::fclose(f) != 0 && error.empty()) error = "cannot write the frame file";
  } else {
    error = "cannot create the frame file";
  }
  const D3D12_RANGE none = {0, 0};
  buffer->Unmap(0, &none);
  if (error.empty() && !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = "cannot rename the frame file";
  }
  if (!error.empty()) DeleteFileW(partial.c_str());
  return error;
}

}  // namespace testdriver
