// A close event's handler thread, taking turns with the program's thread.
#include "sim/close_thread.h"

#include <utility>

namespace sim {
namespace {

// Set only on a handler thread, so Current gives null on the program's thread.
thread_local CloseThread* t_current = nullptr;

}  // namespace

CloseThread::CloseThread(std::function<void()> handlers) {
  // Held before the thread starts; because turn_ begins as Handlers, the constructor returns only
  // once the handlers wait or finish.
  std::unique_lock<std::mutex> lock(mutex_);
  thread_ = std::thread([this, handlers = std::move(handlers)] {
    t_current = this;
    handlers();
    std::unique_lock<std::mutex> done(mutex_);
    finished_ = true;
    // Under the lock, so the program's thread sees finished_ set when it wakes.
    Hand(Turn::Program, done);
  });
  turned_.wait(lock, [this] { return turn_ == Turn::Program; });
}

CloseThread* CloseThread::Current() { return t_current; }

bool CloseThread::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::int64_t CloseThread::WakeNs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeNs_;
}

void CloseThread::Hand(Turn to, std::unique_lock<std::mutex>&) {
  turn_ = to;
  turned_.notify_all();
}

void CloseThread::Resume() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_ || letGo_) return;
  Hand(Turn::Handlers, lock);
  // Blocks until the handlers wait again or finish.
  turned_.wait(lock, [this] { return turn_ == Turn::Program; });
}

void CloseThread::LetGo() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    letGo_ = true;
    Hand(Turn::Handlers, lock);
  }
  // Joined after the lock is released, since the handler thread needs it to finish.
  if (thread_.joinable()) thread_.join();
}

void CloseThread::Wait(std::int64_t wakeNs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (letGo_) return;
  wakeNs_ = wakeNs;
  Hand(Turn::Program, lock);
  // letGo_ also ends the wait, so the handlers run to their end without the turn.
  turned_.wait(lock, [this] { return turn_ == Turn::Handlers || letGo_; });
}

}  // namespace sim
