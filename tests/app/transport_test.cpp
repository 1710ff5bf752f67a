// The transport's player: the default device, a device that cannot be
// opened, and the view's transport with no player.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <stdexcept>

#include "app/transport.h"
#include "audio/songreader.h"
#include "fixtures.h"
#include "playback/audiooutput.h"
#include "waveview/waveview.h"

namespace corvella {}
using namespace corvella;

namespace {

// The result depends on the machine: with a default output, a player exists and Failure is empty;
// without one, Failure starts with kNoSoundOutput and goes on with a reason, which the size check
// at 829 proves.
TEST(Transport, NoPlayerUntilADeviceOpens) {
  fixtures::TMessageObserver messages;
  WaveView view;
  Transport transport(view);
  EXPECT_FALSE(transport.HasPlayer());
  const bool opened = transport.SetDevice(QString());  // the system's default output
  EXPECT_EQ(opened, transport.HasPlayer());
  if (opened) {
    EXPECT_TRUE(transport.Failure().isEmpty());
  } else {
    EXPECT_TRUE(transport.Failure().startsWith(kNoSoundOutput)) << transport.Failure().toStdString();
    EXPECT_GT(transport.Failure().size(), QString(kNoSoundOutput).size());
  }
  // Opening a device shows nothing by itself: the caller decides.
  EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(Transport, UnknownDeviceLeavesTheViewWithoutPlayback) {
  fixtures::TMessageObserver messages;
  WaveView view;
  Transport transport(view);
  // The device name matches nothing, so SetDevice fails and no player is made.
  EXPECT_FALSE(transport.SetDevice(QStringLiteral("no such device/nowhere")));
  EXPECT_FALSE(transport.HasPlayer());
  // Failure is kNoSoundOutput, a newline, then the same sentence OutputFailureReason gives for a
  // NoDevice error in the next test.
  EXPECT_EQ(transport.Failure(),
            QString(kNoSoundOutput) +
                "\nThe sound device could not be opened (No such output device: no such device/nowhere).");
  EXPECT_TRUE(messages.texts().isEmpty());

  // Transport and interaction go on without a player; PLAY says why nothing plays.
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("in.wav"), fixtures::Tone(440, 0.5, 44100, 2));
  ProcessedReader reader;
  reader.Open(dir.file("in.wav"));
  ASSERT_TRUE(reader.Opened);
  view.Reader = &reader;
  view.Repaint();
  view.SetCursorPos(5000);
  // Start, pause and stop run with no player: the cursor stays at 5000, and only the start shows a
  // message, the stored Failure text.
  view.StartPlayback();
  view.PausePlayback();
  view.StopPlayback();
  EXPECT_EQ(view.CursorPos, 5000);
  EXPECT_FALSE(view.Playing());
  EXPECT_EQ(messages.texts(), QStringList{transport.Failure()});
}

// The user's sentence for the kind of failure, with PortAudio's own words
// for what happened: a server that is gone is not called a format refusal.
TEST(Transport, OutputFailuresInTheUsersWordsWithPortAudiosReason) {
  // Each error kind maps to a fixed sentence with PortAudio's detail in parentheses; the Failed
  // case with an empty detail shows that the parentheses are dropped.
  const struct {
    OutputError error;
    const char* text;
  } cases[] = {
      {OutputError(OutputErrorKind::NoDevice, "No such output device: ALSA/gone"),
       "The sound device could not be opened (No such output device: ALSA/gone)."},
      {OutputError(OutputErrorKind::Busy, "ALSA: Device or resource busy"),
       "The sound device is in use by another program (ALSA: Device or resource busy)."},
      {OutputError(OutputErrorKind::Unsupported, "Invalid sample rate"),
       "The sound device does not accept this sample rate or channel count (Invalid sample rate)."},
      {OutputError(OutputErrorKind::Unavailable, "ALSA: Connection refused"),
       "The sound device cannot be reached (ALSA: Connection refused)."},
      {OutputError(OutputErrorKind::Failed, ""), "The sound device reported an error."},
  };
  for (const auto& c : cases) {
    const QString text = OutputFailureReason(c.error);
    EXPECT_EQ(text, c.text);
  }
  // What PortAudio says for its codes reaches the user unchanged.
  const OutputError unreachable(OutputErrorKindOf(paDeviceUnavailable), PortAudioErrorText(paDeviceUnavailable),
                                 paDeviceUnavailable);
  // OutputErrorKindOf puts paDeviceUnavailable in the "cannot be reached" kind, and
  // Pa_GetErrorText's wording reaches the parentheses unchanged.
  EXPECT_EQ(OutputFailureReason(unreachable),
            QString("The sound device cannot be reached (%1).").arg(Pa_GetErrorText(paDeviceUnavailable)));
}

TEST(Transport, ADeviceThatWentAwayIsSaidWithItsReason) {
  EXPECT_EQ(DeviceAwayMessage("Device unavailable"),
            "The sound device went away (Device unavailable). Playback will resume when it is back.");
}

// PlaybackStoppedMessage puts "Playback stopped." before the reason. An OutputError uses its
// kind's sentence, a std::runtime_error uses its own text, and a thrown int or a null
// exception_ptr both become "Unknown error."
TEST(Transport, APlaybackStopNamesTheReasonWithoutClassNames) {
  const struct {
    std::exception_ptr error;
    const char* text;
  } cases[] = {
      {std::make_exception_ptr(OutputError(OutputErrorKind::Busy, "ALSA: Device or resource busy")),
       "Playback stopped. The sound device is in use by another program (ALSA: Device or resource busy)."},
      {std::make_exception_ptr(std::runtime_error("Cannot read \"song.flac\": Input/output error")),
       "Playback stopped. Cannot read \"song.flac\": Input/output error"},
      {std::make_exception_ptr(42), "Playback stopped. Unknown error."},
      {nullptr, "Playback stopped. Unknown error."},
  };
  for (const auto& c : cases) {
    const QString text = PlaybackStoppedMessage(c.error);
    EXPECT_EQ(text, c.text);
    // This checks that no exception type name or throw wording leaks into the text the user sees.
    EXPECT_FALSE(text.contains("raised") || text.contains("EOutput")) << text.toStdString();
  }
}

// Transport binds the view's play, pause and stop callbacks while it lives and clears all three
// when destroyed, so the view is left with no callbacks into a gone transport.
TEST(Transport, UnbindsTheViewWhenItGoes) {
  WaveView view;
  {
    Transport transport(view);
    EXPECT_TRUE(view.OnPlayRange && view.OnPauseResume && view.OnStop);
  }
  EXPECT_FALSE(view.OnPlayRange || view.OnPauseResume || view.OnStop);
}

}  // namespace
