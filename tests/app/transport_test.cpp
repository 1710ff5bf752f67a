// The transport's player: the default device, a device that cannot be
// opened, and the view's transport with no player.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/transport.h"
#include "audio/reader.h"
#include "fixtures.h"
#include "playback/audiooutput.h"
#include "waveview/waveview.h"

namespace {

TEST(Transport, NoPlayerUntilADeviceOpens) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  TTransport transport(view);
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
  TWaveView view;
  TTransport transport(view);
  EXPECT_FALSE(transport.SetDevice(QStringLiteral("no such device/nowhere")));
  EXPECT_FALSE(transport.HasPlayer());
  EXPECT_EQ(transport.Failure(),
            QString(kNoSoundOutput) + "\nThe sound device could not be opened.");
  EXPECT_TRUE(messages.texts().isEmpty());

  // Transport and interaction go on without a player; PLAY says why nothing plays.
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("in.wav"), fixtures::Tone(440, 0.5, 44100, 2));
  TBufferedReader reader;
  reader.Open(dir.file("in.wav"));
  ASSERT_TRUE(reader.Opened);
  view.Reader = &reader;
  view.Repaint();
  view.SetCursorPos(5000);
  view.StartPlayback();
  view.PausePlayback();
  view.StopPlayback();
  EXPECT_EQ(view.CursorPos, 5000);
  EXPECT_FALSE(view.Playing());
  EXPECT_EQ(messages.texts(), QStringList{transport.Failure()});
}

TEST(Transport, OutputFailuresInTheUsersWords) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {{DSERR_NODRIVER, "The sound device could not be opened."},
               {DSERR_ALLOCATED, "The sound device is in use by another program."},
               {DSERR_BADFORMAT, "The sound device does not accept this sample rate or channel count."}};
  for (const auto& c : cases) {
    const QString text = OutputFailureReason(EDirectSoundError(c.code));
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(text.contains("DirectSound") || text.contains("DSound"));
  }
}

TEST(Transport, APlaybackStopNamesTheReasonWithoutClassNames) {
  const struct {
    std::exception_ptr error;
    const char* text;
  } cases[] = {
      {std::make_exception_ptr(EDirectSoundError(DSERR_ALLOCATED)),
       "Playback stopped. The sound device is in use by another program."},
      {std::make_exception_ptr(std::runtime_error("Cannot read \"song.flac\": Input/output error")),
       "Playback stopped. Cannot read \"song.flac\": Input/output error"},
      {std::make_exception_ptr(42), "Playback stopped. Unknown error."},
      {nullptr, "Playback stopped. Unknown error."},
  };
  for (const auto& c : cases) {
    const QString text = PlaybackStoppedMessage(c.error);
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(text.contains("raised") || text.contains("EDirect")) << text.toStdString();
  }
}

TEST(Transport, UnbindsTheViewWhenItGoes) {
  TWaveView view;
  {
    TTransport transport(view);
    EXPECT_TRUE(view.OnPlayRange && view.OnPauseResume && view.OnStop);
  }
  EXPECT_FALSE(view.OnPlayRange || view.OnPauseResume || view.OnStop);
}

}  // namespace
