// corvella --analyze over several real files: one JSON line per file, in the
// order given, each naming its file; files that cannot be analysed give an
// error line (and a message on standard error) without stopping the others.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "bpmpieces.h"
#include "cli/analyzecommand.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// Period in frames is round(44100 × 60 / bpm): 120 bpm gives 22050, 90 gives 29400 and 140 gives
// 18900.
fixtures::TSignal Beat(double bpm, double seconds, int channels = 2) {
  const int64_t period = std::llround(44100.0 * 60.0 / bpm);
  return fixtures::Clicks(period, seconds, 44100, channels, 0.9f, 1000);
}

// One run of the command: its return code, the parsed JSON object of each non-empty stdout line,
// and the raw captured text of both streams.
struct TRun {
  int rc;
  std::vector<QJsonObject> lines;
  std::string out, err;
};

// Both streams are captured around the single call, so whatever the command prints during it lands
// in `out` or `err` rather than in the test log.
TRun Analyze(const QStringList& paths) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  TRun r;
  r.rc = RunAnalyzeCommand(paths);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  // Splitting leaves an empty piece after the final newline, which is skipped; a line that fails
  // to parse is flagged but still pushed as an empty object, so indexes keep matching the file
  // order.
  for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(line, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << line.constData();
    r.lines.push_back(d.object());
  }
  return r;
}

TEST(AnalyzeCommand, OneLinePerFileInOrderWithTheFileNames) {
  fixtures::TTempDir dir;
  // Names a script over a music library meets: spaces, quotes, backslashes,
  // a tab, letters beyond ASCII.
  const QString a = dir.file("beat 120.wav"), b = dir.file("say \"hi\"\\ \t\u00e9t\u00e9.wav"),
                c = dir.file("mono.flac");
  fixtures::WriteWav(a, Beat(120, 10.0), 24);
  fixtures::WriteWav(b, Beat(90, 10.0), 16);
  fixtures::WriteWav(dir.file("mono.wav"), Beat(140, 8.0, 1), 16);
  fixtures::Encode(dir.file("mono.wav"), c, {"-c:a", "flac"});

  // Expected frames are seconds × 44100 (10 s gives 441000, 8 s gives 352800); duration_ms is
  // frames / 44.1 rounded, so 441000 gives 10000.
  const TRun r = Analyze({a, b, c});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  const struct {
    QString file;
    int frames, channels, bits, bpm;
  } want[] = {{a, 441000, 2, 24, 120}, {b, 441000, 2, 16, 90}, {c, 352800, 1, 16, 140}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject& o = r.lines[i];
    EXPECT_EQ(o["file"].toString(), want[i].file);
    EXPECT_EQ(o["frames"].toInt(), want[i].frames);
    EXPECT_EQ(o["sample_rate"].toInt(), 44100);
    EXPECT_EQ(o["channels"].toInt(), want[i].channels);
    EXPECT_EQ(o["source_bits"].toInt(), want[i].bits);
    EXPECT_EQ(o["duration_ms"].toInt(), qRound(want[i].frames / 44.1));
    EXPECT_EQ(o["bpm"].toInt(), want[i].bpm);
    // The raw tempo only has to be within one beat per minute of the rounded value.
    EXPECT_NEAR(o["bpm_raw"].toDouble(), want[i].bpm, 1.0);
    EXPECT_FALSE(o.contains("error"));
  }
}

TEST(AnalyzeCommand, AFileThatFailsGivesAnErrorLineAndTheOthersGoOn) {
  fixtures::TTempDir dir;
  const QString good = dir.file("good.wav"), high = dir.file("high.wav"), missing = dir.file("missing.mp3"),
                damaged = dir.file("damaged.mp3"), last = dir.file("last.wav");
  fixtures::WriteWav(good, Beat(120, 10.0), 16);
  // A 96000 Hz file is refused with the sample-rate message rather than analysed.
  fixtures::WriteWav(high, fixtures::Tone(440, 1.0, 96000, 2), 16);
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of one repeated value under an .mp3 name; only a non-empty error is required,
    // since its wording is not pinned down.
    f.write(QByteArray(4096, '\x5a'));
  }
  fixtures::WriteWav(last, Beat(100, 10.0), 16);

  fixtures::TMessageObserver messages;
  const TRun r = Analyze({good, high, missing, damaged, last});
  // A single failure makes the return code 1, yet all five lines still appear in the order given.
  EXPECT_EQ(r.rc, 1);
  ASSERT_EQ(r.lines.size(), 5u) << r.out;
  const QString files[] = {good, high, missing, damaged, last};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.lines[i]["file"].toString(), files[i]);
  EXPECT_EQ(r.lines[0]["bpm"].toInt(), 120);
  EXPECT_EQ(r.lines[4]["bpm"].toInt(), 100);
  EXPECT_EQ(r.lines[1]["error"].toString(), "Sampling rates higher than 48000 Hz are not supported.");
  EXPECT_EQ(r.lines[2]["error"].toString(),
            "Could not open audio file \"" + missing + "\": No such file or directory");
  EXPECT_FALSE(r.lines[3]["error"].toString().isEmpty());
  // Each failed file gets no bpm and has its path named on stderr; the good file's path must not
  // appear there.
  for (size_t i : {1, 2, 3}) {
    EXPECT_FALSE(r.lines[i].contains("bpm"));
    EXPECT_NE(r.err.find(files[i].toStdString()), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find(good.toStdString()), std::string::npos);
  EXPECT_TRUE(messages.texts().isEmpty());  // no message box below the window
}

TEST(AnalyzeCommand, TheKeyOrNullWhenThereIsNone) {
  fixtures::TTempDir dir;
  const bpmpieces::TPiece* piece = nullptr;
  for (const auto& p : bpmpieces::KeyPieces())
    if (std::string(p.name) == "rock-Am-a") piece = &p;
  ASSERT_NE(piece, nullptr);
  // A 30-second render of the piece expected to read as A minor; the silent file must still carry
  // a "key" member, set to JSON null.
  bpmpieces::Render(*piece, 30.0, dir.file("song.mid"), dir.file("song.wav"));
  fixtures::WriteWav(dir.file("silence.wav"), fixtures::Tone(440, 10.0, 44100, 2, 0.0f), 16);
  const TRun r = Analyze({dir.file("song.wav"), dir.file("silence.wav")});
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.lines.size(), 2u) << r.out;
  EXPECT_EQ(r.lines[0]["key"].toString(), "Am");
  EXPECT_TRUE(r.lines[1].contains("key"));
  EXPECT_TRUE(r.lines[1]["key"].isNull());
}

TEST(AnalyzeCommand, NoFileIsAUsageError) {
  const TRun r = Analyze({});
  // No paths at all is a usage error: return code 2, nothing on stdout, and the usage text on
  // stderr.
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: corvella --analyze FILE..."), std::string::npos);
}

}  // namespace
