// The entry points of the simulated ole32.dll the program resolves by name:
// each passes its arguments to the machine's imaging part.
#include "platform/imaging.h"
#include "sim/imaging/imaging.h"
#include "sim/machine.h"

namespace {

sim::imaging::Imaging& Running() { return sim::CurrentMachine().imaging(); }

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  return Running().InitializeCom(pvReserved, dwCoInit);
}

void CoUninitialize() { Running().UninitializeCom(); }

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  return Running().CreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}
