#include "widgets/messagebox.h"

#include <QThread>
#include <gtest/gtest.h>

#include "fixtures.h"

namespace corvella {}
using namespace corvella;

// A message shown from a worker thread reaches the installed handler with
// its icon, text and buttons, and the worker gets the handler's answer.
TEST(MessageBox, ObserverSeesMessagesFromAnyThread) {
  fixtures::TMessageObserver seen(MessageResult::Yes);
  ShowMessage(MessageIcon::Information, "Audio file is empty.");
  MessageResult answer = MessageResult::Ok;
  std::unique_ptr<QThread> t(QThread::create([&] {
    answer = ShowMessage(MessageIcon::Question, "Download?", "Corvella", MessageButtons::YesNo);
  }));
  t->start();
  t->wait();
  ASSERT_EQ(seen.messages().size(), 2u);
  EXPECT_EQ(seen.messages()[0].text, "Audio file is empty.");
  EXPECT_EQ(seen.messages()[0].icon, MessageIcon::Information);
  EXPECT_EQ(seen.messages()[1].buttons, MessageButtons::YesNo);
  EXPECT_EQ(answer, MessageResult::Yes);
}
