// The batch export through the real program: several songs of several
// formats into one folder, a damaged one among them, tags and karaoke files
// going with each song, names that collide, mistakes on the command line,
// a signal in the middle; and the terminal drawing replayed on a small
// terminal model.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cctype>
#include <csignal>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include "cli/batchexport.h"
#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

struct TRun {
  int rc = -1;
  QString err, out;
};

TRun Corvella(const QStringList& args, int timeoutMs = 240000) {
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(CORVELLA_PROGRAM, args);
  EXPECT_TRUE(p.waitForFinished(timeoutMs)) << args.join(' ').toStdString();
  TRun r;
  r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  return r;
}

double Seconds(const QString& path, int channels) {
  return double(fixtures::FfmpegDecode(path).size() / size_t(channels)) / 44100.0;
}

QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(BatchExport, FiveSongsOneDamagedTheOthersSavedWithTagsAndKaraoke) {
  // Five inputs in mixed formats with two at a time; the damaged MP3 must fail alone while the
  // other four are saved with their tags and karaoke file.
  fixtures::TTempDir dir;
  // Inputs in several formats and folders; the FLAC one carries tags and a
  // karaoke file.
  fixtures::WriteWav(dir.file("a.wav"), fixtures::Tone(300, 2.0, 44100, 2, 0.4f));
  // tmp.wav is never exported itself; it is only the source for the FLAC and MP3 inputs, which
  // have the same 2 s stereo length as a.wav.
  fixtures::WriteWav(dir.file("tmp.wav"), fixtures::Tone(500, 2.0, 44100, 2, 0.4f));
  ASSERT_TRUE(QDir().mkpath(dir.file("sub")));
  // A name with a space, inside a subfolder, checks that outputs land flat in the out folder under
  // the input's base name.
  fixtures::Encode(dir.file("tmp.wav"), dir.file("sub/b c.flac"), {"-c:a", "flac"});
  {
    TagLib::FLAC::File f(QFile::encodeName(dir.file("sub/b c.flac")).constData());
    TagLib::PropertyMap p;
    p.insert("TITLE", TagLib::StringList(TagLib::String("Dawn")));
    p.insert("BPM", TagLib::StringList(TagLib::String("100")));
    // Passing true makes TagLib create the Vorbis comment block when the fresh FLAC has none, so
    // the tags below have somewhere to go.
    f.xiphComment(true)->setProperties(p);
    ASSERT_TRUE(f.save());
  }
  QByteArray cdg;
  // 100 packets of 24 bytes, 2400 bytes in all; the test only needs the retimed copy to come out
  // shorter and not empty.
  for (int i = 0; i < 100; ++i) cdg += QByteArray(24, char(i % 2 ? 9 : 2));
  WriteAll(dir.file("sub/b c.cdg"), cdg);
  fixtures::Encode(dir.file("tmp.wav"), dir.file("d.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  fixtures::WriteWav(dir.file("e.wav"), fixtures::Tone(700, 1.0, 44100, 1, 0.4f));
  QByteArray junk(64 * 1024, '\0');
  for (int i = 0; i < junk.size(); ++i) junk[i] = char((i * 7919) >> 3);
  WriteAll(dir.file("damaged.mp3"), junk);

  const QString out = dir.file("out");  // made by the batch
  // Inputs come before the options here, while the next test puts them after; both orders must be
  // accepted.
  const TRun r = Corvella({"--export", dir.file("a.wav"), dir.file("sub/b c.flac"), dir.file("damaged.mp3"),
                           dir.file("d.mp3"), dir.file("e.wav"), "--out-dir", out, "--format", "flac", "-j", "2",
                           "--tempo", "25"});
  // Exit code 1 means some files failed while the rest were still saved, not a command-line
  // mistake (that is 2, see the mistakes test).
  EXPECT_EQ(r.rc, 1) << r.err.toStdString();
  // No output for damaged.mp3; the .cdg is written beside its song under the same base name.
  EXPECT_EQ(Entries(out), (QStringList{"a.flac", "b c.cdg", "b c.flac", "d.flac", "e.flac"}));
  // Tempo +25 %: 0.8 of the length.
  EXPECT_NEAR(Seconds(out + "/a.flac", 2), 1.6, 0.02);
  EXPECT_NEAR(Seconds(out + "/b c.flac", 2), 1.6, 0.02);
  // MP3 encoding adds padding frames, so this one needs a wider tolerance than the lossless
  // inputs.
  EXPECT_NEAR(Seconds(out + "/d.flac", 2), 1.6, 0.06);  // the MP3's padding
  // e.wav is 1 s mono: 1 / 1.25 = 0.8 s, decoded with one channel.
  EXPECT_NEAR(Seconds(out + "/e.flac", 1), 0.8, 0.02);
  EXPECT_EQ(ProbeStream(out + "/a.flac")["codec_name"].toString(), "flac");
  {
    TagLib::FLAC::File f(QFile::encodeName(out + "/b c.flac").constData());
    const TagLib::PropertyMap p = f.properties();
    EXPECT_EQ(p["TITLE"], TagLib::StringList(TagLib::String("Dawn")));
    // The BPM tag is scaled with the tempo: 100 × 1.25 = 125; the title is copied unchanged.
    EXPECT_EQ(p["BPM"], TagLib::StringList(TagLib::String("125")));
  }
  EXPECT_LT(ReadAll(out + "/b c.cdg").size(), cdg.size());
  EXPECT_GT(ReadAll(out + "/b c.cdg").size(), 0);

  // Not a terminal: one plain line per file, then the summary.
  EXPECT_FALSE(r.err.contains('\x1b'));
  // Six lines: four "done", one "FAILED" and the summary, because without a terminal no progress
  // lines are drawn.
  const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 6) << r.err.toStdString();
  // The character class [a-e ] covers the four output names a, "b c", d and e.
  EXPECT_EQ(lines.filter(QRegularExpression("^done: .* -> .*/out/[a-e ]+\\.flac$")).size(), 4) << r.err.toStdString();
  EXPECT_EQ(lines.filter(QRegularExpression("^FAILED: .*damaged\\.mp3: .+")).size(), 1) << r.err.toStdString();
  EXPECT_EQ(lines.last(), "4 of 5 files saved; 1 failed: " + dir.file("damaged.mp3"));
  // Nothing goes to stdout; every report is on stderr.
  EXPECT_EQ(r.out, "");
}

TEST(BatchExport, OneAtATimeKeepsTheOrderAndCollidingNamesAreWrittenOnce) {
  fixtures::TTempDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.file("x")));
  ASSERT_TRUE(QDir().mkpath(dir.file("y")));
  fixtures::WriteWav(dir.file("x/song.wav"), fixtures::Tone(300, 0.5));
  fixtures::WriteWav(dir.file("y/song.wav"), fixtures::Tone(600, 0.5));
  fixtures::WriteWav(dir.file("x/other.v2.wav"), fixtures::Tone(400, 0.5));
  const QString out = dir.file("out");
  // -j1 is the attached form of -j 1; with one at a time, files are handled in the order they are
  // named.
  const TRun r = Corvella({"--export", "--out-dir", out, "--format", "wav", "-j1", dir.file("x/song.wav"),
                           dir.file("x/other.v2.wav"), dir.file("y/song.wav")});
  EXPECT_EQ(r.rc, 1);
  // Only the last suffix is swapped, so other.v2.wav keeps "other.v2"; the two song.wav inputs
  // share one output name.
  EXPECT_EQ(Entries(out), (QStringList{"other.v2.wav", "song.wav"}));
  const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << r.err.toStdString();
  EXPECT_TRUE(lines[0].startsWith("done: " + dir.file("x/song.wav")));
  EXPECT_TRUE(lines[1].startsWith("done: " + dir.file("x/other.v2.wav")));
  // The later song.wav is refused because x/song.wav already claimed that output, so the first one
  // named wins.
  EXPECT_TRUE(lines[2].startsWith("FAILED: " + dir.file("y/song.wav")));
  EXPECT_TRUE(lines[2].contains("also the output of " + dir.file("x/song.wav"))) << lines[2].toStdString();
  // The first one's tone, not the second's.
  const std::vector<float> back = fixtures::FfmpegDecode(out + "/song.wav");
  int crossings = 0;
  // Compares samples two apart, i.e. one channel of an interleaved two-channel decode, counting
  // sign changes.
  for (size_t i = 2; i < back.size(); i += 2) crossings += (back[i - 2] < 0) != (back[i] < 0);
  // A sine crosses zero twice per cycle: 300 Hz for 0.5 s gives 300 crossings, 300 / 2 / 0.5 = 300
  // Hz; the y tone would read near 600.
  EXPECT_NEAR(crossings / 2.0 / 0.5, 300, 10);
}

TEST(BatchExport, MistakesOnTheCommandLineWriteNothing) {
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("a.wav"), fixtures::Tone(300, 0.3));
  fixtures::WriteWav(dir.file("b.wav"), fixtures::Tone(300, 0.3));
  const QString a = dir.file("a.wav"), b = dir.file("b.wav"), out = dir.file("out");
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{a, b, "--out-dir", out}, "--format is needed"},
      {{a, b, "--out-dir", out, "--format", "ogg"}, "--format must be mp3, wav or flac"},
      {{a, b, "--out-dir", out, "--format", "wav", "-j", "0"}, "-j needs a whole number"},
      {{a, b, "--out-dir", out, "--format", "wav", "-j", "two"}, "-j needs a whole number"},
      {{a, b, "--out-dir", out, "--format", "wav", "--speed", "2"}, "unknown option --speed"},
      {{"--out-dir", out, "--format", "wav"}, "no input files"},
      {{a, b, "--out-dir"}, "--out-dir needs a value"},
      // One file named twice, under any spelling, is a mistake too.
      {{a, b, a, "--out-dir", out, "--format", "wav"}, "is named twice"},
      {{a, QFileInfo(a).path() + "/./a.wav", "--out-dir", out, "--format", "wav"}, "is named twice"},
      // Checked by the single-file export in each child; reported once.
      {{a, b, "--out-dir", out, "--format", "wav", "--tempo", "150"}, "--tempo must be between -50 and 100"},
  };
  // Every case must exit 2, mention its message exactly once and leave the out folder empty or
  // absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TRun r = Corvella(QStringList{"--export"} + c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    // Exactly once matters most for --tempo, which each child checks but the batch must report
    // only one time.
    EXPECT_EQ(r.err.count(c.says), 1) << r.err.toStdString();
    // QDir lists nothing for a folder that does not exist, so this also passes when the batch
    // never made out.
    EXPECT_TRUE(Entries(out).isEmpty());
  }
}

// An output that is one of the inputs (or an input's .cdg) refuses the whole
// batch before anything starts, --overwrite or not; nothing is written.
TEST(BatchExport, OutputsThatWouldReplaceInputsRefuseTheWholeBatch) {
  fixtures::TTempDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.file("sub")));
  fixtures::WriteWav(dir.file("b.wav"), fixtures::Tone(300, 0.3));
  fixtures::Encode(dir.file("b.wav"), dir.file("b.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  fixtures::WriteWav(dir.file("m.wav"), fixtures::Tone(400, 0.3));
  fixtures::WriteWav(dir.file("sub/m.wav"), fixtures::Tone(500, 0.3));
  // sub/m.cdg holds twice these bytes, so any replacement by m.wav's retimed .cdg would change its
  // content.
  const QByteArray cdg(24 * 50, char(9));
  WriteAll(dir.file("m.cdg"), cdg);
  WriteAll(dir.file("sub/m.cdg"), cdg + cdg);
  const struct {
    QStringList args;
    QString clash;
  } cases[] = {
      // b.wav's output is the input b.mp3.
      {{dir.file("b.wav"), dir.file("b.mp3"), "--out-dir", dir.path(), "--format", "mp3", "--overwrite"},
       dir.path() + "/b.mp3 (the output of " + dir.file("b.wav") + ") would replace " + dir.file("b.mp3")},
      // m.wav's retimed .cdg would be sub/m.wav's own .cdg.
      {{dir.file("m.wav"), dir.file("sub/m.wav"), "--out-dir", dir.file("sub"), "--format", "flac",
        "--overwrite"},
       dir.file("sub") + "/m.cdg (the output of " + dir.file("m.wav") + ") would replace " + dir.file("sub/m.wav")},
  };
  // Snapshots of both folders and of b.mp3, to show that refused batches neither add nor change
  // any file.
  const QStringList before = Entries(dir.path()), beforeSub = Entries(dir.file("sub"));
  const QByteArray mp3 = ReadAll(dir.file("b.mp3"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TRun r = Corvella(QStringList{"--export"} + c.args);
    // Exit code 1 even with --overwrite: a clash with an input is refused outright, unlike an
    // ordinary existing output.
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("nothing was saved")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.clash)) << r.err.toStdString();
    EXPECT_EQ(Entries(dir.path()), before);
    EXPECT_EQ(Entries(dir.file("sub")), beforeSub);
  }
  EXPECT_EQ(ReadAll(dir.file("b.mp3")), mp3);
  EXPECT_EQ(ReadAll(dir.file("sub/m.cdg")), cdg + cdg);
}

// Names that start with dashes reach the single exports as names.
TEST(BatchExport, InputNamesStartingWithDashes) {
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("--odd.wav"), fixtures::Tone(300, 0.3));
  fixtures::WriteWav(dir.file("-j.wav"), fixtures::Tone(300, 0.3));
  QProcess p;
  // Running inside the temp folder makes the relative input names and "out" resolve there.
  p.setWorkingDirectory(dir.path());
  p.setStandardInputFile(QProcess::nullDevice());
  // "--" ends the options, so "-j.wav" after it is an input, not -j; the -j 1000 before it is
  // bounded as BatchJobCount shows.
  p.start(CORVELLA_PROGRAM, {"--export", "--out-dir", "out", "--format", "flac", "-j", "1000", "--",
                             "--odd.wav", "-j.wav"});
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(Entries(dir.file("out")), (QStringList{"--odd.flac", "-j.flac"})) << err.toStdString();
}

TEST(BatchExport, FilesAtATimeAreBoundedByTheFilesAndTheCores) {
  const struct {
    int requested, inputs, cores, expected;
  } cases[] = {
      {0, 10, 4, 4},    {0, 2, 4, 2},    {1000, 3, 2, 3},  {1000, 100, 2, 4},
      {3, 100, 2, 3},   {5, 100, 2, 4},  {0, 1, 0, 1},     {1, 1, 64, 1},
  };
  // The table requires: 0 means as many as there are cores, an explicit number is capped at twice
  // the cores, every result is capped by the inputs, and at least 1 comes back, even with 0 cores.
  for (const auto& c : cases)
    EXPECT_EQ(BatchJobCount(c.requested, c.inputs, c.cores), c.expected)
        << c.requested << " " << c.inputs << " " << c.cores;
}

TEST(BatchExport, ASignalStopsTheBatchAndLeavesOnlyWholeFiles) {
  fixtures::TTempDir dir;
  QStringList args{"--export"};
  for (int i = 0; i < 4; ++i) {
    const QString name = dir.file(QString("long%1.wav").arg(i));
    // Four 60 s noise files with different seeds, long enough for the signal to land in the middle
    // of writing.
    fixtures::WriteWav(name, fixtures::Noise(60.0, 44100, 2, 0.3f, uint32_t(i + 1)));
    args << name;
  }
  const QString out = dir.file("out");
  args << "--out-dir" << out << "--format" << "flac" << "-j" << "2" << "--pitch" << "3";
  QProcess p;
  p.start(CORVELLA_PROGRAM, args);
  ASSERT_TRUE(p.waitForStarted());
  // Wait until the first two have begun writing, then stop the batch.
  ASSERT_TRUE(fixtures::PumpUntil(120000, [&] { return !Entries(out).isEmpty(); }));
  // The extra half second lets the second child start writing as well before the signal.
  QThread::msleep(500);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // A normal exit with 128 + 15 shows the program caught SIGTERM and ended itself rather than
  // being killed.
  EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains("stopped by a signal")) << err.toStdString();
  // Whatever is in the folder is a whole song; the last two never started.
  for (const QString& f : Entries(out)) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_TRUE(f == "long0.flac" || f == "long1.flac");
    EXPECT_NEAR(Seconds(out + "/" + f, 2), 60.0, 0.05);
  }
  // No child is left running.
  QProcess pg;
  // pgrep -f matches full command lines containing the temp folder's "long" prefix; "--" keeps
  // that path from being read as an option, and empty output means no child survived.
  pg.start("pgrep", {"-f", "--", dir.file("long")});
  pg.waitForFinished();
  EXPECT_EQ(pg.readAllStandardOutput(), "");
}

// ------------------------------------------------------------- terminal

namespace {

// Just enough of a terminal to replay the batch's drawing: carriage return,
// line feed, cursor up, and clear to the end of the screen.
struct TScreen {
  // Starts with one empty row and the cursor at its start.
  std::vector<std::string> rows{""};
  size_t row = 0, col = 0;
  void Feed(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        col = 0;
      } else if (c == '\n') {
        ++row;
        col = 0;
        // A row is added only when the cursor passes the last one, so moving down over existing
        // rows keeps their text.
        if (row == rows.size()) rows.emplace_back();
      } else if (c == '\x1b') {
        // Only CSI sequences (escape then '[') are expected; anything else fails the test.
        ASSERT_EQ(bytes[i + 1], '[');
        qsizetype j = i + 2;
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
        if (bytes[j] == 'A') {
          // A missing or zero count means one row, as with the ANSI cursor-up sequence; going
          // above row 0 is a drawing error.
          ASSERT_LE(size_t(std::max(n, 1)), row) << "cursor moved above the screen";
          row -= size_t(std::max(n, 1));
        } else if (bytes[j] == 'J') {
          // Clear to end of screen: cut the current row at the cursor and drop every row below it.
          // Any parameter is ignored.
          rows[row].resize(col);
          rows.resize(row + 1);
        } else {
          FAIL() << "unexpected escape " << bytes[j];
        }
        // Points i at the final letter so the loop's ++i moves past the sequence.
        i = j;
      } else {
        // Writing past a row's end pads it with spaces; otherwise the character overwrites what is
        // there.
        if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
        rows[row][col++] = c;
      }
    }
  }
  // Drops trailing empty rows, such as the one the cursor sits on after a final newline.
  std::vector<std::string> Lines() const {
    std::vector<std::string> v = rows;
    while (!v.empty() && v.back().empty()) v.pop_back();
    return v;
  }
};

}  // namespace

TEST(BatchDisplay, LiveLinesBelowTheFinishedOnesOnATerminal) {
  TScreen screen;
  const int width = 40;
  BatchDisplay d([&](const QByteArray& b) { screen.Feed(b); }, true, width, 3);
  d.Started(0, "first.mp3");
  d.Started(1, "a very long name that does not fit on one terminal row.flac");
  d.Progress(0, 50);
  d.Progress(1, 10);
  std::vector<std::string> lines = screen.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The bar is 20 cells: 50 % fills 10 with '#'.
  EXPECT_EQ(lines[0], " 50% [##########..........] first.mp3");
  // 39 of the 40 columns: the long name is cut so the line never wraps, which keeps right the
  // number of rows the display moves up to redraw.
  EXPECT_EQ(lines[1].size(), size_t(width - 1));  // cut, so that the row count holds
  // 28 characters: " 10%", a space, '[' plus 20 cells plus ']', and a space; 10 % fills 2 cells.
  EXPECT_EQ(lines[1].substr(0, 28), " 10% [##..................] ");

  // Finished lines are printed above the live ones in the order files finish, not the order they
  // started.
  d.Finished(0, true, "first.mp3 -> out/first.wav");
  d.Started(2, "third.wav");
  d.Progress(2, 100);
  d.Finished(1, false, "long.flac: Could not open audio file!");
  lines = screen.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "done: first.mp3 -> out/first.wav");
  EXPECT_EQ(lines[1], "FAILED: long.flac: Could not open audio file!");
  EXPECT_EQ(lines[2], "100% [####################] third.wav");

  d.Finished(2, true, "third.wav -> out/third.wav");
  // After the last file finishes no live lines remain, so the summary follows the finished lines
  // directly.
  d.Summary("2 of 3 files saved; 1 failed: long.flac");
  lines = screen.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "done: third.wav -> out/third.wav");
  EXPECT_EQ(lines[3], "2 of 3 files saved; 1 failed: long.flac");
}

TEST(BatchDisplay, PlainLinesOnlyForFinishedFilesElsewhere) {
  QByteArray all;
  // Not a terminal: Started and Progress must write nothing, so only finished lines appear, in
  // finishing order (b before a), then the summary.
  BatchDisplay d([&](const QByteArray& b) { all += b; }, false, 80, 2);
  d.Started(0, "a.wav");
  d.Progress(0, 40);
  d.Started(1, "b.wav");
  d.Finished(1, false, "b.wav: broken");
  d.Progress(0, 90);
  d.Finished(0, true, "a.wav -> o/a.mp3");
  d.Summary("1 of 2 files saved; 1 failed: b.wav");
  EXPECT_EQ(all, "FAILED: b.wav: broken\ndone: a.wav -> o/a.mp3\n1 of 2 files saved; 1 failed: b.wav\n");
}
