// Files the reader must refuse or survive: each gets its message, none
// crashes or hangs, and a failed open leaves the previous file usable.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <unistd.h>

#include "audio/songreader.h"
#include "audio_fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// Writes `seconds` of the shared tone-plus-noise signal as a 16-bit WAV named `name` in dir. At
// the default half second and 44100 Hz that is 22050 frames, the length the Unicode-name test
// expects.
QString MakeWav(const fixtures::TTempDir& dir, const QString& name, int rate, int channels,
                double seconds = 0.5) {
  const QString path = dir.file(name);
  fixtures::WriteWav(path, audiotest::SourceSignal(rate, channels, seconds), 16);
  return path;
}

// A failed open ends only this helper, because ASSERT_TRUE returns from the function it is in. The
// bytes reach the disk when f is closed at the end of the scope.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Loads the whole file into memory so that a test can cut or overwrite parts of it before writing
// it back under a new name.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// One bad-input case. The name picks the file that Refusals::Make builds, errorCode is the
// LastError expected after Open, and check is the exact text CheckPlayable must return, whether or
// not the open succeeded.
struct TRefusal {
  const char* name;
  int errorCode;  // 0: the decoder opens it
  const char* check;
};

// The temporary directory lives for one test. Make turns a case name into a path inside it and
// creates the file only where the case needs one; a name it does not know gives an empty path.
class Refusals : public ::testing::TestWithParam<TRefusal> {
 protected:
  QString Make(const char* name) {
    const QString n = name;
    if (n == "zero_bytes") {
      WriteBytes(dir.file("empty.mp3"), {});
      return dir.file("empty.mp3");
    }
    if (n == "random_bytes") {
      QByteArray junk;
      // The fixed seed makes the 20000 noise bytes identical on every run, so a failure
      // reproduces. Each step keeps only the top byte of the 32-bit state.
      uint32_t x = 12345;
      for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        junk.append(char(x >> 24));
      }
      // No frame sync (0xFF 0xEx) anywhere, so nothing in it looks like MPEG audio.
      junk.replace(char(0xFF), char(0x7F));
      WriteBytes(dir.file("noise.mp3"), junk);
      return dir.file("noise.mp3");
    }
    // Nothing is created here: the name, which contains a space, is only a path that does not
    // exist.
    if (n == "missing") return dir.file("not there.flac");
    if (n == "directory") {
      // A directory named like a WAV file; the table expects error 3 for it, which differs from
      // the missing file's 1.
      QDir(dir.path()).mkdir("folder.wav");
      return dir.file("folder.wav");
    }
    if (n == "header_only_wav") {
      // A default TSignal holds no samples, so the file is a WAV header with no audio. The table
      // expects it to open and then be called empty by CheckPlayable.
      fixtures::TSignal s;
      fixtures::WriteWav(dir.file("header.wav"), s, 16);
      return dir.file("header.wav");
    }
    // A 96000 Hz file opens normally; only CheckPlayable refuses it, because of its rate.
    if (n == "rate_96k") return MakeWav(dir, "hi.wav", 96000, 2);
    if (n == "surround_5_1") {
      // Six channels at 44100 Hz, re-encoded to FLAC. The WAV source stays beside the FLAC file.
      const QString wav = MakeWav(dir, "six.wav", 44100, 6);
      fixtures::Encode(wav, dir.file("six.flac"), {"-c:a", "flac"});
      return dir.file("six.flac");
    }
    if (n == "truncated_m4a") {
      // The sample tables of an MP4 written without fast start sit at its end.
      const QString wav = MakeWav(dir, "src.wav", 44100, 2, 2.0);
      fixtures::Encode(wav, dir.file("full.m4a"), {"-c:a", "aac"});
      const QByteArray all = ReadBytes(dir.file("full.m4a"));
      // The 2-second AAC file is cut to half its bytes, and the table expects the open to fail
      // with code 4.
      WriteBytes(dir.file("cut.m4a"), all.left(all.size() / 2));
      return dir.file("cut.m4a");
    }
    if (n == "text_as_flac") {
      // 27 bytes of text repeated 50 times give 1350 bytes stored under a FLAC name.
      WriteBytes(dir.file("notes.flac"), QByteArray("just some words, not audio\n").repeated(50));
      return dir.file("notes.flac");
    }
    if (n == "video_only_mp4") {
      // One second of synthetic picture at 10 frames per second, encoded with libx264 and with no
      // audio stream at all.
      fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
                        "libx264", dir.file("silent.mp4")});
      return dir.file("silent.mp4");
    }
    return {};
  }
  fixtures::TTempDir dir;
};

// Every case checks that FileName takes the requested path even when the open fails. The
// CheckPlayable text is compared both for refused files and for files that opened.
TEST_P(Refusals, EachGetsItsMessage) {
  const TRefusal& c = GetParam();
  const QString path = Make(c.name);
  fixtures::TMessageObserver messages;
  ProcessedReader reader;
  reader.Open(path);
  EXPECT_EQ(reader.FileName, path);
  if (c.errorCode) {
    EXPECT_FALSE(reader.Opened);
    EXPECT_EQ(reader.LastError, c.errorCode);
    // The reader returns its failure; showing it is the caller's business.
    EXPECT_TRUE(messages.texts().isEmpty());
  } else {
    EXPECT_TRUE(reader.Opened);
    // Files that open must not raise messages either; their problems are reported only through
    // CheckPlayable.
    EXPECT_TRUE(messages.texts().isEmpty());
  }
  EXPECT_EQ(CheckPlayable(reader), c.check);
}

// The test name is the case name, so a failure reads as, for example,
// BadInput/Refusals.EachGetsItsMessage/truncated_m4a.
INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusals,
    ::testing::Values(
        TRefusal{"zero_bytes", 4, "This audio format not supported"},
        TRefusal{"random_bytes", 4, "This audio format not supported"},
        TRefusal{"missing", 1, "This audio format not supported"},
        TRefusal{"directory", 3, "This audio format not supported"},
        TRefusal{"truncated_m4a", 4, "This audio format not supported"},
        TRefusal{"text_as_flac", 5, "This audio format not supported"},
        TRefusal{"video_only_mp4", 5, "This audio format not supported"},
        TRefusal{"header_only_wav", 0, "Audio file is empty."},
        TRefusal{"rate_96k", 0, "Sampling rates higher than 48000 Hz are not supported."},
        TRefusal{"surround_5_1", 0,
                 "Multi-channel audio files are not supported. Please select only STEREO or MONO "
                 "files."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(BadInput, AnUnreadableFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  fixtures::TTempDir dir;
  const QString path = MakeWav(dir, "locked.wav", 44100, 2);
  // Empty permissions clear every read bit, so the file exists but cannot be opened. The expected
  // code, 2, differs from the missing file's 1.
  QFile::setPermissions(path, QFileDevice::Permissions());
  fixtures::TMessageObserver messages;
  ProcessedReader reader;
  reader.Open(path);
  EXPECT_FALSE(reader.Opened);
  EXPECT_EQ(reader.LastError, 2);
  EXPECT_TRUE(messages.texts().isEmpty());
}

// A file that breaks both limits gets only the rate message, so CheckPlayable tests the rate
// first. Reopening the same reader with a 48000 Hz mono file then gives an empty string, so 48000
// Hz itself is accepted.
TEST(BadInput, TheCheckOrderPutsTheRateBeforeTheChannels) {
  fixtures::TTempDir dir;
  fixtures::TMessageObserver messages;
  ProcessedReader reader;
  // A 96000 Hz file with 6 channels still opens; both limits belong to CheckPlayable alone.
  reader.Open(MakeWav(dir, "hi6.wav", 96000, 6, 0.2));
  ASSERT_TRUE(reader.Opened);
  EXPECT_EQ(reader.Channels, 6);
  EXPECT_EQ(CheckPlayable(reader), "Sampling rates higher than 48000 Hz are not supported.");
  reader.Open(MakeWav(dir, "ok48.wav", 48000, 1, 0.2));
  EXPECT_EQ(CheckPlayable(reader), "");
}

// Truncated and damaged encodings open, and a full read delivers exactly the
// announced length without crashing.
class DamagedFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedFiles, OpenAndReadToTheAnnouncedLength) {
  fixtures::TTempDir dir;
  const QString name = GetParam();
  audiotest::TFormatCase c{};
  // The last FormatCases entry whose name is a prefix of the parameter supplies the format, for
  // example flac_16 for flac_16_damaged.
  for (const auto& f : audiotest::FormatCases())
    if (name.startsWith(f.name)) c = f;
  const QString path = audiotest::MakeFile(dir, c, 2.0);
  QByteArray bytes = ReadBytes(path);
  if (name.endsWith("_truncated")) {
    // Keeps 60 % of the bytes. The length must then come out under 70 % of the 2 seconds, which is
    // below 61740 frames at 44100 Hz.
    bytes = bytes.left(bytes.size() * 6 / 10);
  } else {  // damage a run of bytes in the middle
    uint32_t x = 99;
    // Overwrites 3000 bytes from the middle onward with noise seeded with 99, leaving the header
    // and the tail untouched.
    for (int i = bytes.size() / 2; i < bytes.size() / 2 + 3000; i++) {
      x = x * 1103515245u + 12345u;
      bytes[i] = char(x >> 24);
    }
  }
  const QString damaged = dir.file("damaged." + QString(c.ext));
  WriteBytes(damaged, bytes);
  fixtures::TMessageObserver messages;
  ProcessedReader reader;
  reader.Open(damaged);
  ASSERT_TRUE(reader.Opened) << reader.LastError;
  EXPECT_GT(reader.FrameCount, 0);
  const std::vector<float> all = audiotest::ReadToEnd(reader);
  // Whatever the damage, a sequential read yields exactly FrameCount frames, no more and no fewer.
  EXPECT_EQ(int64_t(all.size()), reader.FrameCount * reader.Channels);
  if (name.endsWith("_truncated")) {
    EXPECT_LT(reader.FrameCount, int64_t(2.0 * c.rate * 0.7));
  }
  // Past the damage, a positioned read gives what the sequential read gave.
  auto stream = reader.OpenAnalysisStream();
  ASSERT_NE(stream, nullptr);
  const int ch = reader.Channels;
  const int64_t at = reader.FrameCount * 3 / 4;
  ASSERT_TRUE(stream->SeekFrame(at));
  std::vector<float> part(size_t(2048 * ch));
  ASSERT_EQ(stream->ReadFrames(part.data(), 2048), 2048);
  // Lossless formats must match the sequential read exactly; lossy ones are allowed a difference
  // of up to 1e-4 after the seek.
  EXPECT_LE(audiotest::MaxDiff(part.data(), all.data() + at * ch, part.size()), c.lossless ? 0.0 : 1e-4);
  // Random access and seeks on the damaged file stay in bounds.
  reader.Seek(reader.FrameCount / 2);
  float buf[4096];
  // 4096 floats hold 4096 / Channels frames (2048 for stereo), so the buffer is always large
  // enough.
  reader.ReadRaw(buf, 4096 / reader.Channels);
  // getraw takes an interleaved sample index, so FrameCount * Channels - 1 is the last sample of
  // the last frame. It must equal the last value of the sequential read.
  EXPECT_EQ(reader.getraw(reader.FrameCount * reader.Channels - 1), all.back());
}

INSTANTIATE_TEST_SUITE_P(BadInput, DamagedFiles,
                         ::testing::Values("mp3_cbr320_truncated", "mp3_cbr320_damaged",
                                           "wav_s16_truncated", "flac_16_truncated",
                                           "flac_16_damaged", "ogg_vorbis_truncated",
                                           "aac_adts_truncated", "wma_truncated"),
                         [](const auto& testCase) { return std::string(testCase.param); });

// A 0.5 s stereo WAV at 44100 Hz is 22050 frames, or 44100 interleaved samples. Both the WAV and
// its FLAC copy must report and deliver that length.
TEST(BadInput, NamesWithSpacesAndNonAsciiCharactersOpen) {
  fixtures::TTempDir dir;
  const QString path = MakeWav(dir, QString::fromUtf8("Ünïcødé tïtle ♪ – 01.wav"), 44100, 2);
  fixtures::Encode(path, dir.file(QString::fromUtf8("Ünïcødé tïtle ♪ – 01.flac")), {"-c:a", "flac"});
  for (const QString& p : {path, dir.file(QString::fromUtf8("Ünïcødé tïtle ♪ – 01.flac"))}) {
    fixtures::TMessageObserver messages;
    ProcessedReader reader;
    reader.Open(p);
    EXPECT_TRUE(reader.Opened) << p.toStdString();
    EXPECT_EQ(reader.FrameCount, 22050);
    auto stream = reader.OpenAnalysisStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(audiotest::ReadStream(*stream).size(), 44100u);
    // Sample index 1000 is frame 500 of the stereo signal. It must be non-zero, which shows that
    // real audio was read rather than silence.
    EXPECT_NE(reader.getraw(1000), 0.0f);
  }
}

// After a failed open the reader keeps the old cache object, its pairs, PeekStart and the
// random-access samples. It takes the new FileName and error and offers no analysis stream.
TEST(BadInput, AFailedOpenKeepsThePreviousPeakCacheAndWindow) {
  fixtures::TTempDir dir;
  fixtures::TMessageObserver messages;
  ProcessedReader reader;
  reader.Open(MakeWav(dir, "good.wav", 44100, 2));
  ASSERT_TRUE(reader.Opened);
  std::vector<float> block(2048 * 2);
  auto stream = reader.OpenAnalysisStream();
  // After Finish, 2048 frames make two pairs of 1024 frames each; PairCount is checked for this
  // after the failed open.
  stream->ReadFrames(block.data(), 2048);
  reader.Peaks->AppendBlock(block.data(), 2048);
  reader.Peaks->Finish();
  // This raw pointer is kept only to compare identity; the reader still owns the cache.
  PeakCache* cache = reader.Peaks.get();
  const float sample = reader.getraw(2000);
  const int64_t peekStart = reader.PeekStart;

  // The missing file gets the same code, 1, as the missing case in Refusals.
  reader.Open(dir.file("missing.mp3"));
  EXPECT_FALSE(reader.Opened);
  EXPECT_EQ(reader.FileName, dir.file("missing.mp3"));
  EXPECT_EQ(reader.Peaks.get(), cache);
  EXPECT_EQ(reader.Peaks->PairCount(), 2);
  EXPECT_EQ(reader.PeekStart, peekStart);
  EXPECT_EQ(reader.getraw(2000), sample);
  EXPECT_EQ(reader.OpenAnalysisStream(), nullptr);
  EXPECT_EQ(reader.LastError, 1);
  EXPECT_TRUE(messages.texts().isEmpty());

  // The next good open replaces everything.
  reader.Open(MakeWav(dir, "mono.wav", 22050, 1, 1.0));
  ASSERT_TRUE(reader.Opened);
  EXPECT_EQ(reader.Channels, 1);
  EXPECT_EQ(reader.SampleRate, 22050);
  EXPECT_EQ(reader.FrameCount, 22050);
  EXPECT_NE(reader.Peaks.get(), nullptr);
  EXPECT_EQ(reader.Peaks->PairCount(), 0);
  EXPECT_EQ(reader.PeekStart, -1);
}

}  // namespace

namespace {

// The reader holds the file it opened: removing the name, or putting another
// file under it, changes nothing of what every stream reads.
TEST(BadInput, AFileRemovedOrReplacedWhileOpenKeepsReadingTheOpenedFile) {
  fixtures::TTempDir dir;
  fixtures::TMessageObserver messages;
  // The first pass only removes the name. The second pass writes a different, shorter file under
  // it. Both must keep reading as the original.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    const QString path = MakeWav(dir, "gone.wav", 44100, 2, 1.0);
    ProcessedReader reader;
    reader.Open(path);
    ASSERT_TRUE(reader.Opened);
    std::vector<float> first(2048 * 2), again(2048 * 2);
    ASSERT_EQ(reader.ReadRaw(first.data(), 2048), 2048);
    ASSERT_TRUE(QFile::remove(path));
    if (replace) fixtures::WriteWav(path, fixtures::Tone(1000, 0.2, 8000, 1));
    reader.Seek(0);  // going back to the start reopens the demuxer on the same file
    EXPECT_EQ(reader.DecodePosition, 0);
    ASSERT_EQ(reader.ReadRaw(again.data(), 2048), 2048);
    EXPECT_EQ(again, first);
    auto analysis = reader.OpenAnalysisStream();
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(analysis->LengthFrames(), reader.FrameCount);
    // Sample index FrameCount * 2 - 50000 lies 25000 frames before the end of the 44100-frame
    // stereo file. getraw must therefore still reach near the end of the file whose name is gone.
    EXPECT_NE(reader.getraw(reader.FrameCount * reader.Channels - 50000), 0.0f);
    EXPECT_TRUE(reader.StreamError().isEmpty());
    // Removes the replacement before the next pass writes gone.wav again; on the remove-only pass
    // the name is already gone.
    QFile::remove(path);
  }
  EXPECT_TRUE(messages.texts().isEmpty());
}

// A file cut short or rewritten while it is read ends the stream with an
// error instead of reading on as silence.
TEST(BadInput, AFileChangedWhileOpenIsAnErrorNotSilence) {
  fixtures::TTempDir dir;
  const QString path = MakeWav(dir, "cut.wav", 44100, 2, 2.0);
  ProcessedReader reader;
  reader.Open(path);
  ASSERT_TRUE(reader.Opened);
  std::vector<float> buf(4096 * 2);
  ASSERT_EQ(reader.ReadRaw(buf.data(), 4096), 4096);
  EXPECT_TRUE(reader.StreamError().isEmpty());
  // Keeps 44 header bytes plus 88200 bytes of 16-bit stereo, which is 22050 frames, far fewer than
  // the 88200 frames that Open announced.
  ASSERT_TRUE(QFile::resize(path, 44 + 44100 * 4 / 2));  // half a second is left
  int64_t total = 4096;
  // Reads until a read returns nothing; the total must stop short of FrameCount instead of being
  // padded out with silence.
  for (int64_t n; (n = reader.ReadRaw(buf.data(), 4096)) > 0;) total += n;
  EXPECT_LT(total, reader.FrameCount);
  EXPECT_TRUE(reader.StreamError().contains("cut.wav")) << reader.StreamError().toStdString();
  EXPECT_TRUE(reader.StreamError().contains("changed")) << reader.StreamError().toStdString();
}

}  // namespace
