// The command-line export over the real reader and processor: lengths after
// a tempo change (including the processor's tail), pitch, refusals and
// errors, companion files and tags.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include "audio/songreader.h"
#include "dsp/processingchain.h"
#include "cli/exportcommand.h"
#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

// Frequency of a tone from its zero crossings (first channel of interleaved data).
double ToneHz(const std::vector<float>& v, int channels, int rate) {
  const size_t frames = v.size() / size_t(channels);
  const size_t from = frames / 4, to = frames * 3 / 4;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((v[(i - 1) * channels] < 0) != (v[i * channels] < 0)) ++crossings;
  return crossings / 2.0 / (double(to - from) / rate);
}

double SecondsOf(const std::vector<float>& v, int channels) {
  return double(v.size() / size_t(channels)) / 44100.0;
}

}  // namespace

TEST(ExportCommand, TempoAndPitchChangeLengthAndToneWithTheTail) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 2.0, 44100, 1, 0.5f));
  const struct {
    const char* out;
    const char* tempo;
    const char* pitch;
    double ratio, hz;
  } cases[] = {
      {"fast.wav", "25", "12", 0.8, 880},
      {"slow.flac", "-20", "0", 1.25, 440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const QString out = dir.file(c.out);
    ASSERT_EQ(RunExportCommand({"--export", src, out, "--tempo", c.tempo, "--pitch", c.pitch}), 0);
    const std::vector<float> back = fixtures::FfmpegDecode(out);
    EXPECT_NEAR(SecondsOf(back, 1), 2.0 * c.ratio, 0.010);
    EXPECT_NEAR(ToneHz(back, 1, 44100), c.hz, c.hz * 0.02);
  }
}

TEST(ExportCommand, Mp3WithCompanionAndCorrectedTags) {
  fixtures::TTempDir dir;
  const QString wav = dir.file("tone.wav");
  fixtures::WriteWav(wav, fixtures::Tone(300, 1.5, 44100, 2, 0.4f));
  const QString src = dir.file("song.flac");
  fixtures::Encode(wav, src, {"-c:a", "flac"});
  {
    TagLib::FLAC::File f(QFile::encodeName(src).constData());
    TagLib::PropertyMap p;
    p.insert("TITLE", TagLib::StringList(TagLib::String("Night")));
    p.insert("BPM", TagLib::StringList(TagLib::String("120")));
    p.insert("INITIALKEY", TagLib::StringList(TagLib::String("Am")));
    f.xiphComment(true)->setProperties(p);
    ASSERT_TRUE(f.save());
  }
  QByteArray cdg;
  for (int i = 0; i < 120; ++i) cdg += QByteArray(24, char(i % 2 ? 9 : 2));
  WriteAll(dir.file("song.cdg"), cdg);

  const QString out = dir.file("out.mp3");
  ASSERT_EQ(RunExportCommand({"--export", src, out, "--tempo", "-50", "--pitch", "-2", "--bitrate",
                              "160"}),
            0);
  const QJsonObject st = ProbeStream(out);
  EXPECT_EQ(st["bit_rate"].toString().toInt(), 160000);
  const std::vector<float> back = fixtures::FfmpegDecode(out);
  EXPECT_GE(SecondsOf(back, 2), 3.0 - 0.010);
  EXPECT_LE(SecondsOf(back, 2), 3.0 + 3 * 1152 / 44100.0);
  EXPECT_EQ(ReadAll(dir.file("out.cdg")).size(), (2 * 120 - 1) * 24);

  TagLib::MPEG::File f(QFile::encodeName(out).constData());
  const TagLib::PropertyMap p = f.properties();
  EXPECT_EQ(p["TITLE"], TagLib::StringList(TagLib::String("Night")));
  EXPECT_EQ(p["BPM"], TagLib::StringList(TagLib::String("60")));
  EXPECT_EQ(p["INITIALKEY"], TagLib::StringList(TagLib::String("Gm")));
}

// Songs of a fraction of a second are saved with their tags as MP3 and
// FLAC: the check that the tag writing left the audio alone compares the
// audio, not the tags in front of it.
TEST(ExportCommand, VeryShortSongsAreSavedWithTheirTags) {
  fixtures::TTempDir dir;
  for (const double seconds : {0.01, 0.05, 0.2}) {
    const QString wav = dir.file("tone.wav");
    fixtures::WriteWav(wav, fixtures::Tone(300, seconds, 44100, 2, 0.4f));
    const QString src = dir.file("short.flac");
    QFile::remove(src);
    fixtures::Encode(wav, src, {"-c:a", "flac"});
    {
      TagLib::FLAC::File f(QFile::encodeName(src).constData());
      TagLib::PropertyMap p;
      p.insert("TITLE", TagLib::StringList(TagLib::String("Blip")));
      f.xiphComment(true)->setProperties(p);
      ASSERT_TRUE(f.save());
    }
    for (const char* ext : {".mp3", ".flac"}) {
      SCOPED_TRACE(testing::Message() << seconds << " s" << ext);
      const QString out = dir.file(QString("out") + ext);
      ASSERT_EQ(RunExportCommand({"--export", src, out, "--overwrite"}), 0);
      const TagLib::FileRef f(QFile::encodeName(out).constData());
      ASSERT_FALSE(f.isNull());
      EXPECT_EQ(f.file()->properties()["TITLE"], TagLib::StringList(TagLib::String("Blip")));
      const std::vector<float> back = fixtures::FfmpegDecode(out);
      EXPECT_NEAR(SecondsOf(back, 2), seconds, QString(ext) == ".mp3" ? 0.06 : 0.001);
    }
  }
}

TEST(ExportCommand, RefusalsAndErrorsGiveNonZero) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 0.3));
  const QByteArray before = ReadAll(src);
  const QStringList bad[] = {
      {"--export", src},
      {"--export", src, dir.file("out.ogg")},
      {"--export", src, dir.file("out.wav"), "--tempo", "150"},
      {"--export", src, dir.file("out.wav"), "--pitch", "x"},
      {"--export", src, dir.file("out.mp3"), "--bitrate", "100"},
      {"--export", src, dir.file("out.wav"), "--speed", "2"},
      {"--export", dir.file("missing.wav"), dir.file("out.wav")},
      {"--export", src, src},
      {"--export", src, dir.file("no/folder/out.mp3")},
  };
  for (const QStringList& args : bad) EXPECT_NE(RunExportCommand(args), 0) << args.join(' ').toStdString();
  EXPECT_EQ(ReadAll(src), before);
  EXPECT_FALSE(QFileInfo::exists(dir.file("out.wav")));
  EXPECT_EQ(RunExportCommand({src, dir.file("plain.wav")}), 0);  // without the leading --export
  EXPECT_EQ(fixtures::FfmpegDecode(dir.file("plain.wav")).size(), size_t(2 * 13230));
}

// The source reached under another spelling or another name is refused and
// stays intact: the writer's lower-case extension would otherwise land on
// the source itself, and a hard link is the same file under any name.
TEST(ExportCommand, TheSourceUnderAnotherNameIsRefused) {
  fixtures::TTempDir dir;
  const QString src = dir.file("Song.mp3");
  const QString wav = dir.file("tone.wav");
  fixtures::WriteWav(wav, fixtures::Tone(440, 1.0));
  fixtures::Encode(wav, src, {"-c:a", "libmp3lame"});
  const QString flac = dir.file("Track.flac");
  fixtures::Encode(wav, flac, {"-c:a", "flac"});
  ASSERT_TRUE(QFile::link(flac, dir.file("alias.flac")));  // a symbolic link
  ASSERT_EQ(::link(QFile::encodeName(flac).constData(),
                   QFile::encodeName(dir.file("hard.flac")).constData()), 0);
  WriteAll(dir.file("Song.cdg"), QByteArray(24 * 50, '\x09'));
  const QByteArray mp3Before = ReadAll(src), flacBefore = ReadAll(flac);
  const QByteArray cdgBefore = ReadAll(dir.file("Song.cdg"));
  const QStringList cases[] = {
      {src, dir.file("Song.MP3")},
      {src, dir.file("Song.Mp3"), "--overwrite"},
      {flac, dir.file("hard.flac"), "--overwrite"},
      {flac, dir.file("alias.flac"), "--overwrite"},
      {dir.file("hard.flac"), flac, "--overwrite"},
  };
  for (const QStringList& c : cases) {
    SCOPED_TRACE(c.join(' ').toStdString());
    EXPECT_EQ(RunExportCommand(QStringList{"--export"} + c), 1);
  }
  EXPECT_EQ(ReadAll(src), mp3Before);
  EXPECT_EQ(ReadAll(flac), flacBefore);
  EXPECT_EQ(ReadAll(dir.file("Song.cdg")), cdgBefore);
}

// Without --overwrite nothing that exists is replaced: neither the audio
// file nor another song's karaoke file beside the output. With it both are
// replaced.
TEST(ExportCommand, ExistingFilesAreKeptWithoutOverwrite) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 0.5));
  QByteArray cdg;
  for (int i = 0; i < 100; ++i) cdg += QByteArray(24, char(i % 3 ? 1 : 9));
  WriteAll(dir.file("song.cdg"), cdg);
  WriteAll(dir.file("other.cdg"), "another song's graphics");
  WriteAll(dir.file("taken.flac"), "older song");

  EXPECT_EQ(RunExportCommand({"--export", src, dir.file("other.wav")}), 1);
  EXPECT_FALSE(QFileInfo::exists(dir.file("other.wav")));
  EXPECT_EQ(ReadAll(dir.file("other.cdg")), "another song's graphics");
  EXPECT_EQ(RunExportCommand({"--export", src, dir.file("taken.flac")}), 1);
  EXPECT_EQ(ReadAll(dir.file("taken.flac")), "older song");

  EXPECT_EQ(RunExportCommand({"--export", src, dir.file("other.wav"), "--overwrite"}), 0);
  EXPECT_EQ(ReadAll(dir.file("other.cdg")), cdg);
  EXPECT_EQ(RunExportCommand({"--export", src, dir.file("taken.flac"), "--overwrite"}), 0);
  EXPECT_EQ(ProbeStream(dir.file("taken.flac"))["codec_name"].toString(), "flac");
  // A source without a companion may be saved beside anyone's graphics.
  QFile::remove(dir.file("song.cdg"));
  WriteAll(dir.file("third.cdg"), "kept");
  EXPECT_EQ(RunExportCommand({"--export", src, dir.file("third.mp3")}), 0);
  EXPECT_EQ(ReadAll(dir.file("third.cdg")), "kept");
}

// The command on a full disk, for each output type: a non-zero result, the
// older file intact, no companion, no temporary file.
TEST(ExportCommand, FullDiskFailsWithTheReason) {
  TSmallDisk disk(320 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Noise(8.0));
  WriteAll(dir.file("song.cdg"), QByteArray(24 * 2000, '\x09'));
  for (const char* ext : {".mp3", ".wav", ".flac"}) {
    SCOPED_TRACE(ext);
    const QString out = disk.file(QString("out") + ext);
    WriteAll(out, "older song");
    fixtures::TMessageObserver seen;
    EXPECT_EQ(RunExportCommand({"--export", src, out, "--overwrite", "--bitrate", "320"}), 1);
    EXPECT_EQ(ReadAll(out), "older song");
    EXPECT_EQ(disk.Entries(), QStringList{QString("out") + ext});
    QFile::remove(out);
  }
}

// One NaN and one infinite sample in a float file: the decoder hands them
// out as silence, so the stretcher is never poisoned and the song carries on
// after them, at its level, to its end.
TEST(ExportCommand, NonFiniteSamplesDoNotSilenceTheRestOfTheSong) {
  fixtures::TTempDir dir;
  fixtures::TSignal s = fixtures::Tone(440, 4.0, 44100, 2, 0.4f);
  s.samples[size_t(2 * 44100)] = NAN;            // left channel at 1 s
  s.samples[size_t(2 * 88200 + 1)] = INFINITY;   // right channel at 2 s
  const QString src = dir.file("bad.wav");
  fixtures::WriteWav(src, s, 32, true);

  ProcessedReader reader;
  reader.Open(src);
  ASSERT_TRUE(reader.Opened);
  std::vector<float> raw(size_t(reader.FrameCount) * 2);
  ASSERT_EQ(reader.ReadRaw(raw.data(), reader.FrameCount), reader.FrameCount);
  EXPECT_EQ(raw[size_t(2 * 44100)], 0.0f);
  EXPECT_EQ(raw[size_t(2 * 88200 + 1)], 0.0f);
  EXPECT_EQ(raw[size_t(2 * 44100 + 2)], s.samples[size_t(2 * 44100 + 2)]) << "a neighbour was changed";
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](float v) { return std::isfinite(v); }));

  const QString out = dir.file("out.wav");
  ASSERT_EQ(RunExportCommand({"--export", src, out, "--tempo", "10", "--pitch", "1"}), 0);
  const std::vector<float> back = fixtures::FfmpegDecode(out);
  EXPECT_NEAR(SecondsOf(back, 2), 4.0 / 1.1, 0.010);
  // Every 100 ms of both channels, past the start and before the end, is at
  // the tone's level.
  const size_t block = 4410, frames = back.size() / 2;
  for (size_t from = block * 2; from + 2 * block <= frames; from += block) {
    for (int c = 0; c < 2; ++c) {
      double sum = 0;
      for (size_t i = from; i < from + block; ++i) sum += double(back[2 * i + c]) * back[2 * i + c];
      const double rms = std::sqrt(sum / double(block));
      EXPECT_NEAR(rms, 0.4 / std::sqrt(2.0), 0.1) << "channel " << c << " at " << double(from) / 44100 << " s";
    }
  }
}
