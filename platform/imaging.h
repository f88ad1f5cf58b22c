// The Windows Imaging Component and the COM calls the program makes to decode
// a picture: the SDK's declarations on Windows, the simulated machine's
// elsewhere. The identifiers are spelled out here rather than taken from an
// import library, so that nothing the program links names ole32 or
// windowscodecs: both are loaded at run time.
#pragma once

#include "platform/platform.h"

#if defined(_WIN32)
#include <objbase.h>
#include <wincodec.h>
#else
#include "platform/sim/sim_wic.h"
#endif

// {cacaf262-9370-4615-a13b-9f5539da4c0a}
inline constexpr GUID kClsidWicImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
// {ec5ec8a9-c395-4314-9c77-54d7a935ff70}
inline constexpr GUID kIidWicImagingFactory = {
    0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
// {6fddc324-4e03-4bfe-b185-3d77768dc90f}: 32 bits a pixel, blue, green, red,
// straight alpha.
inline constexpr GUID kWicPixelFormat32bppBGRA = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};

// The three COM entries the program resolves from ole32.dll by name.
using CoInitializeExFn = decltype(&CoInitializeEx);
using CoUninitializeFn = decltype(&CoUninitialize);
using CoCreateInstanceFn = decltype(&CoCreateInstance);
