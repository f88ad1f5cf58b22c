// The scenario's values as read and printed: every key is checked for its type
// and the range of the C type it feeds, and printed so that it reads back to
// the same machine.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scenario/key_access.h"
#include "scenario/paths.h"
#include "scenario/scenario_names.h"
#include "scenario/wide_text.h"

namespace sim::keys {
namespace {

using namespace scenario_detail;

// An integer in [low, high]; kind names the C type for the message.
std::int64_t Integer(const json& value, const std::string& path, std::int64_t low,
                     std::int64_t high, const char* kind) {
  // The message is built before any check so that every range refusal shares it, for example "out
  // of range for a signed 32-bit integer (-2147483648 to 2147483647)" from ReadI32.
  const std::string range = std::string("out of range for ") + kind + " (" + std::to_string(low) +
                            " to " + std::to_string(high) + ")";
  // Unsigned is tested before signed because nlohmann's is_number_integer is also true for
  // unsigned numbers, and one above the int64 maximum would wrap if read as int64. Both callers
  // pass a low of 0 or below, so only the upper bound matters here.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // For ReadU32, 4294967296 exceeds high 4294967295 and is refused. high is never negative for
    // either caller, so casting it to uint64 keeps its value.
    if (v > static_cast<std::uint64_t>(high)) Refuse(path, range);
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // Both bounds matter in this branch. For ReadU32, -1 is below low 0. For ReadI32, -2147483649
    // is below low.
    if (v < low || v > high) Refuse(path, range);
    return v;
  }
  // Each float meets a Refuse call. A fraction such as 2.5, or a non-finite value, gets the
  // fractional message. A whole number out of range, such as 1e10 for a 32-bit type, gets the
  // range message. A whole number in range, such as 3.0 or 1e2, is refused for not being written
  // as a plain integer.
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::floor(v) != v) {
      Refuse(path, std::string("expected ") + kind + ", got a fractional number");
    }
    if (v < static_cast<double>(low) || v > static_cast<double>(high)) Refuse(path, range);
    Refuse(path, std::string("expected ") + kind + " written without a fraction or exponent");
  }
  Expected(path, kind, value);
}

std::uint32_t ReadU32(const json& value, const std::string& path) {
  return static_cast<std::uint32_t>(Integer(
      value, path, 0, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
}

std::int32_t ReadI32(const json& value, const std::string& path) {
  return static_cast<std::int32_t>(Integer(value, path, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(),
                                           "a signed 32-bit integer"));
}

std::uint32_t ReadAtLeastOne(const json& value, const std::string& path) {
  const std::uint32_t n = ReadU32(value, path);
  if (n == 0) Refuse(path, "must be at least 1");
  return n;
}

std::string ReadString(const json& value, const std::string& path) {
  if (!value.is_string()) Expected(path, "a string", value);
  return value.get<std::string>();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t ReadHex32(const json& value, const std::string& path) {
  const std::string kind = "a hex string \"0x\" with 1 to 8 hex digits";
  const std::string expected = "expected " + kind;
  if (!value.is_string()) Expected(path, kind, value);
  const std::string text = value.get<std::string>();
  // A length of 3 to 10 is the prefix plus 1 to 8 digits, so the result fits in 32 bits without an
  // overflow check. "0x" alone and "0x123456789" are refused. Either "x" or "X" is accepted.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    Refuse(path, expected);
  }
  std::uint32_t result = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) Refuse(path, expected);
    // Each digit shifts in four bits: "0x1F" gives 1, then (1 << 4) | 15 = 31.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  return result;
}

// A codec of a plain value: read by read, printed as itself.
template <typename T>
Codec<T> Plain(T (*read)(const json&, const std::string&)) {
  // The generic path is dropped, because plain reads name only the concrete path in their
  // refusals.
  return {[read](const json& value, const std::string& path, const std::string&) {
            return read(value, path);
          },
          [](const T& value) { return Json(value); }};
}

// Calls visit with object[key] and its path when the key is there.
template <typename Visit>
void IfPresent(const json& object, const std::string& path, const char* key, Visit visit) {
  const auto it = object.find(key);
  if (it != object.end()) visit(*it, Key(path, key));
}

template <typename Read>
auto Require(const json& object, const std::string& path, const char* key, Read read) {
  // A missing key is refused at the key's own path, e.g. Key(path, "status"). The reader gets that
  // same path, so its own refusals name the key too.
  const auto it = object.find(key);
  if (it == object.end()) Refuse(Key(path, key), "missing");
  return read(*it, Key(path, key));
}

ForcedStatus ReadForcedStatus(const json& value, const std::string& path,
                              const std::string& generic) {
  ForcedStatus forced;
  // The object form pairs the status with a call window filled by ReadWindow. CheckKeys runs
  // first, against the generic path.
  if (value.is_object()) {
    CheckKeys(value, path, generic);
    forced.status = Require(value, path, "status", ReadI32);
    ReadWindow(value, path, &forced.window);
    return forced;
  }
  // A bare number is only the status, with the default window that covers every call. Strings and
  // other types get a message naming both accepted forms, and a fractional number is then refused
  // by ReadI32.
  if (!value.is_number()) Expected(path, "an integer or an object", value);
  forced.status = ReadI32(value, path);
  return forced;
}

Json PrintForcedStatus(const ForcedStatus& forced) {
  // The default window (first 1, every 1, no count) prints as the bare status, which
  // ReadForcedStatus reads back with that same window. Any other window needs the object form.
  if (forced.window.first == 1 && forced.window.every == 1 && !forced.window.count) {
    return forced.status;
  }
  Json out = Json::object();
  out["status"] = forced.status;
  PrintWindow(forced.window, out);
  return out;
}

std::vector<std::uint8_t> ReadHexBytes(const json& value, const std::string& path) {
  const std::string text = ReadString(value, path);
  // An odd length cannot form whole bytes. The empty string passes and gives no bytes.
  if (text.size() % 2 != 0) Refuse(path, "expected pairs of hex digits");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) Refuse(path, "expected pairs of hex digits");
    // Digits may be in either case: "0aFF" gives the bytes 0x0A and 0xFF.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string HexBytesText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    // The high nibble comes first, in upper case, so {0x0A, 0xFF} prints "0AFF" and ReadHexBytes
    // reads it back unchanged.
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// The text of a value stored as UTF-16LE with exactly one terminator, if it
// is one (and so prints as "data" without loss).
bool StoredString(const RegistryValue& value, std::string* text) {
  const auto& bytes = value.bytes;
  // UTF-16 needs whole two-byte units, and at least one unit for the terminator.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Pairs are little-endian: the bytes 41 00 00 00 give the units u'A' and u'\0'.
    wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  if (wide.back() != u'\0') return false;
  wide.pop_back();
  // The accepted layout is the text's units plus exactly one zero unit, with no embedded zero and
  // well-formed UTF-16. This is the layout StringValue writes, so only such values print as
  // "data".
  if (wide.find(u'\0') != std::u16string::npos || !windows::Utf16IsWellFormed(wide)) return false;
  *text = windows::Utf16ToUtf8(wide);
  return true;
}

std::optional<RegistryValue> ReadRegistryValue(const json& value, const std::string& path,
                                               const std::string& generic) {
  // Null stands for a missing value and gives nullopt.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return StringValue(REG_SZ_TYPE, value.get<std::string>());
  if (!value.is_object()) Expected(path, "a string, null or an object", value);
  CheckKeys(value, path, generic);
  const std::uint32_t type = Require(value, path, "type", ReadU32);
  const bool hasData = value.contains("data");
  // Equal presence means both keys or neither, and both cases are refused.
  if (hasData == value.contains("bytes")) {
    Refuse(path, "expected exactly one of \"data\" and \"bytes\"");
  }
  // "data" goes through StringValue with the given type, so any type can carry text.
  if (hasData) return StringValue(type, Require(value, path, "data", ReadString));
  RegistryValue raw;
  raw.type = type;
  raw.bytes = Require(value, path, "bytes", ReadHexBytes);
  return raw;
}

Json PrintRegistryValue(const std::optional<RegistryValue>& value) {
  // nullopt prints as null, which ReadRegistryValue reads back as nullopt.
  if (!value) return nullptr;
  std::string text;
  // A value StoredString accepts prints as text. A REG_SZ value prints as a bare string, and any
  // other type keeps its type beside "data".
  if (StoredString(*value, &text)) {
    if (value->type == REG_SZ_TYPE) return text;
    Json out = Json::object();
    out["type"] = value->type;
    out["data"] = text;
    return out;
  }
  // Anything else prints as raw hex bytes with its type, such as a string with two terminators or
  // an odd byte count.
  Json out = Json::object();
  out["type"] = value->type;
  out["bytes"] = HexBytesText(value->bytes);
  return out;
}

LibraryFile ReadLibraryFile(const json& value, const std::string& path,
                            const std::string& generic) {
  LibraryFile file;
  if (value.is_object()) {
    CheckKeys(value, path, generic);
    // The object form always means LoadError with its code. The other kinds are written as strings
    // through kFileKindSpellings.
    file.kind = LibraryFile::Kind::LoadError;
    file.loadError = Require(value, path, "loadError", ReadU32);
    if (file.loadError == 0) Refuse(Key(path, "loadError"), "a load error is not 0");
    return file;
  }
  file.kind = ChoiceOf(kFileKindSpellings).read(value, path, generic);
  return file;
}

Json PrintLibraryFile(const LibraryFile& file) {
  // A kind that has a spelling prints as that string. When SpellingOf gives none, the object form
  // with loadError is printed, mirroring ReadLibraryFile.
  if (const char* name = SpellingOf(kFileKindSpellings, file.kind)) return name;
  Json out = Json::object();
  out["loadError"] = file.loadError;
  return out;
}

// A [numerator, denominator] rate, each part read by part.
Rate ReadRate(const json& value, const std::string& path,
              std::uint32_t (*part)(const json&, const std::string&)) {
  // Anything but a two-element array is refused, so [60] and [60, 1, 0] both fail.
  if (!value.is_array() || value.size() != 2) Refuse(path, "expected [numerator, denominator]");
  return Rate{part(value[0], Index(path, 0)), part(value[1], Index(path, 1))};
}

// Two numbers of Owner written as one pair [first, second] (a rate, a range);
// printed as printed gives them. A non-null order refuses a first above the
// second with that text.
template <typename Owner>
KeyAccess MemberPair(std::uint32_t Owner::*first, std::uint32_t Owner::*second,
                     std::uint32_t (*part)(const json&, const std::string&),
                     Rate (*printed)(const Owner&), const char* order = nullptr) {
  // The reader writes both members from one array. The printer takes its pair from printed rather
  // than from the members, so a derived value such as ScanoutRate's can be printed.
  return {[=](const ScenarioKey& key, const json& parent, const std::string& path, void* object,
              ScenarioReading&) {
            ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
              const Rate pair = ReadRate(value, p, part);
              // Equal parts pass. Only a first part strictly above the second is refused, e.g.
              // [200, 128] when order is set.
              if (order != nullptr && pair.numerator > pair.denominator) Refuse(p, order);
              auto* owner = static_cast<Owner*>(object);
              owner->*first = pair.numerator;
              owner->*second = pair.denominator;
            });
          },
          [printed](const ScenarioKey& key, const void* object, Json& parent, const Scenario&) {
            const Rate pair = printed(*static_cast<const Owner*>(object));
            parent[std::string(NameOf(key.path))] = Json::array({pair.numerator, pair.denominator});
          }};
}

}  // namespace

Codec<std::uint32_t> U32() { return Plain(&ReadU32); }
Codec<std::int32_t> I32() { return Plain(&ReadI32); }
Codec<std::uint32_t> AtLeastOne() { return Plain(&ReadAtLeastOne); }

Codec<bool> Bool() {
  return Plain<bool>([](const json& value, const std::string& path) {
    // Only true and false pass; JSON 0, 1 and the string "true" are refused.
    if (!value.is_boolean()) Expected(path, "a boolean", value);
    return value.get<bool>();
  });
}

Codec<std::string> NonEmptyString() {
  return Plain<std::string>([](const json& value, const std::string& path) {
    std::string text = ReadString(value, path);
    // "" is refused, but whitespace-only text passes.
    if (text.empty()) Refuse(path, "must not be empty");
    return text;
  });
}

Codec<std::uint32_t> Hex32() {
  return {[](const json& value, const std::string& path, const std::string&) {
            return ReadHex32(value, path);
          },
          [](const std::uint32_t& value) { return Json(Hex32Text(value)); }};
}

Codec<std::int32_t> FailureHresult() {
  return {
      [](const json& value, const std::string& path, const std::string&) {
        // The cast reinterprets the 32 bits as signed: "0x80004005" becomes a negative int32,
        // while "0x00000001" stays positive.
        const auto hresult = static_cast<std::int32_t>(ReadHex32(value, path));
        // A forced failure that reports success would force nothing.
        if (hresult >= 0) Refuse(path, "expected a failure HRESULT (high bit set)");
        return hresult;
      },
      [](const std::int32_t& value) { return Json(Hex32Text(static_cast<std::uint32_t>(value))); }};
}

Codec<std::string> KnownName(const std::vector<std::string>& (*names)(), std::string hint) {
  // The refusal names the key through NameOf(generic) and appends hint. names is called on each
  // read rather than being captured as a list.
  return {[names, hint](const json& value, const std::string& path, const std::string& generic) {
            std::string name = ReadString(value, path);
            if (!scenario_names::IsListed(names(), name)) {
              const std::string key(NameOf(generic));
              Refuse(path, "unknown " + key + " \"" + name + "\" " + hint);
            }
            return name;
          },
          [](const std::string& name) { return Json(name); }};
}

Codec<ForcedStatus> ForcedStatusValue() { return {&ReadForcedStatus, &PrintForcedStatus}; }

Codec<std::map<std::string, ForcedStatus>> StatusesByOperation() {
  return {[](const json& value, const std::string& path, const std::string& generic) {
            if (!value.is_object()) Expected(path, "an object", value);
            std::map<std::string, ForcedStatus> statuses;
            for (auto it = value.begin(); it != value.end(); ++it) {
              // Each entry's path is its operation's own key. Its inner keys are checked against
              // generic + ".*", a pattern shared by all operations.
              const std::string kp = Key(path, it.key());
              if (!scenario_names::IsListed(scenario_names::DriverOperations(), it.key())) {
                Refuse(kp, "unknown operation (the names of the driver's operation table)");
              }
              statuses[it.key()] = ReadForcedStatus(it.value(), kp, generic + ".*");
            }
            return statuses;
          },
          [](const std::map<std::string, ForcedStatus>& statuses) {
            Json out = Json::object();
            for (const auto& [name, forced] : statuses) out[name] = PrintForcedStatus(forced);
            return out;
          }};
}

Codec<std::optional<RegistryValue>> RegistryValueOf() {
  return {&ReadRegistryValue, &PrintRegistryValue};
}

KeyAccess Files() {
  return {[](const ScenarioKey& key, const json& parent, const std::string& path, void*,
             ScenarioReading& reading) {
            ReadPresent(key, parent, path, [&](const json& list, const std::string& p) {
              if (!list.is_object()) Expected(p, "an object", list);
              for (auto it = list.begin(); it != list.end(); ++it) {
                const std::string filePath = Key(p, it.key());
                // A name without either separator, like "nvapi64.dll", is refused: entries must be
                // full paths.
                if (it.key().find_first_of("\\/") == std::string::npos) {
                  Refuse(filePath, "expected a full path to the file");
                }
                // Each key is compared with SamePath against every file read before it, so
                // "C:\Windows\system32\a.dll" and "c:/windows/./System32/A.DLL" collide. The
                // refusal names the earlier spelling.
                for (const auto& [earlier, file] : reading.files) {
                  if (windows::SamePath(earlier, it.key())) {
                    Refuse(filePath, "names the same file as \"" + earlier +
                                         "\" (case, separators and dots aside)");
                  }
                }
                // reading.files keeps the scenario's own spelling. The generic path key.path +
                // ".*" covers every entry.
                reading.files.emplace_back(it.key(),
                                           ReadLibraryFile(it.value(), filePath, key.path + ".*"));
              }
            });
          },
          [](const ScenarioKey& key, const void* object, Json& parent, const Scenario& root) {
            const auto& w = *static_cast<const WindowsScenario*>(object);
            // The system directory's nvapi64.dll is left to driver.library when
            // that implies it, so that editing driver.library in a printed
            // scenario works.
            const std::string driverPath = DriverLibraryPath(w.systemDirectory);
            // The driver entry is skipped only when its path equals the joined spelling (by
            // EqualsNoCase, not SamePath) and both its kind and loadError equal what
            // driver.library implies.
            const LibraryFile implied = DriverLibraryFile(root.driver.library);
            Json files = Json::object();
            for (const auto& [filePath, file] : w.files) {
              if (windows::EqualsNoCase(filePath, driverPath) && file.kind == implied.kind &&
                  file.loadError == implied.loadError) {
                continue;
              }
              files[filePath] = PrintLibraryFile(file);
            }
            parent[std::string(NameOf(key.path))] = files;
          }};
}

// The two rates are read together, the scan-out rate right after the refresh
// rate, as the reader always has (which of two faults it names), and printed
// each at its own row.
KeyAccess RefreshRate() {
  // The refresh pair has no order check and no lower bound, so [0, 0] is accepted. Its printer
  // reads the members directly.
  KeyAccess refresh =
      MemberPair<ModeSpec>(&ModeSpec::refreshNumerator, &ModeSpec::refreshDenominator, &ReadU32,
                           [](const ModeSpec& mode) {
                             return Rate{mode.refreshNumerator, mode.refreshDenominator};
                           });
  const KeyAccess scanout = ScanoutRateKey();
  const auto readRefresh = refresh.read;
  // The wrapped reader runs the refresh read and then the read of the sibling key found at the
  // parent path plus ".scanout". A refusal of the refresh pair therefore comes before one of the
  // scan-out pair.
  refresh.read = [readRefresh, scanout](const ScenarioKey& key, const json& parent,
                                        const std::string& path, void* object,
                                        ScenarioReading& reading) {
    readRefresh(key, parent, path, object, reading);
    const ScenarioKey* scanoutKey = FindScenarioKey(std::string(ParentOf(key.path)) + ".scanout");
    scanout.read(*scanoutKey, parent, path, object, reading);
  };
  return refresh;
}

// A panel scans at some rate: both parts are at least 1. Printed as the rate
// the vblanks fall at.
KeyAccess ScanoutRateKey() {
  // Scan-out parts are read with ReadAtLeastOne, so 0/0 cannot be written. An unset 0/0 prints
  // through ScanoutRate as the refresh rate or [60, 1], which reads back as an explicit rate with
  // the same vblank timing.
  return MemberPair<ModeSpec>(&ModeSpec::scanoutNumerator, &ModeSpec::scanoutDenominator,
                              &ReadAtLeastOne, &ScanoutRate);
}

Codec<std::uint32_t> OneOf(const std::vector<std::uint32_t>& allowed) {
  std::string list;
  // The message list is built once: {1, 2, 4} gives "1, 2, 4".
  for (const std::uint32_t n : allowed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return {[allowed, list](const json& value, const std::string& path, const std::string&) {
            const std::uint32_t n = ReadU32(value, path);
            if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) {
              Refuse(path, "expected one of " + list);
            }
            return n;
          },
          [](const std::uint32_t& value) { return Json(value); }};
}

KeyAccess ModeTotal(std::optional<std::uint32_t> ModeSpec::*total, std::uint32_t ModeSpec::*active,
                    std::uint64_t (*fallback)(std::uint32_t), const char* activeName) {
  // The read stores a total only when one is given. The checks that follow also cover the
  // fallback.
  return {[=](const ScenarioKey& key, const json& parent, const std::string& path, void* object,
              ScenarioReading&) {
            auto* mode = static_cast<ModeSpec*>(object);
            ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
              mode->*total = ReadU32(value, p);
            });
            // Checked whether given or not: a default can pass 32 bits.
            const std::string p = Key(path, NameOf(key.path));
            // Not value_or: it would return the default cut to 32 bits.
            const std::optional<std::uint32_t>& given = mode->*total;
            const std::uint64_t value = given.has_value() ? *given : fallback(mode->*active);
            // A total equal to the active count passes. With active 1920, a given total of 1919 is
            // refused as below activeName.
            if (value < mode->*active) Refuse(p, std::string("below the ") + activeName);
            if (value > std::numeric_limits<std::uint32_t>::max()) {
              Refuse(p, "the default is above 4294967295");
            }
          },
          [=](const ScenarioKey& key, const void* object, Json& parent, const Scenario&) {
            const auto& mode = *static_cast<const ModeSpec*>(object);
            // When no total was given, printing writes the fallback. A printed scenario therefore
            // carries an explicit total, which reads back to the same value and passes the same
            // checks.
            parent[std::string(NameOf(key.path))] =
                (mode.*total).has_value() ? std::uint64_t{*(mode.*total)} : fallback(mode.*active);
          }};
}

KeyAccess BppRange() {
  // minBppx16 fills the first element and maxBppx16 the second. The order text refuses a lowest
  // above the highest.
  return MemberPair<drivermodel::DscCaps>(
      &drivermodel::DscCaps::minBppx16, &drivermodel::DscCaps::maxBppx16, &ReadU32,
      [](const drivermodel::DscCaps& caps) {
        return Rate{caps.minBppx16, caps.maxBppx16};
      },
      "expected [lowest, highest]");
}

}  // namespace sim::keys
