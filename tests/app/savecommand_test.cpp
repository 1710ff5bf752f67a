// The window's save command over the real reader and its own chain: the whole
// song saved behind the progress window, errors shown after it closes,
// cancel, and the save dialog's folder remembered.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/savecommand.h"
#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

// Divides the sample count by the channel count with integer division to get frames, then converts
// frames to seconds at 44100 Hz.
double SecondsOf(const std::vector<float>& v, int channels) {
  return double(v.size() / size_t(channels)) / 44100.0;
}

}  // namespace

namespace {

// A main window's worth of collaborators around a real reader and the
// window's own processing chain (the save builds a chain of its own).
struct TWindowish {
  ProcessedReader reader;
  // Built only for songs with up to two channels, so the six-channel case has no chain and
  // FlushAll skips the flush.
  std::unique_ptr<ProcessedSource> playback;
  ProgressWindow progress;
  // Each callback appends its name here, so tests can check which steps ran and in what order.
  std::vector<QString> calls;
  SaveContext ctx;

  explicit TWindowish(const QString& song) {
    reader.Open(song);
    if (reader.Channels <= 2) playback = std::make_unique<ProcessedSource>(reader);
    ctx.Reader = &reader;
    ctx.StopPlayback = [this] { calls.push_back("stop"); };
    ctx.CursorToStart = [this] { calls.push_back("cursor"); };
    ctx.FlushAll = [this] {
      calls.push_back("flushall");
      if (playback) playback->Flush();
    };
    ctx.Progress = &progress;
  }
};

}  // namespace

TEST(SaveCommand, SavesWholeSongBehindTheProgressWindow) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 1.5, 44100, 2, 0.5f));
  TWindowish w(src);
  // Although a range is set and the reader is moved to its middle, the decoded length checked
  // below is that of the whole 1.5 s song.
  w.reader.SetRange(0, 2000);  // a played selection
  w.reader.Seek(1000);
  // The same 1.1 speed ratio given in semitones, 12·log2(1.1) ≈ 1.65, next to 10 percent faster.
  w.ctx.Chain.tempoSemitones = float(12.0 * std::log2(1.1));
  w.ctx.Chain.tempoPercent = 10.0f;
  SaveCommand cmd;
  int lastValue = -1;
  QObject::connect(w.progress.ProgressBar, &QProgressBar::valueChanged, [&](int v) { lastValue = v; });
  fixtures::TMessageObserver seen;
  EXPECT_TRUE(cmd.Save(w.ctx, dir.file("out.flac"), OutputType::Flac));
  EXPECT_FALSE(w.progress.isVisible());
  // The last value the bar emits equals its maximum, so the bar ends full before the window hides.
  EXPECT_EQ(lastValue, w.progress.ProgressBar->maximum());  // the bar ends full
  EXPECT_TRUE(seen.texts().isEmpty()) << seen.texts().join('\n').toStdString();
  // Save on its own moves the cursor and flushes but does not stop playback; only Execute calls
  // stop, before its dialog.
  EXPECT_EQ(w.calls, (std::vector<QString>{"cursor", "flushall"}));
  EXPECT_EQ(cmd.CurrentJob(), nullptr);
  const std::vector<float> back = fixtures::FfmpegDecode(dir.file("out.flac"));
  // 1.5 s played 10 % faster lasts 1.5 / 1.1 ≈ 1.364 s, checked within 10 ms.
  EXPECT_NEAR(SecondsOf(back, 2), 1.5 / 1.1, 0.010);
}

TEST(SaveCommand, ErrorsAreShownAfterTheWindowClosesAndMultichannelMp3IsRefused) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 0.5));
  {
    TWindowish w(src);
    SaveCommand cmd;
    fixtures::TMessageObserver seen;
    // A missing folder makes the save fail with one error message, shown after the progress window
    // has hidden.
    EXPECT_FALSE(cmd.Save(w.ctx, dir.file("no/folder/out.mp3"), OutputType::Mp3));
    EXPECT_FALSE(w.progress.isVisible());
    ASSERT_EQ(seen.messages().size(), 1u);
    EXPECT_EQ(seen.messages()[0].text,
              QString("Cannot create file \"%1\": No such file or directory").arg(dir.file("no/folder/out.mp3")));
    EXPECT_EQ(seen.messages()[0].icon, MessageIcon::Error);
  }
  {
    const QString six = dir.file("six.wav");
    fixtures::WriteWav(six, fixtures::Tone(440, 0.3, 44100, 6));
    TWindowish w(six);
    SaveCommand cmd;
    fixtures::TMessageObserver seen;
    // A six-channel song is refused for MP3 before any callback runs, so calls stays empty and no
    // file is made.
    EXPECT_FALSE(cmd.Save(w.ctx, dir.file("six.mp3"), OutputType::Mp3));
    EXPECT_EQ(seen.texts(),
              QStringList{"MP3 format does not support multichannel audio, please select WAV file."});
    EXPECT_FALSE(QFileInfo::exists(dir.file("six.mp3")));
    EXPECT_TRUE(w.calls.empty());
  }
}

TEST(SaveCommand, CancelFromTheProgressWindowDeletesTheFile) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Noise(20.0));
  // Puts a .cdg file beside the song, so the check at the end covers a companion file for the
  // output as well as the audio.
  WriteAll(dir.file("song.cdg"), QByteArray(24 * 10, '\x09'));
  TWindowish w(src);
  SaveCommand cmd;
  // Cancels on the first progress change; the timer covers the case where the bar never moves
  // before the first update.
  QObject::connect(w.progress.ProgressBar, &QProgressBar::valueChanged, &w.progress, [&] {
    w.progress.cancelButton->click();
  });
  // The first update may come before anything moves the bar: cancel on show too.
  QTimer::singleShot(50, &w.progress, [&] { w.progress.cancelButton->click(); });
  fixtures::TMessageObserver seen;
  EXPECT_FALSE(cmd.Save(w.ctx, dir.file("out.wav"), OutputType::Wav));
  EXPECT_FALSE(QFileInfo::exists(dir.file("out.wav")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("out.cdg")));
  EXPECT_TRUE(seen.texts().isEmpty());
}

TEST(SaveCommand, ExecuteRunsTheDialogAndRemembersTheFolder) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(440, 0.5));
  TWindowish w(src);
  SaveCommand cmd;
  RememberedSave remembered{dir.path(), 0};
  QDir().mkpath(dir.file("outdir"));
  // A zero-delay timer runs once Execute's dialog is running its event loop. It picks the WAV
  // filter and a name without an extension, which the saved file then has .wav added to.
  QTimer::singleShot(0, &cmd.Dialog(), [&] {
    w.calls.push_back("dialog");
    cmd.Dialog().selectNameFilter("WAV File (*.wav)");
    cmd.Dialog().selectFile(dir.file("outdir/result"));
    cmd.Dialog().accept();
  });
  cmd.Execute(w.ctx, remembered);
  EXPECT_EQ(w.calls, (std::vector<QString>{"stop", "dialog", "cursor", "flushall"}));
  EXPECT_TRUE(QFileInfo::exists(dir.file("outdir/result.wav")));
  // After OK, the remembered bitrate index is updated from 0 to 3, and the remembered folder is
  // updated to the output folder.
  EXPECT_EQ(remembered.BitrateIndex, 3);  // the entry offered first, chosen with OK
  EXPECT_EQ(QFileInfo(remembered.Folder).canonicalFilePath(), QFileInfo(dir.file("outdir")).canonicalFilePath());
}

namespace {

// Amplitude of the sine at hz in one channel, over frames [from, from + n).
double ToneIn(const std::vector<float>& x, int channel, double hz, size_t from, size_t n) {
  // Correlates one channel of interleaved two-channel samples with a cosine and a sine at hz;
  // twice the length of that sum over n gives the tone's amplitude.
  double c = 0, s = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double w = 2 * M_PI * hz * double(i) / 44100.0;
    c += x[2 * i + size_t(channel)] * std::cos(w);
    s += x[2 * i + size_t(channel)] * std::sin(w);
  }
  return 2 * std::hypot(c, s) / double(n);
}

}  // namespace

// With the part focus on, SAVE asks whether the file gets it (Enter
// answers No): Yes saves the centre taken down, anything else the song as it
// is; with the focus off nothing is asked.
TEST(SaveCommand, AsksWhetherThePartFocusGoesIntoTheFile) {
  fixtures::TTempDir dir;
  const QString src = dir.file("mix.wav");
  fixtures::TSignal mix;
  mix.rate = 44100;
  mix.channels = 2;
  // Two seconds of stereo: the 880 Hz tone is equal in both channels, so it sits in the centre,
  // while the 660 Hz tone is only in the left channel.
  for (int i = 0; i < 44100 * 2; ++i) {
    const double t = i / 44100.0;
    const float centre = float(0.3 * std::sin(2 * M_PI * 880 * t));
    const float left = float(0.3 * std::sin(2 * M_PI * 660 * t));
    mix.samples.insert(mix.samples.end(), {centre + left, centre});
  }
  fixtures::WriteWav(src, mix, 32, true);
  const struct {
    bool focusOn;
    MessageResult answer;
    bool asked, filtered;
  } cases[] = {{true, MessageResult::Yes, true, true},
               {true, MessageResult::No, true, false},
               {false, MessageResult::Yes, false, false}};
  for (const auto& c : cases) {
    TWindowish w(src);
    if (c.focusOn) w.ctx.Chain.focus.mode = FocusSettings::Mode::CentreReduce;
    SaveCommand cmd;
    // The observer answers any question with this case's answer, so Yes and No lead to different
    // files.
    fixtures::TMessageObserver seen(c.answer);
    const QString out = dir.file(QString("out-%1-%2.wav").arg(c.focusOn).arg(int(c.answer)));
    ASSERT_TRUE(cmd.Save(w.ctx, out, OutputType::Wav));
    ASSERT_EQ(seen.messages().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // No is the default button, so Enter keeps the focus out of the file.
      EXPECT_TRUE(seen.messages()[0].defaultNo);
      EXPECT_EQ(seen.messages()[0].buttons, MessageButtons::YesNo);
      EXPECT_TRUE(seen.texts()[0].contains("Centre reduce")) << seen.texts()[0].toStdString();
    }
    const std::vector<float> back = fixtures::FfmpegDecode(out);
    // Allows up to 8000 samples (4000 frames) less than the full 2 s of stereo.
    ASSERT_GE(back.size(), size_t(2 * 44100 * 2 - 8000));
    // Both levels are measured over one second starting at 0.5 s and given in dB against 0.3. The
    // side level sums power from both channels, so it stays near 0 dB even if the filter moves the
    // panned tone between channels.
    const double centre = 20 * std::log10(ToneIn(back, 1, 880, 22050, 44100) / 0.3);
    const double side = ToneIn(back, 0, 660, 22050, 44100), sideOther = ToneIn(back, 1, 660, 22050, 44100);
    const double sideDb = 10 * std::log10((side * side + sideOther * sideOther) / (0.3 * 0.3));
    std::printf("saved focus=%d answer=%d: centred 880 Hz %.1f dB, panned 660 Hz %.2f dB (both channels)\n",
                c.focusOn, int(c.answer), centre, sideDb);
    if (c.filtered) {
      // Filtered output must take the centred tone down by more than 35 dB; unfiltered output
      // keeps it within 0.3 dB.
      EXPECT_LT(centre, -35.0);
    } else {
      EXPECT_NEAR(centre, 0.0, 0.3);
    }
    EXPECT_NEAR(sideDb, 0.0, 0.3);
  }
}
