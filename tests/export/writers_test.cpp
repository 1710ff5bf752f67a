// The three output writers on their own: WAV headers byte for byte, the
// forced extension, the WAV size limit, MP3 bitrate/mode/version and FLAC
// widths, each file decoded again with ffmpeg.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "export/flacwriter.h"
#include "export/writer.h"
#include "export/outputfile.h"
#include "export/mp3writer.h"
#include "export/wavwriter.h"
#include "fixtures.h"
#include "probe.h"
#include "export/writerregistry.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

PcmFormat Pcm(int rate, int channels, int bits) { return PcmFormat{rate, channels, bits}; }

// Spaces are dropped before decoding, so the expected headers can be written in readable groups of
// bytes.
QByteArray Hex(const char* h) { return QByteArray::fromHex(QByteArray(h).replace(' ', "")); }

// One WAV header case: the PCM layout, how many data bytes are written, and the exact header bytes
// expected in front of them.
struct THeaderCase {
  const char* name;
  int rate, channels, bits;
  uint32_t dataBytes;
  const char* expected;  // whole header in hex
};

// The 16-bit mono and stereo cases expect a 44-byte header, while the 24-bit, four-channel and
// six-channel cases expect a longer 68-byte one. The test checks each layout separately.
const THeaderCase headerCases[] = {
    {"stereo16", 44100, 2, 16, 400,
     "52494646 b4010000 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200 0400 1000 "
     "64617461 90010000"},
    {"mono16", 22050, 1, 16, 10,
     "52494646 2e000000 57415645 666d7420 10000000 0100 0100 22560000 44ac0000 0200 1000 "
     "64617461 0a000000"},
    {"stereo24", 48000, 2, 24, 600,
     "52494646 94020000 57415645 666d7420 28000000 feff 0200 80bb0000 00650400 0600 1800 "
     "1600 1800 03000000 01000000 00001000 800000aa 00389b71 64617461 58020000"},
    {"six16", 44100, 6, 16, 1200,
     "52494646 ec040000 57415645 666d7420 28000000 feff 0600 44ac0000 30130800 0c00 1000 "
     "1600 1000 3f000000 01000000 00001000 800000aa 00389b71 64617461 b0040000"},
    {"four16", 44100, 4, 16, 800,
     "52494646 5c030000 57415645 666d7420 28000000 feff 0400 44ac0000 20620500 0800 1000 "
     "1600 1000 00000000 01000000 00001000 800000aa 00389b71 64617461 20030000"},
};

class WavHeader : public ::testing::TestWithParam<THeaderCase> {};

}  // namespace

// Writes a known amount of data, then checks three things: the header byte for byte, that nothing
// but header and data is in the file, and that ffmpeg reads back the same rate and channel count.
TEST_P(WavHeader, WrittenByteForByteAndReadableByFfmpeg) {
  const THeaderCase& c = GetParam();
  fixtures::TTempDir dir;
  const QString name = dir.file("out.wav");
  {
    WavWriter w(name, Pcm(c.rate, c.channels, c.bits));
    const QByteArray data(int(c.dataBytes), '\x01');
    // The frame count is the data bytes divided by the bytes per frame. For stereo24 that is 600 /
    // (2 * 24 / 8) = 100 frames.
    w.Write(data.constData(), int64_t(c.dataBytes) / (c.channels * c.bits / 8));
    w.Close();
  }
  const QByteArray file = ReadAll(name);
  const QByteArray expected = Hex(c.expected);
  // The file must be exactly header plus data, so any trailing chunk or padding byte would fail
  // here.
  ASSERT_EQ(file.size(), expected.size() + int(c.dataBytes));
  EXPECT_EQ(file.left(expected.size()).toHex(' '), expected.toHex(' '));
  const QJsonObject s = ProbeStream(name);
  EXPECT_EQ(s["channels"].toInt(), c.channels);
  EXPECT_EQ(s["sample_rate"].toString().toInt(), c.rate);
}

// The case name becomes the test's parameter name, so a failure reads as, for example,
// Export/WavHeader.WrittenByteForByteAndReadableByFfmpeg/stereo24.
INSTANTIATE_TEST_SUITE_P(Export, WavHeader, ::testing::ValuesIn(headerCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Closing a writer that never received samples must still leave a complete 44-byte header that
// ffmpeg accepts.
TEST(WavWriter, EmptySaveIsAValidFile) {
  fixtures::TTempDir dir;
  const QString name = dir.file("empty.wav");
  {
    WavWriter w(name, Pcm(44100, 2, 16));
    w.Close();
  }
  const QByteArray file = ReadAll(name);
  ASSERT_EQ(file.size(), 44);
  EXPECT_EQ(file.mid(4, 4), Hex("24000000"));
  EXPECT_EQ(file.mid(40, 4), Hex("00000000"));
  // ffmpeg reads it as a stereo stream of no samples.
  const QJsonObject st = ProbeStream(name);
  EXPECT_EQ(st["channels"].toInt(), 2);
  EXPECT_EQ(st["codec_name"].toString(), "pcm_s16le");
  // The default "0" covers a probe that reports no duration at all.
  EXPECT_DOUBLE_EQ(ProbeFormat(name)["duration"].toString("0").toDouble(), 0.0);
}

// The limit is counted in data bytes, not including the 44-byte header.
TEST(WavWriter, StopsCleanlyAtTheSizeLimit) {
  fixtures::TTempDir dir;
  const QString name = dir.file("big.wav");
  WavWriter w(name, Pcm(44100, 2, 16), 1000);  // limit: 250 whole frames
  const QByteArray block(600, '\0');  // 150 frames
  EXPECT_NO_THROW(w.Write(block.constData(), 150));
  // The first write used 150 frames (600 bytes). A second 150 frames would reach 1200 bytes, past
  // the 1000-byte limit, so it raises. The later assertions show the writer still stored whole
  // frames up to the limit before raising.
  EXPECT_THROW(w.Write(block.constData(), 150), WriterError);
  // Once the limit is hit, every further write raises as well.
  EXPECT_THROW(w.Write(block.constData(), 150), WriterError);
  w.Close();
  const QByteArray file = ReadAll(name);
  // 44 header bytes plus exactly the 1000 data bytes the limit allows, which is 100 frames from
  // the failing write on top of the first 150.
  ASSERT_EQ(file.size(), 44 + 1000);
  EXPECT_EQ(file.mid(40, 4), Hex("e8030000"));
  // 1000 bytes of 16-bit data decode to 500 samples, that is 250 stereo frames.
  EXPECT_EQ(fixtures::FfmpegDecode(name).size(), 500u);
}

// The folder does not exist, so the constructor itself must raise, and the message must carry the
// file name.
TEST(WavWriter, CreateErrorNamesTheFile) {
  fixtures::TTempDir dir;
  const QString name = dir.file("missing/out.wav");
  try {
    WavWriter w(name, Pcm(44100, 2, 16));
    FAIL() << "no error";
  } catch (const WriterError& e) {
    EXPECT_TRUE(e.Text().contains("out.wav")) << e.Text().toStdString();
  }
}

// The cases show that only the file name's last suffix is replaced. A dot in a folder name is
// ignored, a bare trailing dot is replaced, and a missing suffix is added.
TEST(WriterTable, ForcedExtensionAndClassTable) {
  const struct {
    const char* in;
    const char* ext;
    const char* out;
  } cases[] = {
      {"/a/song.xyz", ".mp3", "/a/song.mp3"}, {"/a/song", ".wav", "/a/song.wav"},
      {"/a.b/song", ".flac", "/a.b/song.flac"}, {"/a/song.tar.gz", ".wav", "/a/song.tar.wav"},
      {"/a/song.", ".mp3", "/a/song.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForceExtension(c.in, c.ext), QString(c.out)) << c.in;
  EXPECT_EQ(OutputExtension(OutputType::Mp3), ".mp3");
  EXPECT_EQ(OutputExtension(OutputType::Wav), ".wav");
  EXPECT_EQ(OutputExtension(OutputType::Flac), ".flac");
  // The type of a name: its extension in any case; none for another.
  EXPECT_EQ(OutputTypeOfName("/a/b.MP3"), OutputType::Mp3);
  EXPECT_EQ(OutputTypeOfName("b.wav"), OutputType::Wav);
  EXPECT_EQ(OutputTypeOfName("/a.flac/b.Flac"), OutputType::Flac);
  // A name counts only by its final suffix. A match in a folder name or before another suffix does
  // not count, nor does a trailing dot.
  for (const char* none : {"b.ogg", "b", "/a.mp3/b", "b.mp3.gz", "b."})
    EXPECT_EQ(OutputTypeOfName(none), std::nullopt) << none;

  fixtures::TTempDir dir;
  for (OutputType type : kOutputTypes) {
    // The requested name ends in ".xyz", and each writer must swap it for its own type's
    // extension.
    auto w = CreateWriter(type, dir.file("x.xyz"), Pcm(44100, 2, 16));
    EXPECT_EQ(w->FileName, dir.file("x") + OutputExtension(type));
    w->Close();
    // FileName must point at a file that exists once Close returns.
    EXPECT_TRUE(QFileInfo::exists(w->FileName));
  }
}

namespace {

// First MPEG audio frame header of an MP3 without leading tags.
struct TFrameHeader {
  // The value follows the two version bits of the header. MPEG-2.5 is written as 25 so it fits in
  // an int.
  int version;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int mode;     // 0 stereo, 1 joint, 2 dual, 3 mono
};

// Reads the standard MPEG audio frame header. It needs the 11 sync bits in the first two bytes;
// the version bits come from bits 3-4 of byte 1 and the channel mode from the top two bits of byte
// 3. Without a sync word it returns -1 for both.
TFrameHeader FirstFrame(const QByteArray& f) {
  if (f.size() < 4 || uint8_t(f[0]) != 0xFF || (uint8_t(f[1]) & 0xE0) != 0xE0) return {-1, -1};
  const int v = (uint8_t(f[1]) >> 3) & 3;
  return {v == 3 ? 1 : v == 2 ? 2 : 25, (uint8_t(f[3]) >> 6) & 3};
}

// Encodes 16-bit PCM of the signal in blocks, checking that no write raises.
void SaveMp3(const QString& name, const fixtures::TSignal& s, int bitrate) {
  Mp3Writer w(name, Pcm(s.rate, s.channels, 16), bitrate);
  const QByteArray pcm = ToPcm(s.samples, 16);
  // The block is counted in bytes. For stereo it is 8192 bytes, which the division by two bytes
  // per sample per channel turns into 2048 frames per call.
  const int block = 4096 * s.channels;
  for (int at = 0; at < pcm.size(); at += block) {
    const int n = std::min(block, int(pcm.size()) - at);
    EXPECT_NO_THROW(w.Write(pcm.constData() + at, n / (2 * s.channels)));
  }
  w.Close();
}

}  // namespace

// Each case expects the encoder's actual bitrate, which can differ from the one asked for, along
// with the MPEG version and channel mode of the first frame.
TEST(Mp3Writer, ConstantBitrateModeAndVersion) {
  const struct {
    int rate, channels, bitrate, version, mode, expectedKbps;
  } cases[] = {
      // Below 16 kHz the encoder caps the rate at 64 kb/s.
      {44100, 2, 192, 1, 0, 192}, {44100, 1, 128, 1, 3, 128}, {48000, 2, 320, 1, 0, 320},
      {22050, 2, 128, 2, 0, 128},  {16000, 1, 96, 2, 3, 96},    {11025, 1, 96, 25, 3, 64},
  };
  fixtures::TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bitrate);
    const fixtures::TSignal s = fixtures::Tone(440, 1.0, c.rate, c.channels, 0.4f);
    const QString name = dir.file(QString("m%1_%2.mp3").arg(c.rate).arg(c.channels));
    SaveMp3(name, s, c.bitrate);
    const QByteArray file = ReadAll(name);
    const TFrameHeader h = FirstFrame(file);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.mode, c.mode);
    // A Xing or Info tag near the start would mark a VBR or info header, which a plain
    // constant-bitrate stream does not carry.
    EXPECT_FALSE(file.left(2000).contains("Xing"));
    EXPECT_FALSE(file.left(2000).contains("Info"));
    const QJsonObject st = ProbeStream(name);
    EXPECT_EQ(st["sample_rate"].toString().toInt(), c.rate);
    EXPECT_EQ(st["channels"].toInt(), c.channels);
    const int64_t expectedBitrate = int64_t(c.expectedKbps) * 1000;
    EXPECT_EQ(st["bit_rate"].toString().toLongLong(), expectedBitrate);
    // Constant bitrate: the file size is the bitrate times the duration.
    const double seconds = ProbeFormat(name)["duration"].toString().toDouble();
    EXPECT_NEAR(double(file.size()) * 8.0 / seconds, double(expectedBitrate), expectedBitrate * 0.02);
    // Encoder delay and padding lengthen the decode by at most a few frames.
    const std::vector<float> back = fixtures::FfmpegDecode(name);
    const int64_t frames = int64_t(back.size()) / c.channels;
    EXPECT_GE(frames, s.frames());
    // 1152 samples is one MPEG-1 frame, so the bound allows up to three frames of extra delay and
    // padding.
    EXPECT_LE(frames, s.frames() + 3 * 1152);
  }
}

// A sum of a 440 Hz tone and a 1000 Hz tone must come back from MP3 encoding close to the input
// once the encoder delay is lined up.
TEST(Mp3Writer, ContentSurvivesEncoding) {
  fixtures::TTempDir dir;
  fixtures::TSignal s = fixtures::Tone(440, 1.5, 44100, 2, 0.3f);
  const fixtures::TSignal t = fixtures::Tone(1000, 1.5, 44100, 2, 0.2f);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] += t.samples[i];
  const QString name = dir.file("c.mp3");
  SaveMp3(name, s, 192);
  const std::vector<float> back = fixtures::FfmpegDecode(name);
  // Find the encoder delay, then compare a stretch in the middle.
  double best = 1e9;
  // Tries every shift up to 2999 frames. It compares only the left channel (even indices) over
  // 4000 frames and keeps the smallest mean squared error.
  for (int lag = 0; lag < 3000; ++lag) {
    double e = 0;
    for (int i = 20000; i < 24000; ++i) {
      const double d = back[size_t((i + lag) * 2)] - s.samples[size_t(i * 2)];
      e += d * d;
    }
    best = std::min(best, e / 4000);
  }
  // The RMS difference at the best shift must stay under 0.02 of full scale.
  EXPECT_LT(std::sqrt(best), 0.02);
}

// Both failures must leave the folder empty, hidden entries included. So neither a final file nor
// a temporary one may survive a failed creation.
TEST(Mp3Writer, CreateAndWriteFailures) {
  fixtures::TTempDir dir;
  try {
    Mp3Writer w(dir.file("nofolder/out.mp3"), Pcm(44100, 2, 16));
    FAIL() << "no error";
  } catch (const WriterError& e) {
    EXPECT_TRUE(e.Text().contains("out.mp3")) << e.Text().toStdString();
    EXPECT_TRUE(e.Text().contains("No such file or directory")) << e.Text().toStdString();
  }
  try {
    // Six channels are refused when the encoder opens. The message is a fixed text without the
    // file name.
    Mp3Writer w(dir.file("six.mp3"), Pcm(44100, 6, 16));
    FAIL() << "no error";
  } catch (const WriterError& e) {
    EXPECT_EQ(e.Text(), "Error opening encoding stream");
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Every writer on a full disk: the failing write raises with the file's name
// and the system's reason, later calls raise again, and nothing is left
// behind - neither under the final name nor as a temporary file.
TEST(Writers, FullDiskRaisesTheReasonAndLeavesNothing) {
  // A 256 KiB disk cannot hold 8 seconds of stereo 16-bit noise, about 1.4 MB, in any of the three
  // formats at 320 kb/s.
  TSmallDisk disk(256 * 1024);
  // Mounting the small disk may be impossible on some machines, in which case the test is skipped
  // rather than failed.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
  const QByteArray pcm = ToPcm(fixtures::Noise(8.0).samples, 16);
  for (OutputType type : kOutputTypes) {
    SCOPED_TRACE(int(type));
    QString error;
    const QString name = disk.file("out" + OutputExtension(type));
    {
      auto w = CreateWriter(type, name, Pcm(44100, 2, 16), WriterSettings{320});
      try {
        // Each step writes 16384 bytes, which is 4096 stereo 16-bit frames. The loop stops before
        // a partial last block.
        for (int at = 0; at + 16384 <= pcm.size(); at += 16384) w->Write(pcm.constData() + at, 4096);
        w->Finish();
        FAIL() << "the whole file fitted";
      } catch (const WriterError& e) {
        error = e.Text();
      }
      EXPECT_THROW(w->Write(pcm.constData(), 4096), WriterError);
      // Before the writer is destroyed, the final name must not exist yet.
      EXPECT_FALSE(QFileInfo::exists(name));
    }
    EXPECT_TRUE(error.contains(name)) << error.toStdString();
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    // After the writer's destruction no entry at all may remain on the disk.
    EXPECT_EQ(disk.Entries(), QStringList());
  }
}

// The writer works in a temporary file next to the target and only moves it to the final name on
// Commit.
TEST(Writers, TemporaryFileUntilCommitThenTheFinalName) {
  fixtures::TTempDir dir;
  const QString name = dir.file("song.wav");
  WriteAll(name, "older file");
  {
    WavWriter w(name, Pcm(44100, 2, 16));
    const QString temp = w.TempName();
    EXPECT_TRUE(OutputFile::IsTempName(temp)) << temp.toStdString();
    // The temporary file must sit in the same folder as the target.
    EXPECT_EQ(QFileInfo(temp).absolutePath(), QFileInfo(name).absolutePath());
    EXPECT_FALSE(temp.endsWith(".wav"));
    w.Write("\1\1\1\1", 1);
    w.Finish();
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_EQ(ReadAll(name), "older file");  // until the commit
    // Commit(false) refuses to overwrite an existing file. The destructor then removes the
    // temporary file, as the folder listing below shows.
    EXPECT_THROW(w.Commit(false), WriterError);  // an existing file is kept without replace
    EXPECT_EQ(ReadAll(name), "older file");
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"song.wav"});
  {
    WavWriter w(name, Pcm(44100, 2, 16));
    w.Write("\1\1\1\1", 1);
    w.Finish();
    w.Commit(true);
  }
  // 48 bytes are the 44-byte header plus one stereo 16-bit frame.
  EXPECT_EQ(ReadAll(name).size(), 48);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"song.wav"});
  // The committed file must be readable by its owner, whatever permissions the temporary file was
  // created with.
  EXPECT_EQ(QFileInfo(name).permissions() & QFileDevice::ReadOwner, QFileDevice::ReadOwner);
}

// Names up to the 255 bytes a folder entry takes are saved: the temporary
// name is cut to fit (never inside a character) and keeps its prefix.
TEST(Writers, NamesUpToTheLongestAFolderTakes) {
  // The names' UTF-8 lengths are 233, 234, 255, 255 and 254 bytes. The last two are made of
  // two-byte characters.
  fixtures::TTempDir dir;
  const QString e = QString::fromUtf8("\xc3\xa9");  // two bytes
  const QString names[] = {
      QString(229, 'a') + ".wav",       // 233 bytes: fitted before
      QString(230, 'b') + ".wav",       // 234
      QString(251, 'c') + ".wav",       // 255
      QString(125, e[0]) + "x.wav",     // 255 bytes of two-byte characters
      QString(124, e[0]) + "xy.wav",    // 254: the cut falls inside a character
  };
  for (const QString& n : names) {
    const QString name = dir.file(n);
    SCOPED_TRACE(QFile::encodeName(n).size());
    WavWriter w(name, Pcm(44100, 2, 16));
    const QByteArray temp = QFile::encodeName(QFileInfo(w.TempName()).fileName());
    EXPECT_LE(temp.size(), 255);
    EXPECT_TRUE(OutputFile::IsTempName(w.TempName()));
    // The temporary name starts with a dot and then the first 20 characters of the final name.
    EXPECT_TRUE(temp.startsWith(QFile::encodeName("." + n.left(20))));
    // A cut in the middle of a multi-byte character would not survive decoding and re-encoding as
    // UTF-8.
    EXPECT_TRUE(QString::fromUtf8(temp).toUtf8() == temp) << "cut inside a character";
    w.Write("\1\1\1\1", 1);
    w.Finish();
    w.Commit(false);
    EXPECT_EQ(QFileInfo(name).size(), 48);
  }
  // Each of the five saves must end under its own final name, with no temporary file left.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

// A commit that keeps the replaced file aside can be rolled back: the old
// file comes back, or the new name goes when it replaced nothing.
TEST(Writers, RollBackOfACommit) {
  // Commit(true, true) replaces the target and keeps any file it replaced aside, so RollBack or
  // DropPrevious can settle it later.
  fixtures::TTempDir dir;
  const QString name = dir.file("out.cdg");
  auto entries = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
  {
    OutputFile f(name);
    f.Write("new", 3);
    f.Commit(true, true);
    EXPECT_EQ(ReadAll(name), "new");
    f.RollBack();
  }
  // With nothing replaced, rolling back removes the new file and leaves the folder empty.
  EXPECT_EQ(entries(), QStringList());
  WriteAll(name, "older graphics");
  {
    OutputFile f(name);
    f.Write("new", 3);
    f.Commit(true, true);
    EXPECT_EQ(ReadAll(name), "new");
    EXPECT_EQ(entries().size(), 2);  // the older one kept aside
    f.RollBack();
  }
  EXPECT_EQ(ReadAll(name), "older graphics");
  EXPECT_EQ(entries(), QStringList{"out.cdg"});
  {
    OutputFile f(name);
    f.Write("new", 3);
    f.Commit(true, true);
    // DropPrevious deletes the copy kept aside, so only the new content remains.
    f.DropPrevious();
  }
  EXPECT_EQ(ReadAll(name), "new");
  EXPECT_EQ(entries(), QStringList{"out.cdg"});
}

TEST(FlacWriter, SixteenAndTwentyFourBitLossless) {
  fixtures::TTempDir dir;
  for (int bits : {16, 24}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " ch");
      // The seed depends on bits and channels, so each case encodes different noise.
      const fixtures::TSignal s = fixtures::Noise(0.5, 48000, channels, 0.7f, uint32_t(bits + channels));
      const QByteArray pcm = ToPcm(s.samples, bits);
      const QString name = dir.file(QString("f%1_%2.flac").arg(bits).arg(channels));
      FlacWriter w(name, Pcm(48000, channels, bits));
      // Two blocks of unequal length; the song's last frame is left out.
      const int frame = bits / 8 * channels;
      const int64_t frames = pcm.size() / frame;
      // With first = frames / 2 + 1 and the second block frames - first - 1, the two blocks differ
      // in length and together hold all but the last frame.
      const int64_t first = frames / 2 + 1;
      EXPECT_NO_THROW(w.Write(pcm.constData(), first));
      EXPECT_NO_THROW(w.Write(pcm.constData() + first * frame, frames - first - 1));
      w.Close();
      const QJsonObject st = ProbeStream(name);
      EXPECT_EQ(st["codec_name"].toString(), "flac");
      EXPECT_EQ(st["bits_per_raw_sample"].toString().toInt(), bits);
      EXPECT_EQ(st["channels"].toInt(), channels);
      const std::vector<float> back = fixtures::FfmpegDecode(name);
      // The decode must have exactly one frame fewer than the signal.
      ASSERT_EQ(back.size(), s.samples.size() - size_t(channels));
      const float full = bits == 24 ? 8388607.0f : 32767.0f;
      std::vector<float> expect(back.size());
      for (size_t i = 0; i < expect.size(); ++i)
        expect[i] = float(double(std::lround(std::clamp(double(s.samples[i]), -1.0, 1.0) * full)) /
                          (double(full) + 1.0));
      EXPECT_LT(MaxDiff(back, expect), 1e-6f);
    }
  }
}

// As with the other writers, a missing folder raises at construction with the file name and the
// system's reason.
TEST(FlacWriter, CannotCreate) {
  fixtures::TTempDir dir;
  try {
    FlacWriter w(dir.file("nofolder/out.flac"), Pcm(44100, 2, 16));
    FAIL() << "no error";
  } catch (const WriterError& e) {
    EXPECT_TRUE(e.Text().contains("out.flac")) << e.Text().toStdString();
    EXPECT_TRUE(e.Text().contains("No such file or directory")) << e.Text().toStdString();
  }
}
