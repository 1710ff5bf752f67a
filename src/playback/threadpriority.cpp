/*
 * Raises the calling thread's scheduling priority by trying four ways in a fixed order and
 * returning what it got. The order is a direct round-robin real-time policy, then RealtimeKit over
 * the system D-Bus, then a direct lower nice value, then the same through RealtimeKit. The first
 * way that succeeds returns at once. If none does, the result stays Normal and carries the
 * thread's current nice value. RealtimeKit is only contacted when the wish allows D-Bus and the
 * bus is connected.
 */
#include "playback/threadpriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace corvella {

namespace {

#ifndef SCHED_RESET_ON_FORK
// Defined here only when the system headers lack the flag, so that the OR in SetRealtime still
// compiles.
#define SCHED_RESET_ON_FORK 0x40000000
#endif

constexpr int kDbusTimeoutMs = 1500;
constexpr rlim_t kMaxRtTimeUs = 200000;

// With pid 0 the Linux call changes the calling thread only, so other threads of the process keep
// their policy.
bool SetRealtime(int level) {
  sched_param p{};
  p.sched_priority = level;
  return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
}

// The nice value RLIMIT_NICE lets this process go down to (20 - limit).
int LowestNiceAllowed() {
  // An unreadable or unlimited RLIMIT_NICE means any value down to -20 may be tried. For example,
  // a limit of 31 gives 20 - 31 = -11, and a limit of 0 gives 20, clamped to 19.
  rlimit r{};
  if (getrlimit(RLIMIT_NICE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -20;
  return std::clamp(20 - int(r.rlim_cur), -20, 19);
}

bool SetNice(int value) {
  // PRIO_PROCESS with the thread's id applies to that thread only.
  errno = 0;
  return setpriority(PRIO_PROCESS, id_t(gettid()), value) == 0;
}

int CurrentNice() {
  // getpriority can legitimately return -1, so only errno tells a failure apart; on failure 0 is
  // assumed.
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, id_t(gettid()));
  return errno == 0 ? n : 0;
}

// One RealtimeKit call; true when the service answered without error.
class RealtimeKit {
 public:
  RealtimeKit() : Bus(QDBusConnection::systemBus()) {}
  bool Available() const { return Bus.isConnected(); }
  // Reads a property of the service, falling back to otherwise on an error reply, an empty reply
  // or a value that is not a number.
  qlonglong Property(const char* name, qlonglong otherwise) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    m << QString::fromLatin1(kInterface) << QString::fromLatin1(name);
    const QDBusMessage r = Bus.call(m, QDBus::Block, kDbusTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return otherwise;
    bool ok = false;
    const qlonglong v = r.arguments().first().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? v : otherwise;
  }
  bool Call(const char* method, const QVariant& level) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // The service is given this thread's kernel id, so it changes the caller and not the whole
    // process.
    m << QVariant::fromValue(qulonglong(gettid())) << level;
    const QDBusMessage r = Bus.call(m, QDBus::Block, kDbusTimeoutMs);
    return r.type() == QDBusMessage::ReplyMessage;
  }

 private:
  static constexpr const char* kService = "org.freedesktop.RealtimeKit1";
  static constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
  static constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
  QDBusConnection Bus;
};

ThreadPriority Obtain(const PriorityWish& wish) {
  ThreadPriority got;
  if (wish.realtime > 0) {
    rlimit r{};
    // The wished level is capped by RLIMIT_RTPRIO when that limit is finite and positive. For
    // example, a wish of 10 under a limit of 5 asks for 5.
    int level = wish.realtime;
    if (getrlimit(RLIMIT_RTPRIO, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 0)
      level = std::min(level, int(r.rlim_cur));
    // Without the limit's leave the call still succeeds for a process
    // holding the right to raise priorities.
    if (SetRealtime(level))
      return {ThreadPriority::Kind::Realtime, level, QStringLiteral("directly")};
  }
  std::unique_ptr<RealtimeKit> kit;
  if (wish.useDbus) {
    kit = std::make_unique<RealtimeKit>();
    if (!kit->Available()) kit.reset();
  }
  if (kit && wish.realtime > 0) {
    // The level is the smaller of the wish and the service's maximum. The CPU budget is its
    // RTTimeUSecMax clamped to 1 ms .. 200 ms, and 200 ms is used when the property can't be read.
    const int level = int(
        std::min<qlonglong>(wish.realtime, kit->Property("MaxRealtimePriority", wish.realtime)));
    const rlim_t most = rlim_t(std::clamp<qlonglong>(
        kit->Property("RTTimeUSecMax", qlonglong(kMaxRtTimeUs)), 1000, qlonglong(kMaxRtTimeUs)));
    // The service gives real-time scheduling only to processes that cannot
    // run away with the processor.
    rlimit old{};
    getrlimit(RLIMIT_RTTIME, &old);
    rlimit limited{most, most};
    const bool limitSet = setrlimit(RLIMIT_RTTIME, &limited) == 0;
    if (limitSet && level > 0 && kit->Call("MakeThreadRealtime", QVariant::fromValue(uint(level))))
      return {ThreadPriority::Kind::Realtime, level, QStringLiteral("RealtimeKit")};
    if (limitSet)
      setrlimit(RLIMIT_RTTIME, &old);  // lowering the hard limit sticks without privilege
  }
  const int now = CurrentNice();
  const int wanted = std::max(wish.nice, LowestNiceAllowed());
  // The full wish is tried first, because a privileged process may go below RLIMIT_NICE's floor.
  // For example, with a wish of -11, a floor of -5 and a current value of 0, -11 fails
  // unprivileged and then -5 is set.
  if (wish.nice < now && SetNice(wish.nice))
    return {ThreadPriority::Kind::Nice, wish.nice, QStringLiteral("directly")};
  if (wanted < now && SetNice(wanted))
    return {ThreadPriority::Kind::Nice, wanted, QStringLiteral("directly")};
  if (kit && wish.nice < now) {
    // The service's MinNiceLevel can only raise the wished value. For example, a wish of -11 with
    // a minimum of -5 asks for -5.
    const int level = int(std::max<qlonglong>(wish.nice, kit->Property("MinNiceLevel", wish.nice)));
    if (level < now && kit->Call("MakeThreadHighPriority", QVariant::fromValue(int(level))))
      return {ThreadPriority::Kind::Nice, level, QStringLiteral("RealtimeKit")};
  }
  got.level = now;
  return got;
}

}  // namespace

QString ThreadPriority::Describe() const {
  switch (kind) {
    case Kind::Realtime:
      return QStringLiteral("real-time priority %1 (SCHED_RR, %2)")
          .arg(level)
          .arg(via == "directly" ? QStringLiteral("set directly") : via);
    case Kind::Nice:
      return QStringLiteral("nice %1 (%2)")
          .arg(level)
          .arg(via == "directly" ? QStringLiteral("set directly") : via);
    case Kind::Normal:
      break;
  }
  return QStringLiteral("normal, nice %1 (no raise allowed)").arg(level);
}

ThreadPriority RaiseThisThread(const PriorityWish& wish) {
  const ThreadPriority got = Obtain(wish);
  // Any value of the variable, even an empty one, turns the debug line on.
  if (std::getenv("CORVELLA_AUDIO_DEBUG"))
    std::fprintf(stderr, "corvella audio: %s runs at %s\n", wish.who, qPrintable(got.Describe()));
  return got;
}

}  // namespace corvella
