// The driver's statuses the program names: what every driver operation
// returns, and the few values the program acts on.
#pragma once

#include <cstdint>

// The signed 32-bit result of every driver operation.
using DriverStatus = std::int32_t;

constexpr DriverStatus kDriverOk = 0;
constexpr DriverStatus kDriverHdcpDisabled = -208;
// Produced by the driver interface itself.
constexpr DriverStatus kDriverEntryMissing = -1;
constexpr DriverStatus kDriverNotLoaded = -2;
constexpr DriverStatus kDriverNoEntryPoint = -3;
