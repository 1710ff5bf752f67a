// A bounded fuzz run over the parts that read what others wrote: the
// decoder and the readers on every input format, the .cdg retimer and the
// update answer parser. Each seed file is mutated with a fixed random seed
// (flipped bits, overwritten and duplicated runs, cuts); Ogg pages get their
// checksums made valid again so that the Vorbis and Opus decoders are
// reached, not only the page checker. Every mutant is opened, read to its
// end, sought, drawn and analysed; the run passes when nothing crashes,
// hangs or reads past its buffers (the sanitizer build checks the latter).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>

#include "audio/songreader.h"
#include "export/companion.h"
#include "export/outputfile.h"
#include "fixtures.h"
#include "update/versioncheck.h"

namespace corvella {}
using namespace corvella;

namespace {

QByteArray Mutate(QByteArray b, std::mt19937& rng) {
  if (b.isEmpty()) return b;
  auto pick = [&](qsizetype n) { return qsizetype(rng() % uint32_t(std::max<qsizetype>(n, 1))); };
  const int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits && !b.isEmpty(); ++e) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        b[pick(b.size())] ^= char(1u << (rng() % 8));
        break;
      case 1:  // an extreme byte
        b[pick(b.size())] = char(std::array<uint8_t, 4>{0x00, 0xFF, 0x7F, 0x80}[rng() % 4]);
        break;
      case 2: {  // overwrite a run with random bytes
        const qsizetype at = pick(b.size()), n = std::min<qsizetype>(1 + pick(64), b.size() - at);
        for (qsizetype i = 0; i < n; ++i) b[at + i] = char(rng());
        break;
      }
      case 3: {  // duplicate a run
        const qsizetype at = pick(b.size()), n = std::min<qsizetype>(1 + pick(512), b.size() - at);
        b.insert(pick(b.size()), b.mid(at, n));
        break;
      }
      case 4:  // cut the end
        b.truncate(pick(b.size()) + 1);
        break;
      default: {  // remove a run
        const qsizetype at = pick(b.size());
        b.remove(at, std::min<qsizetype>(1 + pick(256), b.size() - at));
        break;
      }
    }
  }
  return b;
}

// Everything the program does with an opened file, bounded in work.
void Exercise(const QString& path) {
  ProcessedReader reader;
  reader.Open(path);
  if (!reader.Opened) return;
  (void)CheckPlayable(reader);
  if (reader.Channels <= 0 || reader.Channels > 8) return;
  std::vector<float> buf(size_t(reader.Channels) * 4096);
  int64_t total = 0;
  for (int i = 0; i < 4000; ++i) {
    const int64_t n = reader.ReadRaw(buf.data(), 4096);
    total += n;
    if (n < 4096) break;
  }
  for (const int64_t f : {reader.FrameCount / 2, int64_t(0), reader.FrameCount - 1, reader.FrameCount + 10})
    if (f >= 0) {
      reader.Seek(f);
      reader.ReadRaw(buf.data(), 4096);
    }
  std::vector<float> mins(size_t(reader.Channels), 1.0f), maxs(size_t(reader.Channels), -1.0f);
  if (reader.FrameCount > 0) {
    reader.GetRawPeaks(1, mins.data(), 0, std::min<int64_t>(reader.FrameCount, 4096) - 1, maxs.data());
    (void)reader.getraw(reader.FrameCount * reader.Channels / 2);
  }
  if (auto stream = reader.OpenAnalysisStream()) {
    for (int i = 0; i < 4000 && stream->ReadFrames(buf.data(), 4096) > 0; ++i) {
    }
  }
  (void)reader.StreamError();
}

struct TFormat {
  const char* name;
  const char* ext;
  QStringList codec;
};

}  // namespace

TEST(Fuzz, DecoderAndReaderOnEveryInputFormat) {
  fixtures::TTempDir dir;
  const QString wav = dir.file("source.wav");
  fixtures::WriteWav(wav, fixtures::Noise(0.4, 44100, 2, 0.4f, 7));
  const TFormat formats[] = {
      {"mp3", ".mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"mp2", ".mp2", {"-c:a", "mp2"}},
      {"wav", ".wav", {"-c:a", "pcm_s24le"}},
      {"wma", ".wma", {"-c:a", "wmav2"}},
      {"flac", ".flac", {"-c:a", "flac"}},
      {"vorbis", ".ogg", {"-c:a", "libvorbis"}},
      {"opus", ".opus", {"-c:a", "libopus", "-ar", "48000"}},
      {"aiff", ".aiff", {"-c:a", "pcm_s16be"}},
      {"m4a", ".m4a", {"-c:a", "aac"}},
      {"aac", ".aac", {"-c:a", "aac"}},
  };
  constexpr int kMutantsPerFormat = 100;
  QElapsedTimer clock;
  clock.start();
  int runs = 0;
  for (const TFormat& f : formats) {
    SCOPED_TRACE(f.name);
    const QString seedFile = dir.file(QString("seed") + f.ext);
    fixtures::Encode(wav, seedFile, f.codec);
    QFile in(seedFile);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray seed = in.readAll();
    const bool ogg = seed.startsWith("OggS");
    std::mt19937 rng(uint32_t(qHash(QString(f.name))));
    Exercise(seedFile);
    for (int m = 0; m < kMutantsPerFormat; ++m) {
      QByteArray mutant = Mutate(seed, rng);
      if (ogg) fixtures::FixOggPages(mutant);
      const QString path = dir.file(QString("m%1%2").arg(m).arg(f.ext));
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(mutant);
      out.close();
      Exercise(path);
      QFile::remove(path);
      ++runs;
    }
  }
  std::printf("%d mutated files in %.1f s\n", runs, clock.elapsed() / 1000.0);
}

TEST(Fuzz, CompanionRetimer) {
  fixtures::TTempDir dir;
  std::mt19937 rng(13);
  QByteArray seed;
  for (int i = 0; i < 300; ++i) seed += QByteArray(24, char(i % 4 ? 1 : 9));
  for (int m = 0; m < 200; ++m) {
    const QByteArray mutant = Mutate(seed, rng);
    const QString src = dir.file("song.wav"), cdg = dir.file("song.cdg");
    QFile f(cdg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(mutant);
    f.close();
    const float tempo = float(int(rng() % 15001) - 5000) / 100.0f;  // -50 .. +100
    ASSERT_TRUE(RetimeCompanion(src, dir.file("out.wav"), tempo));
    const qint64 size = QFileInfo(dir.file("out.cdg")).size();
    EXPECT_EQ(size % 24, 0);
    // Never more than one blank per source packet, never more than the source when faster.
    const qint64 packets = mutant.size() / 24;
    EXPECT_LE(size / 24, tempo < 0 ? 2 * packets : packets);
  }
}

TEST(Fuzz, UpdateAnswerParser) {
  std::mt19937 rng(29);
  const QByteArray seeds[] = {"1.0.0.1", " 2.3\r\n", "10.0.0.0.0", "1..2", "v1.2", ""};
  int newer = 0;
  for (int m = 0; m < 20000; ++m) {
    const QByteArray answer = Mutate(seeds[m % 6].isEmpty() ? QByteArray("0") : seeds[m % 6], rng);
    const QString text = TrimAnswer(QString::fromUtf8(answer));
    newer += IsNewerVersion(text, "1.0.0.0") ? 1 : 0;
    EXPECT_FALSE(IsNewerVersion(text, text)) << answer.toHex().toStdString();
  }
  EXPECT_GT(newer, 0);
}
