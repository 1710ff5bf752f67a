#pragma once
// A sound card for playback tests: a private JACK server on the dummy
// driver (paced in real time like a device) and a small JACK client that
// records what PortAudio's output ports play, with the wall-clock time of
// every period so that reports made during playback can be matched to the
// frame being heard at that moment.
//
// PortAudio scans its devices when first initialised, so create the server
// before the first output-layer object of the test.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvella {}
using namespace corvella;

using TClock = std::chrono::steady_clock;

// PortAudio's device for the JACK server's system ports.
inline const QString kJackGuid = QStringLiteral("JACK Audio Connection Kit/system");

// How the JACK server keeps time.
enum class TJackClock {
  // --no-realtime -S: a client running late delays the period instead of
  // losing it, so a loaded machine stretches time but never drops audio.
  Forgiving,
  // -R (asynchronous, real-time threads when the system grants them): the
  // dummy driver keeps wall-clock time like a sound card, and a client
  // that is late is not waited for. Where real-time scheduling is refused
  // the server runs its threads at normal priority, still asynchronous.
  LikeACard,
};

// jackd -d dummy -r RATE -p PERIOD under a server name of its own (exported
// as JACK_DEFAULT_SERVER for this process) and its own HOME. The destructor
// stops it by process id and restores the environment.
class TJackServer {
 public:
  explicit TJackServer(int rate = 44100, int period = 1024,
                       TJackClock clock = TJackClock::Forgiving);
  ~TJackServer();
  bool Running() const { return Ready; }
  // Sends a signal to the server (SIGSTOP freezes it, SIGCONT lets it go
  // on, SIGKILL kills it).
  void Signal(int signal);
  QString Error() const { return Problem; }
  // True when some thread of the server runs with a real-time policy.
  bool RealtimeThreads() const;
  QString Name;
  int Rate;
  TJackClock Clock;

 private:
  QTemporaryDir Home;
  QProcess Process;
  QByteArray PreviousServer;
  bool HadServer = false;
  bool Ready = false;
  QString Problem;
};

// A JACK client with one input port per channel that records into memory
// allocated up front.
class TJackRecorder {
 public:
  TJackRecorder(int channels, double maxSeconds);
  ~TJackRecorder();
  bool Ok() const { return Client != nullptr; }
  // Connects sources[i] to input i; false when a port is missing. Returns
  // once the server has run a few periods with the new connections, so the
  // next period is certain to reach the recorder.
  bool Connect(const QStringList& sources);
  // Connects the output ports of PortAudio's newest stream.
  bool ConnectPortAudio();
  // Names of the output ports whose names match the regular expression, sorted.
  QStringList PortsOf(const QString& pattern) const;
  // Recording runs between Start and Stop; frames before Start are dropped.
  void Start() { Recording.store(true); }
  void Stop() { Recording.store(false); }
  // Interleaved samples recorded so far.
  std::vector<float> Samples() const;
  int64_t Frames() const { return Written.load(); }
  // The recorded frame that was being heard at time t (extrapolated from the
  // last period that started before t); -1 before the first period.
  int64_t FrameAt(TClock::time_point t) const;
  int Rate() const { return SampleRate; }
  // Periods the server reported as overrun (a client late) since the
  // recorder started: gaps the server made, whatever the clients played.
  int64_t ServerXruns() const { return Xruns.load(); }

 private:
  static int Process(uint32_t frames, void* self);
  static int Xrun(void* self);
  std::atomic<int64_t> Xruns{0};
  void* Client = nullptr;
  std::vector<void*> Ports;
  int Channels;
  int SampleRate = 0;
  std::vector<float> Data;
  std::atomic<int64_t> Written{0};
  std::atomic<bool> Recording{false};
  // Process cycles seen, recording or not.
  std::atomic<int64_t> Cycles{0};
  // Start frame and start time of every recorded period.
  std::vector<int64_t> PeriodFrame;
  std::vector<int64_t> PeriodTime;  // ns of TClock
  std::atomic<int64_t> Periods{0};
};

// A competing CPU load started by a test: busy-looping child processes at
// nice 0 (by default three per online processor, the way a parallel build
// or a batch job loads a desktop). They stay in the test's session, so they
// compete with the program's threads head on. Stopped by process id in
// Stop and in the destructor; a child also dies with the test.
class TCpuLoad {
 public:
  explicit TCpuLoad(int perCore = 3);
  ~TCpuLoad();
  TCpuLoad(const TCpuLoad&) = delete;
  TCpuLoad& operator=(const TCpuLoad&) = delete;
  void Stop();
  int Processes() const { return int(Children.size()); }
  // Processes started and still alive.
  int Alive() const;
  // A line for test logs: how many loops on how many processors.
  QString Describe() const;

 private:
  std::vector<int> Children;  // process ids
};

// The longest run of frames of interleaved audio in [first, last] whose
// every channel is at or below threshold, and where it starts.
struct TGap {
  int64_t start = -1;
  int64_t length = 0;
};
TGap LongestSilence(const std::vector<float>& s, int channels, int64_t first, int64_t last,
                    float threshold = 1e-4f);
// Runs of at least minFrames silent frames in [first, last].
int64_t CountGaps(const std::vector<float>& s, int channels, int64_t first, int64_t last,
                  int64_t minFrames, float threshold = 1e-4f);
// Samples whose absolute value is above limit (or not a number).
int64_t CountAbove(const std::vector<float>& s, float limit);

// Index of the first frame of interleaved audio whose absolute value of any
// channel exceeds threshold; -1 when none.
int64_t FirstAbove(const std::vector<float>& s, int channels, float threshold, int64_t from = 0);
// Index of the last such frame; -1 when none.
int64_t LastAbove(const std::vector<float>& s, int channels, float threshold);
// Root mean square of channel c over frames [first, first + count).
double Rms(const std::vector<float>& s, int channels, int c, int64_t first, int64_t count);
// Offset (in frames) at which needle (mono, channel c of an interleaved
// signal) best matches hay's channel c, searched over [0, maxLag]; the
// normalised correlation of that match goes to peak.
int64_t BestLag(const std::vector<float>& hay, const std::vector<float>& needle, int channels,
                int c, int64_t maxLag, double* peak);
