// Every call whose failure ends the run, in one list: the site number its
// FATAL line prints, how its result is judged, and the call as printed.
#pragma once

#include <cstddef>
#include <iterator>

// Each enumerator's value is its row's index in kCheckSites, so a new Site must be added at the
// same position there, and a new last Site must also replace CalibrationSignal in the size check
// below.
enum class Site {
  // Initialize through Adapter are the Driver-kind sites, judged against kDriverOk; every site
  // after them is an HRESULT, failing only when negative.
  Initialize,
  FillDisplays,
  CountModes,
  FillModes,
  PhysicalGpu,
  Adapter,
  CreateDevice,
  CreateQueue,
  CreateAllocator,
  CreateList,
  CloseNewList,
  CreateFence,
  OpenSurface,
  CreateViewHeap,
  CreateUpload,
  MapUpload,
  // The Image, Loop and Calibration groups print the same call texts (the allocator reset, list
  // reset, close and signal), so only the printed number tells a FATAL line's group.
  ImageAllocatorReset,
  ImageListReset,
  ImageClose,
  ImageSignal,
  LoopAllocatorReset,
  LoopListReset,
  LoopClose,
  LoopSignal,
  CreateScratchSource,
  CreateScratchDest,
  CalibrationAllocatorReset,
  CalibrationListReset,
  CalibrationClose,
  CalibrationSignal,
};

// A driver status fails unless it is 0; an HRESULT fails when negative.
enum class CallKind { Driver, Hresult };

// One row per Site: CallOk looks the row up to judge a result by kind and to print text and line
// in the FATAL line.
struct CheckSite {
  Site site;
  int line;  // the number the FATAL line prints
  CallKind kind;
  const char* text;
};

// Rows must stay in Site order; the call texts are only printed, never parsed or run.
inline constexpr CheckSite kCheckSites[] = {
    {Site::Initialize, 68, CallKind::Driver, "NvAPI_Initialize()"},
    {Site::FillDisplays, 81, CallKind::Driver,
     "NvAPI_DISP_EnumerateDirectModeDisplays(VENDOR_ID, &numDisplays, displays.data(), "
     "NV_ENUM_DIRECTMODE_DISPLAY_ENABLED)"},
    {Site::CountModes, 88, CallKind::Driver,
     "NvAPI_D3D_DirectModeGetDisplayModes(&display, &modeCount, nullptr, "
     "NV_DIRECTMODE_GETMODES_FLAG_SUPPORTED)"},
    {Site::FillModes, 92, CallKind::Driver,
     "NvAPI_D3D_DirectModeGetDisplayModes(&display, &modeCount, modes.data(), "
     "NV_DIRECTMODE_GETMODES_FLAG_SUPPORTED)"},
    {Site::PhysicalGpu, 124, CallKind::Driver,
     "NvAPI_SYS_GetPhysicalGpuFromDisplayId(display.displayId, &gpu)"},
    {Site::Adapter, 126, CallKind::Driver,
     "NvAPI_D3D_GetIDXGIAdapter(gpu, adapter.GetAddressOf())"},
    {Site::CreateDevice, 129, CallKind::Hresult,
     "D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&dev))"},
    {Site::CreateQueue, 133, CallKind::Hresult,
     "dev->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue))"},
    {Site::CreateAllocator, 136, CallKind::Hresult,
     "dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&alloc))"},
    {Site::CreateList, 139, CallKind::Hresult,
     "dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc.Get(), nullptr, "
     "IID_PPV_ARGS(&list))"},
    {Site::CloseNewList, 140, CallKind::Hresult, "list->Close()"},
    {Site::CreateFence, 142, CallKind::Hresult,
     "dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))"},
    {Site::OpenSurface, 160, CallKind::Hresult,
     "dev->OpenSharedHandle(shared[i], IID_PPV_ARGS(&res[i]))"},
    {Site::CreateViewHeap, 187, CallKind::Hresult,
     "dev->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvHeap))"},
    {Site::CreateUpload, 244, CallKind::Hresult,
     "dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd, "
     "D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&upload))"},
    {Site::MapUpload, 247, CallKind::Hresult, "upload->Map(0, &noRead, (void**)&dst)"},
    {Site::ImageAllocatorReset, 253, CallKind::Hresult, "alloc->Reset()"},
    {Site::ImageListReset, 254, CallKind::Hresult, "list->Reset(alloc.Get(), nullptr)"},
    {Site::ImageClose, 277, CallKind::Hresult, "list->Close()"},
    {Site::ImageSignal, 280, CallKind::Hresult, "queue->Signal(fence.Get(), ++fenceVal)"},
    {Site::LoopAllocatorReset, 312, CallKind::Hresult, "alloc->Reset()"},
    {Site::LoopListReset, 313, CallKind::Hresult, "list->Reset(alloc.Get(), nullptr)"},
    {Site::LoopClose, 346, CallKind::Hresult, "list->Close()"},
    {Site::LoopSignal, 349, CallKind::Hresult, "queue->Signal(fence.Get(), ++fenceVal)"},
    {Site::CreateScratchSource, 380, CallKind::Hresult,
     "dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &sd, "
     "D3D12_RESOURCE_STATE_COPY_SOURCE, nullptr, IID_PPV_ARGS(&scratch[0]))"},
    {Site::CreateScratchDest, 381, CallKind::Hresult,
     "dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &sd, "
     "D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&scratch[1]))"},
    {Site::CalibrationAllocatorReset, 392, CallKind::Hresult, "alloc->Reset()"},
    {Site::CalibrationListReset, 393, CallKind::Hresult, "list->Reset(alloc.Get(), nullptr)"},
    {Site::CalibrationClose, 398, CallKind::Hresult, "list->Close()"},
    {Site::CalibrationSignal, 401, CallKind::Hresult, "queue->Signal(fence.Get(), ++fenceVal)"},
};

// Rows are looked up by their Site, so each row must sit at its Site's index.
constexpr bool RowsInSiteOrder() {
  // The loop runs in a constant expression, so one row out of place makes the static_assert below
  // fail the build.
  for (std::size_t i = 0; i < std::size(kCheckSites); ++i) {
    if (static_cast<std::size_t>(kCheckSites[i].site) != i) return false;
  }
  return true;
}
// Catches rows that are reordered, or that skip a Site, before any lookup can land on the wrong
// row.
static_assert(RowsInSiteOrder());
// CalibrationSignal is the last Site: every Site has its row.
static_assert(std::size(kCheckSites) == static_cast<std::size_t>(Site::CalibrationSignal) + 1);

// No bounds check here: the two static_asserts above guarantee every Site value indexes a row.
constexpr const CheckSite& Row(Site site) { return kCheckSites[static_cast<std::size_t>(site)]; }
