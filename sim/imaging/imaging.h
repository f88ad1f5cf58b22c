// The part of the Windows Imaging Component the program uses, with COM's
// per-thread initialisation: the imaging factory, a decoder made from a file
// name (PNG only, decoded whole when it is made, as Wine's decoder does), its
// one frame, and a format converter to 32-bit BGRA. Every call that returns
// an HRESULT counts its calls and fails when imaging.failures names it; a
// forced failure leaves the out-slot empty. Objects count the program's
// references; what is still referenced at exit, and a CoInitializeEx never
// undone, are held events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging.h"
#include "scenario/scenario.h"
#include "sim/trace.h"
#include "sim/validation.h"

namespace sim::imaging {

class WicObject;

struct ImagingParts {
  Trace& trace;
  Validations& validations;
  const ImagingScenario& scenario;
};

class Imaging {
 public:
  explicit Imaging(ImagingParts parts);
  ~Imaging();
  Imaging(const Imaging&) = delete;
  Imaging& operator=(const Imaging&) = delete;

  HRESULT InitializeCom(LPVOID reserved, DWORD coInit);
  void UninitializeCom();
  HRESULT CreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv);

  // Held events for referenced objects and COM left initialised.
  void ReportHeld();
  // How often the program called "Interface::Method" (or a COM entry).
  std::uint64_t Calls(const std::string& method) const {
    const auto it = calls_.find(method);
    return it == calls_.end() ? 0 : it->second;
  }

  // For the objects: counts a call of "Interface::Method" and returns its
  // forced failure, or S_OK.
  HRESULT Enter(const char* method);
  // Keeps object for the machine's life and names it "Interface#n".
  template <class T>
  T* Adopt(std::unique_ptr<T> object);
  void Validation(const std::string& message) { parts_.validations.Record(message); }
  bool ComInitialized() const { return comCount_ > 0; }

 private:
  WicObject* Keep(std::unique_ptr<WicObject> object);

  ImagingParts parts_;
  std::vector<std::unique_ptr<WicObject>> objects_;
  std::map<std::string, std::uint64_t> calls_;
  std::map<std::string, std::uint64_t> named_;
  std::uint32_t comCount_ = 0;
  DWORD comModel_ = 0;
};

// What every simulated imaging object shares: its name and the program's
// references. Released objects stay (dead) so that a late call is caught.
class WicObject {
 public:
  WicObject(Imaging& imaging, const char* iface) : imaging_(imaging), iface_(iface) {}
  virtual ~WicObject() = default;
  WicObject(const WicObject&) = delete;
  WicObject& operator=(const WicObject&) = delete;

  const char* iface() const { return iface_; }
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::uint32_t refs() const { return refs_; }

 protected:
  ULONG AddProgramRef() { return ++refs_; }
  ULONG ReleaseProgramRef();
  // Counts the call of method on this interface; S_OK or the forced failure.
  // A call on a released object is a validation error and fails.
  HRESULT Enter(const char* method);
  Imaging& imaging() { return imaging_; }

 private:
  Imaging& imaging_;
  const char* iface_;
  std::string name_;
  std::uint32_t refs_ = 1;
};

template <class T>
T* Imaging::Adopt(std::unique_ptr<T> object) {
  T* raw = object.get();
  Keep(std::move(object));
  return raw;
}

}  // namespace sim::imaging
