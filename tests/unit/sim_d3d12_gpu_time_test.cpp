// GPU time in the simulated runtime: timestamps read the batch's start plus
// what was charged before them, in ticks of the frequency; CopyResource
// costs its destination's bytes; repeated copies are charged each time and
// the bytes read back are right whether they were moved again or not.
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

class GpuTimeTest : public GpuTest {
 protected:
  void InstallWith(std::uint32_t frequency) {
    sim::Scenario s = sim::DefaultScenario();
    s.gpu.submitCostUs = 300;
    s.gpu.copyBytesPerUs = 1000;  // a 100x10 texture of 4 bytes (4000 bytes): 4 us
    s.gpu.timestampFrequency = frequency;
    Install(s);
    const D3D12_QUERY_HEAP_DESC qd = TimestampQueryHeapDesc(2);
    ASSERT_EQ(dev->CreateQueryHeap(&qd, IID_PPV_ARGS(&queries)), S_OK);
    const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_READBACK);
    const D3D12_RESOURCE_DESC bd = BufferDesc(16);
    ASSERT_EQ(
        dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_COPY_DEST,
                                     nullptr, IID_PPV_ARGS(&results)),
        S_OK);
    source = MakeTexture(100, 10, DXGI_FORMAT_B8G8R8A8_UNORM, 1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    target = MakeTexture(100, 10, DXGI_FORMAT_B8G8R8A8_UNORM, 1, D3D12_RESOURCE_STATE_COPY_DEST);
  }

  // EndQuery, copies, EndQuery and the resolve, submitted at the clock's
  // time; returns the two ticks once the batch is done.
  std::pair<std::uint64_t, std::uint64_t> TimeCopies(int copies, std::int64_t* startNs) {
    Begin();
    list->EndQuery(queries, D3D12_QUERY_TYPE_TIMESTAMP, 0);
    for (int i = 0; i < copies; ++i) list->CopyResource(target, source);
    list->EndQuery(queries, D3D12_QUERY_TYPE_TIMESTAMP, 1);
    list->ResolveQueryData(queries, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, results, 0);
    *startNs = fixture::Machine().clock.PeekNs();
    SubmitAndFinish();
    void* p = nullptr;
    EXPECT_EQ(results->Map(0, nullptr, &p), S_OK);
    const auto* ticks = static_cast<const std::uint64_t*>(p);
    return {ticks[0], ticks[1]};
  }

  // Writes one byte value over the whole source, through an upload buffer.
  void FillSource(std::uint8_t value) {
    ID3D12Resource* upload = MakeUpload(512 * 10);
    void* p = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, &p), S_OK);
    std::memset(p, value, 512 * 10);
    Begin();
    const auto toDest =
        TransitionBarrier(source, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
    list->ResourceBarrier(1, &toDest);
    const auto dst = TextureLocation(source);
    const auto src = BufferLocation(upload, DXGI_FORMAT_B8G8R8A8_UNORM, 100, 10, 512);
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    const auto back =
        TransitionBarrier(source, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->ResourceBarrier(1, &back);
    SubmitAndFinish();
    upload->Release();
  }

  ID3D12QueryHeap* queries = nullptr;
  ID3D12Resource* results = nullptr;
  ID3D12Resource* source = nullptr;
  ID3D12Resource* target = nullptr;
};

TEST_F(GpuTimeTest, TimestampsReadWhatWasChargedBeforeThem) {
  InstallWith(1000000000);
  UINT64 frequency = 0;
  ASSERT_EQ(queue->GetTimestampFrequency(&frequency), S_OK);
  EXPECT_EQ(frequency, 1000000000u);
  std::int64_t start = 0;
  const auto [begin, end] = TimeCopies(3, &start);
  // Three copies of 4 us; the batch's 300 us come at its end, as it has no
  // clear, after the last timestamp.
  EXPECT_EQ(begin, static_cast<std::uint64_t>(start));
  EXPECT_EQ(end - begin, 12000u);
  EXPECT_EQ(sim::gpu::QueueIdleAtNs(queue), start + 12000 + 300000);
}

TEST_F(GpuTimeTest, TicksOfAFrequencyThatIsNot1GHzRoundDown) {
  InstallWith(19200000);
  std::int64_t start = 0;
  const auto [begin, end] = TimeCopies(1, &start);
  // 52.083 ns a tick: the start and the start plus 4 us, each rounded down.
  EXPECT_EQ(begin, static_cast<std::uint64_t>(start) * 192 / 10000);
  EXPECT_EQ(end, static_cast<std::uint64_t>(start + 4000) * 192 / 10000);
}

TEST_F(GpuTimeTest, RepeatedCopiesAreChargedEachTimeAndReadBackRight) {
  InstallWith(1000000000);
  FillSource(0x5A);
  std::int64_t start = 0;
  auto ticks = TimeCopies(50, &start);
  EXPECT_EQ(ticks.second - ticks.first, 200000u);
  // The target is read back through a copy of its own: COPY_DEST to source.
  EXPECT_EQ(ReadBack(target, 4, D3D12_RESOURCE_STATE_COPY_DEST),
            std::vector<std::uint8_t>(4000, 0x5A));
  // The same copies in a later batch: charged again, the bytes the same.
  ticks = TimeCopies(50, &start);
  EXPECT_EQ(ticks.second - ticks.first, 200000u);
  EXPECT_EQ(ReadBack(target, 4, D3D12_RESOURCE_STATE_COPY_DEST),
            std::vector<std::uint8_t>(4000, 0x5A));
  // A source written in between is copied anew.
  FillSource(0xC3);
  TimeCopies(2, &start);
  EXPECT_EQ(ReadBack(target, 4, D3D12_RESOURCE_STATE_COPY_DEST),
            std::vector<std::uint8_t>(4000, 0xC3));
  EXPECT_EQ(fixture::Machine().record.Validations(), std::vector<std::string>{});
}

TEST_F(GpuTimeTest, EachCopyInARowIsObjectedToAsTheFirstIs) {
  // A row of the same copy is kept as one command with its count: a
  // destination in the wrong state is still one objection per copy.
  InstallWith(1000000000);
  ID3D12Resource* wrong =
      MakeTexture(100, 10, DXGI_FORMAT_B8G8R8A8_UNORM, 1, D3D12_RESOURCE_STATE_COMMON);
  Begin();
  for (int i = 0; i < 3; ++i) list->CopyResource(wrong, source);
  list->CopyResource(target, source);
  list->CopyResource(wrong, source);
  SubmitAndFinish();
  std::size_t objections = 0;
  for (const std::string& m : fixture::Machine().record.Validations()) {
    if (m.find("COPYRESOURCE_INVALIDDSTRESOURCESTATE") != std::string::npos) ++objections;
  }
  EXPECT_EQ(objections, 4u);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 4u);
  wrong->Release();
}

TEST_F(GpuTimeTest, FailuresForcedByName) {
  sim::Scenario s = sim::DefaultScenario();
  s.gpu.failures.push_back(
      {"ID3D12Device::CreateQueryHeap", {1, 1, 1}, static_cast<std::int32_t>(E_OUTOFMEMORY)});
  s.gpu.failures.push_back(
      {"ID3D12CommandQueue::GetTimestampFrequency", {1, 1, 1}, static_cast<std::int32_t>(E_FAIL)});
  Install(s);
  const D3D12_QUERY_HEAP_DESC qd = TimestampQueryHeapDesc(2);
  ID3D12QueryHeap* heapOfQueries = nullptr;
  EXPECT_EQ(dev->CreateQueryHeap(&qd, IID_PPV_ARGS(&heapOfQueries)), E_OUTOFMEMORY);
  EXPECT_EQ(heapOfQueries, nullptr);
  EXPECT_EQ(dev->CreateQueryHeap(&qd, IID_PPV_ARGS(&heapOfQueries)), S_OK);
  UINT64 frequency = 0;
  EXPECT_EQ(queue->GetTimestampFrequency(&frequency), E_FAIL);
  EXPECT_EQ(queue->GetTimestampFrequency(&frequency), S_OK);
}

TEST_F(GpuTimeTest, CopyResourceOfDifferentShapesIsRefused) {
  InstallWith(1000000000);
  ID3D12Resource* other =
      MakeTexture(64, 10, DXGI_FORMAT_B8G8R8A8_UNORM, 1, D3D12_RESOURCE_STATE_COPY_DEST);
  Begin();
  list->CopyResource(other, source);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_TRUE(HasValidation("COPYRESOURCE_INVALIDDSTRESOURCE"));
}

}  // namespace
}  // namespace simtest
