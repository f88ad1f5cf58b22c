// The rest of the simulated Windows: the version query, the registry's size
// rules, LocalAlloc accounting, critical sections and forced failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "sim/windows/sim_windows_state.h"

namespace {

using fixture::Install;

// Fills a record with only the build number set, declares its size, and asks whether the machine's
// build is at least that number; the result is VerifyVersionInfoW's BOOL unchanged.
BOOL AskBuild(DWORD build) {
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  info.dwBuildNumber = build;
  const ULONGLONG mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_BUILDNUMBER, mask);
}

// The scenario's versionQueryBuild is the machine's build, and a query is confirmed when the asked
// build is at or below it: 9200 confirms 7600 and 9200 but refuses 9201, while 19045 confirms
// 14308.
TEST(SimWindowsVersion, ConfirmsBuildsUpToTheScenariosBuild) {
  struct Case {
    std::uint32_t machine;
    DWORD asked;
    bool confirmed;
  };
  for (const Case& c :
       {Case{9200, 9200, true}, Case{9200, 7600, true}, Case{9200, 9201, false},
        Case{9200, 14308, false}, Case{7601, 9200, false}, Case{19045, 14308, true}}) {
    // A fresh machine for each case keeps the event log down to this case's single
    // VerifyVersionInfoW event, which the size check below relies on.
    Install(R"({"windows": {"versionQueryBuild": )" + std::to_string(c.machine) + "}}");
    // Clearing the error first shows that a confirmed query leaves it at 0 rather than merely not
    // setting 1150.
    SetLastError(0);
    EXPECT_EQ(AskBuild(c.asked) != FALSE, c.confirmed) << c.machine << " " << c.asked;
    EXPECT_EQ(GetLastError(), c.confirmed ? 0u : 1150u);
    const auto events = fixture::Events("VerifyVersionInfoW");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["build"], c.asked);
    EXPECT_EQ(events[0]["result"], c.confirmed);
  }
}

// The build-number type's three condition bits sit at bit 6 and type 2's at bit 3, so conditions
// for different types combine by OR.
TEST(SimWindowsVersion, ConditionMaskPlacesThreeBitsPerType) {
  EXPECT_EQ(VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL), ULONGLONG{3} << 6);
  EXPECT_EQ(VerSetConditionMask(ULONGLONG{3} << 6, 2, 1),
            (ULONGLONG{3} << 6) | (ULONGLONG{1} << 3));
  // Setting a type that already has a condition replaces its three bits: 3<<6 becomes 1<<6, not
  // (3<<6)|(1<<6).
  EXPECT_EQ(VerSetConditionMask(ULONGLONG{3} << 6, VER_BUILDNUMBER, 1), ULONGLONG{1} << 6);
}

// Two malformed forms fail with different codes: a zero record size, then a zero condition mask;
// the last call shows the same record passes once both are right.
TEST(SimWindowsVersion, MalformedQueriesFail) {
  Install();
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.dwBuildNumber = 7600;
  const ULONGLONG mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL);
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_BUILDNUMBER, mask)) << "record size not set";
  EXPECT_EQ(GetLastError(), 87u);
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_BUILDNUMBER, 0));
  EXPECT_EQ(GetLastError(), 160u);
  EXPECT_TRUE(VerifyVersionInfoW(&info, VER_BUILDNUMBER, mask));
}

// Keeps the open status beside the handle so a test can check a refused open without touching the
// key.
struct Registry {
  HMODULE advapi = nullptr;
  HKEY key = nullptr;
  LSTATUS openResult = 0;
};

// Opens under HKEY_LOCAL_MACHINE for query access only; the default subkey is the one the
// simulated registry serves.
Registry OpenVersionKey(
    const std::u16string& subKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") {
  Registry r;
  r.openResult = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE, &r.key);
  return r;
}

// The usual two-step read: a null buffer asks only for the size, then a buffer of that size gets
// the data. 12 bytes is "19045" in UTF-16, five characters plus a terminating zero, at two bytes
// each.
TEST(SimWindowsRegistry, SizeQueryThenRead) {
  Install();
  Registry r = OpenVersionKey();
  ASSERT_EQ(r.openResult, 0);
  DWORD type = 99;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(type, REG_SZ);
  // Filling with 0xAA makes any byte the read leaves unwritten show up in the memcmp below.
  std::vector<BYTE> data(size, 0xAA);
  // The lowercase name still finds the value, so value names are matched without regard to case.
  EXPECT_EQ(RegQueryValueExW(r.key, u"currentbuildnumber", nullptr, &type, data.data(), &size), 0);
  EXPECT_EQ(size, 12u);
  // The explicit length of 6 keeps the terminating zero inside the string, so the compare covers
  // all 12 bytes.
  const std::u16string text(u"19045\0", 6);
  EXPECT_EQ(std::memcmp(data.data(), text.data(), 12), 0);
  EXPECT_EQ(RegCloseKey(r.key), 0);
  // A handle closed once is no longer valid, so the second close is refused.
  EXPECT_EQ(RegCloseKey(r.key), ERROR_INVALID_HANDLE);

  const auto queries = fixture::Events("RegQueryValueExW");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]["value"], "CurrentBuildNumber");
  EXPECT_EQ(queries[0]["buffer"], false);
  EXPECT_EQ(queries[0]["size"], 12);
  EXPECT_EQ(queries[0]["result"], 0);
  EXPECT_EQ(queries[1]["buffer"], true);
  const auto opens = fixture::Events("RegOpenKeyExW");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["key"], "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  EXPECT_EQ(opens[0]["result"], 0);
  const auto closes = fixture::Events("RegCloseKey");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[1]["result"], ERROR_INVALID_HANDLE);
}

// The scenario's value has type 3 and five raw bytes. A size of 4 is too small, so the call fails
// with ERROR_MORE_DATA, yet it still writes the needed 5 back into size and reports the type.
TEST(SimWindowsRegistry, BufferTooSmallFailsWithMoreDataAndReportsTheSize) {
  Install(
      R"({"windows": {"registry": {"CurrentBuildNumber": {"type": 3, "bytes": "0102030405"}}}})");
  Registry r = OpenVersionKey();
  DWORD type = 0;
  DWORD size = 4;
  std::vector<BYTE> data(8, 0);
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, &type, data.data(), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, 3u);
  // size now holds 5, the value's length, so the same buffer succeeds this time.
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, &type, data.data(), &size), 0);
  EXPECT_EQ(data[4], 5);
  // The vector started all zeros, and only five bytes are written.
  EXPECT_EQ(data[5], 0) << "nothing past the value's size";
}

// keyPresent false makes the open fail and leave the key null. A null value is reported as not
// found, just like a name the registry never had.
TEST(SimWindowsRegistry, MissingKeyOrValue) {
  Install(R"({"windows": {"registry": {"keyPresent": false}}})");
  Registry closed = OpenVersionKey();
  EXPECT_EQ(closed.openResult, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(closed.key, nullptr);

  Install(R"({"windows": {"registry": {"CurrentBuildNumber": null}}})");
  // Key paths, like value names, match without regard to case.
  Registry r = OpenVersionKey(u"software\\microsoft\\WINDOWS NT\\currentversion");
  ASSERT_EQ(r.openResult, 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(r.key, u"ProductName", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // A parent of the served key is not itself a key that can be opened.
  EXPECT_EQ(OpenVersionKey(u"SOFTWARE\\Microsoft\\Windows").openResult, ERROR_FILE_NOT_FOUND);
}

// The value reports 12 bytes, then is 14 on the read. The buffer has room for 14, but the call
// only knows the 12 passed in given, so it fails and writes the new size back.
TEST(SimWindowsRegistry, ValueThatGrowsBetweenQueriesFailsTheRead) {
  Install(R"({"windows": {"registry": {"growsBetweenQueries": true}}})");
  Registry r = OpenVersionKey();
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 12u);
  std::vector<BYTE> data(size + 2, 0);  // room for the terminator a reader adds
  DWORD given = size;
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, &type, data.data(), &given),
            ERROR_MORE_DATA);
  EXPECT_EQ(given, 14u);
  const auto queries = fixture::Events("RegQueryValueExW");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1]["size"], 14);
  EXPECT_EQ(queries[1]["result"], ERROR_MORE_DATA);
}

// A non-null reserved pointer, a data buffer without a size, a null key and a null out-handle are
// each refused.
TEST(SimWindowsRegistry, BadArgumentsAreRefused) {
  Install();
  Registry r = OpenVersionKey();
  DWORD size = 0;
  DWORD reserved = 0;
  BYTE data[16];
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", &reserved, nullptr, nullptr, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(r.key, u"CurrentBuildNumber", nullptr, nullptr, data, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"CurrentBuildNumber", nullptr, nullptr, nullptr, &size),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_QUERY_VALUE, nullptr),
            ERROR_INVALID_PARAMETER);
}

// A key still open when ReportHeld runs must appear as a held handle whose description mentions a
// registry key.
TEST(SimWindowsRegistry, OpenKeyAtExitIsHeld) {
  Install();
  Registry r = OpenVersionKey();
  ASSERT_EQ(r.openResult, 0);
  fixture::Machine().ReportHeld();
  bool found = false;
  for (const auto& event : fixture::Events("held")) {
    found = found || (event["kind"] == "handle" &&
                      event["what"].get<std::string>().find("registry key") != std::string::npos);
  }
  EXPECT_TRUE(found);
}

// Only LMEM_ZEROINIT zeroes a block. The count tracks blocks not yet freed. A successful LocalFree
// returns null, and freeing null is a no-op that records no validation error.
TEST(SimWindowsMemory, LocalAllocZeroesCountsAndReportsWhatIsLeft) {
  Install();
  auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  auto* raw = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, 16));
  ASSERT_NE(raw, nullptr);
  EXPECT_NE(raw[0], 0) << "only LMEM_ZEROINIT promises zeroes";
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 2u);
  EXPECT_EQ(LocalFree(zeroed), nullptr);
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 1u);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  fixture::Machine().ReportHeld();
  const auto held = fixture::Events("held");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["kind"], "localAlloc");
  // The held report names the one block left, the 16-byte one.
  EXPECT_NE(held[0]["what"].get<std::string>().find("16 bytes"), std::string::npos);
  LocalFree(raw);
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

// The second free does nothing: it returns the block, sets ERROR_INVALID_HANDLE and records
// exactly one validation error.
TEST(SimWindowsMemory, DoubleFreeIsCaughtNotPerformed) {
  Install();
  void* block = LocalAlloc(LPTR, 8);
  ASSERT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(LocalFree(block), block);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
}

// Calls are counted from 1 for each function. LocalAlloc fails on calls 2 and 3 (first 2, count
// 2). CreateEventA has no count and fails from call 2 onward, so its third call fails too.
TEST(SimWindowsMemory, ForcedFailuresFollowTheirCallWindow) {
  Install(R"({"windows": {"failures": [{"function": "LocalAlloc", "first": 2, "count": 2},
                                       {"function": "CreateEventA", "first": 2}]}})");
  std::vector<void*> blocks;
  std::vector<bool> failed;
  for (int i = 0; i < 5; ++i) {
    SetLastError(0);
    void* block = LocalAlloc(LPTR, 4);
    failed.push_back(block == nullptr);
    if (block == nullptr) {
      EXPECT_EQ(GetLastError(), 8u);
    } else {
      blocks.push_back(block);
    }
  }
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false, false}));
  // Five calls with two failures leave three live blocks.
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 3u);
  for (void* block : blocks) LocalFree(block);
  EXPECT_NE(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
}

// Entering is counted, so two enters need two leaves. Only the third leave is an error, and
// entering a zeroed section that was never initialised adds a second one.
TEST(SimWindowsLocks, LeaveWithoutEnterIsAValidationError) {
  Install();
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  EnterCriticalSection(&lock);
  LeaveCriticalSection(&lock);
  LeaveCriticalSection(&lock);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  LeaveCriticalSection(&lock);
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_EQ(fixture::Machine().record.Validations()[0],
            "LeaveCriticalSection without a matching EnterCriticalSection");
  CRITICAL_SECTION never;
  std::memset(&never, 0, sizeof never);
  EnterCriticalSection(&never);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 2u);
}

TEST(SimWindowsLocks, EachCallNamesItselfOnALockThatIsNotInitialised) {
  const struct {
    void (*call)(CRITICAL_SECTION*);
    const char* message;
  } cases[] = {
      {EnterCriticalSection, "EnterCriticalSection of a critical section that is not initialised"},
      {LeaveCriticalSection, "LeaveCriticalSection of a critical section that is not initialised"},
      {DeleteCriticalSection,
       "DeleteCriticalSection of a critical section that is not initialised"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh machine so the validation list holds only its own message.
    Install();
    CRITICAL_SECTION never;
    std::memset(&never, 0, sizeof never);
    c.call(&never);
    ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u) << c.message;
    EXPECT_EQ(fixture::Machine().record.Validations()[0], c.message);
  }
}

// Deleting while entered is reported, but the delete still takes effect, so the later leave sees
// an uninitialised section.
TEST(SimWindowsLocks, DeletingAnEnteredLockIsAnErrorAndStillDeletesIt) {
  Install();
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  DeleteCriticalSection(&lock);
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_EQ(fixture::Machine().record.Validations()[0],
            "DeleteCriticalSection of a critical section that is still entered");
  LeaveCriticalSection(&lock);
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 2u);
  EXPECT_EQ(fixture::Machine().record.Validations()[1],
            "LeaveCriticalSection of a critical section that is not initialised");
}

TEST(SimWindowsLocks, LockSurvivesANewMachine) {
  // The lock lives in the program's memory; a new machine must not forget it.
  Install();
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  // The second Install replaces the machine, yet the lock initialised under the first must still
  // enter and leave with no validation error.
  Install();
  EnterCriticalSection(&lock);
  LeaveCriticalSection(&lock);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

}  // namespace
