#pragma once
// A bounded queue of PCM blocks between the save's converting thread (one
// producer) and its writer thread (one consumer), so that processing runs
// several blocks ahead of encoding instead of waiting for each block to be
// written. The blocks are allocated once; a full queue makes the producer
// wait, an empty one the consumer.
//
// The producer fills the block Free() returns outside the lock and hands it
// over with Push; the consumer reads the block Next() returns outside the
// lock and gives it back with Pop. Close says no more blocks come (the
// consumer drains what is queued, then Next returns nullptr); Abort ends
// both sides at once and drops what is queued.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvella {

class BlockQueue {
 public:
  struct Block {
    std::vector<uint8_t> data;
    int64_t frames = 0;
  };

  BlockQueue(int blocks, size_t bytesPerBlock) : ring(size_t(blocks)) {
    for (Block& b : ring) b.data.assign(bytesPerBlock, 0);
  }

  // Producer: the next block to fill; waits while every block is queued.
  // nullptr once aborted.
  Block* Free() {
    std::unique_lock<std::mutex> lk(lock);
    changed.wait(lk, [this] { return aborted || count < ring.size(); });
    if (aborted) return nullptr;
    return &ring[(head + count) % ring.size()];
  }
  // Producer: queues the block Free returned, holding frames frames.
  void Push(int64_t frames) {
    std::lock_guard<std::mutex> g(lock);
    if (aborted) return;
    ring[(head + count) % ring.size()].frames = frames;
    ++count;
    changed.notify_all();
  }
  // Consumer: the oldest queued block; waits while none is queued. nullptr
  // once closed and drained, or aborted.
  Block* Next() {
    std::unique_lock<std::mutex> lk(lock);
    changed.wait(lk, [this] { return aborted || count > 0 || closed; });
    if (aborted || count == 0) return nullptr;
    return &ring[head];
  }
  // Consumer: the block Next returned is done with.
  void Pop() {
    std::lock_guard<std::mutex> g(lock);
    if (count == 0) return;
    head = (head + 1) % ring.size();
    --count;
    changed.notify_all();
  }
  // Waits until the consumer has taken every queued block, or the queue
  // was aborted.
  void WaitDrained() {
    std::unique_lock<std::mutex> lk(lock);
    changed.wait(lk, [this] { return aborted || count == 0; });
  }
  void Close() {
    std::lock_guard<std::mutex> g(lock);
    closed = true;
    changed.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> g(lock);
    aborted = true;
    changed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Block> ring;
  size_t head = 0;   // oldest queued block
  size_t count = 0;  // queued blocks
  bool closed = false;
  bool aborted = false;
};

}  // namespace corvella
