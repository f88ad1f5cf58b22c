// The system library loader against the simulated Windows: every test runs in
// its own process, so the loader's process-wide caches start empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "sim/windows/sim_windows_state.h"
#include "sysload/system_library.h"

namespace {

using fixture::Load;
using fixture::Loads;

// Builds the expected load sequence for the bare-name cases: one entry per name, in the given
// order, each carrying the same flags.
std::vector<Load> BareLoads(std::vector<std::string> names, unsigned flags) {
  std::vector<Load> out;
  for (const std::string& n : names) out.push_back({n, flags});
  return out;
}

// The six dependencies the loader loads ahead of the requested library. Every expected sequence
// below lists them in exactly this order, so reordering them here changes what all those tests
// demand.
const std::vector<std::string> kSix = {"msasn1.dll", "cryptnet.dll", "drvstore.dll",
                                       "devobj.dll", "wldp.dll",     "cryptbase.dll"};

// Returns a copy of a with b appended after it. With(With(kSix, {"Advapi32.dll"}),
// {"nvapi64.dll"}) gives the six dependencies, then Advapi32.dll, then the target: eight names.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A name holding either separator, or a drive path, fails with last error 160. No library is
// loaded and no version query is made, so the refusal comes before the dependency pre-load and
// before the build check.
TEST(SystemLibrary, NameWithSeparatorIsRefusedBeforeAnythingRuns) {
  fixture::Install("{}");
  for (const char16_t* name : {u"sub\\nvapi64.dll", u"sub/nvapi64.dll", u"C:\\x.dll"}) {
    // Clearing the last error first proves that the 160 was set by this call and not left over
    // from an earlier one.
    SetLastError(0);
    EXPECT_EQ(LoadSystemLibraryW(name, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), 160u);
  }
  EXPECT_TRUE(fixture::Loads().empty());
  EXPECT_TRUE(fixture::Events("VerifyVersionInfoW").empty());
}

// Null and empty names both fail with 87 and load nothing. The second check also shows the empty
// case sets the error itself, because the first call has already left 87 behind.
TEST(SystemLibrary, NullOrEmptyNameFailsWithInvalidParameter) {
  fixture::Install("{}");
  EXPECT_EQ(LoadSystemLibraryW(nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(LoadSystemLibraryW(u"", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(fixture::Loads().empty());
}

// The default version query answers 9200, so the loader reads CurrentBuildNumber from the
// registry. That read brings Advapi32.dll in after the six dependencies, and only then is the
// target loaded with the caller's flag 0x800.
TEST(SystemLibrary, Build9200ReadsTheRegistryAndLoadsBareNames) {
  fixture::Install("{}");  // confirms 9200, not 14308
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads(), BareLoads(With(With(kSix, {"Advapi32.dll"}), {"nvapi64.dll"}), 0x800));
  const auto queries = fixture::Events("RegQueryValueExW");
  // Two queries: the first passes no buffer to learn the size, and the second passes the allocated
  // buffer and succeeds with result 0.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]["value"], "CurrentBuildNumber");
  EXPECT_EQ(queries[0]["buffer"], false);
  EXPECT_EQ(queries[1]["buffer"], true);
  EXPECT_EQ(queries[1]["result"], 0);
  // The buffer allocated for the registry value has been freed again by the time the call returns.
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);

  // The cached build answers the next gate; the dependencies are held.
  const size_t versionQueries = fixture::Events("VerifyVersionInfoW").size();
  // The second call must not query the version again; the build from the registry is already
  // cached.
  ASSERT_NE(LoadSystemLibraryW(u"d3d12.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(fixture::Events("VerifyVersionInfoW").size(), versionQueries);
  EXPECT_EQ(Loads().back(), (Load{"d3d12.dll", 0x800}));
  // Nine is the eight loads of the first call plus d3d12.dll alone, so neither the dependencies
  // nor Advapi32.dll are loaded a second time.
  EXPECT_EQ(Loads().size(), 9u);
}

TEST(SystemLibrary, Build14308NeedsNoRegistry) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308}})");
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads(), BareLoads(With(kSix, {"nvapi64.dll"}), 0x800));
  EXPECT_TRUE(fixture::Events("RegOpenKeyExW").empty());
}

// Below 9200 the loader cannot rely on search flags. Each of the eight loads gets the system
// directory joined to the name, and flags 0.
TEST(SystemLibrary, BelowBuild9200EveryLoadPassesTheFullPathWithoutSearchFlags) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601, "searchFlagsSupported": false,
                       "registry": {"CurrentBuildNumber": "7601"}}})");
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  std::vector<Load> expected;
  for (const std::string& n : With(With(kSix, {"Advapi32.dll"}), {"nvapi64.dll"})) {
    expected.push_back({"C:\\Windows\\system32\\" + n, 0});
  }
  EXPECT_EQ(Loads(), expected);
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

// The configured system directory already ends in a backslash, so the join adds no second one.
// MakeSystemDirectoryPath returns a LocalAlloc'd string that the caller releases with LocalFree; a
// null name yields null.
TEST(SystemLibrary, SystemDirectoryEndingInBackslashGetsNoSecondOne) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601, "systemDirectory": "D:\\sys\\",
                       "files": {"D:\\sys\\nvapi64.dll": "present"}}})");
  LPWSTR path = MakeSystemDirectoryPath(u"nvapi64.dll");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::u16string(path), u"D:\\sys\\nvapi64.dll");
  LocalFree(path);
  EXPECT_EQ(MakeSystemDirectoryPath(nullptr), nullptr);
}

TEST(SystemLibrary, CallersSearchBitsAreMasked) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308}})");
  // 0x8 and 0x1000 never reach the loader; 0x2 passes through.
  ASSERT_NE(LoadSystemLibraryW(u"d3d12.dll", 0x800 | 0x8 | 0x1000 | 0x2), nullptr);
  // 0x800 | 0x8 | 0x1000 | 0x2 arrives as 0x802: the 0x8 and 0x1000 bits are removed, while 0x800
  // and 0x2 remain.
  EXPECT_EQ(Loads().back(), (Load{"d3d12.dll", 0x802}));
}

// Below 9200 the full path replaces the search. 0x800 | 0x8 | 0x100 | 0x2 arrives as 0x2, because
// every search bit is cleared and only 0x2 survives.
TEST(SystemLibrary, CallersSearchBitsAreClearedBelow9200) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601}})");
  ASSERT_NE(LoadSystemLibraryW(u"d3d12.dll", 0x800 | 0x8 | 0x100 | 0x2), nullptr);
  EXPECT_EQ(Loads().back(), (Load{"C:\\Windows\\system32\\d3d12.dll", 0x2}));
}

// One image path for the process, and whether the loader should skip the dependency pre-load for
// it.
struct MfpmpCase {
  const char* image;
  bool exempt;
};

// Gives each parameterised case its image path as its printed name in test output.
void PrintTo(const MfpmpCase& c, std::ostream* os) { *os << c.image; }

class Mfpmp : public ::testing::TestWithParam<MfpmpCase> {};

// At 14308 a normal load costs seven loads, the six dependencies plus nvapi64.dll, and an exempt
// image costs one. The cases show the match: a lowercase mfpmp file in any directory, with either
// extension, is exempt. The upper-case spelling is not, and neither is a bare name with no
// directory.
TEST_P(Mfpmp, ExemptImagesSkipThePreload) {
  // json::dump quotes and escapes the path, so its backslashes form a valid JSON string inside the
  // scenario.
  fixture::Install(std::string(R"({"windows": {"versionQueryBuild": 14308, "imagePath": )") +
                   nlohmann::json(GetParam().image).dump() + "}}");
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  const size_t loads = Loads().size();
  EXPECT_EQ(loads, GetParam().exempt ? 1u : 7u) << GetParam().image;
}

INSTANTIATE_TEST_SUITE_P(Images, Mfpmp,
                         ::testing::Values(MfpmpCase{"C:\\Windows\\System32\\mfpmp.exe", true},
                                           MfpmpCase{"D:\\any\\mfpmp.dll", true},
                                           MfpmpCase{"C:\\Windows\\System32\\MFPMP.EXE", false},
                                           MfpmpCase{"C:\\Tools\\dmcheck.exe", false},
                                           MfpmpCase{"mfpmp.exe", false}));

// An absent dependency still appears in the load record, because it was attempted. Its failure
// does not stop the pre-load, so all seven loads happen and the target loads.
TEST(SystemLibrary, AbsentDependencyIsSteppedOver) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308,
                       "files": {"C:\\Windows\\system32\\msasn1.dll": "absent"}}})");
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads(), BareLoads(With(kSix, {"nvapi64.dll"}), 0x800));
}

// msasn1.dll is absent and cryptnet.dll fails with 5. The call fails with that error after two
// attempts, and since no dependency was held, the pre-load is not marked done.
TEST(SystemLibrary, FailedPreloadWithNothingHeldIsRetried) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308,
                       "files": {"C:\\Windows\\system32\\msasn1.dll": "absent",
                                 "C:\\Windows\\system32\\cryptnet.dll": {"loadError": 5}}}})");
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(Loads(), BareLoads({"msasn1.dll", "cryptnet.dll"}, 0x800));
  // Retrying repeats both attempts, 2 + 2 = 4 loads in all.
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads().size(), 4u);  // the pre-load ran again
}

// msasn1.dll and cryptnet.dll load, then drvstore.dll fails. With dependencies already held the
// loader stays in a failed state: the next call returns null without a single load attempt, so the
// count stays at 3.
TEST(SystemLibrary, FailedPreloadWithADependencyHeldRefusesEveryLaterLoad) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308,
                       "files": {"C:\\Windows\\system32\\drvstore.dll": {"loadError": 5}}}})");
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads(), BareLoads({"msasn1.dll", "cryptnet.dll", "drvstore.dll"}, 0x800));
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads().size(), 3u);  // no attempt at all
}

// When all six are absent nothing is held, so each call repeats the pre-load: 6 + 1 loads per
// call, 14 for the two calls.
TEST(SystemLibrary, AllDependenciesAbsentRunsThePreloadAgain) {
  std::string files;
  for (const std::string& n : kSix) {
    // Joins the entries with commas, leaving none before the first. Each quoted system path
    // becomes a key whose value is "absent".
    files += (files.empty() ? "" : ",") + nlohmann::json("C:\\Windows\\system32\\" + n).dump() +
             ": \"absent\"";
  }
  fixture::Install(R"({"windows": {"versionQueryBuild": 14308, "files": {)" + files + "}}}");
  ASSERT_NE(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  ASSERT_NE(LoadSystemLibraryW(u"d3d12.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(Loads().size(), 14u);
}

// The call must fail outright rather than fall back to searching the bare name. Loads() being
// empty shows that the dependency pre-load did not run either.
TEST(SystemLibrary, NoPathBelow9200FailsInsteadOfSearchingTheBareName) {
  // GetSystemDirectoryW fails from its first call: no path can be formed.
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601,
                       "failures": [{"function": "GetSystemDirectoryW", "first": 1}]}})");
  EXPECT_EQ(MakeSystemDirectoryPath(u"nvapi64.dll"), nullptr);
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  // This names the specific failure, a bare-name search, before the broader emptiness check that
  // follows.
  for (const Load& l : Loads()) EXPECT_NE(l.name, "nvapi64.dll") << "bare name searched";
  EXPECT_TRUE(Loads().empty());
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

// The path buffer cannot be allocated below 9200, so the load fails with 8 and nothing is loaded.
TEST(SystemLibrary, FailedPathAllocationBelow9200FailsTheLoad) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601,
                       "failures": [{"function": "LocalAlloc", "first": 1}]}})");
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), 8u);
  EXPECT_TRUE(Loads().empty());
}

// One registry value for CurrentBuildNumber, paired with what IsWindowsBuildAtLeast(14308) must
// answer and whether that answer is cached.
struct BuildCase {
  const char* name;
  const char* value;  // the registry value's JSON
  bool cached;        // a second gate needs no version query
  bool answer;        // IsWindowsBuildAtLeast(14308)
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class RegistryParse : public ::testing::TestWithParam<BuildCase> {};

// No versionQueryBuild is given, so the default 9200 applies. That is below 14308, so the answer
// rests on the registry value. The query count is taken after the first call, so an unchanged
// count on the second call means the first call's result was cached.
TEST_P(RegistryParse, CachesOnlyAllDigitStrings) {
  const BuildCase& c = GetParam();
  // c.value is spliced in as raw JSON, so it can be a string, null or an object form.
  fixture::Install(std::string(R"({"windows": {"registry": {"CurrentBuildNumber": )") + c.value +
                   "}}}");
  EXPECT_EQ(IsWindowsBuildAtLeast(14308), c.answer);
  const size_t queries = fixture::Events("VerifyVersionInfoW").size();
  EXPECT_EQ(IsWindowsBuildAtLeast(14308), c.answer) << "the second call";
  EXPECT_EQ(fixture::Events("VerifyVersionInfoW").size() == queries, c.cached);
  // Whether parsing succeeds or is refused, the value's buffer is freed each time.
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

// The name generator turns each case's name into its test-name suffix. The results show the
// pattern. A type-1 value of digits alone is cached, with or without a terminator and even at odd
// length. Blanks, empty data, a missing value, other types and zero length are not cached, and all
// of these answer false.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryParse,
    ::testing::Values(
        BuildCase{"digits", R"("19045")", true, true}, BuildCase{"old", R"("10586")", true, false},
        BuildCase{"trailing_blank", R"("19045 ")", false, false},
        BuildCase{"empty", R"("")", false, false}, BuildCase{"missing", "null", false, false},
        BuildCase{"expand_sz", R"({"type": 2, "data": "19045"})", false, false},
        BuildCase{"dword", R"({"type": 4, "bytes": "4D4A0000"})", false, false},
        BuildCase{"no_terminator", R"({"type": 1, "bytes": "31003900300034003500"})", true, true},
        // Odd length: the last character is half there; the
        // block must still end in a whole zero character.
        BuildCase{"odd_length", R"({"type": 1, "bytes": "310039003000340035"})", true, true},
        // The same below the gate: a read past the block's end would meet the
        // simulator's guard digits and answer true.
        BuildCase{"odd_length_old", R"({"type": 1, "bytes": "310030003500380036"})", true, false},
        BuildCase{"exactly_the_gate", R"("14308")", true, true},
        BuildCase{"zero_length", R"({"type": 1, "bytes": ""})", false, false}),
    [](const ::testing::TestParamInfo<BuildCase>& p) { return std::string(p.param.name); });

// A missing key is not remembered, so each call opens the key again: two calls, two opens.
TEST(SystemLibrary, RegistryKeyMissingIsNotCached) {
  fixture::Install(R"({"windows": {"registry": {"keyPresent": false}}})");
  EXPECT_FALSE(IsWindowsBuildAtLeast(14308));
  EXPECT_FALSE(IsWindowsBuildAtLeast(14308));
  EXPECT_EQ(fixture::Events("RegOpenKeyExW").size(), 2u);
}

// The value grows between the size query and the read, so the second query returns 234. The build
// check answers false and the allocated buffer is still freed.
TEST(SystemLibrary, ValueGrowingBetweenQueriesLeavesNoAllocation) {
  fixture::Install(R"({"windows": {"registry": {"growsBetweenQueries": true}}})");
  EXPECT_FALSE(IsWindowsBuildAtLeast(14308));
  const auto queries = fixture::Events("RegQueryValueExW");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1]["result"], 234);
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

// Copies planted in the program's directory and in the current directory must not be picked up.
// With no search flags and no system copy, the load fails with 126, and the record holds no
// validations.
TEST(SystemLibrary, PlantedCopiesBesideTheProgramAreNeverLoaded) {
  fixture::Install(R"({"windows": {"versionQueryBuild": 7601, "searchFlagsSupported": false,
                       "files": {"C:\\Tools\\nvapi64.dll": "planted",
                                 "C:\\Users\\tester\\nvapi64.dll": "planted"}},
                       "driver": {"library": "absent"}})");
  EXPECT_EQ(LoadSystemLibraryW(u"nvapi64.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

}  // namespace
