#include "playback/audiooutput.h"

#include <alsa/error.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace corvella {

namespace {

// ---- PortAudio, process-wide ----

// PortAudio is one library state per process and not thread-safe: every
// call sequence into it holds this lock (the stream callback never does).
std::recursive_mutex& PaMutex() {
  static std::recursive_mutex m;
  return m;
}

// References this layer holds (PortAudio counts nested initialisations and
// scans the system only at the first).
int PaReferences = 0;

// Set once PortAudio's JACK client has lost its server: PortAudio then can
// neither close that server's streams (it waits ten minutes for a process
// cycle that never comes) nor terminate (its JACK host asserts on the dead
// client and aborts the program), so it is never terminated again.
std::atomic<bool> PaDeadJack{false};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// ALSA and JACK report every device they probe and fail to open on
// standard error (about a hundred lines at each start on a desktop);
// unless CORVELLA_AUDIO_DEBUG is set their reports go nowhere.
void QuietLibraries() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("CORVELLA_AUDIO_DEBUG")) return;
  snd_lib_error_set_handler(&QuietAlsa);
  jack_set_error_function(&QuietJack);
  jack_set_info_function(&QuietJack);
}

// Takes a PortAudio reference (lock held).
PaError PaAcquire() {
  QuietLibraries();
  const PaError e = Pa_Initialize();
  if (e == paNoError) ++PaReferences;
  return e;
}

// ---- PortAudio's JACK client after its server died ----
//
// PortAudio's JACK host cannot end a session whose server died: stopping a
// stream waits (ten minutes) for a process cycle of the dead client, and
// freeing the stream and the client asserts that every JACK call succeeds.
// The layer ends such a session itself: it notes the process callback
// PortAudio gives its JACK client (PortAudio reaches the JACK functions
// below through the process's symbol table, where these definitions come
// before the JACK library's), runs that callback from a thread of its own
// while the dead stream is stopped and closed, and lets the calls that free
// the dead client report success. Calls on any other client go to the JACK
// library unchanged.
struct JackTap {
  std::atomic<jack_client_t*> Client{nullptr};  // PortAudio's client
  std::atomic<JackProcessCallback> Process{nullptr};
  std::atomic<void*> Arg{nullptr};
  std::atomic<jack_client_t*> Dead{nullptr};  // a client whose server died
};
JackTap& Tap() {
  static JackTap tap;
  return tap;
}

template <class F>
F NextJack(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback process,
                                         void* arg) {
  static const auto next =
      NextJack<int (*)(jack_client_t*, JackProcessCallback, void*)>("jack_set_process_callback");
  if (!next) return -1;
  const char* name = client ? jack_get_client_name(client) : nullptr;
  if (name && std::strncmp(name, "PortAudio", 9) == 0) {
    JackTap& tap = Tap();
    tap.Arg.store(arg);
    tap.Process.store(process);
    tap.Client.store(client);
  }
  return next(client, process, arg);
}

extern "C" int jack_port_unregister(jack_client_t* client, jack_port_t* port) {
  static const auto next = NextJack<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
  if (!next) return -1;
  const int e = next(client, port);
  return client && client == Tap().Dead.load() ? 0 : e;
}

extern "C" int jack_deactivate(jack_client_t* client) {
  static const auto next = NextJack<int (*)(jack_client_t*)>("jack_deactivate");
  if (!next) return -1;
  const int e = next(client);
  return client && client == Tap().Dead.load() ? 0 : e;
}

extern "C" int jack_client_close(jack_client_t* client) {
  static const auto next = NextJack<int (*)(jack_client_t*)>("jack_client_close");
  if (!next) return -1;
  JackTap& tap = Tap();
  const bool dead = client && client == tap.Dead.load();
  if (client && client == tap.Client.load()) {
    tap.Client.store(nullptr);
    tap.Process.store(nullptr);
  }
  const int e = next(client);
  if (!dead) return e;
  tap.Dead.store(nullptr);
  return 0;
}

namespace {

// True while PortAudio's JACK client still has its server (or PortAudio
// has no JACK client).
bool PortAudioJackAlive() {
  if (PaDeadJack.load()) return false;
  if (Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0) return true;
  jack_status_t status{};
  jack_client_t* probe =
      jack_client_open("corvella-check", jack_options_t(JackNoStartServer), &status);
  if (!probe) return false;
  char* uuid = jack_get_uuid_for_client_name(probe, "PortAudio");
  const bool alive = uuid != nullptr;
  if (uuid) jack_free(uuid);
  jack_client_close(probe);
  return alive;
}

// Gives a reference back (lock held). The last one terminates PortAudio,
// unless its JACK client lost its server (see PaDeadJack).
void PaRelease() {
  if (PaReferences <= 0) return;
  if (PaReferences == 1 && !PortAudioJackAlive()) PaDeadJack.store(true);
  --PaReferences;
  if (!PaDeadJack.load()) Pa_Terminate();
}

// Ends a PortAudio session whose JACK client lost its server (lock held;
// this layer holds the only reference): closes *stream, terminates
// PortAudio and initialises it anew, which connects to the JACK server
// running now, if any. False when PortAudio's JACK client cannot be
// reached (then nothing changed).
bool RestartDeadJackSession(PaStream** stream) {
  JackTap& tap = Tap();
  jack_client_t* client = tap.Client.load();
  const JackProcessCallback process = tap.Process.load();
  void* arg = tap.Arg.load();
  if (PaReferences != 1 || !client || !process) return false;
  tap.Dead.store(client);
  if (*stream) {
    // PortAudio's stop and close wait for process cycles of the client:
    // run them here, with a short period, until both are done.
    std::atomic<bool> done{false};
    std::thread cycles([&] {
      while (!done.load()) {
        process(16, arg);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    Pa_AbortStream(*stream);
    Pa_CloseStream(*stream);
    done.store(true);
    cycles.join();
    *stream = nullptr;
  }
  PaReferences = 0;
  Pa_Terminate();
  tap.Dead.store(nullptr);
  PaDeadJack.store(false);
  return PaAcquire() == paNoError;
}

// One reference for a scope.
class PortAudioSession {
 public:
  PortAudioSession() : Lock(PaMutex()), Ok(PaAcquire() == paNoError) {}
  ~PortAudioSession() {
    if (Ok) PaRelease();
  }
  std::lock_guard<std::recursive_mutex> Lock;
  bool Ok;
};

struct OutputEntry {
  OutputDeviceInfo device;
  int index;
};

// Every device with output channels, with its stable identifier.
std::vector<OutputEntry> ListOutputs() {
  std::vector<OutputEntry> out;
  const int n = Pa_GetDeviceCount();
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || info->maxOutputChannels <= 0) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    OutputDeviceInfo d;
    d.HostApi = api ? QString::fromUtf8(api->name) : QString();
    d.Name = QString::fromUtf8(info->name);
    d.Id = d.HostApi + QLatin1Char('/') + d.Name;
    int same = 1;
    for (const auto& e : out)
      if (e.device.HostApi == d.HostApi && e.device.Name == d.Name) ++same;
    if (same > 1) d.Id += QLatin1Char('#') + QString::number(same);
    d.Alias = api && api->type == paALSA && IsAliasDeviceName(d.Name);
    out.push_back({d, i});
  }
  return out;
}

// The ALSA plug-in of a desktop sound server (PulseAudio's, also the way to
// PipeWire's pulse server) talks to its server from a thread it starts in
// this process ("threaded-ml"), at a normal priority: on a busy machine
// that thread is late and the server plays silence although the stream's
// buffer is full. Such a thread gets the policy PortAudio gives its own
// callback thread (FIFO at the lowest level), where the process may; else
// it is left as it is.
void RaiseServerClientThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[320];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, f) != nullptr;
    std::fclose(f);
    if (!read || std::strncmp(name, "threaded-ml", 11) != 0) continue;
    const pid_t tid = pid_t(std::atoi(e->d_name));
    if (sched_getscheduler(tid) != SCHED_OTHER) continue;
    sched_param p{};
    p.sched_priority = 1;
    sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
  }
  closedir(tasks);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

OutputError PaFailure(PaError e) {
  return OutputError(OutputErrorKindOf(e), PortAudioErrorText(e), int(e));
}

}  // namespace

// ---- errors ----

OutputError::OutputError(OutputErrorKind kind, const QString& message, int paCode)
    : Kind(kind), Message(message), PaCode(paCode), Utf8(message.toStdString()) {}

OutputErrorKind OutputErrorKindOf(int paError) {
  switch (paError) {
    case paInvalidDevice:
    case paInvalidHostApi:
    case paHostApiNotFound:
      return OutputErrorKind::NoDevice;
    case paDeviceUnavailable:
    case paNotInitialized:
    case paTimedOut:
      return OutputErrorKind::Unavailable;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
      return OutputErrorKind::Unsupported;
    case paInsufficientMemory:
      return OutputErrorKind::OutOfMemory;
    case paStreamIsStopped:
    case paStreamIsNotStopped:
      return OutputErrorKind::Gone;
    default:
      return OutputErrorKind::Failed;
  }
}

QString PortAudioErrorText(int paError) {
  QString text = QString::fromUtf8(Pa_GetErrorText(PaError(paError)));
  if (paError == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) {
      const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(host->hostApiType);
      const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
      text = (info ? QString::fromUtf8(info->name) + QStringLiteral(": ") : QString()) +
             QString::fromUtf8(host->errorText);
    }
  }
  return text;
}

// ---- device list ----

bool IsAliasDeviceName(const QString& name) {
  // A hardware device names its card and device: "HDA Intel PCH: ALC892 Analog (hw:0,0)".
  if (name.contains(QStringLiteral("(hw:"))) return false;
  // Plug-in names may carry arguments: "front:CARD=PCH,DEV=0".
  const QString base = name.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
  static const char* const kAliases[] = {
      "default",    "sysdefault", "pulse",    "pipewire", "dmix",  "dsnoop", "front",
      "rear",       "center_lfe", "side",     "iec958",   "spdif", "hdmi",   "modem",
      "phoneline",  "upmix",      "vdownmix", "jack",     "oss",   "null",   "lavrate",
      "samplerate", "speexrate",  "speex",    "a52",      "plug",  "plughw", "hw",
      "dpl",        "usbstream",  "bluealsa"};
  for (const char* a : kAliases)
    if (base == QLatin1String(a)) return true;
  return base.startsWith(QStringLiteral("surround"));
}

void OutputDevices::Enumerate(bool showAll, const QString& keepId) {
  Items.clear();
  Items.push_back(OutputDeviceInfo{QString(), QStringLiteral("System default"), QString(), false});
  PortAudioSession pa;
  if (!pa.Ok) return;
  for (auto& e : ListOutputs())
    if (showAll || !e.device.Alias || (!keepId.isEmpty() && e.device.Id == keepId))
      Items.push_back(std::move(e.device));
}

int OutputDevices::IndexOf(const QString& id) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Id == id) return int(i);
  return -1;
}

// ---- the ring ----

void FrameRing::Reset(int channels, uint32_t capacityFrames) {
  if (channels < 1 || capacityFrames <= kHistory)
    throw OutputError(OutputErrorKind::Failed, QStringLiteral("Invalid ring shape"));
  Data.reset(new (std::nothrow) float[size_t(channels) * capacityFrames]());
  if (!Data) throw OutputError(OutputErrorKind::OutOfMemory, QStringLiteral("Insufficient memory"));
  ChannelCount = channels;
  CapacityFrames = capacityFrames;
  WriteIndex.store(0);
  ReadIndex.store(0);
}

uint32_t FrameRing::Free() const {
  // The consumer's acquire load pairs with its release in Consume: frames it
  // has moved past are no longer being read.
  const uint64_t used = WriteIndex.load(std::memory_order_relaxed) - Read();
  const uint64_t room = uint64_t(CapacityFrames) - kHistory;
  return used >= room ? 0 : uint32_t(room - used);
}

float* FrameRing::WriteSpan(uint32_t maxFrames, uint32_t* frames) {
  const uint64_t w = WriteIndex.load(std::memory_order_relaxed);
  const uint32_t at = uint32_t(w % CapacityFrames);
  *frames = std::min({maxFrames, Free(), CapacityFrames - at});
  return Data.get() + size_t(at) * size_t(ChannelCount);
}

void FrameRing::Commit(uint32_t frames) {
  WriteIndex.store(WriteIndex.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

// ---- rate conversion ----

// Band-limited interpolation between the ring's frames: a windowed-sinc
// kernel of 2 x kHalf taps, tabulated at kPhases fractions of a frame and
// interpolated linearly between them. The cut-off lies below the lower of
// the two Nyquist frequencies, so nothing folds back either way.
struct Resampler {
  static constexpr int kHalf = 16;
  static constexpr int kTaps = 2 * kHalf;
  static constexpr int kPhases = 256;

  Resampler(int sourceRate, int deviceRate)
      : Step(double(sourceRate) / double(deviceRate)), Table(size_t(kPhases + 1) * kTaps) {
    const double cutoff = 0.92 * std::min(1.0, double(deviceRate) / double(sourceRate));
    for (int p = 0; p <= kPhases; ++p) {
      const double f = double(p) / kPhases;
      for (int j = 0; j < kTaps; ++j) {
        // Tap j weighs frame n + k, k = j - kHalf + 1, for position n + f.
        const double t = f - double(j - kHalf + 1);
        const double x = cutoff * t;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double u = t / kHalf;  // -1 .. 1 across the kernel
        const double w = std::fabs(u) >= 1.0
                             ? 0.0
                             : 0.42 + 0.5 * std::cos(M_PI * u) + 0.08 * std::cos(2 * M_PI * u);
        Table[size_t(p) * kTaps + size_t(j)] = float(cutoff * sinc * w);
      }
    }
  }
  // The kernel for fraction f (0 <= f < 1) into coef.
  void Kernel(double f, float* coef) const {
    const double x = f * kPhases;
    const int p = std::min(int(x), kPhases - 1);
    const float a = float(x - p);
    const float* r0 = Table.data() + size_t(p) * kTaps;
    const float* r1 = r0 + kTaps;
    for (int j = 0; j < kTaps; ++j) coef[j] = r0[j] + a * (r1[j] - r0[j]);
  }

  const double Step;  // source frames per device frame
  std::vector<float> Table;
  double Phase = 0.0;  // position beyond the read index, in frames
};

// ---- what the callback plays ----

RingPlayback::RingPlayback(int songRate, int songChannels, uint32_t capacityFrames,
                             int deviceRate)
    : SongRate(songRate), DeviceRate(deviceRate) {
  if (songChannels < 1 || songChannels > 2 || songRate < 1000 || songRate > 384000)
    throw OutputError(OutputErrorKind::Unsupported,
                       QStringLiteral("Invalid sample rate or channel count"));
  Ring.Reset(songChannels, capacityFrames);
  if (songRate != deviceRate) Convert = std::make_unique<Resampler>(songRate, deviceRate);
}

RingPlayback::~RingPlayback() = default;

void RingPlayback::Render(float* out, unsigned long frames, int outChannels) {
  const size_t total = size_t(frames) * size_t(outChannels);
  if (frames == 0) return;
  if (!Playing.load(std::memory_order_acquire)) {
    std::fill(out, out + total, 0.0f);
    return;
  }
  const int channels = Ring.Channels();
  const uint64_t end = Ring.Published();
  const uint64_t start = Ring.Read();
  const float gain = Gain.load(std::memory_order_relaxed);
  // One frame of the song's channels to device frame o.
  const auto put = [&](float* o, const float* v) {
    if (channels == 2 && outChannels == 1) {
      o[0] = 0.5f * (v[0] + v[1]) * gain;
    } else {
      for (int c = 0; c < outChannels; ++c) o[c] = v[std::min(c, channels - 1)] * gain;
    }
  };
  // A callback plays the whole of its request or nothing. A part of one
  // followed by silence would be heard as a fragment between two gaps when
  // the producer comes back after falling behind; waiting for a whole
  // request turns that into one gap, and the song goes on where it stopped.
  const uint64_t need =
      Convert ? uint64_t(std::floor(Convert->Phase + double(frames - 1) * Convert->Step)) +
                    uint64_t(Resampler::kHalf) + 2
              : uint64_t(frames);
  if (end - start < need) {
    std::fill(out, out + total, 0.0f);
    Starved.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  unsigned long done = 0;
  uint64_t pos = start;
  if (!Convert) {
    const uint64_t n = std::min<uint64_t>(frames, end - start);
    for (; done < n; ++done) put(out + size_t(done) * size_t(outChannels), Ring.Frame(pos + done));
    pos += n;
  } else {
    Resampler& r = *Convert;
    float coef[Resampler::kTaps];
    float value[2];
    for (; done < frames; ++done) {
      // The kernel reaches kHalf frames ahead: wait until they are written.
      if (pos + Resampler::kHalf >= end) break;
      r.Kernel(r.Phase, coef);
      for (int c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < Resampler::kTaps; ++j) {
          // Frames before the first of the play count as silence.
          const int64_t k = int64_t(pos) + j - Resampler::kHalf + 1;
          if (k >= 0) sum += coef[j] * Ring.Frame(uint64_t(k))[c];
        }
        value[c] = sum;
      }
      put(out + size_t(done) * size_t(outChannels), value);
      r.Phase += r.Step;
      while (r.Phase >= 1.0) {
        r.Phase -= 1.0;
        ++pos;
      }
    }
  }
  if (done < frames) {
    std::fill(out + size_t(done) * size_t(outChannels), out + total, 0.0f);
    Starved.fetch_add(1, std::memory_order_relaxed);
  }
  if (pos != start) Ring.Consume(pos - start);
}

// ---- the output ----

AudioOutput::AudioOutput(const QString& deviceId) : Id(deviceId) {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  const PaError e = PaAcquire();
  if (e != paNoError) throw PaFailure(e);
  HoldsPortAudio = true;
  try {
    Resolve();
  } catch (...) {
    HoldsPortAudio = false;
    PaRelease();
    throw;
  }
}

AudioOutput::~AudioOutput() {
  StopRetry();
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  Expecting.store(false);
  Detach();
  CloseStream();
  Current.reset();
  if (HoldsPortAudio) PaRelease();
}

void AudioOutput::Resolve() {
  int index = paNoDevice;
  if (Id.isEmpty()) {
    index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!info || info->maxOutputChannels <= 0) index = paNoDevice;
  } else {
    for (const auto& e : ListOutputs())
      if (e.device.Id == Id) index = e.index;
  }
  if (index == paNoDevice)
    throw OutputError(OutputErrorKind::NoDevice,
                       Id.isEmpty() ? QStringLiteral("No output device")
                                    : QStringLiteral("No such output device: ") + Id);
  DeviceIndex = index;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  Jack = api && api->type == paJACK;
  Rest = Jack ? RestMode::KeepRunning : RestMode::Close;
}

void AudioOutput::OpenStream() {
  if (Stream) return;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(DeviceIndex);
  if (!info || info->maxOutputChannels <= 0)
    throw OutputError(OutputErrorKind::NoDevice, QStringLiteral("No such output device: ") + Id);
  PaStreamParameters out{};
  out.device = DeviceIndex;
  out.channelCount = std::min(2, info->maxOutputChannels);
  out.sampleFormat = paFloat32;
  // A server's own period on JACK; on ALSA (and the desktop servers behind
  // it) enough to ride out a busy desktop, where PortAudio's low default
  // (about 10 ms) drops out.
  out.suggestedLatency =
      Jack ? info->defaultLowOutputLatency : std::max(kAlsaLatency, info->defaultLowOutputLatency);
  // The device's own rate first: a sound server runs at one rate, and any
  // other would be converted twice.
  PaError refused = paInvalidSampleRate;
  double rate = 0;
  for (double r : {info->defaultSampleRate, 48000.0, 44100.0}) {
    if (r <= 0) continue;
    const PaError e = Pa_IsFormatSupported(nullptr, &out, r);
    if (e == paFormatIsSupported) {
      rate = r;
      break;
    }
    refused = e;
  }
  if (rate == 0) throw PaFailure(refused);
  // Everything the callback reads is in place before the stream exists.
  Rate = int(std::lround(rate));
  OutChannels = out.channelCount;
  EndedByHost.store(false);
  PaStream* stream = nullptr;
  const PaError e = Pa_OpenStream(&stream, nullptr, &out, rate, paFramesPerBufferUnspecified,
                                  paNoFlag, &AudioOutput::Callback, this);
  if (e != paNoError) throw PaFailure(e);
  Pa_SetStreamFinishedCallback(stream, &AudioOutput::Finished);
  // On ALSA PortAudio runs the callback on a thread of its own, which is
  // also what feeds a sound server behind ALSA's `default`: at a normal
  // priority a busy machine delays it past the device's buffer. Where the
  // process may, that thread gets a real-time policy (FIFO, the lowest
  // level, below the refill thread and the servers' own threads); where it
  // may not, PortAudio leaves it as it is.
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  if (api && api->type == paALSA) {
    PaAlsa_EnableRealtimeScheduling(stream, 1);
    RaiseServerClientThreads();
  }
  const PaStreamInfo* si = Pa_GetStreamInfo(stream);
  Latency = si ? si->outputLatency : 0.0;
  Stream = stream;
  StreamStarted = false;
  ++Opened;
}

void AudioOutput::CloseStream() {
  if (!Stream) return;
  if (Jack && PaDeadJack.load()) {
    // PortAudio cannot close a stream of a JACK server that went away.
    Stream = nullptr;
    StreamStarted = false;
    return;
  }
  Pa_AbortStream(Stream);
  Pa_CloseStream(Stream);
  Stream = nullptr;
  StreamStarted = false;
}

int AudioOutput::Callback(const void*, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo*, unsigned long statusFlags, void* user) {
  auto* self = static_cast<AudioOutput*>(user);
  auto* out = static_cast<float*>(output);
  self->Heartbeat.fetch_add(1, std::memory_order_relaxed);
  if (statusFlags & paOutputUnderflow) self->Underflows.fetch_add(1, std::memory_order_relaxed);
  // Pairs with Detach: either Detach sees this flag and waits, or this pass
  // sees the playback already taken away.
  self->InCallback.store(true);
  if (RingPlayback* p = self->Active.load())
    p->Render(out, frames, self->OutChannels);
  else
    std::fill(out, out + size_t(frames) * size_t(self->OutChannels), 0.0f);
  self->InCallback.store(false);
  return paContinue;
}

void AudioOutput::Finished(void* user) {
  // The callback always asks to go on: a stream that finishes without being
  // stopped was ended by its host (an error, a device that went away).
  static_cast<AudioOutput*>(user)->EndedByHost.store(true);
}

void AudioOutput::Detach() {
  Active.store(nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (InCallback.load()) {
    if (std::chrono::steady_clock::now() > until) {
      // A callback stuck for seconds (its host hung): the playback it holds
      // is left to it rather than freed under it.
      (void)Current.release();
      return;
    }
    std::this_thread::yield();
  }
}

RingPlayback& AudioOutput::Prepare(int rate, int channels, uint32_t capacityFrames) {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  if (!IsLost.load() && Jack && Stream && StreamStarted && Pa_IsStreamActive(Stream) != 1) {
    // The JACK server went away while nothing played (the stream runs at
    // rest there): one try at once reaches a server that is back.
    MarkLost(QStringLiteral("the JACK server went away"));
    TryReopen();
  }
  if (IsLost.load()) throw OutputError(OutputErrorKind::Gone, LostReason());
  Expecting.store(false);
  IsStarted = false;
  Detach();
  Current.reset();
  if (!Stream) OpenStream();
  auto playback = std::make_unique<RingPlayback>(rate, channels, capacityFrames, Rate);
  playback->Gain.store(Db <= kSilentDb ? 0.0f : float(std::pow(10.0, Db / 20.0)));
  Current = std::move(playback);
  Active.store(Current.get());
  return *Current;
}

void AudioOutput::Start() {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  if (IsLost.load()) throw OutputError(OutputErrorKind::Gone, LostReason());
  if (!Current)
    throw OutputError(OutputErrorKind::Failed, QStringLiteral("Nothing prepared to play"));
  if (!Stream) {
    OpenStream();
    if (Rate != Current->DeviceRate)
      throw OutputError(OutputErrorKind::Unsupported, QStringLiteral("The device changed its rate"));
    Active.store(Current.get());
  }
  Current->Playing.store(true);
  if (!StreamStarted) {
    const PaError e = Pa_StartStream(Stream);
    if (e != paNoError) {
      Current->Playing.store(false);
      const OutputError error = PaFailure(e);
      if (error.Kind == OutputErrorKind::Unavailable || error.Kind == OutputErrorKind::Failed)
        MarkLost(error.Message);
      throw error;
    }
    StreamStarted = true;
  }
  SeenBeat.store(Heartbeat.load());
  SeenAt.store(NowNs());
  Expecting.store(true);
  IsStarted = true;
}

void AudioOutput::Pause(bool paused) {
  if (!Current || !IsStarted) return;
  Current->Playing.store(!paused);
}

void AudioOutput::Stop() {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  Expecting.store(false);
  IsStarted = false;
  if (Current) Current->Playing.store(false);
  if (IsLost.load() || !Stream || Rest == RestMode::KeepRunning) return;
  Detach();
  CloseStream();
}

bool AudioOutput::StreamRunning() const {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  return Stream && StreamStarted && !(Jack && PaDeadJack.load()) && Pa_IsStreamActive(Stream) == 1;
}

void AudioOutput::SetGainDb(double db) {
  Db = db;
  if (Current) Current->Gain.store(db <= kSilentDb ? 0.0f : float(std::pow(10.0, db / 20.0)));
}

bool AudioOutput::CheckAlive() {
  if (IsLost.load()) return false;
  if (!Expecting.load()) return true;
  if (EndedByHost.load()) {
    MarkLost(QStringLiteral("the sound system ended the stream"));
    return false;
  }
  const int64_t beat = Heartbeat.load(std::memory_order_relaxed);
  const int64_t now = NowNs();
  if (beat != SeenBeat.load()) {
    SeenBeat.store(beat);
    SeenAt.store(now);
    return true;
  }
  if (now - SeenAt.load() > int64_t(kWatchdogSeconds * 1e9)) {
    MarkLost(QStringLiteral("it stopped asking for sound"));
    return false;
  }
  return true;
}

void AudioOutput::MarkLost(const QString& reason) {
  {
    std::lock_guard<std::mutex> g(ReasonLock);
    if (IsLost.load()) return;
    Reason = reason;
  }
  Expecting.store(false);
  IsLost.store(true);
}

QString AudioOutput::LostReason() const {
  std::lock_guard<std::mutex> g(ReasonLock);
  return Reason;
}

bool AudioOutput::TryReopen() {
  std::lock_guard<std::recursive_mutex> g(PaMutex());
  if (!IsLost.load()) return true;
  IsStarted = false;
  if (Current) Current->Playing.store(false);
  Detach();
  if (Stream && Jack && StreamStarted && Pa_IsStreamActive(Stream) != 1) {
    // The stream was ended without a stop: the JACK server went away, and
    // PortAudio can no longer close that stream or reach a new server.
    PaDeadJack.store(true);
  }
  if (Jack && !PaDeadJack.load() && Stream) {
    // The server stalled but is there: the stream is back once it calls
    // back again.
    const int64_t beat = Heartbeat.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (Heartbeat.load() == beat && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Heartbeat.load() == beat) return false;
  } else {
    if (Jack && PaDeadJack.load()) {
      // The JACK server died: end PortAudio's session with it and start one
      // with the server running now (the device is looked up anew).
      const bool restarted = HoldsPortAudio && RestartDeadJackSession(&Stream);
      HoldsPortAudio = PaReferences > 0;
      if (!restarted) {
        std::lock_guard<std::mutex> r(ReasonLock);
        Reason = QStringLiteral("the JACK server went away; restart Corvella to reach it again");
        return false;
      }
      StreamStarted = false;
      DeviceIndex = -1;
      try {
        Resolve();
      } catch (const OutputError&) {
        return false;  // no server yet: the next try scans again
      }
    }
    CloseStream();
    try {
      OpenStream();
      const PaError e = Pa_StartStream(Stream);
      if (e != paNoError) throw PaFailure(e);
      // Running is not enough: it must call back.
      const int64_t beat = Heartbeat.load();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (Heartbeat.load() == beat && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      StreamStarted = true;
      if (Heartbeat.load() == beat) {
        CloseStream();
        return false;
      }
      // At rest again until the next play.
      CloseStream();
    } catch (const OutputError&) {
      CloseStream();
      // The device may come back under another index (a card plugged in
      // again, a server started anew): when nothing else holds PortAudio,
      // it scans the system again for the next try.
      if (PaReferences == (HoldsPortAudio ? 1 : 0) && !PaDeadJack.load()) {
        if (HoldsPortAudio) PaRelease();
        HoldsPortAudio = PaAcquire() == paNoError;
        if (HoldsPortAudio) {
          try {
            Resolve();
          } catch (const OutputError&) {
          }
        }
      }
      return false;
    }
  }
  EndedByHost.store(false);
  IsLost.store(false);
  return true;
}

bool AudioOutput::Reopen() {
  StopRetry();
  return TryReopen();
}

void AudioOutput::StartRetry() {
  StopRetry();
  {
    std::lock_guard<std::mutex> g(RetryLock);
    RetryQuit = false;
  }
  Retry = std::thread([this] {
    std::unique_lock<std::mutex> lk(RetryLock);
    while (!RetryQuit) {
      if (RetryWake.wait_for(lk, std::chrono::seconds(1), [this] { return RetryQuit; })) break;
      lk.unlock();
      const bool back = TryReopen();
      lk.lock();
      if (back) {
        if (!RetryQuit && OnBack) OnBack();
        break;
      }
    }
  });
}

void AudioOutput::StopRetry() {
  {
    std::lock_guard<std::mutex> g(RetryLock);
    RetryQuit = true;
  }
  RetryWake.notify_all();
  if (Retry.joinable()) Retry.join();
}

}  // namespace corvella
