// The refill thread's scheduling: what is reported is what the kernel gave,
// and without the right to raise priorities the limits a desktop sets
// (RLIMIT_RTPRIO, RLIMIT_NICE) are used, each case in a child process of
// its own so that dropping the right does not outlive the case.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "playback/threadpriority.h"

namespace corvella {}
using namespace corvella;

namespace {

// What the kernel says of the calling thread, in the form of a report.
ThreadPriority Actual() {
  ThreadPriority t;
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy == SCHED_RR || policy == SCHED_FIFO) {
    sched_param p{};
    sched_getparam(0, &p);
    t.kind = ThreadPriority::Kind::Realtime;
    t.level = p.sched_priority;
    return t;
  }
  errno = 0;
  t.level = getpriority(PRIO_PROCESS, id_t(gettid()));
  t.kind = t.level < 0 ? ThreadPriority::Kind::Nice : ThreadPriority::Kind::Normal;
  return t;
}

TEST(ThreadPriorityTest, WhatIsReportedIsWhatTheThreadGot) {
  ThreadPriority reported, actual;
  std::thread t([&] {
    PriorityWish wish;
    wish.realtime = 3;
    wish.nice = -7;
    reported = RaiseThisThread(wish);
    actual = Actual();
  });
  t.join();
  EXPECT_EQ(int(reported.kind), int(actual.kind)) << reported.Describe().toStdString();
  EXPECT_EQ(reported.level, actual.level) << reported.Describe().toStdString();
  if (reported.kind == ThreadPriority::Kind::Realtime) {
    EXPECT_LE(reported.level, 3);
  }
  if (reported.kind == ThreadPriority::Kind::Nice) {
    EXPECT_GE(reported.level, -7);
  }
  std::printf("here: %s\n", qPrintable(reported.Describe()));
}

// Drops the right to raise priorities from the calling thread (a no-op for
// a process that never held it).
void DropRightToRaise() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
  syscall(SYS_capset, &header, data);
}

struct TLimitCase {
  const char* name;
  rlim_t rtprio;  // RLIMIT_RTPRIO soft limit wanted
  rlim_t nice;    // RLIMIT_NICE soft limit wanted (20 - lowest nice)
};

class ThreadPriorityLimitTest : public ::testing::TestWithParam<TLimitCase> {};

// Runs in the child: sets the limits, drops the right, asks (no D-Bus
// service is reachable), and exits 0 when the report matches the kernel
// and what the limits allow.
[[noreturn]] void AskUnderLimits(const TLimitCase& c) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvella-no-bus", 1);
  rlimit r{};
  getrlimit(RLIMIT_RTPRIO, &r);
  const rlim_t rt = std::min(c.rtprio, r.rlim_max);
  r.rlim_cur = rt;
  setrlimit(RLIMIT_RTPRIO, &r);
  getrlimit(RLIMIT_NICE, &r);
  const rlim_t nice = std::min(c.nice, r.rlim_max);
  r.rlim_cur = nice;
  setrlimit(RLIMIT_NICE, &r);
  DropRightToRaise();
  PriorityWish wish;
  wish.realtime = 3;
  wish.nice = -11;
  const ThreadPriority got = RaiseThisThread(wish);
  const ThreadPriority now = Actual();
  std::fprintf(stderr, "obtained: %s\n", qPrintable(got.Describe()));
  bool ok = got.kind == now.kind && got.level == now.level;
  if (rt >= 1) {
    ok = ok && got.kind == ThreadPriority::Kind::Realtime &&
         got.level == int(std::min<rlim_t>(rt, 3));
  } else if (20 - int(nice) < 0) {
    ok =
        ok && got.kind == ThreadPriority::Kind::Nice && got.level == std::max(-11, 20 - int(nice));
  } else {
    ok = ok && got.kind == ThreadPriority::Kind::Normal;
  }
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

TEST_P(ThreadPriorityLimitTest, TheLimitsOfTheDesktopAreUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskUnderLimits(GetParam()), ::testing::ExitedWithCode(0), "obtained: ");
}

INSTANTIATE_TEST_SUITE_P(Limits, ThreadPriorityLimitTest,
                         ::testing::Values(TLimitCase{"realtime_allowed_up_to_5", 5, 0},
                                           TLimitCase{"realtime_allowed_up_to_2", 2, 0},
                                           TLimitCase{"nice_down_to_minus_5", 0, 25},
                                           TLimitCase{"nice_down_to_minus_15", 0, 35},
                                           TLimitCase{"no_raise_allowed", 0, 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
