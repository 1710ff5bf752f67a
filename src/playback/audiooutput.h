#pragma once
// The sound output layer: a list of output devices, a device object, and a
// looping ring buffer with a play cursor, volume and position notifications,
// over PortAudio.
//
// The ring buffer is memory of ours. Each device object opens one PortAudio
// stream, at the device's own rate and with up to two channels, when its
// first buffer is created, and keeps it running until the device object is
// destroyed: buffers come and go (one per PLAY) without the sound server
// ever seeing new ports, so a user's routing survives. The stream callback
// plays every playing buffer of the device from its play cursor (silence
// otherwise), advances the cursors, applies the volumes and raises the
// notifications whose offsets the cursors pass. Play and Stop only flip an
// atomic flag, so they take effect within one device period.
//
// Rates and channels: a buffer keeps the rate and channel count it was
// created with, and its cursor moves at that rate in real time. When the
// device runs at another rate the callback converts on the way out
// (band-limited interpolation between the ring's frames); a one-channel
// buffer is heard on both channels, and a two-channel buffer on a
// one-channel device as the average of its channels.
//
// Units: offsets and sizes are bytes of the buffer (whole frames); volume is
// hundredths of a decibel (0 = full level, -10000 = silence).
//
// Threads: the operations of TDSDevices, TDirectSound and TDirectSoundBuffer
// run on one thread at a time: creating and freeing on the thread that
// created the device (the GUI thread); a buffer's writer (Lock, Unlock,
// GetCurrentPosition) may be another thread when its owner serialises it
// with the rest (the player's refill thread does). The stream callback
// touches only atomics and memory allocated before it runs. Each
// buffer with notifications has one TNotifyThread, which waits for the
// callback's signals and hands each notification to the buffer's thread,
// blocking until it has been handled there; that thread must run an event
// loop for notifications to arrive.
//
// Failures: every failing call raises EDirectSoundError with one of the
// result codes below; PortAudio errors are mapped onto them.

#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "base/waveformat.h"

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

// Result codes of the layer (32-bit, 0 = success).
inline constexpr uint32_t DS_OK = 0;
inline constexpr uint32_t DSERR_ALLOCATED = 0x8878000A;
inline constexpr uint32_t DSERR_CONTROLUNAVAIL = 0x8878001E;
inline constexpr uint32_t DSERR_INVALIDCALL = 0x88780032;
inline constexpr uint32_t DSERR_PRIOLEVELNEEDED = 0x88780046;
inline constexpr uint32_t DSERR_BADFORMAT = 0x88780064;
inline constexpr uint32_t DSERR_NODRIVER = 0x88780078;
inline constexpr uint32_t DSERR_ALREADYINITIALIZED = 0x88780082;
inline constexpr uint32_t DSERR_BUFFERLOST = 0x88780096;
inline constexpr uint32_t DSERR_OTHERAPPHASPRIO = 0x887800A0;
inline constexpr uint32_t DSERR_UNINITIALIZED = 0x887800AA;
inline constexpr uint32_t DSERR_UNSUPPORTED = 0x80004001;
inline constexpr uint32_t DSERR_GENERIC = 0x80004005;
inline constexpr uint32_t DSERR_OUTOFMEMORY = 0x8007000E;
inline constexpr uint32_t DSERR_NOAGGREGATION = 0x80040110;
inline constexpr uint32_t DSERR_INVALIDPARAM = 0x80070057;

// Buffer capability flags (TDSBufferDesc::Flags).
inline constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;           // SetVolume allowed
inline constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;  // SetNotifications allowed
inline constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;        // accepted; output never depends on focus
inline constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;  // accepted; the cursor is always exact
// Our own: play only what was written since it was last played. When the
// writer falls a whole ring behind, the cursor waits at the first byte not
// written again (the output is silent meanwhile) instead of playing the old
// contents once more; it moves on as soon as that region is written. The
// writer must write in ring order, from the cursor onwards.
inline constexpr uint32_t DSBCAPS_FRESHONLY = 0x01000000;

inline constexpr uint32_t DSBPLAY_LOOPING = 1;
inline constexpr uint32_t DSBLOCK_ENTIREBUFFER = 2;  // Lock ignores offset and size
inline constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFF;  // notification offset: the buffer stopped
inline constexpr int32_t DSBVOLUME_MIN = -10000;
inline constexpr int32_t DSBVOLUME_MAX = 0;

// The message of a result code: "DirectSound call failed: " + capital hex
// without leading zeros + CR + the code's description.
QString DSErrorMessage(uint32_t result);
// The description alone ("Unrecognized error value." for unlisted codes).
QString DSErrorDescription(uint32_t result);

// Base of the layer's platform errors: the message and the failing code.
class EDirectXError : public std::exception {
 public:
  EDirectXError(uint32_t code, const QString& message);
  const char* what() const noexcept override { return Utf8.c_str(); }
  virtual QString ClassName() const { return QStringLiteral("EDirectXError"); }

  QString Message;
  uint32_t ErrorCode;

 private:
  std::string Utf8;
};

// Raised for every failing call of the output layer.
class EDirectSoundError : public EDirectXError {
 public:
  explicit EDirectSoundError(uint32_t code);
  QString ClassName() const override { return QStringLiteral("EDirectSoundError"); }
};

// Raised when notifications cannot be set up (too many, or no event).
class ENotifySetupError : public std::exception {
 public:
  explicit ENotifySetupError(const QString& message);
  const char* what() const noexcept override { return Utf8.c_str(); }
  QString ClassName() const { return QStringLiteral("ENotifySetupError"); }

  QString Message;

 private:
  std::string Utf8;
};

// Returns on 0; raises EDirectSoundError(result) for any other value.
void DSCheck(uint32_t result);
// The layer's result code for a PortAudio error code (paNoError -> 0).
uint32_t DSResultFromPa(int paError);

// One output device of the list.
struct TDSDevice {
  QString DeviceGuid;   // stable across runs: "<host API>/<device name>"; empty = system default
  QString Description;  // the device's name as the user knows it
  QString Module;       // the host API ("ALSA", "JACK Audio Connection Kit", ...)
};

// The output devices: item 0 is the system's default output, then every
// device with output channels in PortAudio's order.
class TDSDevices {
 public:
  // Rebuilds the list. Never fails: without PortAudio or devices only the
  // default item remains (creating a device on it then raises DSERR_NODRIVER).
  // PortAudio scans the system only when no device object is open, so a
  // list made while one is open shows the devices of that earlier scan.
  void Enumerate();
  int Count() const { return int(Items.size()); }
  TDSDevice& GetItem(int index) { return Items.at(size_t(index)); }

 private:
  std::vector<TDSDevice> Items;
};

class TDirectSoundBuffer;
class TNotifyThread;
struct TResampler;

// Description of a new buffer.
struct TDSBufferDesc {
  uint32_t Flags = 0;        // DSBCAPS_* above
  uint32_t BufferBytes = 0;  // whole frames, at least one
  // 32-bit IEEE float: tag 3, or the extensible tag with the float sub-format.
  WAVEFORMATEXTENSIBLE Format{};
};

// An open output device; owns every buffer created on it.
class TDirectSound {
 public:
  // Opens the device with that guid (empty: the system default). Raises
  // DSERR_NODRIVER when no such device, or no output at all, exists.
  explicit TDirectSound(const QString& deviceGuid, uint32_t primaryFlags = 0);
  // Frees every buffer, then releases PortAudio.
  virtual ~TDirectSound();
  TDirectSound(const TDirectSound&) = delete;
  TDirectSound& operator=(const TDirectSound&) = delete;

  // A new stopped, silent buffer owned by this device. Opens the device's
  // stream if it is not open yet (raising what PortAudio refuses).
  TDirectSoundBuffer* CreateSoundBuffer(const TDSBufferDesc& desc);
  // Destroys a buffer of this device (nullptr allowed).
  void FreeBuffer(TDirectSoundBuffer* buffer);
  int BufferCount() const { return int(Buffers.size()); }

  int PaDevice() const { return DeviceIndex; }  // PortAudio's index of the device
  // The open stream's rate and channel count; 0 before the first buffer.
  int StreamRate() const { return Rate; }
  int StreamChannels() const { return OutChannels; }
  // Streams this object has opened (at most one).
  int StreamsOpened() const { return Opened; }
  QString Guid;

  // At most this many buffers at once.
  static constexpr int kMaxBuffers = 8;

 private:
  friend class TDirectSoundBuffer;
  void OpenStream();
  static int StreamCallback(const void* input, void* output, unsigned long frames,
                            const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags,
                            void* user);
  // Takes a buffer off the callback's list and waits until no callback
  // still holds it.
  void Detach(TDirectSoundBuffer* buffer);

  int DeviceIndex = -1;
  PaStream* Stream = nullptr;
  int Rate = 0;
  int OutChannels = 0;
  int Opened = 0;
  std::vector<std::unique_ptr<TDirectSoundBuffer>> Buffers;
  // What the callback plays, and whether it is inside its pass over them.
  std::array<std::atomic<TDirectSoundBuffer*>, kMaxBuffers> Active{};
  std::atomic<bool> InCallback{false};
};

// State shared by a notification thread and the stream callback: one
// auto-reset signal per position (a bit of Pending) and a semaphore that
// wakes the thread. Releasing it is safe in the callback: an atomic add and,
// when the thread sleeps, one futex wake; no lock, no allocation. It counts
// rather than latches because the callback may raise again before the thread
// has woken; extra counts only cost the thread an empty pass.
struct TNotifySignals {
  std::atomic<uint64_t> Pending{0};
  std::counting_semaphore<> Wake{0};
  void Raise(uint64_t bits);
};

// The looping ring buffer.
class TDirectSoundBuffer {
 public:
  virtual ~TDirectSoundBuffer();
  TDirectSoundBuffer(const TDirectSoundBuffer&) = delete;
  TDirectSoundBuffer& operator=(const TDirectSoundBuffer&) = delete;

  // The play cursor: offset of the next byte the stream will play.
  uint32_t GetCurrentPosition() const;
  // Moves the play cursor (rounded down to a whole frame).
  void SetCurrentPosition(uint32_t offset);
  // Attenuation in hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX.
  void SetVolume(int32_t volume);
  int32_t GetVolume() const { return Volume; }
  // Hands out bytes starting at offset for writing: the part up to the end
  // of the buffer in (ptr1, bytes1), the part wrapped to offset 0 in
  // (ptr2, bytes2) (nullptr, 0 when it does not wrap).
  void Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
            uint32_t* bytes2, uint32_t flags = 0);
  // Publishes what was written to the stream.
  void Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2);
  // Plays from the play cursor; DSBPLAY_LOOPING wraps at the end, otherwise
  // the buffer stops there.
  void Play(uint32_t flags);
  // Stops at once; the play cursor stays. Raises the stop notifications when
  // it was playing.
  void Stop();
  bool IsPlaying() const { return PlayingFlag.load(); }
  // Replaces the notification thread: count offsets (bytes < size, or
  // DSBPN_OFFSETSTOP). The buffer must be stopped. At most 63.
  void SetNotifications(int count, const uint32_t* offsets);

  // Called on the buffer's thread for each notification reached, with the
  // position's index in the array given to SetNotifications.
  std::function<void(TDirectSoundBuffer* sender, int index)> OnNotify;

  uint32_t BufferBytes() const { return Bytes; }
  const WAVEFORMATEX& Format() const { return Desc.Format.Format; }
  // Periods in which the device reported an output underflow.
  int64_t UnderflowCount() const { return Underflows.load(); }
  // Periods the stream callback has run, playing or not.
  int64_t CallbackCount() const { return Callbacks.load(); }
  // Periods in which a DSBCAPS_FRESHONLY buffer had to wait for its writer.
  int64_t StarvedCount() const { return Starved.load(); }
  TDirectSound& Owner() const { return *Device; }

 private:
  friend class TDirectSound;
  friend class TNotifyThread;
  TDirectSoundBuffer(TDirectSound& device, const TDSBufferDesc& desc);
  // Adds this buffer's sound for frames device frames of outChannels
  // interleaved channels into out (stream callback).
  void Render(float* out, unsigned long frames, int outChannels, unsigned long statusFlags);
  // Bits of the notifications passed when the cursor moved from prev to cur
  // (bytes, prev < cur <= Bytes, within one lap).
  uint64_t Passed(uint32_t prev, uint32_t cur) const;
  // The source value of channel c, frame index (any integer; wraps the ring).
  float At(int64_t frame, int c) const;
  // Stops the callback from playing and waits until no callback is inside
  // the playing section.
  bool Quiesce();
  void DoNotify(int index);
  void CheckOwnerThread(const char* what) const;

  TDirectSound* Device;
  TDSBufferDesc Desc;
  uint32_t Bytes;
  uint32_t BlockAlign;
  int Channels;
  std::unique_ptr<uint8_t[]> Data;
  int32_t Volume = 0;
  bool FreshOnly = false;
  // Conversion to the device's rate; none when the rates agree.
  std::unique_ptr<TResampler> Convert;
  uint32_t Base = 0;  // cursor = (Abs + Base) mod Bytes; changed only while quiesced
  std::unique_ptr<TNotifyThread> Notify;

  // Shared with the stream callback.
  std::atomic<bool> PlayingFlag{false};
  std::atomic<bool> InCallback{false};
  std::atomic<bool> Looping{false};
  std::atomic<uint32_t> Cursor{0};
  std::atomic<float> Gain{1.0f};
  std::atomic<uint32_t> Published{0};  // bumped by Unlock (release), read by the callback (acquire)
  std::atomic<int64_t> Underflows{0};
  std::atomic<int64_t> Callbacks{0};
  std::atomic<int64_t> Starved{0};
  // Bytes the cursor has advanced since creation, and the advance up to
  // which the ring holds audio not played yet (DSBCAPS_FRESHONLY).
  std::atomic<uint64_t> Abs{0};
  std::atomic<uint64_t> FreshEnd{0};
  // Written only while stopped (quiesced), read only while playing.
  std::array<uint32_t, 64> NotifyOffsets{};
  int NotifyCount = 0;
  TNotifySignals* NotifyTarget = nullptr;
};

// Waits for a buffer's notifications and delivers each one on the thread
// that created it (a QObject of that thread), waiting until it has run.
// Pending positions are delivered one at a time, lowest index first; a
// position signalled again before its delivery started is delivered once.
// Positions reached while one is being handled follow in the same turn of
// the event loop, so paint events queued in between cannot starve refills.
class TNotifyThread : public QThread {
 public:
  using TCallback = std::function<void(TDirectSoundBuffer* sender, int index)>;
  static constexpr int kMaxHandles = 64;  // positions + the stop event

  // Raises ENotifySetupError when count + 1 exceeds kMaxHandles or a signal
  // cannot be created. Created stopped; the buffer starts it.
  TNotifyThread(int count, const uint32_t* offsets, TCallback callback, TDirectSoundBuffer* owner);
  // Ends the thread without waiting for a delivery in progress to run (its
  // queued call is dropped with this object), so it never deadlocks against
  // the thread destroying it.
  ~TNotifyThread() override;

  int Count() const { return PositionCount; }
  const std::vector<uint32_t>& Offsets() const { return PositionOffsets; }
  TNotifySignals& Signals() { return *SignalsState; }

 protected:
  void run() override;

 private:
  void Deliver(int index);

  TCallback Callback;
  TDirectSoundBuffer* OwnerBuffer;
  int Index = -1;  // the notification being delivered
  int PositionCount;
  std::vector<uint32_t> PositionOffsets;
  std::unique_ptr<TNotifySignals> SignalsState;
  std::atomic<bool> Terminated{false};
  std::mutex DeliveryLock;
  std::condition_variable DeliveryDone;
  bool Delivered = false;
};
