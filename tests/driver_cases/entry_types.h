// The types of the driver's entry points, exactly as a caller calls them
// through the addresses the query-interface export hands out: numbers
// unsigned 32-bit, pointers and handles 64-bit, a signed 32-bit status; the
// records as bytes. For every host's tests (the simulator's fixture, the
// Windows case runner).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace driver_entries {

using InitializeFn = std::int32_t (*)();
using EnableFn = std::int32_t (*)(std::uint32_t, std::uint32_t);
using EnumerateFn = std::int32_t (*)(std::uint32_t, std::uint32_t*, void*, std::uint32_t);
using GetModesFn = std::int32_t (*)(void*, std::uint32_t*, void*, std::uint32_t);
using GetGpuFn = std::int32_t (*)(std::uint32_t, void**);
using GetAdapterFn = std::int32_t (*)(void*, IDXGIAdapter**);
using AcquireFn = std::int32_t (*)(std::uint32_t, ID3D12Device*, void*);
using CreateSurfaceFn = std::int32_t (*)(void*, void*, std::uint32_t*, HANDLE*);
using SetModeFn = std::int32_t (*)(void*, void*);
using ControlFn = std::int32_t (*)(void*, std::uint32_t);
using WaitableFn = std::int32_t (*)(void*, HANDLE*);
using PresentFn = std::int32_t (*)(void*, std::uint32_t, std::uint32_t, ID3D12CommandQueue*,
                                   ID3D12GraphicsCommandList*);
using ReleaseFn = std::int32_t (*)(std::uint32_t, void*);
using EnterHookFn = void (*)(std::uint32_t, std::uint64_t*);
using LeaveHookFn = void (*)(std::uint32_t, std::uint64_t, std::int32_t);

}  // namespace driver_entries
