/*
 * Builds test signals as interleaved float frames (tone, clicks, metronome, noise), writes them to
 * WAV byte by byte, and drives the ffmpeg tool to encode them and to decode results back to
 * floats. The usual path is generator, then WriteWav, then Encode for other formats, then
 * FfmpegDecode to compare. TMessageObserver replaces the message handler for its lifetime and puts
 * the previous one back when destroyed. WithLastOggGranule edits a page header and then relies on
 * FixOggPages to make every page checksum valid again.
 */
#include "fixtures.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>

namespace corvella {}
using namespace corvella;

namespace fixtures {

TSignal Tone(double hz, double seconds, int rate, int channels, float amp) {
  TSignal s{rate, channels, {}};
  // The frame count is rounded, so 0.01 s at 44100 gives 441 frames; every channel of a frame gets
  // the same value.
  const int64_t n = std::llround(seconds * rate);
  s.samples.resize(size_t(n * channels));
  for (int64_t i = 0; i < n; ++i) {
    const float v = amp * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    for (int c = 0; c < channels; ++c) s.samples[size_t(i * channels + c)] = v;
  }
  return s;
}

TSignal Clicks(int64_t period, double seconds, int rate, int channels, float amp, int64_t offset) {
  TSignal s{rate, channels, {}};
  const int64_t n = std::llround(seconds * rate);
  s.samples.assign(size_t(n * channels), 0.0f);
  // An offset at or past the end leaves pure silence; period must be positive or the loop never
  // ends.
  for (int64_t i = offset; i < n; i += period)
    for (int c = 0; c < channels; ++c) s.samples[size_t(i * channels + c)] = amp;
  return s;
}

TMetronome Metronome(double bpm, double seconds, double firstSeconds, int beatsPerBar, int rate, int channels) {
  TMetronome m;
  m.signal = {rate, channels, {}};
  const int64_t n = std::llround(seconds * rate);
  m.signal.samples.assign(size_t(n * channels), 0.0f);
  // The period is kept fractional (120 bpm at 44100 gives 22050 frames) and each start is rounded
  // from firstSeconds on its own, so rounding does not pile up over beats.
  const double period = rate * 60.0 / bpm;
  const int length = rate / 50;  // 20 ms
  for (int beat = 0;; ++beat) {
    const int64_t start = std::llround(firstSeconds * rate + beat * period);
    if (start >= n) break;
    const bool accent = beat % beatsPerBar == 0;
    m.frames.push_back(start);
    m.accented.push_back(accent);
    for (int i = 0; i < length && start + i < n; ++i) {
      const double t = double(i) / rate;
      // Samples are assigned, not added, so if ticks overlap the later beat overwrites the earlier
      // one; ticks are cut off at the end of the signal.
      const double decay = std::exp(-t / 0.004);
      double v = 0.5 * decay * std::sin(2 * M_PI * 2000.0 * t);
      if (accent) v += 0.3 * std::exp(-t / 0.015) * std::sin(2 * M_PI * 90.0 * t);
      for (int c = 0; c < channels; ++c) m.signal.samples[size_t((start + i) * channels + c)] = float(v);
    }
  }
  return m;
}

TSignal Noise(double seconds, int rate, int channels, float amp, uint32_t seed) {
  TSignal s{rate, channels, {}};
  // A fixed seed gives the same noise on every run.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  s.samples.resize(size_t(std::llround(seconds * rate) * channels));
  for (float& v : s.samples) v = d(gen);
  return s;
}

namespace {
void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
}  // namespace

void WriteWav(const QString& path, const TSignal& s, int bits, bool isFloat) {
  const int bytes = bits / 8;
  QByteArray data;
  data.reserve(int(s.samples.size()) * bytes);
  for (float f : s.samples) {
    // The clamp only affects the integer paths; the float path copies the raw bits of f, so NaN
    // and infinity reach the file unchanged.
    const double v = std::clamp(double(f), -1.0, 1.0);
    if (isFloat) {
      uint32_t u;
      std::memcpy(&u, &f, 4);
      Put32(data, u);
    } else if (bits == 8) {
      // 8-bit WAV is unsigned around 128: -1.0 becomes 1 and 1.0 becomes 255.
      data.append(char(uint8_t(std::lround(v * 127.0) + 128)));
    } else {
      // Full scale is 32767 at 16 bits; the low bytes of the two's-complement value are written
      // little-endian.
      const int64_t full = (int64_t(1) << (bits - 1)) - 1;
      const int64_t q = std::llround(v * double(full));
      for (int i = 0; i < bytes; ++i) data.append(char((uint64_t(q) >> (8 * i)) & 0xFF));
    }
  }
  QByteArray h;
  h.append("RIFF");
  // The RIFF size counts everything after its own 8 bytes: "WAVE", the 24-byte fmt chunk and the
  // 8-byte data header make 36, plus the data.
  Put32(h, uint32_t(36 + data.size()));
  h.append("WAVEfmt ");
  Put32(h, 16);
  // Format tag 3 marks IEEE float and 1 integer PCM, in a plain 16-byte fmt chunk.
  Put16(h, isFloat ? 3 : 1);
  Put16(h, uint16_t(s.channels));
  Put32(h, uint32_t(s.rate));
  Put32(h, uint32_t(s.rate * s.channels * bytes));
  Put16(h, uint16_t(s.channels * bytes));
  Put16(h, uint16_t(bits));
  h.append("data");
  Put32(h, uint32_t(data.size()));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
  f.write(h);
  f.write(data);
}

void Ffmpeg(const QStringList& args) {
  QProcess p;
  // -y lets ffmpeg replace an existing output, so Encode can reuse file names.
  p.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args);
  // A two-minute timeout, a crash or a non-zero exit all throw, with ffmpeg's error output in the
  // message.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    throw std::runtime_error("ffmpeg failed: " + args.join(' ').toStdString() + ": " +
                             p.readAllStandardError().toStdString());
}

void Encode(const QString& wavPath, const QString& outPath, const QStringList& extra) {
  Ffmpeg(QStringList{"-i", wavPath} + extra + QStringList{outPath});
}

std::vector<float> FfmpegDecode(const QString& path) {
  QProcess p;
  p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-"});
  QByteArray out;
  // Standard output is drained while ffmpeg runs so a full pipe cannot stall a long decode.
  while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
    p.waitForReadyRead(1000);
    out += p.readAllStandardOutput();
    if (p.state() == QProcess::NotRunning && !p.bytesAvailable()) break;
  }
  p.waitForFinished(120000);
  if (p.exitCode() != 0) throw std::runtime_error("ffmpeg decode failed: " + path.toStdString());
  // Trailing bytes that do not make a whole float are dropped.
  std::vector<float> v(size_t(out.size()) / 4);
  if (!v.empty()) std::memcpy(v.data(), out.constData(), v.size() * 4);
  return v;
}

TTempDir::TTempDir() {
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
}

struct TMessageObserver::State {
  mutable std::mutex lock;
  std::vector<MessageContent> seen;
};

TMessageObserver::TMessageObserver(MessageResult answer) : state(new State) {
  State* st = state;
  // The lambda holds a raw pointer to the heap state, which stays valid until the destructor;
  // Yes/No boxes get the chosen answer and all others get Ok.
  previous = SetMessageHandler([st, answer](const MessageContent& m) {
    std::lock_guard<std::mutex> g(st->lock);
    st->seen.push_back(m);
    return m.buttons == MessageButtons::YesNo ? answer : MessageResult::Ok;
  });
}

TMessageObserver::~TMessageObserver() {
  // The old handler goes back before the state is freed, so the lambda is not called on deleted
  // memory.
  SetMessageHandler(previous);
  delete state;
}

std::vector<MessageContent> TMessageObserver::messages() const {
  // Returns a copy taken under the lock, so it can be read while the handler is still recording.
  std::lock_guard<std::mutex> g(state->lock);
  return state->seen;
}

QStringList TMessageObserver::texts() const {
  QStringList t;
  for (const MessageContent& m : messages()) t << m.text;
  return t;
}

namespace {

// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, no reflection,
// initial value 0, over the page with its checksum field zeroed.
uint32_t OggCrc(const char* data, qsizetype size) {
  uint32_t crc = 0;
  for (qsizetype k = 0; k < size; ++k) {
    crc ^= uint32_t(uint8_t(data[k])) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

}  // namespace

void FixOggPages(QByteArray& b) {
  qsizetype at = 0;
  while ((at = b.indexOf("OggS", at)) >= 0) {
    // Byte 26 holds the segment count and the lace table follows the 27-byte header; a page is the
    // header plus the table plus the sum of its entries. A truncated page ends the scan.
    if (at + 27 > b.size()) break;
    const int segments = uint8_t(b[at + 26]);
    if (at + 27 + segments > b.size()) break;
    qsizetype size = 27 + segments;
    for (int i = 0; i < segments; ++i) size += uint8_t(b[at + 27 + i]);
    if (at + size > b.size()) break;
    // The checksum field, bytes 22 to 25, is zeroed before computing and then stored
    // little-endian.
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = 0;
    const uint32_t crc = OggCrc(b.constData() + at, size);
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = char((crc >> (8 * i)) & 0xFF);
    at += size;
  }
}

QByteArray WithLastOggGranule(QByteArray ogg, uint64_t granule) {
  // The last "OggS" is taken as the last page; its granule, bytes 6 to 13, is written
  // little-endian. Data with no page gives an empty result.
  const qsizetype at = ogg.lastIndexOf("OggS");
  if (at < 0) return {};
  for (int i = 0; i < 8; ++i) ogg[at + 6 + i] = char((granule >> (8 * i)) & 0xFF);
  FixOggPages(ogg);
  return ogg;
}

}  // namespace fixtures
