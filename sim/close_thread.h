// The thread a close event's handlers run on. Windows runs them on a thread
// of its own while the program goes on; here the two threads take turns, one
// at a time, so that a run stays the same whatever the host's scheduler
// does: the handlers run until they return or wait (Sleep), and a waiting
// handler runs again only when the program's thread hands it the turn (when
// the machine's clock reaches the end of its wait) or lets it go (the
// process ends).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

class CloseThread {
 public:
  // Starts the thread, which calls handlers; returns once they have returned
  // or wait.
  explicit CloseThread(std::function<void()> handlers);
  ~CloseThread() { LetGo(); }
  CloseThread(const CloseThread&) = delete;
  CloseThread& operator=(const CloseThread&) = delete;

  // The close thread this code runs on; null on any other thread.
  static CloseThread* Current();

  // On the program's thread.
  bool Finished() const;
  // When the wait the handlers are in ends.
  std::int64_t WakeNs() const;
  // Hands the handlers the turn until they return or wait again.
  void Resume();
  // The process ends: the handlers' wait returns at once and the thread is
  // joined. Later calls do nothing.
  void LetGo();

  // On this thread: waits until wakeNs has come (Resume) or the process ends
  // (LetGo).
  void Wait(std::int64_t wakeNs);

 private:
  enum class Turn { Program, Handlers };
  void Hand(Turn to, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable turned_;
  Turn turn_ = Turn::Handlers;
  bool letGo_ = false;
  bool finished_ = false;
  std::int64_t wakeNs_ = 0;
  std::thread thread_;
};

}  // namespace sim
