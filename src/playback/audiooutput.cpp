#include "playback/audiooutput.h"

#include <portaudio.h>

#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace {

struct TErrorText {
  uint32_t code;
  const char* text;
};

constexpr TErrorText kErrorTexts[] = {
    {DSERR_ALLOCATED,
     "The call failed because resources (such as a priority level) were already being used by "
     "another caller."},
    {DSERR_CONTROLUNAVAIL, "The control (vol,pan,etc.) requested by the caller is not available."},
    {DSERR_INVALIDCALL, "This call is not valid for the current state of this object"},
    {DSERR_PRIOLEVELNEEDED,
     "The caller does not have the priority level required for the function to succeed."},
    {DSERR_BADFORMAT, "The specified WAVE format is not supported"},
    {DSERR_NODRIVER, "No sound driver is available for use"},
    {DSERR_ALREADYINITIALIZED, "This object is already initialized"},
    {DSERR_BUFFERLOST, "The buffer memory has been lost, and must be Restored."},
    {DSERR_OTHERAPPHASPRIO,
     "Another app has a higher priority level, preventing this call from succeeding."},
    {DSERR_UNINITIALIZED,
     "The Initialize() member on the Direct Sound Object has not been called or called "
     "successfully before calls to other members."},
    {DSERR_UNSUPPORTED, "The function called is not supported at this time"},
    {DSERR_GENERIC, "An undetermined error occured inside the DSound subsystem"},
    {DSERR_OUTOFMEMORY,
     "The DSound subsystem couldn't allocate sufficient memory to complete the caller's "
     "request."},
    {DSERR_NOAGGREGATION, "This object does not support aggregation"},
    {DSERR_INVALIDPARAM, "An invalid parameter was passed to the returning function."},
};

// IEEE float sub-format identifier {00000003-0000-0010-8000-00AA00389B71} as stored.
constexpr uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// One PortAudio reference held for a scope; PortAudio counts nested
// initialisations, and scans its devices only at the first one.
class TPaSession {
 public:
  TPaSession() : Ok(Pa_Initialize() == paNoError) {}
  ~TPaSession() {
    if (Ok) Pa_Terminate();
  }
  bool Ok;
};

struct TOutputEntry {
  TDSDevice device;
  int index;
};

// Every device with output channels, with its stable guid. Same-named
// devices of one host API are told apart by their order ("#2", "#3", ...).
std::vector<TOutputEntry> ListOutputs() {
  std::vector<TOutputEntry> out;
  const int n = Pa_GetDeviceCount();
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || info->maxOutputChannels <= 0) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    const QString module = api ? QString::fromUtf8(api->name) : QString();
    const QString name = QString::fromUtf8(info->name);
    QString guid = module + QLatin1Char('/') + name;
    int same = 1;
    for (const auto& e : out)
      if (e.device.Module == module && e.device.Description == name) ++same;
    if (same > 1) guid += QLatin1Char('#') + QString::number(same);
    out.push_back({TDSDevice{guid, name, module}, i});
  }
  return out;
}

void PaCheck(PaError err) { DSCheck(DSResultFromPa(err)); }

}  // namespace

QString DSErrorDescription(uint32_t result) {
  for (const auto& e : kErrorTexts)
    if (e.code == result) return QString::fromLatin1(e.text);
  return QStringLiteral("Unrecognized error value.");
}

QString DSErrorMessage(uint32_t result) {
  return QStringLiteral("DirectSound call failed: ") + QString::number(result, 16).toUpper() +
         QLatin1Char('\r') + DSErrorDescription(result);
}

EDirectXError::EDirectXError(uint32_t code, const QString& message)
    : Message(message), ErrorCode(code), Utf8(message.toStdString()) {}

EDirectSoundError::EDirectSoundError(uint32_t code) : EDirectXError(code, DSErrorMessage(code)) {}

ENotifySetupError::ENotifySetupError(const QString& message)
    : Message(message), Utf8(message.toStdString()) {}

void DSCheck(uint32_t result) {
  if (result != DS_OK) throw EDirectSoundError(result);
}

uint32_t DSResultFromPa(int paError) {
  switch (paError) {
    case paNoError:
      return DS_OK;
    case paNotInitialized:
    case paInvalidDevice:
    case paDeviceUnavailable:
    case paInvalidHostApi:
    case paHostApiNotFound:
      return DSERR_NODRIVER;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
      return DSERR_BADFORMAT;
    case paInsufficientMemory:
      return DSERR_OUTOFMEMORY;
    default:
      return DSERR_GENERIC;
  }
}

// ---- device list ----

void TDSDevices::Enumerate() {
  Items.clear();
  Items.push_back(TDSDevice{QString(), QStringLiteral("System default output"), QString()});
  TPaSession pa;
  if (!pa.Ok) return;
  for (auto& e : ListOutputs()) Items.push_back(std::move(e.device));
}

// ---- device ----

TDirectSound::TDirectSound(const QString& deviceGuid, uint32_t) : Guid(deviceGuid) {
  PaCheck(Pa_Initialize());
  int index = paNoDevice;
  if (deviceGuid.isEmpty()) {
    index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!info || info->maxOutputChannels <= 0) index = paNoDevice;
  } else {
    for (const auto& e : ListOutputs())
      if (e.device.DeviceGuid == deviceGuid) index = e.index;
  }
  if (index == paNoDevice) {
    Pa_Terminate();
    throw EDirectSoundError(DSERR_NODRIVER);
  }
  DeviceIndex = index;
}

TDirectSound::~TDirectSound() {
  // Newest first, so each buffer's stream closes before the ones it outlived.
  while (!Buffers.empty()) Buffers.pop_back();
  Pa_Terminate();
}

TDirectSoundBuffer* TDirectSound::CreateSoundBuffer(const TDSBufferDesc& desc) {
  std::unique_ptr<TDirectSoundBuffer> b(new TDirectSoundBuffer(*this, desc));
  Buffers.push_back(std::move(b));
  return Buffers.back().get();
}

void TDirectSound::FreeBuffer(TDirectSoundBuffer* buffer) {
  auto it = std::find_if(Buffers.begin(), Buffers.end(),
                         [&](const auto& p) { return p.get() == buffer; });
  if (it != Buffers.end()) Buffers.erase(it);
}

// ---- buffer ----

TDirectSoundBuffer::TDirectSoundBuffer(TDirectSound& device, const TDSBufferDesc& desc)
    : Device(&device), Desc(desc) {
  const WAVEFORMATEX& f = desc.Format.Format;
  const bool isFloat =
      f.wFormatTag == kWaveFormatIeeeFloat ||
      (f.wFormatTag == kWaveFormatExtensible &&
       std::memcmp(desc.Format.SubFormat, kFloatSubFormat, sizeof kFloatSubFormat) == 0);
  if (!isFloat || f.wBitsPerSample != 32 || f.nChannels == 0 || f.nSamplesPerSec == 0 ||
      f.nBlockAlign != f.nChannels * 4u)
    throw EDirectSoundError(DSERR_BADFORMAT);
  Channels = f.nChannels;
  BlockAlign = f.nBlockAlign;
  Bytes = desc.BufferBytes;
  if (Bytes == 0 || Bytes % BlockAlign != 0 || Bytes > 0x0FFFFFFF)
    throw EDirectSoundError(DSERR_INVALIDPARAM);
  Data.reset(new (std::nothrow) uint8_t[Bytes]());
  if (!Data) throw EDirectSoundError(DSERR_OUTOFMEMORY);

  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.PaDevice());
  if (!info) throw EDirectSoundError(DSERR_NODRIVER);
  PaStreamParameters out{};
  out.device = device.PaDevice();
  out.channelCount = Channels;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = info->defaultLowOutputLatency;
  const PaError supported = Pa_IsFormatSupported(nullptr, &out, f.nSamplesPerSec);
  if (supported != paFormatIsSupported) {
    const uint32_t code = DSResultFromPa(supported);
    throw EDirectSoundError(code == DSERR_GENERIC ? DSERR_BADFORMAT : code);
  }
  PaCheck(Pa_OpenStream(&Stream, nullptr, &out, f.nSamplesPerSec, paFramesPerBufferUnspecified,
                        paNoFlag, &StreamCallback, this));
  const PaError started = Pa_StartStream(Stream);
  if (started != paNoError) {
    Pa_CloseStream(Stream);
    Stream = nullptr;
    PaCheck(started);
  }
}

TDirectSoundBuffer::~TDirectSoundBuffer() {
  Quiesce();
  NotifyTarget = nullptr;
  NotifyCount = 0;
  Notify.reset();
  if (Stream) {
    Pa_AbortStream(Stream);
    Pa_CloseStream(Stream);
  }
}

int TDirectSoundBuffer::StreamCallback(const void*, void* output, unsigned long frames,
                                       const PaStreamCallbackTimeInfo*, unsigned long statusFlags,
                                       void* user) {
  static_cast<TDirectSoundBuffer*>(user)->Render(static_cast<float*>(output), frames, statusFlags);
  return paContinue;
}

void TDirectSoundBuffer::Render(float* out, unsigned long frames, unsigned long statusFlags) {
  Callbacks.fetch_add(1, std::memory_order_relaxed);
  if (statusFlags & paOutputUnderflow) Underflows.fetch_add(1, std::memory_order_relaxed);
  unsigned long remaining = frames;
  // Pairs with Quiesce: either Stop sees this flag and waits, or this
  // callback sees the playing flag already cleared.
  InCallback.store(true);
  if (PlayingFlag.load()) {
    Published.load(std::memory_order_acquire);
    uint32_t cur = Cursor.load(std::memory_order_relaxed);
    const float gain = Gain.load(std::memory_order_relaxed);
    const bool loop = Looping.load(std::memory_order_relaxed);
    uint64_t bits = 0;
    bool ended = false;
    while (remaining > 0) {
      const unsigned long n = std::min<unsigned long>(remaining, (Bytes - cur) / BlockAlign);
      const float* src = reinterpret_cast<const float*>(Data.get() + cur);
      const size_t values = size_t(n) * size_t(Channels);
      for (size_t i = 0; i < values; ++i) out[i] = src[i] * gain;
      out += values;
      remaining -= n;
      const uint32_t prev = cur;
      cur += uint32_t(n) * BlockAlign;
      // A position is passed when the cursor moves from before it to at or
      // after it; offset 0 counts as the end of the buffer.
      for (int k = 0; k < NotifyCount; ++k) {
        const uint32_t off = NotifyOffsets[size_t(k)];
        if (off == DSBPN_OFFSETSTOP) continue;
        const uint32_t at = off == 0 ? Bytes : off;
        if (prev < at && at <= cur) bits |= uint64_t(1) << k;
      }
      if (cur >= Bytes) {
        cur = 0;
        if (!loop) {
          ended = true;
          break;
        }
      }
    }
    Cursor.store(cur, std::memory_order_release);
    if (ended) {
      PlayingFlag.store(false);
      for (int k = 0; k < NotifyCount; ++k)
        if (NotifyOffsets[size_t(k)] == DSBPN_OFFSETSTOP) bits |= uint64_t(1) << k;
    }
    if (bits && NotifyTarget) NotifyTarget->Raise(bits);
  }
  InCallback.store(false);
  std::memset(out, 0, size_t(remaining) * BlockAlign);
}

bool TDirectSoundBuffer::Quiesce() {
  const bool was = PlayingFlag.exchange(false);
  while (InCallback.load()) std::this_thread::yield();
  return was;
}

uint32_t TDirectSoundBuffer::GetCurrentPosition() const {
  return Cursor.load(std::memory_order_acquire);
}

void TDirectSoundBuffer::SetCurrentPosition(uint32_t offset) {
  if (offset >= Bytes) throw EDirectSoundError(DSERR_INVALIDPARAM);
  offset -= offset % BlockAlign;
  const bool was = Quiesce();
  Cursor.store(offset, std::memory_order_release);
  if (was) PlayingFlag.store(true);
}

void TDirectSoundBuffer::SetVolume(int32_t volume) {
  if (!(Desc.Flags & DSBCAPS_CTRLVOLUME)) throw EDirectSoundError(DSERR_CONTROLUNAVAIL);
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) throw EDirectSoundError(DSERR_INVALIDPARAM);
  Volume = volume;
  Gain.store(volume <= DSBVOLUME_MIN ? 0.0f : float(std::pow(10.0, volume / 2000.0)));
}

void TDirectSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1,
                              void** ptr2, uint32_t* bytes2, uint32_t flags) {
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = Bytes;
  }
  if (!ptr1 || !bytes1 || offset >= Bytes || bytes == 0 || bytes > Bytes)
    throw EDirectSoundError(DSERR_INVALIDPARAM);
  const uint32_t first = std::min(bytes, Bytes - offset);
  *ptr1 = Data.get() + offset;
  *bytes1 = first;
  if (ptr2) *ptr2 = bytes > first ? Data.get() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  if (!ptr2 && bytes > first) throw EDirectSoundError(DSERR_INVALIDPARAM);
}

void TDirectSoundBuffer::Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) {
  const auto inside = [&](void* p, uint32_t n) {
    if (!p) return n == 0;
    const uint8_t* b = static_cast<uint8_t*>(p);
    return b >= Data.get() && b + n <= Data.get() + Bytes;
  };
  if (!inside(ptr1, bytes1) || !inside(ptr2, bytes2)) throw EDirectSoundError(DSERR_INVALIDPARAM);
  Published.fetch_add(1, std::memory_order_release);
}

void TDirectSoundBuffer::Play(uint32_t flags) {
  if (!Stream) throw EDirectSoundError(DSERR_BUFFERLOST);
  if (Pa_IsStreamStopped(Stream) == 1) PaCheck(Pa_StartStream(Stream));
  Looping.store((flags & DSBPLAY_LOOPING) != 0);
  PlayingFlag.store(true);
}

void TDirectSoundBuffer::Stop() {
  if (!Quiesce()) return;
  uint64_t bits = 0;
  for (int k = 0; k < NotifyCount; ++k)
    if (NotifyOffsets[size_t(k)] == DSBPN_OFFSETSTOP) bits |= uint64_t(1) << k;
  if (bits && NotifyTarget) NotifyTarget->Raise(bits);
}

void TDirectSoundBuffer::SetNotifications(int count, const uint32_t* offsets) {
  if (!(Desc.Flags & DSBCAPS_CTRLPOSITIONNOTIFY)) throw EDirectSoundError(DSERR_CONTROLUNAVAIL);
  if (PlayingFlag.load()) throw EDirectSoundError(DSERR_INVALIDCALL);
  NotifyTarget = nullptr;
  NotifyCount = 0;
  Notify.reset();
  if (count < 0 || (count > 0 && !offsets)) throw EDirectSoundError(DSERR_INVALIDPARAM);
  auto thread = std::make_unique<TNotifyThread>(
      count, offsets, [](TDirectSoundBuffer* sender, int index) { sender->DoNotify(index); }, this);
  for (int k = 0; k < count; ++k)
    if (offsets[k] != DSBPN_OFFSETSTOP && offsets[k] >= Bytes)
      throw EDirectSoundError(DSERR_INVALIDPARAM);
  std::copy(offsets, offsets + count, NotifyOffsets.begin());
  NotifyCount = count;
  NotifyTarget = &thread->Signals();
  Notify = std::move(thread);
  Notify->start();
}

void TDirectSoundBuffer::DoNotify(int index) {
  if (OnNotify) OnNotify(this, index);
}

// ---- notification thread ----

void TNotifySignals::Raise(uint64_t bits) {
  Pending.fetch_or(bits, std::memory_order_acq_rel);
  sem_post(&Wake);
}

TNotifyThread::TNotifyThread(int count, const uint32_t* offsets, TCallback callback,
                             TDirectSoundBuffer* owner)
    : Callback(std::move(callback)), OwnerBuffer(owner), PositionCount(count) {
  if (count + 1 > kMaxHandles)
    throw ENotifySetupError(QStringLiteral("Notification positions exceed maximum of ") +
                            QString::number(kMaxHandles));
  SignalsState = std::make_unique<TNotifySignals>();
  if (sem_init(&SignalsState->Wake, 0, 0) != 0)
    throw ENotifySetupError(QStringLiteral("Error creating event"));
  SemaphoreReady = true;
  if (count > 0) PositionOffsets.assign(offsets, offsets + count);
}

TNotifyThread::~TNotifyThread() {
  {
    std::lock_guard<std::mutex> g(DeliveryLock);
    Terminated.store(true);
  }
  DeliveryDone.notify_all();
  if (SemaphoreReady) sem_post(&SignalsState->Wake);
  wait();
  if (SemaphoreReady) sem_destroy(&SignalsState->Wake);
}

void TNotifyThread::run() {
  TNotifySignals& s = *SignalsState;
  while (!Terminated.load()) {
    while (sem_wait(&s.Wake) != 0 && errno == EINTR) {
    }
    // Deliver what is pending one at a time, always the lowest index next,
    // so a position raised again meanwhile is delivered only once.
    while (!Terminated.load()) {
      const uint64_t m = s.Pending.load(std::memory_order_acquire);
      if (m == 0) break;
      const int i = __builtin_ctzll(m);
      s.Pending.fetch_and(~(uint64_t(1) << i), std::memory_order_acq_rel);
      Deliver(i);
    }
  }
}

void TNotifyThread::Deliver(int index) {
  {
    std::lock_guard<std::mutex> g(DeliveryLock);
    Delivered = false;
    Index = index;
  }
  // The call is queued to this object, which lives on the buffer's thread;
  // destroying this object drops the call if it has not run yet.
  QMetaObject::invokeMethod(
      this,
      [this, index] {
        QPointer<QThread> self(this);
        if (Callback) Callback(OwnerBuffer, index);
        // Positions reached meanwhile are handled in the same turn, lowest
        // index first, so a GUI thread that also paints between events
        // keeps up with the buffer.
        TNotifySignals& s = *SignalsState;
        while (self && !Terminated.load()) {
          const uint64_t m = s.Pending.load(std::memory_order_acquire);
          if (m == 0) break;
          const int next = __builtin_ctzll(m);
          s.Pending.fetch_and(~(uint64_t(1) << next), std::memory_order_acq_rel);
          if (Callback) Callback(OwnerBuffer, next);
        }
        if (!self) return;  // the handler freed the buffer and this thread with it
        {
          std::lock_guard<std::mutex> g(DeliveryLock);
          Delivered = true;
        }
        DeliveryDone.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lk(DeliveryLock);
  DeliveryDone.wait(lk, [this] { return Delivered || Terminated.load(); });
}
