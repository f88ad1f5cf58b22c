// The command queue and its timeline: ExecuteCommandLists and Signal queue
// batches and signals, each due at a virtual time; Advance runs them in order
// once that time has come, and AfterWork runs a callback behind them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/d3d12/gpu_internal.h"
#include "sim/trace.h"

namespace sim::gpu::detail {

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : ComObject(Kind::Queue), device_(device), desc_(desc) {
  device_->AddInternal();
  // The queue stays registered in Queues() for its whole life; the destructor removes it first,
  // even during a reset.
  Queues().push_back(this);
  items_.reserve(16);
  commands_.reserve(256);
  rects_.reserve(256);
}

// Work that never ran still holds references. Commands of unrun batches are dropped and unrun
// signals release their fence, while unrun callbacks are discarded without being called.
CommandQueue::~CommandQueue() {
  auto& queues = Queues();
  queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
  if (Resetting()) return;
  for (std::size_t i = head_; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.kind == ItemKind::Batch) {
      for (std::uint32_t c = item.commandBegin; c < item.commandEnd; ++c) {
        DropCommand(commands_[c]);
      }
    } else if (item.kind == ItemKind::Signal) {
      item.fence->ReleaseInternal();
    }
  }
  device_->ReleaseInternal();
}

bool CommandQueue::Supports(REFIID riid) const {
  return IsChildIid(riid) || riid == ID3D12Pageable::kIid || riid == ID3D12CommandQueue::kIid;
}

void CommandQueue::ExecuteCommandLists(UINT NumCommandLists,
                                       ID3D12CommandList* const* ppCommandLists) {
  // Work already due runs before the new batch is placed behind it.
  PumpAll();
  // The batch number advances even for a removed device or a rejected call, so slowSubmits counts
  // every call.
  const std::uint64_t batchNumber = device_->NextBatchNumber();
  if (device_->removed()) return;  // a removed device runs nothing
  if (NumCommandLists > 0 && ppCommandLists == nullptr) {
    Validation(*this, "EXECUTECOMMANDLISTS_INVALIDCOMMANDLIST",
               "ExecuteCommandLists: ppCommandLists is null");
    return;
  }
  // This is the first command of the batch in commands_; ChargeBatch and the item both start here.
  auto begin = static_cast<std::uint32_t>(commands_.size());
  for (UINT i = 0; i < NumCommandLists; ++i) {
    // The program passes its lists as ID3D12CommandList; ours are all graphics lists.
    auto* list = ppCommandLists[i] == nullptr
                     ? nullptr
                     : Find<CommandList>(static_cast<ID3D12GraphicsCommandList*>(ppCommandLists[i]),
                                         Kind::List);
    if (list == nullptr) {
      Validation(*this, "EXECUTECOMMANDLISTS_INVALIDCOMMANDLIST",
                 "ExecuteCommandLists: list " + std::to_string(i) +
                     " is not a command list of this runtime; it is skipped");
      continue;
    }
    if (list->state() == CommandList::State::Recording) {
      Validation(*list, "EXECUTECOMMANDLISTS_OPENCOMMANDLIST",
                 "ExecuteCommandLists: the list is still recording; it is skipped");
      continue;
    }
    if (list->failed()) {
      Validation(*list, "EXECUTECOMMANDLISTS_FAILEDCOMMANDLIST",
                 "ExecuteCommandLists: the list failed to close; it is skipped");
      continue;
    }
    if (list->GetType() != desc_.Type) {
      Validation(*list, "EXECUTECOMMANDLISTS_WRONGCOMMANDLISTTYPE",
                 "ExecuteCommandLists: the list's type does not match the queue's; it is skipped");
      continue;
    }
    // The batch keeps its own copy, so an early allocator reset cannot change
    // work already submitted.
    auto rectBase = static_cast<std::uint32_t>(rects_.size());
    // The list's rectangles are appended to the queue's own. A command recorded with rectBegin 3,
    // on a queue already holding 10 rects, becomes 13.
    rects_.insert(rects_.end(), list->rects().begin(), list->rects().end());
    for (const Command& recorded : list->commands()) {
      Command command = recorded;
      command.rectBegin += rectBase;
      HoldCommand(command);
      commands_.push_back(command);
    }
    // After each list's commands comes a marker that holds its allocator; batchesInFlight counts
    // it.
    Command done;
    done.kind = CommandKind::AllocatorDone;
    done.allocator = list->allocator();
    // Setting rectBegin lets Compact read a rect base from this command when a batch begins here.
    done.rectBegin = static_cast<std::uint32_t>(rects_.size());
    HoldCommand(done);
    commands_.push_back(done);
    ++done.allocator->batchesInFlight;
  }
  RuntimeParts& parts = Parts();
  const GpuScenario& gpu = parts.scenario;
  // 0 when no slow submit applies to this batch number.
  const std::uint32_t slowUs = LargestAmount(gpu.slowSubmits, batchNumber);
  const bool virtualTime = parts.clock.Mode() == TimeMode::Virtual;
  std::int64_t now = parts.clock.PeekNs();
  // In virtual time, batches run back to back. With now 1,000 and lastEndNs_ 5,000, the batch
  // starts at 5,000.
  const std::int64_t start = virtualTime ? std::max(now, lastEndNs_) : now;
  // A slow submit replaces the fixed cost. In real time without one, the fixed cost is 0, so only
  // copies take time.
  const std::uint32_t fixedUs = slowUs != 0 || !virtualTime ? slowUs : gpu.submitCostUs;
  const std::int64_t took = ChargeBatch(begin, start, static_cast<std::int64_t>(fixedUs) * 1000);
  std::int64_t end = now;
  if (virtualTime) {
    end = start + took;
  } else if (took != 0) {
    // In real time the work runs in this call: a slow batch (or a long copy)
    // holds it up.
    parts.clock.AdvanceTo(now + took);
    end = parts.clock.PeekNs();
  }
  // Later batches, signals and callbacks are timed from this end.
  lastEndNs_ = end;
  Item item;
  item.kind = ItemKind::Batch;
  item.timeNs = end;
  item.commandBegin = begin;
  item.commandEnd = static_cast<std::uint32_t>(commands_.size());
  items_.push_back(item);
  // While items are queued, the queue holds one internal reference on itself; ReleaseSelfIfIdle
  // gives it back.
  if (!holdingSelf_) {
    holdingSelf_ = true;
    AddInternal();
  }
  device_->CountSubmission();
  PumpAll();  // in real time the work runs here
}

HRESULT CommandQueue::Signal(ID3D12Fence* pFence, UINT64 Value) {
  auto* fence = Find<Fence>(pFence, Kind::Fence);
  HRESULT hr = SignalOn(fence, Value);
  Trace& trace = Parts().trace;
  if (trace.Enabled()) {
    // The fence is traced by its name, or as null when it is not a live fence.
    nlohmann::json who = fence != nullptr ? nlohmann::json(fence->name()) : nlohmann::json(nullptr);
    trace.Emit("Signal", {{"fence", std::move(who)},
                          {"value", Value},
                          {"result", TraceHex(static_cast<std::uint32_t>(hr))}});
  }
  return hr;
}

HRESULT CommandQueue::SignalOn(Fence* fence, UINT64 Value) {
  HRESULT hr = EnterCall(Method::QueueSignal, device_);
  if (FAILED(hr)) return hr;
  if (fence == nullptr) return E_INVALIDARG;
  PumpAll();
  // A signal is due no earlier than now and no earlier than the last batch's end. If the last
  // batch ends at 5,000 and now is 1,000, the fence reaches the value at 5,000.
  std::int64_t when = std::max(Parts().clock.PeekNs(), lastEndNs_);
  Item item;
  item.kind = ItemKind::Signal;
  item.timeNs = when;
  item.fence = fence;
  item.value = Value;
  // The fence is held until Run reaches the signal, or until the destructor releases it unrun.
  fence->AddInternal();
  items_.push_back(item);
  if (!holdingSelf_) {
    holdingSelf_ = true;
    AddInternal();
  }
  // The fence learns ahead of time when it will reach the value.
  fence->WillReach(Value, when);
  PumpAll();
  return S_OK;
}

void CommandQueue::AfterWork(QueuedWorkDone fn, void* context, std::uint64_t arg, HANDLE handle) {
  PumpAll();
  // With nothing queued, the callback runs inside this call.
  if (Idle()) {
    fn(context, arg, handle);
    return;
  }
  Item item;
  item.kind = ItemKind::Callback;
  // The callback is due when the last submitted batch ends.
  item.timeNs = lastEndNs_;
  item.value = arg;
  item.callback = fn;
  item.context = context;
  item.handle = handle;
  items_.push_back(item);
}

void CommandQueue::Run(const Item& item) {
  switch (item.kind) {
    case ItemKind::Batch:
      // ExecuteCommands may run fewer commands than it is given, so this loops. It drops each
      // command once it has run, and passes the whole rect array because rectBegin values index
      // into the queue's rects_.
      for (std::uint32_t c = item.commandBegin; c < item.commandEnd;) {
        const std::uint32_t ran =
            ExecuteCommands(&commands_[c], item.commandEnd - c, rects_.data());
        for (const std::uint32_t end = c + ran; c < end; ++c) DropCommand(commands_[c]);
      }
      break;
    case ItemKind::Signal:
      item.fence->Reach(item.value);
      item.fence->ReleaseInternal();
      break;
    case ItemKind::Callback:
      item.callback(item.context, item.value, item.handle);
      break;
  }
}

// Items run in queue order until the first one not yet due; a later item with an earlier time
// waits behind it.
void CommandQueue::Advance(std::int64_t nowNs) {
  // A callback that asks the runtime something pumps the queues again: the
  // outer walk goes on from where it is, and the queue stays alive until then.
  if (advancing_) return;
  advancing_ = true;
  while (head_ < items_.size() && items_[head_].timeNs <= nowNs) {
    // The item is copied because a callback that calls into the runtime can push onto items_,
    // which may reallocate the vector under a reference.
    Item item = items_[head_];
    ++head_;
    Run(item);
  }
  advancing_ = false;
  // Once everything has run, the arrays are emptied and their capacity is kept for the next
  // batches.
  if (head_ == items_.size()) {
    items_.clear();
    commands_.clear();
    rects_.clear();
    head_ = 0;
  } else if (head_ >= 64) {
    Compact();
  }
}

// commandBase is the first command of the first unrun batch, or all commands when none is left.
// For example, if the first pending batch begins at command 300 with rectBegin 120, then 300
// commands and 120 rects are erased, and both kinds of index are shifted down by those amounts.
void CommandQueue::Compact() {
  // Work is backing up: drop what has run and renumber what is left.
  std::uint32_t commandBase = static_cast<std::uint32_t>(commands_.size());
  for (std::size_t i = head_; i < items_.size(); ++i) {
    if (items_[i].kind == ItemKind::Batch) {
      commandBase = items_[i].commandBegin;
      break;
    }
  }
  std::uint32_t rectBase = commandBase < commands_.size()
                               ? commands_[commandBase].rectBegin
                               : static_cast<std::uint32_t>(rects_.size());
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  for (Item& item : items_) {
    if (item.kind != ItemKind::Batch) continue;
    item.commandBegin -= commandBase;
    item.commandEnd -= commandBase;
  }
  commands_.erase(commands_.begin(), commands_.begin() + commandBase);
  for (Command& command : commands_) command.rectBegin -= rectBase;
  rects_.erase(rects_.begin(), rects_.begin() + rectBase);
}

// This finds the earliest queued signal that brings the fence to at least value, and returns the
// time it is due.
bool CommandQueue::PendingSignalTime(const Fence* fence, UINT64 value, std::int64_t* tNs) const {
  for (std::size_t i = head_; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.kind == ItemKind::Signal && item.fence == fence && item.value >= value) {
      *tNs = item.timeNs;
      return true;
    }
  }
  return false;
}

void CommandQueue::ReleaseSelfIfIdle() {
  // Releasing may destroy the queue, so this never happens during Advance's walk or while any item
  // is queued.
  if (holdingSelf_ && Idle() && !advancing_) {
    holdingSelf_ = false;
    ReleaseInternal();
  }
}

}  // namespace sim::gpu::detail
