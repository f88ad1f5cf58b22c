// Reading a scenario from JSON: the document as the library parses it (with
// duplicate keys refused), then read key by key from the table of keys, each
// checked for its name, its type and the range of the C type it feeds; the
// first fault is reported with its key path.
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "scenario/key_access.h"
#include "scenario/paths.h"
#include "scenario/scenario.h"
#include "scenario/scenario_internal.h"

namespace sim {
namespace {

using nlohmann::json;
using namespace scenario_detail;
using keys::Index;
using keys::Key;
using keys::Refuse;
using FileList = std::vector<std::pair<std::string, LibraryFile>>;

// Refuses the first key that stands twice in one object, at any depth: the
// library keeps the last silently, which would hide a slip in a hand-written
// scenario. The parser's callback reports each object and array it enters and
// leaves, each key and each plain value; the frames track the key path.
class DuplicateKeys {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Frame frame;
        frame.path = ChildPath();
        frame.array = event == json::parse_event_t::array_start;
        frames_.push_back(std::move(frame));
        break;
      }
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.key).second) {
          Refuse(Key(frame.path, frame.key), "duplicate key");
        }
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        ElementDone();
        break;
      case json::parse_event_t::value:
        ElementDone();
        break;
    }
    return true;
  }

  // The path of the value being read: where a number that the library
  // cannot hold stands.
  std::string ValuePath() const { return ChildPath(); }

 private:
  struct Frame {
    std::string path;
    bool array = false;
    std::size_t index = 0;  // of the element being read, in an array
    std::string key;        // of the value being read, in an object
    std::set<std::string> keys;
  };

  std::string ChildPath() const {
    if (frames_.empty()) return "";
    const Frame& parent = frames_.back();
    return parent.array ? Index(parent.path, parent.index) : Key(parent.path, parent.key);
  }

  void ElementDone() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
};

// The library's message without its "[json.exception.KIND.N] " prefix.
std::string LibraryMessage(const json::exception& e) {
  std::string what = e.what();
  const std::size_t bracket = what.find("] ");
  if (what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
    what = what.substr(bracket + 2);
  }
  return what;
}

json ReadDocument(const std::string& text) {
  DuplicateKeys duplicates;
  try {
    return json::parse(
        text,
        [&duplicates](int depth, json::parse_event_t event, json& parsed) {
          return duplicates(depth, event, parsed);
        },
        true, true);
  } catch (const json::parse_error& e) {
    Refuse("", "invalid JSON: " + LibraryMessage(e));
  } catch (const json::out_of_range&) {
    // A number beyond double's range (1e400): out of range of every key.
    Refuse(duplicates.ValuePath(), "number out of range");
  } catch (const json::exception& e) {
    Refuse(duplicates.ValuePath(), "invalid JSON: " + LibraryMessage(e));
  }
}

// The files of the system directory by default, nvapi64.dll as driver.library
// says, and then the scenario's own entries on top (each replaces a default
// that names the same file).
std::map<std::string, LibraryFile> EffectiveFiles(const Scenario& scenario, const FileList& given) {
  std::map<std::string, LibraryFile> files;
  const std::string& directory = scenario.windows.systemDirectory;
  for (const std::string& name : DefaultSystemLibraries()) {
    files[JoinPath(directory, name)] = LibraryFile{};
  }
  files[DriverLibraryPath(directory)] = DriverLibraryFile(scenario.driver.library);
  for (const auto& [path, file] : given) {
    for (auto it = files.begin(); it != files.end();) {
      it = windows::SamePath(it->first, path) ? files.erase(it) : std::next(it);
    }
    files[path] = file;
  }
  return files;
}

}  // namespace

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  try {
    const json document = ReadDocument(text);
    Scenario scenario = DefaultScenario();
    ScenarioReading reading;
    keys::ReadObject(document, "", "", &scenario, reading);
    scenario.windows.files = EffectiveFiles(scenario, reading.files);
    *out = std::move(scenario);
    return true;
  } catch (const keys::Refusal& refusal) {
    if (error != nullptr) *error = refusal.text;
    return false;
  }
}

}  // namespace sim
