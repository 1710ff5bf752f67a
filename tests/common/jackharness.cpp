/*
 * Starts a private jackd on the dummy driver, records what other clients play into memory, loads
 * the CPU with spinning child processes, and measures recorded audio. TJackServer exports its name
 * as JACK_DEFAULT_SERVER for this process, and TJackRecorder reads that variable to find the
 * server, so the server must be built first. The recorder's process callback runs on JACK's
 * thread: it fills Data and the per-period frame and time tables, then publishes them through
 * Written and Periods with release stores that Samples and FrameAt read with acquire loads. The
 * free functions scan interleaved samples frame by frame, and a frame counts as silent only when
 * every channel is within the threshold.
 */
#include "jackharness.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace corvella {}
using namespace corvella;

namespace {

// JackNoStartServer keeps libjack from launching a server of its own, so this returns null until
// the named server answers. The probe loop treats null as "not up yet". The status is filled in
// but never inspected.
jack_client_t* OpenClient(const char* name, const QString& server) {
  jack_status_t status{};
  const QByteArray s = server.toUtf8();
  return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status,
                          s.constData());
}

// Swallows libjack's error and info messages, so the probe's failed connections while jackd starts
// do not flood the test output.
void Quiet(const char*) {}

}  // namespace

TJackServer::TJackServer(int rate, int period, TJackClock clock) : Rate(rate), Clock(clock) {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  // The process id keeps test processes that run in parallel on servers of their own.
  Name = QStringLiteral("corvella-test-%1").arg(QCoreApplication::applicationPid());
  // Kept so that the destructor can restore the variable, or remove it when it was unset.
  HadServer = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
  PreviousServer = qgetenv("JACK_DEFAULT_SERVER");
  qputenv("JACK_DEFAULT_SERVER", Name.toUtf8());

  // The child gets the same server name and a temporary HOME.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", Home.path());
  env.insert("JACK_DEFAULT_SERVER", Name);
  Process.setProcessEnvironment(env);
  Process.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args;
  if (clock == TJackClock::Forgiving)
    args << "--no-realtime"
         << "-S";
  else
    args << "-R";
  args << "-n" << Name << "-d"
       << "dummy"
       << "-r" << QString::number(rate) << "-p" << QString::number(period);
  Process.start("jackd", args);
  // On failure Ready stays false and Problem holds the reason; callers check Running and Error.
  if (!Process.waitForStarted(5000)) {
    Problem = "jackd did not start: " + Process.errorString();
    return;
  }
  QElapsedTimer t;
  t.start();
  // Polls every 20 ms for up to 10 s by opening and closing a probe client. A successful open is
  // the only place Ready becomes true, and the loop stops early when jackd has exited.
  while (t.elapsed() < 10000) {
    if (jack_client_t* c = OpenClient("corvella-probe", Name)) {
      jack_client_close(c);
      Ready = true;
      return;
    }
    if (Process.state() != QProcess::Running) break;
    QThread::msleep(20);
  }
  // Output is merged, so the message carries whatever jackd printed on stdout or stderr.
  Process.waitForReadyRead(10);
  Problem = "jackd is not answering: " + QString::fromLocal8Bit(Process.readAll());
}

// Threads that vanish between the listing and the open are skipped. lastIndexOf is used because
// the command name may itself contain ')'. For "1234 (jackd) S ...", the slice starts at the state
// field (field 3), so f[38] is field 41.
bool TJackServer::RealtimeThreads() const {
  const qint64 pid = Process.processId();
  // The process id is 0 when jackd is not running.
  if (pid <= 0) return false;
  QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(tid + "/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The fields after the command's closing parenthesis; the policy is
    // field 41 of the whole line (39 after it).
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 38) {
      const int policy = f[38].toInt();
      if (policy == 1 || policy == 2) return true;  // SCHED_FIFO, SCHED_RR
    }
  }
  return false;
}

void TJackServer::Signal(int signal) {
  // Does nothing once jackd has exited. A SIGSTOPped jackd still counts as running here, so
  // SIGCONT reaches it.
  if (Process.state() != QProcess::NotRunning) ::kill(pid_t(Process.processId()), signal);
}

// Sends SIGTERM with a 5 s grace, then SIGKILL. The environment is restored even when jackd never
// started, because the constructor always set it.
TJackServer::~TJackServer() {
  if (Process.state() != QProcess::NotRunning) {
    ::kill(pid_t(Process.processId()), SIGTERM);
    if (!Process.waitForFinished(5000)) {
      ::kill(pid_t(Process.processId()), SIGKILL);
      Process.waitForFinished(2000);
    }
  }
  if (HadServer)
    qputenv("JACK_DEFAULT_SERVER", PreviousServer);
  else
    qunsetenv("JACK_DEFAULT_SERVER");
}

// Any failure leaves Client null, so Ok is false. All buffers are sized here, so the callback
// never allocates. For example, 10 s at 44100 Hz in stereo gives 441000 frames, 882000 floats and
// 441000/16+16 = 27578 period slots. Callbacks are set before jack_activate, as JACK requires.
TJackRecorder::TJackRecorder(int channels, double maxSeconds) : Channels(channels) {
  jack_client_t* c = OpenClient("corvella-recorder", qEnvironmentVariable("JACK_DEFAULT_SERVER"));
  if (!c) return;
  SampleRate = int(jack_get_sample_rate(c));
  const size_t frames = size_t(std::ceil(maxSeconds * SampleRate));
  Data.assign(frames * size_t(channels), 0.0f);
  PeriodFrame.assign(frames / 16 + 16, 0);
  PeriodTime.assign(frames / 16 + 16, 0);
  for (int i = 0; i < channels; ++i) {
    const QByteArray name = QStringLiteral("in_%1").arg(i).toUtf8();
    Ports.push_back(
        jack_port_register(c, name.constData(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  }
  jack_set_process_callback(c, &TJackRecorder::Process, this);
  jack_set_xrun_callback(c, &TJackRecorder::Xrun, this);
  // On activation failure the client is closed and Client is left null.
  if (jack_activate(c) != 0) {
    jack_client_close(c);
    return;
  }
  Client = c;
}

TJackRecorder::~TJackRecorder() {
  if (Client) {
    // Deactivating first stops the process callback before the client and the members it writes go
    // away.
    jack_deactivate(static_cast<jack_client_t*>(Client));
    jack_client_close(static_cast<jack_client_t*>(Client));
  }
}

bool TJackRecorder::Connect(const QStringList& sources) {
  if (!Client) return false;
  auto* c = static_cast<jack_client_t*>(Client);
  // Sources beyond the port count, or ports beyond the source count, are left alone. EEXIST counts
  // as success, so an existing connection can be made again.
  for (int i = 0; i < sources.size() && i < int(Ports.size()); ++i) {
    const QByteArray src = sources[i].toUtf8();
    const char* dst = jack_port_name(static_cast<jack_port_t*>(Ports[size_t(i)]));
    const int r = jack_connect(c, src.constData(), dst);
    if (r != 0 && r != EEXIST) return false;
  }
  // The server applies a graph change at a period boundary, and a loaded
  // machine may take a while to reach it: wait until three periods have run
  // since the request.
  const int64_t from = Cycles.load();
  QElapsedTimer t;
  t.start();
  while (Cycles.load() < from + 3) {
    if (t.elapsed() > 5000) return false;
    QThread::msleep(2);
  }
  return true;
}

bool TJackRecorder::ConnectPortAudio() {
  if (!Client) return false;
  // PortAudio numbers the ports of each new stream on from the last ones;
  // the newest stream has the highest numbers.
  const char** ports = jack_get_ports(static_cast<jack_client_t*>(Client), "^PortAudio:out_",
                                      nullptr, JackPortIsOutput);
  std::vector<std::pair<int, QString>> found;
  for (int i = 0; ports && ports[i]; ++i) {
    const QString name = QString::fromUtf8(ports[i]);
    found.push_back({name.section('_', -1).toInt(), name});
  }
  jack_free(ports);
  // With too few PortAudio ports nothing is connected.
  if (int(found.size()) < Channels) return false;
  // Sorting the pairs orders ports by their trailing number, then by name.
  std::sort(found.begin(), found.end());
  QStringList sources;
  // Takes the Channels highest-numbered ports in ascending order. With out_1 to out_4 and two
  // channels, out_3 goes to in_0 and out_4 to in_1.
  for (size_t i = found.size() - size_t(Channels); i < found.size(); ++i) sources << found[i].second;
  return Connect(sources);
}

QStringList TJackRecorder::PortsOf(const QString& pattern) const {
  QStringList names;
  if (!Client) return names;
  const QByteArray p = pattern.toUtf8();
  const char** ports = jack_get_ports(static_cast<jack_client_t*>(Client), p.constData(), nullptr, JackPortIsOutput);
  for (int i = 0; ports && ports[i]; ++i) names << QString::fromUtf8(ports[i]);
  jack_free(ports);
  // The sort is by string, so out_10 comes before out_2.
  names.sort();
  return names;
}

int TJackRecorder::Xrun(void* arg) {
  // Runs on JACK's thread; returning 0 keeps the client active.
  static_cast<TJackRecorder*>(arg)->Xruns.fetch_add(1);
  return 0;
}

int TJackRecorder::Process(uint32_t frames, void* arg) {
  auto* self = static_cast<TJackRecorder*>(arg);
  // Counted even while not recording, because Connect waits on this count.
  self->Cycles.fetch_add(1);
  if (!self->Recording.load()) return 0;
  // Relaxed is enough here because only this callback writes Written.
  const int64_t at = self->Written.load(std::memory_order_relaxed);
  const int64_t capacity = int64_t(self->Data.size()) / self->Channels;
  // Stores at most the room left. With a capacity of 1000 frames, at = 900 and a period of 1024, n
  // = 100. Once the buffer is full, neither Written nor Periods moves again.
  const int64_t n = std::min<int64_t>(frames, capacity - at);
  if (n <= 0) return 0;
  const int64_t p = self->Periods.load(std::memory_order_relaxed);
  // When the period tables are full, audio is still recorded but the period is not timed.
  if (p < int64_t(self->PeriodFrame.size())) {
    self->PeriodFrame[size_t(p)] = at;
    self->PeriodTime[size_t(p)] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
            .count();
  }
  for (int c = 0; c < self->Channels; ++c) {
    const auto* in = static_cast<const float*>(
        jack_port_get_buffer(static_cast<jack_port_t*>(self->Ports[size_t(c)]), frames));
    for (int64_t i = 0; i < n; ++i) self->Data[size_t((at + i) * self->Channels + c)] = in[i];
  }
  // The release store publishes the samples written above to Samples and Frames.
  self->Written.store(at + n, std::memory_order_release);
  // Periods is stored after Written, so a reader that sees p + 1 also sees entry p and its frames.
  if (p < int64_t(self->PeriodFrame.size())) self->Periods.store(p + 1, std::memory_order_release);
  return 0;
}

std::vector<float> TJackRecorder::Samples() const {
  const int64_t n = Written.load(std::memory_order_acquire);
  // Copies only whole frames that have been published.
  return std::vector<float>(Data.begin(), Data.begin() + n * Channels);
}

int64_t TJackRecorder::FrameAt(TClock::time_point t) const {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const int64_t periods = Periods.load(std::memory_order_acquire);
  // Walks back from the newest timed period to the last one that started at or before t, then adds
  // the elapsed time at the sample rate. With a period that starts at frame 2048, t 10 ms later
  // and 44100 Hz, the result is 2048 + 441 = 2489. The result is not capped at the period's
  // length.
  for (int64_t p = periods - 1; p >= 0; --p) {
    if (PeriodTime[size_t(p)] <= ns)
      return PeriodFrame[size_t(p)] +
             int64_t(std::llround(double(ns - PeriodTime[size_t(p)]) * 1e-9 * SampleRate));
  }
  return -1;
}

TCpuLoad::TCpuLoad(int perCore) {
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const pid_t parent = getpid();
  // With 8 processors and the default 3 per core this forks 24 children. A failed fork is skipped,
  // so Processes can be lower.
  for (long i = 0; i < cores * perCore; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child: dies with the test, runs at nice 0, spins until killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent-death signal only takes effect from the prctl call. A parent that died just
      // before it would leave the child spinning, so the child exits instead.
      if (getppid() != parent) _exit(0);
      setpriority(PRIO_PROCESS, 0, 0);
      // volatile keeps the compiler from removing the endless loop.
      volatile uint64_t x = 0;
      for (;;) x = x * 6364136223846793005ULL + 1;
    }
    if (pid > 0) Children.push_back(int(pid));
  }
}

TCpuLoad::~TCpuLoad() { Stop(); }

void TCpuLoad::Stop() {
  // Kills every child before reaping any, then clears the list, so the destructor's call after an
  // explicit Stop does nothing.
  for (int pid : Children) ::kill(pid_t(pid), SIGKILL);
  for (int pid : Children) waitpid(pid_t(pid), nullptr, 0);
  Children.clear();
}

int TCpuLoad::Alive() const {
  int n = 0;
  for (int pid : Children)
    if (::kill(pid_t(pid), 0) == 0) ++n;
  return n;
}

QString TCpuLoad::Describe() const {
  double load[3] = {0, 0, 0};
  // If getloadavg fails, the average shows as 0.
  getloadavg(load, 3);
  return QStringLiteral("%1 busy loops on %2 processors, load average %3")
      .arg(Children.size())
      .arg(sysconf(_SC_NPROCESSORS_ONLN))
      .arg(load[0], 0, 'f', 1);
}

TGap LongestSilence(const std::vector<float>& s, int channels, int64_t first, int64_t last,
                    float threshold) {
  TGap g;
  int64_t run = 0;
  const int64_t frames = int64_t(s.size()) / channels;
  // first is clamped to 0 and last to the final frame. An empty range returns start -1 and length
  // 0.
  for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < frames; ++i) {
    bool silent = true;
    for (int c = 0; c < channels && silent; ++c)
      silent = std::fabs(s[size_t(i * channels + c)]) <= threshold;
    run = silent ? run + 1 : 0;
    // The strict comparison keeps the earliest of several equally long runs. When frames 5 to 9
    // are silent, i = 9 gives run 5 and start 5.
    if (run > g.length) {
      g.length = run;
      g.start = i - run + 1;
    }
  }
  return g;
}

int64_t CountGaps(const std::vector<float>& s, int channels, int64_t first, int64_t last,
                  int64_t minFrames, float threshold) {
  int64_t gaps = 0, run = 0;
  const int64_t frames = int64_t(s.size()) / channels;
  for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < frames; ++i) {
    bool silent = true;
    for (int c = 0; c < channels && silent; ++c)
      silent = std::fabs(s[size_t(i * channels + c)]) <= threshold;
    run = silent ? run + 1 : 0;
    // A run is counted once, when it reaches exactly minFrames, so a 10000-frame silence with
    // minFrames 100 adds one gap.
    if (run == minFrames) ++gaps;
  }
  return gaps;
}

int64_t CountAbove(const std::vector<float>& s, float limit) {
  int64_t n = 0;
  for (float v : s)
    if (!(std::fabs(v) <= limit)) ++n;
  return n;
}

int64_t FirstAbove(const std::vector<float>& s, int channels, float threshold, int64_t from) {
  const int64_t frames = int64_t(s.size()) / channels;
  for (int64_t i = std::max<int64_t>(from, 0); i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      if (std::fabs(s[size_t(i * channels + c)]) > threshold) return i;
  return -1;
}

int64_t LastAbove(const std::vector<float>& s, int channels, float threshold) {
  for (int64_t i = int64_t(s.size()) / channels - 1; i >= 0; --i)
    for (int c = 0; c < channels; ++c)
      if (std::fabs(s[size_t(i * channels + c)]) > threshold) return i;
  return -1;
}

double Rms(const std::vector<float>& s, int channels, int c, int64_t first, int64_t count) {
  double sum = 0;
  int64_t n = 0;
  // Stops at the last whole frame. When no frame is in range it returns 0 instead of dividing by
  // zero.
  for (int64_t i = first; i < first + count && (i + 1) * channels <= int64_t(s.size()); ++i, ++n) {
    const double v = s[size_t(i * channels + c)];
    sum += v * v;
  }
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// Normalised cross-correlation, with scores from -1 to 1. A starting score of -2 makes the first
// lag that fits always win, so -1 is returned only when the needle is longer than the hay. Windows
// with zero energy score 0, and the earliest lag wins ties.
int64_t BestLag(const std::vector<float>& hay, const std::vector<float>& needle, int channels,
                int c, int64_t maxLag, double* peak) {
  const int64_t hayFrames = int64_t(hay.size()) / channels;
  const int64_t n = int64_t(needle.size()) / channels;
  double needleEnergy = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double v = needle[size_t(i * channels + c)];
    needleEnergy += v * v;
  }
  int64_t best = -1;
  double bestScore = -2;
  for (int64_t lag = 0; lag <= maxLag && lag + n <= hayFrames; ++lag) {
    double dot = 0, energy = 0;
    for (int64_t i = 0; i < n; ++i) {
      const double h = hay[size_t((lag + i) * channels + c)];
      dot += h * needle[size_t(i * channels + c)];
      energy += h * h;
    }
    const double score = (energy > 0 && needleEnergy > 0) ? dot / std::sqrt(energy * needleEnergy) : 0;
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  if (peak) *peak = bestScore;
  return best;
}
