#pragma once
// The sound output layer over PortAudio: the list of output devices, and an
// output (AudioOutput) that owns one PortAudio stream on one device and
// plays what a producer thread writes into a ring of frames.
//
// The ring (FrameRing) holds the song's frames at the song's rate and
// channel count (one or two). It has one producer (the player's refill
// thread) and one consumer (the stream callback); both sides only move
// their own monotonic frame index, an std::atomic, so neither ever waits
// for the other. The callback plays only frames the producer has written
// and published: when the ring runs empty it plays silence and its read
// index waits at the first frame not written yet, so the song goes on from
// there once the producer catches up (no old audio, nothing skipped).
//
// The stream runs at the device's own rate with two channels (one on a
// one-channel device); the callback converts the song's rate to it with a
// band-limited interpolator and plays a one-channel song on both channels.
// It writes every frame it is asked for, reads nothing it did not fill, and
// everything it reads is set up before the stream starts.
//
// Latency: the stream asks for kAlsaLatency (50 ms) on ALSA, which is also
// the path to PulseAudio and PipeWire, and for the server's own period on
// JACK; GrantedLatency() is what the device really granted.
//
// At rest (Stop) the stream stops calling back: on ALSA it is closed, so the
// program uses no processor and holds no device while nothing plays, and
// the next Start opens it again. On JACK it keeps running: the server calls
// PortAudio's client every period whether a stream runs or not, and a
// stopped stream would lose the connections a user made to its ports.
//
// Loss: a stream that PortAudio ends by itself, or whose callback has not
// run for kWatchdogSeconds while it should, is lost (CheckAlive). Lost()
// then holds the reason; Reopen (or the background retry, StartRetry)
// opens the device anew once it is back.
//
// Threads: construction, Prepare, Start, Pause, Stop, Reopen and the
// destructor run on one thread (the GUI thread). The producer calls only the
// ring's producer side and the read-only counters. The callback takes no
// lock and allocates nothing. PortAudio itself is not thread-safe: every
// call into it from this layer holds one process-wide lock.
//
// Failures raise OutputError, which carries PortAudio's own message.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace corvella {

// What kind of failure an output call met.
enum class OutputErrorKind {
  NoDevice,     // no such device, or no output at all
  Unavailable,  // the device or its server cannot be reached now
  Busy,         // another program holds the device
  Unsupported,  // the device refuses the rate, channel count or sample format
  OutOfMemory,
  Gone,    // the stream stopped: its device went away
  Failed,  // any other failure PortAudio reports
};

class OutputError : public std::exception {
 public:
  // Message: PortAudio's own text (and the host's, where it gave one).
  OutputError(OutputErrorKind kind, const QString& message, int paCode = 0);
  const char* what() const noexcept override { return Utf8.c_str(); }

  OutputErrorKind Kind;
  QString Message;
  int PaCode;  // PortAudio's error code; 0 when the layer itself refused

 private:
  std::string Utf8;
};

// The kind of a PortAudio error code.
OutputErrorKind OutputErrorKindOf(int paError);
// PortAudio's text for an error code, with the host's own text (ALSA's,
// for example "Connection refused") when the code is a host error.
QString PortAudioErrorText(int paError);

// One output device of the list.
struct OutputDeviceInfo {
  // Stable across runs: "<host API>/<device name>", "#2", "#3" ... after the
  // name for same-named devices of one host API; empty for the system's
  // default output.
  QString Id;
  QString Name;     // as shown to the user
  QString HostApi;  // "ALSA", "JACK Audio Connection Kit", ...
  // An ALSA name that is another way to reach a server or a card already in
  // the list ("default", "pulse", "dmix", "front", ...), hidden unless the
  // user asks for every device.
  bool Alias = false;
};

// True when an ALSA device of that name only reaches an output already
// reachable otherwise (the desktop's server, or a card under another name).
bool IsAliasDeviceName(const QString& name);

// The output devices: item 0 is "System default" (PortAudio's default
// output: on ALSA the "default" device, which follows the desktop's
// default sink), then every device with output channels in PortAudio's
// order. Aliases are listed only with showAll, or when one is keepId (a
// device the user chose before, which must still be found).
class OutputDevices {
 public:
  // Never fails: without PortAudio or devices only the default item remains.
  // PortAudio scans the system only when nothing else holds it open, so a
  // list made while an output is open shows the devices of that scan.
  void Enumerate(bool showAll = false, const QString& keepId = QString());
  int Count() const { return int(Items.size()); }
  const OutputDeviceInfo& GetItem(int index) const { return Items.at(size_t(index)); }
  // The index of the device with that identifier; -1 when not listed.
  int IndexOf(const QString& id) const;

 private:
  std::vector<OutputDeviceInfo> Items;
};

// A single-producer, single-consumer ring of interleaved float frames.
class FrameRing {
 public:
  // Frames behind the read index that the producer never overwrites: the
  // rate converter looks back that far.
  static constexpr uint32_t kHistory = 32;

  // Sets the shape and empties the ring; neither side may run meanwhile.
  // Throws OutputError(OutOfMemory).
  void Reset(int channels, uint32_t capacityFrames);
  int Channels() const { return ChannelCount; }
  uint32_t Capacity() const { return CapacityFrames; }

  // Producer side. Frames written since Reset, and room for more.
  uint64_t Written() const { return WriteIndex.load(std::memory_order_relaxed); }
  uint32_t Free() const;
  // Where the next frames go: at most maxFrames, no more than fit before the
  // ring's end or in the free room; *frames says how many.
  float* WriteSpan(uint32_t maxFrames, uint32_t* frames);
  // Publishes frames written at WriteSpan.
  void Commit(uint32_t frames);

  // Consumer side (and readers of the position).
  uint64_t Read() const { return ReadIndex.load(std::memory_order_acquire); }
  // Frames written and published; pairs with Commit.
  uint64_t Published() const { return WriteIndex.load(std::memory_order_acquire); }
  // Frame index (any index within kHistory behind the read index up to the
  // written end) -> its samples.
  const float* Frame(uint64_t index) const {
    return Data.get() + size_t(index % CapacityFrames) * size_t(ChannelCount);
  }
  void Consume(uint64_t frames) {
    ReadIndex.store(ReadIndex.load(std::memory_order_relaxed) + frames, std::memory_order_release);
  }

 private:
  std::unique_ptr<float[]> Data;
  int ChannelCount = 1;
  uint32_t CapacityFrames = 1;
  std::atomic<uint64_t> WriteIndex{0};
  std::atomic<uint64_t> ReadIndex{0};
};

struct Resampler;

// What the callback plays: a ring at the song's rate, with its converter,
// gain and counters. Render is the callback's work; it is public so that it
// can be checked without a device.
class RingPlayback {
 public:
  RingPlayback(int songRate, int songChannels, uint32_t capacityFrames, int deviceRate);
  ~RingPlayback();
  FrameRing Ring;
  // Fills frames device frames of outChannels interleaved channels: the
  // ring's published frames while Playing and the ring holds the whole
  // request, else silence (and nothing is taken from the ring).
  void Render(float* out, unsigned long frames, int outChannels);
  std::atomic<bool> Playing{false};
  std::atomic<float> Gain{1.0f};
  // Callbacks that found the ring empty (or too short to convert) while
  // playing: the producer fell behind.
  std::atomic<int64_t> Starved{0};
  const int SongRate;
  const int DeviceRate;

 private:
  std::unique_ptr<Resampler> Convert;
};

// An output on one device.
class AudioOutput {
 public:
  static constexpr double kAlsaLatency = 0.050;
  // A started stream whose callback has not run for this long is lost.
  static constexpr double kWatchdogSeconds = 1.5;

  // Finds the device by identifier (empty: the system default) and checks
  // that it plays float at some rate. Raises OutputError (NoDevice when it
  // is not there).
  explicit AudioOutput(const QString& deviceId);
  // Stops and closes the stream, ends the retry, gives PortAudio back.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  const QString& DeviceId() const { return Id; }

  // Sets up a new ring for a play of a song at rate with channels (1 or 2),
  // holding capacityFrames, and opens the stream if it is closed. The output
  // must not be playing. Raises OutputError.
  RingPlayback& Prepare(int rate, int channels, uint32_t capacityFrames);
  // The ring of the last Prepare (nullptr before).
  RingPlayback* Playback() const { return Current.get(); }
  // Starts playing the ring (starting the stream if needed). Raises
  // OutputError; a device that went away also marks the output lost.
  void Start();
  // Holds the ring where it is (silence) or goes on; the stream keeps going.
  void Pause(bool paused);
  // Stops playing; the stream goes to rest (see above).
  void Stop();
  bool Started() const { return IsStarted; }
  // What Stop does with the stream: close it (on every host but JACK), or
  // keep it running, silent (JACK).
  enum class RestMode { Close, KeepRunning };
  RestMode RestPolicy() const { return Rest; }
  void SetRestPolicy(RestMode policy) { Rest = policy; }

  // Playback level in decibels; at or below kSilentDb nothing is heard.
  static constexpr double kSilentDb = -100.0;
  void SetGainDb(double db);
  double GainDb() const { return Db; }

  // The open stream's rate and channel count; 0 while no stream was opened.
  int StreamRate() const { return Rate; }
  int StreamChannels() const { return OutChannels; }
  // Output latency PortAudio granted (seconds; 0 before the first open).
  double GrantedLatency() const { return Latency; }
  // Streams this output has opened, and whether one is running now.
  int StreamsOpened() const { return Opened; }
  bool StreamRunning() const;
  bool IsJack() const { return Jack; }
  // Callbacks so far, and those in which the device reported an underflow.
  int64_t CallbackCount() const { return Heartbeat.load(); }
  int64_t UnderflowCount() const { return Underflows.load(); }

  // Loss. CheckAlive may be called from any thread (it reads atomics only):
  // false when the stream should be running and PortAudio ended it or its
  // callback has not run for kWatchdogSeconds; the output is then lost.
  bool CheckAlive();
  bool Lost() const { return IsLost.load(); }
  QString LostReason() const;
  // Closes what is left of a lost stream and tries once to open the device
  // again (GUI thread). Returns true when the output works again.
  bool Reopen();
  // Tries Reopen every second on a thread of its own until it works; then
  // calls OnBack there (once). Stopped by Reopen, a new StartRetry or the
  // destructor.
  void StartRetry();
  std::function<void()> OnBack;

 private:
  static int Callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags,
                      void* user);
  static void Finished(void* user);
  void Resolve();      // finds DeviceIndex for Id (PortAudio lock held)
  void OpenStream();   // PortAudio lock held
  void CloseStream();  // PortAudio lock held
  void Detach();       // the callback stops reading Current
  void MarkLost(const QString& reason);
  bool TryReopen();  // PortAudio lock taken inside
  void StopRetry();

  QString Id;
  int DeviceIndex = -1;
  bool Jack = false;
  bool HoldsPortAudio = false;
  PaStream* Stream = nullptr;
  bool StreamStarted = false;
  int Rate = 0;
  int OutChannels = 0;
  double Latency = 0;
  int Opened = 0;
  bool IsStarted = false;
  RestMode Rest = RestMode::Close;
  double Db = 0.0;
  std::unique_ptr<RingPlayback> Current;

  // Shared with the callback.
  std::atomic<RingPlayback*> Active{nullptr};
  std::atomic<bool> InCallback{false};
  std::atomic<int64_t> Heartbeat{0};
  std::atomic<int64_t> Underflows{0};
  std::atomic<bool> EndedByHost{false};
  // Watchdog: the heartbeat last seen and when (steady clock, ns), and
  // whether the stream should be calling back.
  std::atomic<bool> Expecting{false};
  std::atomic<int64_t> SeenBeat{0};
  std::atomic<int64_t> SeenAt{0};

  std::atomic<bool> IsLost{false};
  mutable std::mutex ReasonLock;
  QString Reason;

  std::thread Retry;
  std::mutex RetryLock;
  std::condition_variable RetryWake;
  bool RetryQuit = false;
};

}  // namespace corvella
