// The library loader of the simulated Windows: LoadLibraryExW's search rules
// over the scenario's files, modules with reference counts, and the exports
// of the built-in modules (advapi32's registry, ole32's COM, the driver's
// query-interface).
#include <memory>
#include <vector>

#include "platform/imaging.h"
#include "platform/platform.h"
#include "scenario/paths.h"
#include "scenario/scenario.h"
#include "scenario/wide_text.h"
#include "sim/driver/sim_driver.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_calls.h"
#include "sim/windows/windows_internal.h"

namespace sim::windows {
namespace {

// Resolves library names the way LoadLibraryExW does, against the scenario's table of files, and
// hands out SimModule pointers as module handles. LoadModule runs LoadLibraryImpl, which adds the
// extension, reuses a live module by path or file name, and otherwise tries candidate paths in
// order until FindFile finds one. Each reuse adds a reference and FreeModule drops one. ModuleProc
// and ModuleFileName accept only handles that LiveModule still finds. RetireModules moves a
// machine's modules into a list that is never freed, so an old handle never matches a new module's
// address.
constexpr DWORD kSearchBits = 0x1F00;

// The modules of machines that are gone: dead, and kept so that their
// addresses are never handed out again.
std::vector<std::unique_ptr<SimModule>>& Retired() {
  // Never destroyed: a machine may go during static destruction.
  static auto* retired = new std::vector<std::unique_ptr<SimModule>>();
  return *retired;
}

std::string FileName(const std::string& path) {
  // Either separator counts, so "C:\\x\\b.dll" gives "b.dll"; a name without one comes back whole.
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  // A path with no separator has an empty directory, which SearchOrder then drops.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsAbsolute(const std::string& path) {
  // "C:\\x" and "\\x" count as absolute, while the drive-relative "C:x" does not and is joined to
  // the current directory.
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return true;
  return !path.empty() && IsSeparator(path[0]);
}

std::string Join(const std::string& directory, const std::string& name) {
  // No second separator is added when the directory already ends in one.
  if (directory.empty()) return name;
  if (IsSeparator(directory.back())) return directory + name;
  return directory + "\\" + name;
}

// The scenario's entry for a file, or null when the file does not exist.
const std::pair<const std::string, LibraryFile>* FindFile(const WindowsScenario& w,
                                                          const std::string& path) {
  for (const auto& entry : w.files) {
    // Absent entries count as missing, so the candidate search moves past them to the next
    // directory.
    if (entry.second.kind != LibraryFile::Kind::Absent && SamePath(entry.first, path)) {
      return &entry;
    }
  }
  return nullptr;
}

SimModule* LiveModule(System& system, HMODULE handle) {
  for (const auto& module : system.modules) {
    // The handle is compared with the module's address; a freed module (live false) is not found.
    if (module.get() == handle && module->live) return module.get();
  }
  return nullptr;
}

// The directories a bare name is looked for in, in order.
std::vector<std::string> SearchOrder(const WindowsScenario& w, DWORD flags) {
  const std::string imageDirectory = Directory(w.imagePath);
  std::vector<std::string> directories;
  // With no search flags the order is the image directory, the system directory, the parent of its
  // canonical form, the current directory, then each PATH entry.
  if ((flags & kSearchBits) == 0) {
    directories = {imageDirectory, w.systemDirectory, Directory(Canonical(w.systemDirectory)),
                   w.currentDirectory};
    directories.insert(directories.end(), w.path.begin(), w.path.end());
  } else {
    // No directories are added with AddDllDirectory on this machine, so
    // LOAD_LIBRARY_SEARCH_USER_DIRS adds nothing; LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
    // applies to paths only.
    if ((flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0) {
      directories.push_back(imageDirectory);
    }
    if ((flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0) {
      directories.push_back(w.systemDirectory);
    }
  }
  // Empty entries are dropped, so an image path with no directory adds no bare-name candidate.
  std::vector<std::string> usable;
  for (const std::string& directory : directories) {
    if (!directory.empty()) usable.push_back(directory);
  }
  return usable;
}

// Windows appends ".dll" to a last component without an extension; a
// trailing dot says "no extension" and is dropped.
std::string WithExtension(std::string name) {
  // Only the last component is looked at: "foo" gives "foo.dll", "foo." gives "foo", "a.b\\foo"
  // gives "a.b\\foo.dll".
  const std::string last = FileName(name);
  if (!last.empty() && last.back() == '.') {
    name.pop_back();
  } else if (last.find('.') == std::string::npos) {
    name += ".dll";
  }
  return name;
}

HMODULE Reference(SimModule* module) {
  // Every reuse adds a reference, so each load needs its own FreeLibrary before the module stops
  // being live.
  ++module->refs;
  return module;
}

HMODULE Load(System& system, const std::string& path, LibraryFile::Kind kind) {
  auto module = std::make_unique<SimModule>();
  module->path = path;
  module->fileName = FileName(path);
  module->kind = kind;
  module->refs = 1;
  module->live = true;
  system.modules.push_back(std::move(module));
  // A planted library is still loaded and handed out; loading it is only recorded as a validation
  // fault.
  if (kind == LibraryFile::Kind::Planted) {
    system.validations().Record("planted library loaded: " + path);
  }
  return system.modules.back().get();
}

template <typename Function>
FARPROC AsExport(Function* function) {
  // Through void(*)(), the one function type every other converts to without
  // a cast-function-type warning.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

FARPROC FindExport(const Scenario& scenario, const SimModule& module, const std::string& name) {
  // Planted and other non-Present modules export nothing, so GetProcAddress on them fails with
  // ERROR_PROC_NOT_FOUND.
  if (module.kind != LibraryFile::Kind::Present) return nullptr;
  if (EqualsNoCase(module.fileName, "advapi32.dll")) {
    if (name == "RegOpenKeyExW") return AsExport(&RegOpenKeyExW);
    if (name == "RegQueryValueExW") return AsExport(&RegQueryValueExW);
    if (name == "RegCloseKey") return AsExport(&RegCloseKey);
  }
  if (EqualsNoCase(module.fileName, "ole32.dll")) {
    if (name == "CoInitializeEx") return AsExport(&CoInitializeEx);
    if (name == "CoUninitialize") return AsExport(&CoUninitialize);
    if (name == "CoCreateInstance") return AsExport(&CoCreateInstance);
  }
  // The driver's export exists only when the scenario does not set NoQueryInterface.
  if (EqualsNoCase(module.fileName, "nvapi64.dll") && name == "nvapi_QueryInterface" &&
      scenario.driver.library != DriverScenario::Library::NoQueryInterface) {
    return sim::driver::QueryInterfaceExport();
  }
  return nullptr;
}

HMODULE LoadLibraryImpl(System& system, LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags,
                        std::string* loaded) {
  auto fail = [&system](DWORD error) -> HMODULE {
    system.lastError().Set(error);
    return nullptr;
  };
  const WindowsScenario& w = system.scenario().windows;
  // Only a null file handle is accepted.
  if (hFile != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view wide = WideView(lpLibFileName);
  if (wide.empty()) return fail(ERROR_INVALID_PARAMETER);
  const DWORD searchBits = dwFlags & kSearchBits;
  // Any search flag fails when the scenario marks search flags as unsupported, and
  // LOAD_WITH_ALTERED_SEARCH_PATH may not be combined with them.
  if (searchBits != 0 && !w.searchFlagsSupported) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if ((dwFlags & LOAD_WITH_ALTERED_SEARCH_PATH) != 0 && searchBits != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const std::string name = WithExtension(Utf16ToUtf8(wide));
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR searches the file's own directory, so it
  // needs a fully qualified path.
  if ((dwFlags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) != 0 && !IsAbsolute(name)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::string> candidates;
  // A name with a separator is a path: it is made absolute against the current directory and
  // matched against live modules by full path, not by file name.
  if (name.find_first_of("\\/") != std::string::npos) {
    const std::string full = IsAbsolute(name) ? name : Join(w.currentDirectory, name);
    for (const auto& module : system.modules) {
      if (module->live && SamePath(module->path, full)) {
        *loaded = module->path;
        return Reference(module.get());
      }
    }
    candidates.push_back(full);
  } else {
    // A module of that name already in the process is used, wherever it
    // came from.
    for (const auto& module : system.modules) {
      if (module->live && EqualsNoCase(module->fileName, name)) {
        *loaded = module->path;
        return Reference(module.get());
      }
    }
    for (const std::string& directory : SearchOrder(w, dwFlags)) {
      candidates.push_back(Join(directory, name));
    }
  }
  // Candidates are tried in order and the first existing file decides; a LoadError entry ends the
  // search with its own error rather than moving on to the next directory.
  for (const std::string& candidate : candidates) {
    const auto* file = FindFile(w, candidate);
    if (file == nullptr) continue;
    if (file->second.kind == LibraryFile::Kind::LoadError) return fail(file->second.loadError);
    // The same file reached through a differently spelled path reuses the live module instead of
    // loading a second copy.
    for (const auto& module : system.modules) {
      if (module->live && SamePath(module->path, file->first)) {
        *loaded = module->path;
        return Reference(module.get());
      }
    }
    *loaded = file->first;
    return Load(system, file->first, file->second.kind);
  }
  // Every candidate was missing or absent.
  return fail(ERROR_MOD_NOT_FOUND);
}

}  // namespace

// After the clear, system.modules is empty, so every handle of this machine fails LiveModule from
// then on.
void RetireModules(System& system) {
  for (auto& module : system.modules) {
    module->live = false;
    Retired().push_back(std::move(module));
  }
  system.modules.clear();
}

HMODULE LoadModule(System& system, LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  std::string loaded;
  // loaded is filled only on the paths that return a module.
  HMODULE module = LoadLibraryImpl(system, lpLibFileName, hFile, dwFlags, &loaded);
  if (system.trace().Enabled()) {
    nlohmann::json name = nullptr;
    if (lpLibFileName != nullptr) name = Utf16ToUtf8(WideView(lpLibFileName));
    nlohmann::json path = nullptr;
    // The trace shows the path only on success, and error is 0 on success, the last error
    // otherwise.
    if (module != nullptr) path = loaded;
    system.trace().Emit("LoadLibraryExW",
                        {{"name", name},
                         {"flags", dwFlags},
                         {"path", path},
                         {"error", module != nullptr ? 0u : system.lastError().code}});
  }
  return module;
}

FARPROC ModuleProc(System& system, HMODULE hModule, LPCSTR lpProcName) {
  SimModule* module = LiveModule(system, hModule);
  // Names below 0x10000 are ordinals; the built-in modules export by name.
  const bool ordinal = reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000;
  const std::string name = ordinal
                               ? "#" + std::to_string(reinterpret_cast<std::uintptr_t>(lpProcName))
                               : std::string(lpProcName);
  FARPROC found = nullptr;
  if (module == nullptr) {
    system.lastError().Set(ERROR_MOD_NOT_FOUND);
  } else {
    if (!ordinal) found = FindExport(system.scenario(), *module, name);
    if (found == nullptr) system.lastError().Set(ERROR_PROC_NOT_FOUND);
  }
  if (system.trace().Enabled()) {
    nlohmann::json moduleName = nullptr;
    if (module != nullptr) moduleName = module->fileName;
    system.trace().Emit("GetProcAddress",
                        {{"module", moduleName}, {"name", name}, {"found", found != nullptr}});
  }
  return found;
}

BOOL FreeModule(System& system, HMODULE hLibModule) {
  SimModule* module = LiveModule(system, hLibModule);
  // The FreeLibrary event is traced before any validation event it causes.
  if (system.trace().Enabled()) {
    nlohmann::json moduleName = nullptr;
    if (module != nullptr) moduleName = module->fileName;
    system.trace().Emit("FreeLibrary", {{"module", moduleName}});
  }
  if (module == nullptr) {
    system.validations().Record("FreeLibrary of a module that is not loaded");
    system.lastError().Set(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A freed module stays in the list with live false, so a later load of the same file creates a
  // new SimModule.
  if (--module->refs == 0) module->live = false;
  return TRUE;
}

UINT SystemDirectory(System& system, LPWSTR lpBuffer, UINT uSize) {
  // A forced failure takes effect before the buffer is looked at.
  if (system.ForcedFailure("GetSystemDirectoryW")) {
    system.lastError().Set(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const std::u16string directory = Utf8ToUtf16(system.scenario().windows.systemDirectory);
  const auto length = static_cast<UINT>(directory.size());
  // Too small (or no buffer): the size needed, terminator included.
  if (lpBuffer == nullptr || uSize <= length) return length + 1;
  directory.copy(lpBuffer, length);
  lpBuffer[length] = u'\0';
  return length;
}

DWORD ModuleFileName(System& system, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  // A null handle names the image itself.
  if (hModule == nullptr) {
    path = system.scenario().windows.imagePath;
  } else if (const SimModule* module = LiveModule(system, hModule)) {
    path = module->path;
  } else {
    system.lastError().Set(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (nSize == 0) {
    system.lastError().Set(kErrorInsufficientBuffer);
    return 0;
  }
  if (lpFilename == nullptr) {
    system.lastError().Set(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A path of 3 characters with nSize 4 fits: 3 characters and the terminator, and the result is
  // 3.
  if (path.size() < nSize) {
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = '\0';
    return static_cast<DWORD>(path.size());
  }
  // Truncated: nSize - 1 characters and the terminator; the result is nSize.
  path.copy(lpFilename, nSize - 1);
  lpFilename[nSize - 1] = '\0';
  system.lastError().Set(kErrorInsufficientBuffer);
  return nSize;
}

}  // namespace sim::windows
