// Windows: the SDK's own declarations.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <d3d12.h>
#include <dxgi.h>

#define DM_WIDE_(s) L##s
// printf-style checking of the C99 printf that __USE_MINGW_ANSI_STDIO selects.
#define DM_PRINTF_LIKE(fmtIndex, argIndex) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, fmtIndex, argIndex)))
