#pragma once
// Scheduling for the threads that keep the sound going.
//
// RaiseThisThread asks, for the calling thread, in this order:
//   1. a real-time round-robin policy set directly (the process holds the
//      right, or RLIMIT_RTPRIO allows the level),
//   2. the same through the desktop's RealtimeKit service on the system
//      D-Bus (the usual way on a desktop without limits of its own; the
//      service demands an RLIMIT_RTTIME, which is then set to its maximum,
//      at most 200 ms of CPU without sleeping),
//   3. a lower nice value set directly, as low as RLIMIT_NICE allows,
//   4. the same through RealtimeKit,
// and reports what it obtained. Real-time policies are set with
// SCHED_RESET_ON_FORK, so processes started later do not inherit them.
// A thread given a real-time policy must block at least every 200 ms.
//
// With CORVELLA_AUDIO_DEBUG set in the environment, one line saying what
// was obtained goes to stderr.

#include <QString>

namespace corvella {

struct ThreadPriority {
  enum class Kind { Normal, Nice, Realtime };
  Kind kind = Kind::Normal;
  int level = 0;  // the real-time priority, or the nice value
  QString via;    // "directly", "RealtimeKit"; empty for Normal
  // "real-time priority 10 (SCHED_RR, set directly)", "nice -11 (RealtimeKit)",
  // "normal (no raise allowed)".
  QString Describe() const;
};

struct PriorityWish {
  int realtime = 10;  // 0: no real-time policy
  int nice = -11;     // the nice value wanted when no real-time policy is had
  bool useDbus = true;
  const char* who = "thread";  // named in the debug line
};

ThreadPriority RaiseThisThread(const PriorityWish& wish);

}  // namespace corvella
