// The transport's player: creation on the default device, a device that
// cannot be opened, and the view's transport with no player.
#include <gtest/gtest.h>

#include "app/transport.h"
#include "audio/reader.h"
#include "fixtures.h"
#include "waveview/waveview.h"

namespace {

const QString kFailurePrefix = QStringLiteral("EDirectSoundError error raised, with message : ");

TEST(Transport, CreationFailureIsShownAndTheViewWorksOn) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  TTransport transport(view);
  if (transport.HasPlayer()) {
    EXPECT_TRUE(messages.texts().isEmpty());
  } else {
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith(kFailurePrefix)) << messages.texts()[0].toStdString();
    EXPECT_GT(messages.texts()[0].size(), kFailurePrefix.size());
  }
}

TEST(Transport, UnknownDeviceLeavesTheViewWithoutPlayback) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  TTransport transport(view);
  const int before = messages.texts().size();
  transport.SetDevice(QStringLiteral("no such device/nowhere"));
  EXPECT_FALSE(transport.HasPlayer());
  ASSERT_EQ(messages.texts().size(), before + 1);
  EXPECT_TRUE(messages.texts().back().startsWith(kFailurePrefix)) << messages.texts().back().toStdString();

  // Transport and interaction go on without a player.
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
  EXPECT_EQ(messages.texts().size(), before + 1);
}

TEST(Transport, UnbindsTheViewWhenItGoes) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  {
    TTransport transport(view);
    EXPECT_TRUE(view.OnPlayRange && view.OnPauseResume && view.OnStop);
  }
  EXPECT_FALSE(view.OnPlayRange || view.OnPauseResume || view.OnStop);
}

}  // namespace
