#pragma once
// Test fixtures shared by every subsystem's tests: generated signals, WAV
// files written byte by byte, encodings made with the ffmpeg command-line
// tool, full reference decodes, temporary folders, a message observer, and
// running the event loop until something has happened.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <string>
#include <vector>

#include "widgets/messagebox.h"

namespace corvella {}
using namespace corvella;

namespace fixtures {

// Processes Qt events for ms milliseconds, or until done() returns true;
// returns done().
template <typename F>
bool PumpUntil(int ms, F done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}
inline void Pump(int ms) {
  PumpUntil(ms, [] { return false; });
}

// Interleaved float frames with their format.
struct TSignal {
  int rate = 44100;
  int channels = 2;
  std::vector<float> samples;  // interleaved
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

TSignal Tone(double hz, double seconds, int rate = 44100, int channels = 2, float amp = 0.5f);
// Clicks: a one-sample impulse of amplitude amp every period frames (first at frame offset).
TSignal Clicks(int64_t period, double seconds, int rate = 44100, int channels = 2, float amp = 0.9f,
               int64_t offset = 0);
// A metronome of known tempo: a short 2 kHz tick on every beat and, on the
// first beat of every bar of beatsPerBar, the same tick over a 90 Hz thump.
// The first beat sounds at firstSeconds; the ticks start at their exact
// frames (listed in frames, accents in accented).
struct TMetronome {
  TSignal signal;
  std::vector<int64_t> frames;
  std::vector<bool> accented;
};
TMetronome Metronome(double bpm, double seconds, double firstSeconds, int beatsPerBar = 4, int rate = 44100,
                     int channels = 2);
TSignal Noise(double seconds, int rate = 44100, int channels = 2, float amp = 0.5f, uint32_t seed = 1);

// Writes a RIFF/WAVE file: bits 8, 16, 24 or 32 integer PCM, or 32 with isFloat for IEEE float.
void WriteWav(const QString& path, const TSignal& s, int bits = 16, bool isFloat = false);

// Runs the ffmpeg command-line tool with "-v error -y" and the given arguments; throws on failure.
void Ffmpeg(const QStringList& args);
// Encodes a WAV into another format: extra are the codec options placed before the output name.
void Encode(const QString& wavPath, const QString& outPath, const QStringList& extra = {});
// Decodes a file completely with the ffmpeg tool to interleaved floats (its own channel count).
std::vector<float> FfmpegDecode(const QString& path);

// A folder removed at the end of the test.
class TTempDir {
 public:
  TTempDir();
  QString path() const { return dir.path(); }
  QString file(const QString& name) const { return dir.filePath(name); }

 private:
  QTemporaryDir dir;
};

// Records every message box shown while it lives instead of showing it.
class TMessageObserver {
 public:
  explicit TMessageObserver(MessageResult answer = MessageResult::Ok);
  ~TMessageObserver();
  std::vector<MessageContent> messages() const;
  QStringList texts() const;

 private:
  struct State;
  State* state;
  MessageHandler previous;
};

// Recomputes the checksum of every whole Ogg page found in the data, so
// that readers take an edited page for a sound one.
void FixOggPages(QByteArray& b);
// Sets the granule position of the last page of an Ogg file (checksums
// made valid again): a last page that lies about the length.
QByteArray WithLastOggGranule(QByteArray ogg, uint64_t granule);

}  // namespace fixtures
