// The view's player: creation on the default device, a device that cannot be
// opened, and the transport with no player.
#include <gtest/gtest.h>

#include "view_fixture.h"

using namespace waveviewtest;

namespace {

const QString kFailurePrefix = QStringLiteral("EDirectSoundError error raised, with message : ");

TEST(WaveViewPlayer, CreationFailureIsShownAndTheViewWorksOn) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  if (view.HasPlayer()) {
    EXPECT_TRUE(messages.texts().isEmpty());
  } else {
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith(kFailurePrefix)) << messages.texts()[0].toStdString();
    EXPECT_GT(messages.texts()[0].size(), kFailurePrefix.size());
  }
}

TEST(WaveViewPlayer, UnknownDeviceLeavesTheViewWithoutPlayback) {
  fixtures::TMessageObserver messages;
  TWaveView view;
  const int before = messages.texts().size();
  view.SetDevice(QStringLiteral("no such device/nowhere"));
  EXPECT_FALSE(view.HasPlayer());
  ASSERT_EQ(messages.texts().size(), before + 1);
  EXPECT_TRUE(messages.texts().back().startsWith(kFailurePrefix)) << messages.texts().back().toStdString();

  // Transport and interaction go on without a player.
  auto f = OpenSignal(Constant(20000, {0.2f, 0.2f}), false);
  view.Reader = f->reader.get();
  view.Repaint();
  view.SetCursorPos(5000);
  view.StartPlayback();
  view.PausePlayback();
  view.StopPlayback();
  EXPECT_EQ(view.CursorPos, 5000);
}

}  // namespace
