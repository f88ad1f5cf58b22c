// OpenSharedHandle for the surfaces of a runtime that cannot share them.
//
// Wine's Direct3D 12 refuses CreateSharedHandle, so the program could never
// open the surfaces it presents. The bridge stands in: it points the
// OpenSharedHandle slot of the acquiring device's method table at a function
// of ours that answers the handles the driver made with the textures behind
// them, and passes every other handle to the runtime's own function. A
// runtime that shares never meets it. The device keeps its identity (the
// table is patched in place, not copied), and the slot is put back once the
// driver holds no bridged surface, so before the DLL can unload.
#pragma once

#include "platform/win/win_platform.h"

namespace testdriver {

// OpenSharedHandle's place in ID3D12Device's method table: after IUnknown's
// three methods, ID3D12Object's four and the device's first 25 (the order of
// the interface's declaration, which the ABI fixes).
inline constexpr int kOpenSharedHandleSlot = 32;

// The driver's lock, held by every entry point: the patched function takes
// it too, as a call into the driver would.
void SetBridgeLock(CRITICAL_SECTION* lock);

// Answers handle with texture when the program opens it on device; patches
// the slot on the first surface. Call with the driver's lock held. False, and
// nothing changed, when the slot cannot be written.
bool BridgeSurface(ID3D12Device* device, HANDLE handle, ID3D12Resource* texture);

// Forgets handle; the slot is put back once no surface is bridged. Call with
// the driver's lock held.
void UnbridgeSurface(HANDLE handle);

// Whether the slot is patched now (for the log and the tests).
bool BridgeActive();

}  // namespace testdriver
