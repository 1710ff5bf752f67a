#pragma once
// A small event with the two reset behaviours the export hand-over needs:
// auto-reset (one Wait consumes the signal) and manual-reset (stays signalled
// until Reset). Any thread may call any operation.

#include <condition_variable>
#include <mutex>

namespace corvella {

class SyncEvent {
 public:
  SyncEvent(bool manualReset, bool initiallySignalled)
      : manual(manualReset), signalled(initiallySignalled) {}

  void Set() {
    {
      std::lock_guard<std::mutex> g(lock);
      signalled = true;
    }
    if (manual)
      changed.notify_all();
    else
      changed.notify_one();
  }

  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    signalled = false;
  }

  // Blocks until the event is signalled; an auto-reset event is cleared again
  // by the waiter it releases. Always succeeds (there is no time limit).
  bool Wait() {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [this] { return signalled; });
    if (!manual) signalled = false;
    return true;
  }

  bool IsSet() const {
    std::lock_guard<std::mutex> g(lock);
    return signalled;
  }

 private:
  const bool manual;
  bool signalled;
  mutable std::mutex lock;
  std::condition_variable changed;
};

}  // namespace corvella
