// A failed allocation anywhere in the run ends it with "FATAL: out of memory"
// and the fatal exit code, never through abort(), whose code on Windows is the
// display refusal's. This binary replaces operator new with the standard's
// behaviour (on failure call the new-handler, without one throw bad_alloc) and
// can make it fail from its Nth call on, as every allocation fails in a
// process that has run out of memory; a handler that allocated would recurse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "../support/machine_fixture.h"
#include "app/run.h"

namespace {

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_failFrom{0};  // 0: never

void* Allocate(std::size_t size) {
  const std::uint64_t call = ++g_calls;
  const std::uint64_t failFrom = g_failFrom.load();
  for (;;) {
    if (failFrom == 0 || call < failFrom) {
      if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateNoThrow(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Allocations fail from the Nth one the program's entry makes (the machine's
// included: one process, one heap).
std::uint64_t g_failAt = 0;
int EntryFailingAt(int argc, char** argv) {
  g_failFrom = g_calls.load() + g_failAt;
  return DmcheckMain(argc, argv);
}

// Each run in a child of its own: the program runs once per process.
void RunFailingAt(std::uint64_t n) {
  fixture::InstallForProgram("{}");
  g_failAt = n;
  const int code = fixture::Machine().Run(&EntryFailingAt, {"dmcheck", "--no-force-dsc", "5"});
  std::fprintf(stderr, "the run ended with %d\n", code);
  std::exit(code);
}

TEST(OutOfMemory, AnyFailedAllocationEndsWithTheFatalLineAndCode) {
  // The first allocation (the handler is there before anything allocates),
  // one in discovery, and ones in the present loop (a 1-second run makes some
  // 12000, most of them the trace's; this one runs 5 seconds).
  for (const std::uint64_t n : {1, 5, 2000, 10000}) {
    SCOPED_TRACE("failing from allocation " + std::to_string(n));
    EXPECT_EXIT(RunFailingAt(n), ::testing::ExitedWithCode(10), "^FATAL: out of memory\n$");
  }
}

}  // namespace
