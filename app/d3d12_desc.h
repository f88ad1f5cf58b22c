// One-line builders of the Direct3D 12 descriptions and barriers the program
// uses, for the program, its tests and the conformance program. Each returns
// the whole structure zeroed but for what it names, so that what a call
// passes is read in one place.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

// Zeroed, padding and unions included, as a description built by hand would be.
template <typename T>
T Zeroed() {
  T value;
  std::memset(&value, 0, sizeof value);
  return value;
}

inline D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type) {
  auto heap = Zeroed<D3D12_HEAP_PROPERTIES>();
  heap.Type = type;
  heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  heap.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  return heap;
}

// A buffer of bytes, as an upload or readback heap holds it.
inline D3D12_RESOURCE_DESC BufferDesc(UINT64 bytes) {
  auto desc = Zeroed<D3D12_RESOURCE_DESC>();
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = bytes;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  return desc;
}

// A 2D texture that can be a render target, as the driver's surfaces are.
inline D3D12_RESOURCE_DESC RenderTargetTextureDesc(UINT64 width, UINT height, DXGI_FORMAT format,
                                                   UINT16 mipLevels = 1) {
  auto desc = Zeroed<D3D12_RESOURCE_DESC>();
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = mipLevels;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  return desc;
}

inline D3D12_COMMAND_QUEUE_DESC DirectQueueDesc() {
  auto desc = Zeroed<D3D12_COMMAND_QUEUE_DESC>();
  desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  return desc;
}

inline D3D12_DESCRIPTOR_HEAP_DESC RenderTargetViewHeapDesc(UINT count) {
  auto desc = Zeroed<D3D12_DESCRIPTOR_HEAP_DESC>();
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
  desc.NumDescriptors = count;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  return desc;
}

// A view of one mip level of a 2D texture, in format.
inline D3D12_RENDER_TARGET_VIEW_DESC Texture2DViewDesc(DXGI_FORMAT format, UINT mipSlice = 0) {
  auto view = Zeroed<D3D12_RENDER_TARGET_VIEW_DESC>();
  view.Format = format;
  view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  view.Texture2D.MipSlice = mipSlice;
  view.Texture2D.PlaneSlice = 0;
  return view;
}

// A transition of resource from before to after: of every subresource, or of
// the one named.
inline D3D12_RESOURCE_BARRIER TransitionBarrier(
    ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after,
    UINT subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES) {
  auto barrier = Zeroed<D3D12_RESOURCE_BARRIER>();
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = subresource;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

// The two ends of a copy: one subresource of a texture, and a buffer laid
// out, from offset, as height rows of pitch bytes of width texels each.
inline D3D12_TEXTURE_COPY_LOCATION TextureLocation(ID3D12Resource* texture, UINT subresource = 0) {
  auto at = Zeroed<D3D12_TEXTURE_COPY_LOCATION>();
  at.pResource = texture;
  at.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  at.SubresourceIndex = subresource;
  return at;
}

inline D3D12_TEXTURE_COPY_LOCATION BufferLocation(ID3D12Resource* buffer, DXGI_FORMAT format,
                                                  UINT width, UINT height, UINT pitch,
                                                  UINT64 offset = 0) {
  auto at = Zeroed<D3D12_TEXTURE_COPY_LOCATION>();
  at.pResource = buffer;
  at.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  at.PlacedFootprint.Offset = offset;
  at.PlacedFootprint.Footprint.Format = format;
  at.PlacedFootprint.Footprint.Width = width;
  at.PlacedFootprint.Footprint.Height = height;
  at.PlacedFootprint.Footprint.Depth = 1;
  at.PlacedFootprint.Footprint.RowPitch = pitch;
  return at;
}

// A 2D texture of one mip level that is only copied, as the GPU load's are.
inline D3D12_RESOURCE_DESC CopyTextureDesc(UINT64 width, UINT height, DXGI_FORMAT format) {
  auto desc = RenderTargetTextureDesc(width, height, format);
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  return desc;
}

inline D3D12_QUERY_HEAP_DESC TimestampQueryHeapDesc(UINT count) {
  auto desc = Zeroed<D3D12_QUERY_HEAP_DESC>();
  desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  desc.Count = count;
  return desc;
}
