#include "widgets/messagebox.h"

#include <QThread>
#include <gtest/gtest.h>

#include "fixtures.h"

// A message shown from a worker thread reaches the installed handler with
// its icon, text and buttons, and the worker gets the handler's answer.
TEST(MessageBox, ObserverSeesMessagesFromAnyThread) {
  fixtures::TMessageObserver seen(TMsgResult::Yes);
  ShowMessage(TMsgIcon::Information, "Audio file is empty.");
  TMsgResult answer = TMsgResult::Ok;
  std::unique_ptr<QThread> t(QThread::create([&] {
    answer = ShowMessage(TMsgIcon::Question, "Download?", "Corvella", TMsgButtons::YesNo);
  }));
  t->start();
  t->wait();
  ASSERT_EQ(seen.messages().size(), 2u);
  EXPECT_EQ(seen.messages()[0].text, "Audio file is empty.");
  EXPECT_EQ(seen.messages()[0].icon, TMsgIcon::Information);
  EXPECT_EQ(seen.messages()[1].buttons, TMsgButtons::YesNo);
  EXPECT_EQ(answer, TMsgResult::Yes);
}
