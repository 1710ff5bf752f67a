#include "app/speedtrainer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <cmath>

#include "app/mainwindow.h"
#include "app/numformat.h"
#include "appfixture.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

struct PlanCase {
  const char* what;
  TrainerPlan plan;
  std::vector<double> tempos;  // passes 1, 2, ...
};

}  // namespace

// The plan as a pure function: the step every N passes, the clamp at the
// target, both directions, a step whose sign points away from the target,
// and the degenerate plans.
TEST(TrainerPlanTest, TempoOfEveryPass) {
  const PlanCase cases[] = {
      {"the defaults", {}, {-30, -30, -28, -28, -26, -26}},
      {"every pass", {-10, 4, 1, 0}, {-10, -6, -2, 0, 0, 0}},
      {"every third pass", {-30, 5, 3, 0}, {-30, -30, -30, -25, -25, -25, -20}},
      {"clamped at the target, not past it", {-30, 7, 1, -15}, {-30, -23, -16, -15, -15}},
      {"slowing down to the target", {10, -3, 1, 0}, {10, 7, 4, 1, 0, 0}},
      {"a step of the wrong sign still heads to the target", {-20, -5, 1, -5}, {-20, -15, -10, -5, -5}},
      {"faster than the song", {0, 2.5, 2, 5}, {0, 0, 2.5, 2.5, 5, 5, 5}},
      {"a step of 0 stays at the start", {-30, 0, 1, 0}, {-30, -30, -30}},
      {"the start at the target stays there", {-5, 2, 1, -5}, {-5, -5, -5}},
      {"every 0 passes counts as every pass", {-30, 10, 0, 0}, {-30, -20, -10, 0}},
  };
  for (const PlanCase& c : cases) {
    for (size_t i = 0; i < c.tempos.size(); ++i)
      EXPECT_NEAR(TrainerTempoAt(c.plan, int64_t(i + 1)), c.tempos[i], 1e-9)
          << c.what << ", pass " << i + 1;
  }
  // Before the first pass the tempo is the first pass's.
  EXPECT_EQ(TrainerTempoAt(TrainerPlan{}, 0), -30);
  // Far on, the target holds.
  EXPECT_EQ(TrainerTempoAt(TrainerPlan{}, 1000000), 0);
  EXPECT_EQ(TrainerStateText(3, -26), QString("Pass 3 \u00b7 tempo -26.0 %"));
}

namespace {

class TrainerWindow : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
  static double Percent(MainWindow& w) { return TempoPercentAt(w.tempobar->Position()); }
};

}  // namespace

// In the window: T starts the trainer at the plan's start tempo; the
// player's pass reports step the tempo slider (and the strip says the pass
// and tempo); a new play goes on counting; a hand on the tempo slider
// (Q here) stops it; the panel edits the plan and shows the state.
TEST_F(TrainerWindow, PassReportsStepTheTempoUntilAHandMovesIt) {
  MainWindow w;
  w.show();
  QApplication::setActiveWindow(&w);
  QApplication::processEvents();
  SpeedTrainer& t = w.Trainer();
  ASSERT_FALSE(t.On());
  QTest::keyClick(w.tempobar, Qt::Key_T);
  ASSERT_TRUE(t.On());
  EXPECT_NEAR(Percent(w), -30.0, 0.01);
  EXPECT_EQ(t.Pass(), 0);  // stopped: the first pass is the next play's
  // The reports of a play: 1 at its start, then one per join heard.
  const std::pair<int64_t, double> steps[] = {{1, -30}, {2, -30}, {3, -28}, {4, -28}, {5, -26}};
  for (const auto& [pass, percent] : steps) {
    t.PassHeard(pass);
    EXPECT_EQ(t.Pass(), pass);
    EXPECT_NEAR(Percent(w), percent, 0.01) << "pass " << pass;
  }
  EXPECT_TRUE(w.StatusNoteText().contains(TrainerStateText(5, -26))) << w.StatusNoteText().toStdString();
  // A new play (its pass 1) is the trainer's next pass; a skipped report
  // (two joins in one look) still counts both.
  t.PassHeard(1);
  EXPECT_EQ(t.Pass(), 6);
  t.PassHeard(3);
  EXPECT_EQ(t.Pass(), 8);
  EXPECT_NEAR(Percent(w), -24.0, 0.01);
  // The panel shows the state and edits the plan, applied at once.
  QTest::keyClick(w.tempobar, Qt::Key_T, Qt::ShiftModifier);
  QDialog* panel = t.Panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->findChild<QLabel*>("trainerState")->text(), TrainerStateText(8, -24));
  EXPECT_TRUE(panel->findChild<QCheckBox*>("trainerOn")->isChecked());
  panel->findChild<QDoubleSpinBox*>("trainerStep")->setValue(10);
  EXPECT_NEAR(Percent(w), 0.0, 0.01);  // -30 + 3 steps of 10, clamped at 0
  EXPECT_EQ(panel->findChild<QLabel*>("trainerState")->text(), TrainerStateText(8, 0) + " (target)");
  // A hand on the tempo: the trainer stops and leaves the tempo there.
  QTest::keyClick(w.tempobar, Qt::Key_Q);
  EXPECT_FALSE(t.On());
  EXPECT_NEAR(Percent(w), -1.0, 0.01);
  EXPECT_FALSE(panel->findChild<QCheckBox*>("trainerOn")->isChecked());
  t.PassHeard(4);
  EXPECT_NEAR(Percent(w), -1.0, 0.01) << "a stopped trainer moved the tempo";
  // The panel's check box starts it again from the start tempo.
  panel->findChild<QCheckBox*>("trainerOn")->setChecked(true);
  EXPECT_TRUE(t.On());
  EXPECT_NEAR(Percent(w), -30.0, 0.01);
  panel->findChild<QSpinBox*>("trainerEvery")->setValue(1);
  t.PassHeard(1);
  t.PassHeard(2);
  EXPECT_NEAR(Percent(w), -20.0, 0.01);
  // T again: off, the tempo stays.
  QTest::keyClick(w.tempobar, Qt::Key_T);
  EXPECT_FALSE(t.On());
  EXPECT_NEAR(Percent(w), -20.0, 0.01);
}
