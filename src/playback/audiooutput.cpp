#include "playback/audiooutput.h"

#include <portaudio.h>

#include <QPointer>
#include <algorithm>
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

// ---- rate conversion ----

// Band-limited interpolation between the ring's frames: a windowed-sinc
// kernel of 2 x kHalf taps, tabulated at kPhases fractions of a frame and
// interpolated linearly between them. The cut-off lies below the lower of
// the two Nyquist frequencies, so nothing folds back either way.
struct TResampler {
  static constexpr int kHalf = 16;
  static constexpr int kTaps = 2 * kHalf;
  static constexpr int kPhases = 256;

  TResampler(int sourceRate, int deviceRate)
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
        const double w = std::fabs(u) >= 1.0 ? 0.0 : 0.42 + 0.5 * std::cos(M_PI * u) + 0.08 * std::cos(2 * M_PI * u);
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

  const double Step;        // source frames per device frame
  std::vector<float> Table;
  double Phase = 0.0;       // position beyond the cursor's frame, in frames
  int64_t Since = 0;        // frames the cursor advanced since it was set; older frames count as silence
};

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
  // Newest first, so each buffer leaves the callback before the ones it outlived.
  while (!Buffers.empty()) Buffers.pop_back();
  if (Stream) {
    Pa_AbortStream(Stream);
    Pa_CloseStream(Stream);
  }
  Pa_Terminate();
}

void TDirectSound::OpenStream() {
  if (Stream) return;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(DeviceIndex);
  if (!info || info->maxOutputChannels <= 0) throw EDirectSoundError(DSERR_NODRIVER);
  PaStreamParameters out{};
  out.device = DeviceIndex;
  out.channelCount = std::min(2, info->maxOutputChannels);
  out.sampleFormat = paFloat32;
  out.suggestedLatency = info->defaultLowOutputLatency;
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
  if (rate == 0) {
    const uint32_t code = DSResultFromPa(refused);
    throw EDirectSoundError(code == DSERR_GENERIC ? DSERR_BADFORMAT : code);
  }
  PaStream* stream = nullptr;
  PaCheck(Pa_OpenStream(&stream, nullptr, &out, rate, paFramesPerBufferUnspecified, paNoFlag,
                        &StreamCallback, this));
  const PaError started = Pa_StartStream(stream);
  if (started != paNoError) {
    Pa_CloseStream(stream);
    PaCheck(started);
  }
  Rate = int(std::lround(rate));
  OutChannels = out.channelCount;
  Stream = stream;
  ++Opened;
}

int TDirectSound::StreamCallback(const void*, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo*, unsigned long statusFlags, void* user) {
  auto* self = static_cast<TDirectSound*>(user);
  auto* out = static_cast<float*>(output);
  std::memset(out, 0, size_t(frames) * size_t(self->OutChannels) * sizeof(float));
  // Pairs with Detach: either Detach sees this flag and waits, or this pass
  // sees the slot already emptied.
  self->InCallback.store(true);
  for (auto& slot : self->Active)
    if (TDirectSoundBuffer* b = slot.load()) b->Render(out, frames, self->OutChannels, statusFlags);
  self->InCallback.store(false);
  return paContinue;
}

void TDirectSound::Detach(TDirectSoundBuffer* buffer) {
  for (auto& slot : Active)
    if (slot.load() == buffer) slot.store(nullptr);
  while (InCallback.load()) std::this_thread::yield();
}

TDirectSoundBuffer* TDirectSound::CreateSoundBuffer(const TDSBufferDesc& desc) {
  auto free = std::find_if(Active.begin(), Active.end(), [](const auto& a) { return a.load() == nullptr; });
  if (free == Active.end()) throw EDirectSoundError(DSERR_ALLOCATED);
  std::unique_ptr<TDirectSoundBuffer> b(new TDirectSoundBuffer(*this, desc));
  Buffers.push_back(std::move(b));
  free->store(Buffers.back().get());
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
  if (!isFloat || f.wBitsPerSample != 32 || f.nChannels == 0 || f.nChannels > 2 ||
      f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000 || f.nBlockAlign != f.nChannels * 4u)
    throw EDirectSoundError(DSERR_BADFORMAT);
  Channels = f.nChannels;
  BlockAlign = f.nBlockAlign;
  Bytes = desc.BufferBytes;
  if (Bytes == 0 || Bytes % BlockAlign != 0 || Bytes > 0x0FFFFFFF)
    throw EDirectSoundError(DSERR_INVALIDPARAM);
  FreshOnly = (desc.Flags & DSBCAPS_FRESHONLY) != 0;
  Data.reset(new (std::nothrow) uint8_t[Bytes]());
  if (!Data) throw EDirectSoundError(DSERR_OUTOFMEMORY);
  device.OpenStream();
  if (int(f.nSamplesPerSec) != device.StreamRate())
    Convert = std::make_unique<TResampler>(int(f.nSamplesPerSec), device.StreamRate());
}

TDirectSoundBuffer::~TDirectSoundBuffer() {
  Quiesce();
  Device->Detach(this);
  NotifyTarget = nullptr;
  NotifyCount = 0;
  Notify.reset();
}

uint64_t TDirectSoundBuffer::Passed(uint32_t prev, uint32_t cur) const {
  // A position is passed when the cursor moves from before it to at or after
  // it; offset 0 counts as the end of the buffer.
  uint64_t bits = 0;
  for (int k = 0; k < NotifyCount; ++k) {
    const uint32_t off = NotifyOffsets[size_t(k)];
    if (off == DSBPN_OFFSETSTOP) continue;
    const uint32_t at = off == 0 ? Bytes : off;
    if (prev < at && at <= cur) bits |= uint64_t(1) << k;
  }
  return bits;
}

float TDirectSoundBuffer::At(int64_t frame, int c) const {
  const int64_t frames = Bytes / BlockAlign;
  frame %= frames;
  if (frame < 0) frame += frames;
  return reinterpret_cast<const float*>(Data.get() + size_t(frame) * BlockAlign)[c];
}

void TDirectSoundBuffer::Render(float* out, unsigned long frames, int outChannels, unsigned long statusFlags) {
  Callbacks.fetch_add(1, std::memory_order_relaxed);
  if (statusFlags & paOutputUnderflow) Underflows.fetch_add(1, std::memory_order_relaxed);
  // Pairs with Quiesce: either Stop sees this flag and waits, or this
  // callback sees the playing flag already cleared.
  InCallback.store(true);
  if (PlayingFlag.load()) {
    Published.load(std::memory_order_acquire);
    uint64_t abs = Abs.load(std::memory_order_relaxed);
    const uint64_t fresh = FreshOnly ? FreshEnd.load(std::memory_order_acquire) : UINT64_MAX;
    uint32_t cur = Cursor.load(std::memory_order_relaxed);
    const float gain = Gain.load(std::memory_order_relaxed);
    const bool loop = Looping.load(std::memory_order_relaxed);
    uint64_t bits = 0;
    bool ended = false, starved = false;
    uint32_t runStart = cur;
    float value[2];
    // Adds one frame of Channels values to device frame i.
    const auto addFrame = [&](unsigned long i, const float* v) {
      float* o = out + size_t(i) * size_t(outChannels);
      if (Channels == 2 && outChannels == 1) {
        o[0] += 0.5f * (v[0] + v[1]) * gain;
      } else {
        for (int c = 0; c < outChannels; ++c) o[c] += v[std::min(c, Channels - 1)] * gain;
      }
    };
    // Moves the cursor one frame on; false when a non-looping play ended.
    const auto step = [&]() {
      cur += BlockAlign;
      abs += BlockAlign;
      if (cur >= Bytes) {
        bits |= Passed(runStart, Bytes);
        cur = 0;
        runStart = 0;
        if (!loop) {
          ended = true;
          return false;
        }
      }
      return true;
    };
    if (!Convert) {
      for (unsigned long i = 0; i < frames; ++i) {
        if (abs + BlockAlign > fresh) {
          starved = true;
          break;
        }
        addFrame(i, reinterpret_cast<const float*>(Data.get() + cur));
        if (!step()) break;
      }
    } else {
      TResampler& r = *Convert;
      float coef[TResampler::kTaps];
      for (unsigned long i = 0; i < frames && !ended; ++i) {
        // Every frame this output frame reads or steps over must have been
        // written since it was last played: the kernel reaches kHalf frames
        // beyond the cursor, and the cursor may step several frames.
        const uint64_t reach = uint64_t(r.Phase + r.Step) + TResampler::kHalf + 1;
        if (FreshOnly && abs + reach * BlockAlign > fresh) {
          starved = true;
          break;
        }
        r.Kernel(r.Phase, coef);
        const int64_t n = int64_t(cur / BlockAlign);
        // Frames from before the cursor was set are not part of this play.
        const int first = int(std::max<int64_t>(0, TResampler::kHalf - 1 - r.Since));
        for (int c = 0; c < Channels; ++c) {
          float sum = 0.0f;
          for (int j = first; j < TResampler::kTaps; ++j) sum += coef[j] * At(n + j - TResampler::kHalf + 1, c);
          value[c] = sum;
        }
        addFrame(i, value);
        r.Phase += r.Step;
        while (r.Phase >= 1.0) {
          r.Phase -= 1.0;
          ++r.Since;
          if (!step()) break;
        }
      }
    }
    if (cur > runStart) bits |= Passed(runStart, cur);
    Abs.store(abs, std::memory_order_relaxed);
    Cursor.store(cur, std::memory_order_release);
    if (starved) Starved.fetch_add(1, std::memory_order_relaxed);
    if (ended) {
      PlayingFlag.store(false);
      for (int k = 0; k < NotifyCount; ++k)
        if (NotifyOffsets[size_t(k)] == DSBPN_OFFSETSTOP) bits |= uint64_t(1) << k;
    }
    if (bits && NotifyTarget) NotifyTarget->Raise(bits);
  }
  InCallback.store(false);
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
  const uint64_t abs = Abs.load();
  if (offset != Cursor.load()) {
    // A cursor moved by hand plays what the ring holds from there, once.
    FreshEnd.store(abs + Bytes);
    if (Convert) Convert->Since = 0;
  }
  Base = uint32_t((uint64_t(offset) + Bytes - abs % Bytes) % Bytes);
  Cursor.store(offset, std::memory_order_release);
  if (Convert) Convert->Phase = 0.0;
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
  if (FreshOnly && ptr1 && bytes1 + bytes2 > 0) {
    // The region now holds audio to play: it reaches FreshEnd at the
    // region's end, counted on from where the cursor is now.
    const uint64_t abs = Abs.load();
    const uint32_t cursor = uint32_t((abs + Base) % Bytes);
    const uint32_t offset = uint32_t(static_cast<uint8_t*>(ptr1) - Data.get());
    const uint64_t ahead = (uint64_t(offset) + Bytes - cursor) % Bytes;
    const uint64_t end = abs + ahead + bytes1 + bytes2;
    if (end > FreshEnd.load()) FreshEnd.store(end, std::memory_order_release);
  }
}

void TDirectSoundBuffer::Play(uint32_t flags) {
  PaStream* stream = Device->Stream;
  if (!stream) throw EDirectSoundError(DSERR_BUFFERLOST);
  if (Pa_IsStreamStopped(stream) == 1) PaCheck(Pa_StartStream(stream));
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
  Wake.release();
}

TNotifyThread::TNotifyThread(int count, const uint32_t* offsets, TCallback callback,
                             TDirectSoundBuffer* owner)
    : Callback(std::move(callback)), OwnerBuffer(owner), PositionCount(count) {
  if (count + 1 > kMaxHandles)
    throw ENotifySetupError(QStringLiteral("Notification positions exceed maximum of ") +
                            QString::number(kMaxHandles));
  SignalsState = std::make_unique<TNotifySignals>();
  if (count > 0) PositionOffsets.assign(offsets, offsets + count);
}

TNotifyThread::~TNotifyThread() {
  {
    std::lock_guard<std::mutex> g(DeliveryLock);
    Terminated.store(true);
  }
  DeliveryDone.notify_all();
  SignalsState->Wake.release();
  wait();
}

void TNotifyThread::run() {
  TNotifySignals& s = *SignalsState;
  while (!Terminated.load()) {
    s.Wake.acquire();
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
