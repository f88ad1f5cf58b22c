/*
 * Lists of the names a scenario may use for forced failures and statuses, with a check of
 * membership. The GPU names are built from the runtime's method and interface tables, and the
 * driver operations from the operation table minus the initialise entry; the Windows and imaging
 * lists are fixed. Each list is a function-local static made on first call, and IsListed tests a
 * name against any of them.
 */
#include "scenario/scenario_names.h"

#include <algorithm>

#include "drivermodel/operations.h"
#include "scenario/gpu_names.h"

namespace sim::scenario_names {
namespace {

std::vector<std::string> BuildGpuMethods() {
  std::vector<std::string> names;
  for (const gpu::MethodName& method : gpu::kMethodNames) {
    // An entry without an interface gives a bare name such as D3D12CreateDevice; others give
    // "Iface::Method".
    names.push_back(method.iface == nullptr ? std::string(method.name)
                                            : std::string(method.iface) + "::" + method.name);
  }
  // QueryInterface through every interface an object of the runtime has.
  for (const char* iface : gpu::kInterfaceNames) {
    // Added after the method table's names, one "Iface::QueryInterface" per interface name.
    names.push_back(std::string(iface) + "::QueryInterface");
  }
  return names;
}

}  // namespace

const std::vector<std::string>& DriverOperations() {
  // From the one operation table; the initialise entry takes no status.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const driver::OpInfo& info : driver::kOperations) {
      // The initialise entry is left out because its status has its own key,
      // driver.initializeStatus.
      if (info.op != driver::Op::Initialize) out.emplace_back(info.name);
    }
    return out;
  }();
  return names;
}

const std::vector<std::string>& GpuMethods() {
  static const std::vector<std::string> names = BuildGpuMethods();
  return names;
}

const std::vector<std::string>& WindowsFailureFunctions() {
  // These must match the range text of windows.failures[].function in the key table.
  static const std::vector<std::string> names = {"LocalAlloc", "GetSystemDirectoryW",
                                                 "CreateEventA"};
  return names;
}

const std::vector<std::string>& ImagingMethods() {
  static const std::vector<std::string> names = {
      "CoInitializeEx",
      "CoCreateInstance",
      "IWICImagingFactory::CreateDecoderFromFilename",
      "IWICImagingFactory::CreateFormatConverter",
      "IWICBitmapDecoder::GetFrame",
      "IWICBitmapFrameDecode::GetSize",
      "IWICBitmapFrameDecode::CopyPixels",
      "IWICFormatConverter::Initialize",
      "IWICFormatConverter::GetSize",
      "IWICFormatConverter::CopyPixels",
  };
  return names;
}

bool IsListed(const std::vector<std::string>& list, const std::string& name) {
  // A linear, case-sensitive, whole-string match.
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace sim::scenario_names
