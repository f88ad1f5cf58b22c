// The driver's operation table, once for every test double of the driver (the
// simulated library, its unit tests' fixture, the Windows test driver): the
// function ID the query-interface export answers, the operation's name (as
// traces and the scenario's driver.statuses spell it) and what the entry needs.
// Plain C++ only, so that a mingw-w64 build can use it as it is. The program's
// own table (driver/entries.h) stays apart: it is what is tested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// X(Symbol, "name", function ID, "arguments: what the entry needs to act")
// A new operation is one row here; the model and each host then give it a body.
#define DMSIM_DRIVER_OPERATIONS(X)                                                                \
  X(Initialize, "Initialize", 0x0150E828u,                                                        \
    "(): nothing; every other operation is refused until it has succeeded")                       \
  X(EnableDirectMode, "EnableDirectMode", 0x1AC2B1E7u,                                            \
    "(vendor, flags): a vendor the driver supports")                                              \
  X(EnumerateDirectModeDisplays, "NvAPI_DISP_EnumerateDirectModeDisplays", 0x602F60D8u,           \
    "(vendor, count*, display records or null, kind 0 all / 1 enabled): a count; records "        \
    "only listed for an enabled vendor")                                                          \
  X(DirectModeGetDisplayModes, "NvAPI_D3D_DirectModeGetDisplayModes", 0x79C3FE22u,                \
    "(display record, count*, mode records or null, flags 0): a known display; records of the "   \
    "current version")                                                                            \
  X(GetPhysicalGpuFromDisplayId, "NvAPI_SYS_GetPhysicalGpuFromDisplayId", 0x9EA74659u,            \
    "(display ID, gpu*): a known display")                                                        \
  X(GetIDXGIAdapter, "NvAPI_D3D_GetIDXGIAdapter", 0xB7FBDBFAu,                                    \
    "(gpu, adapter*): the GPU handle handed out; the host makes the adapter")                     \
  X(AcquireDirectModeDisplay, "AcquireDirectModeDisplay", 0xC4E4EFDAu,                            \
    "(vendor, device, display record): an enabled display not yet acquired, an enabled vendor, "  \
    "a device the host knows")                                                                    \
  X(CreateSurface, "CreateSurface", 0x86BDB518u,                                                  \
    "(display record, mode record, surface ID*, shared handle*): an acquired display, one of "    \
    "its modes with acceptable DSC; the host makes the surface on the acquiring device")          \
  X(SetDisplayMode, "SetDisplayMode", 0x56DF9D51u,                                                \
    "(display record, mode record): an acquired display, one of its modes with acceptable DSC")   \
  X(DisplayControl, "DisplayControl", 0x2EEBACCCu,                                                \
    "(display record, command 0 on / 1 off): an acquired display")                                \
  X(GetPresentWaitableObject, "GetPresentWaitableObject", 0xA3F1F373u,                            \
    "(display record, waitable*): an acquired display; the host makes the waitable once")         \
  X(Present12, "Present12", 0x5ED18DC4u,                                                          \
    "(display record, surface ID, flags, queue, command list or null): a mode set, a surface of " \
    "the display in that mode's size and in the COMMON state, a queue the host knows")            \
  X(ReleaseDirectModeDisplay, "ReleaseDirectModeDisplay", 0x2523CAB6u,                            \
    "(vendor, display record): the display acquired by that vendor")

// A host's entry points in the order of Op, for a host that names each entry
// after its operation's symbol: DMSIM_DRIVER_OPERATIONS(DMSIM_DRIVER_ENTRY)
// lists their addresses, and an operation without an entry does not compile.
#define DMSIM_DRIVER_ENTRY(symbol, name, id, needs) reinterpret_cast<void*>(&symbol),

// The hooks around each call the caller makes; they are no operations (no
// status, no forced status), but the export answers their IDs too.
#define DMSIM_DRIVER_HOOKS(X) \
  X(EnterHook, 0x33C7358Cu)   \
  X(LeaveHook, 0x593E8644u)

namespace sim::driver {

enum class Op : std::size_t {
#define DMSIM_OP_ENUM(symbol, name, id, needs) symbol,
  DMSIM_DRIVER_OPERATIONS(DMSIM_OP_ENUM)
#undef DMSIM_OP_ENUM
};

struct OpInfo {
  Op op;
  const char* name;
  std::uint32_t functionId;
  const char* needs;
};

inline constexpr std::array kOperations = {
#define DMSIM_OP_ROW(symbol, name, id, needs) OpInfo{Op::symbol, name, id, needs},
    DMSIM_DRIVER_OPERATIONS(DMSIM_OP_ROW)
#undef DMSIM_OP_ROW
};
inline constexpr std::size_t kOpCount = kOperations.size();

#define DMSIM_HOOK_ID(symbol, id) inline constexpr std::uint32_t k##symbol##Id = id;
DMSIM_DRIVER_HOOKS(DMSIM_HOOK_ID)
#undef DMSIM_HOOK_ID

constexpr std::size_t OpIndex(Op op) { return static_cast<std::size_t>(op); }
constexpr const OpInfo& OpRow(Op op) { return kOperations[OpIndex(op)]; }
constexpr const char* OpName(Op op) { return OpRow(op).name; }
constexpr std::uint32_t OpFunctionId(Op op) { return OpRow(op).functionId; }

// The operation behind a function ID; false for a hook's ID or an unknown one.
constexpr bool OpForFunctionId(std::uint32_t functionId, Op* op) {
  for (const OpInfo& row : kOperations) {
    if (row.functionId == functionId) {
      *op = row.op;
      return true;
    }
  }
  return false;
}

// Whether name is one that driver.statuses takes: every operation but the
// initialise entry, whose status has a key of its own.
constexpr bool IsStatusKey(std::string_view name) {
  for (const OpInfo& row : kOperations) {
    if (row.op != Op::Initialize && name == row.name) return true;
  }
  return false;
}

static_assert(OpIndex(kOperations.back().op) + 1 == kOpCount, "rows in the order of Op");

}  // namespace sim::driver
