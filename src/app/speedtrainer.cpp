/*
 * Drives a loop's tempo from a TrainerPlan. TrainerTempoAt turns a pass number into a tempo, and
 * the SpeedTrainer object keeps the pass count and the on/off state. PassHeard advances the count
 * from the player's reports, Apply pushes the tempo through parts.setTempo, and TempoMoved turns
 * the trainer off unless Apply caused the move. The panel is built on first ShowPanel, its boxes
 * feed SetPlan, and ShowState mirrors the state back into them with signals blocked.
 */
#include "app/speedtrainer.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/numformat.h"

namespace corvella {

double TrainerTempoAt(const TrainerPlan& plan, int64_t pass) {
  const int64_t every = std::max(1, plan.everyPasses);
  // Steps completed before this pass: with everyPasses 2, passes 1-2 give 0 steps, 3-4 give 1 and
  // 5 gives 2.
  const int64_t steps = (std::max<int64_t>(1, pass) - 1) / every;
  const double distance = plan.targetPercent - plan.startPercent;
  // Only the step's size counts; the direction comes from the distance, so a step of -2 still
  // rises from -30 towards 0.
  const double size = std::fabs(plan.stepPercent);
  if (size == 0 || distance == 0) return plan.startPercent;
  // The total move is capped at the distance, so the target is never passed. With start -30, step
  // 2, every 2, target 0, pass 5 moves min(30, 4) = 4 and gives -26.
  const double moved = std::min(std::fabs(distance), size * double(steps));
  return plan.startPercent + (distance > 0 ? moved : -moved);
}

QString TrainerStateText(int64_t pass, double percent) {
  return QString("Pass %1 \u00b7 tempo %2").arg(pass).arg(TempoText(float(percent)));
}

SpeedTrainer::SpeedTrainer(QWidget& w, Parts p) : QObject(&w), window(w), parts(std::move(p)) {}

void SpeedTrainer::SetPlan(const TrainerPlan& p) {
  plan = p;
  // Clamped here as well, so the stored plan never holds a count below 1.
  plan.everyPasses = std::max(1, plan.everyPasses);
  if (panel) {
    // Blocked so that setting the boxes does not fire their valueChanged handlers, which would
    // call SetPlan again.
    const QSignalBlocker b1(start), b2(step), b3(every), b4(target);
    start->setValue(plan.startPercent);
    step->setValue(plan.stepPercent);
    every->setValue(plan.everyPasses);
    target->setValue(plan.targetPercent);
  }
  if (on) Apply();
  ShowState();
}

void SpeedTrainer::SetOn(bool wanted) {
  if (wanted == on) return;
  on = wanted;
  if (on) {
    // The pass heard now is the first; stopped, the first is the next play's.
    pass = parts.playing() ? 1 : 0;
    Apply();
    if (!parts.looping()) parts.say("Speed trainer on: it counts the passes of a loop (L)");
    else parts.say("Speed trainer on: " + StateText());
  } else {
    parts.say("Speed trainer off");
  }
  ShowState();
}

void SpeedTrainer::PassHeard(int64_t reported) {
  // A rise is that many joins heard; a pass no higher than the last is a
  // new play, whose first pass follows the last one heard.
  const int64_t added = reported > playerPass && playerPass > 0 ? reported - playerPass : 1;
  // Recorded even while off, so the count is right as soon as the trainer is turned on.
  playerPass = reported;
  if (!on) return;
  pass += added;
  Apply();
  parts.say(StateText());
  ShowState();
}

void SpeedTrainer::Apply() {
  // Raised while the slider is moved, so that TempoMoved, if the change reaches it during this
  // call, does not take the trainer's own move for a hand move.
  stepping = true;
  parts.setTempo(TrainerTempoAt(plan, std::max<int64_t>(1, pass)));
  stepping = false;
}

void SpeedTrainer::TempoMoved() {
  if (stepping || !on) return;
  on = false;
  parts.say("Speed trainer off: the tempo was moved by hand");
  ShowState();
}

void SpeedTrainer::SetClick(bool wanted) {
  click = wanted;
  // The callback may be empty; the flag is kept and shown either way.
  if (parts.setClick) parts.setClick(wanted);
  ShowState();
}

void SpeedTrainer::SetCountIn(bool wanted) {
  countIn = wanted;
  if (parts.setCountIn) parts.setCountIn(wanted);
  ShowState();
}

QString SpeedTrainer::StateText() const {
  if (!on) return QStringLiteral("Off");
  const double tempo = TrainerTempoAt(plan, std::max<int64_t>(1, pass));
  if (pass == 0) return QString("Waiting for the first pass \u00b7 tempo %1").arg(TempoText(float(tempo)));
  QString text = TrainerStateText(pass, tempo);
  if (tempo == plan.targetPercent) text += " (target)";
  return text;
}

void SpeedTrainer::ShowState() {
  if (!panel) return;
  const QSignalBlocker b(running), b2(clickBox), b3(countInBox);
  running->setChecked(on);
  clickBox->setChecked(click);
  countInBox->setChecked(countIn);
  state->setText(StateText());
}

void SpeedTrainer::BuildPanel() {
  panel = new QDialog(&window);
  panel->setObjectName("trainerPanel");
  panel->setWindowTitle("Speed trainer");
  auto* layout = new QVBoxLayout(panel);
  auto* form = new QFormLayout;
  const auto percentBox = [this](const char* name, double min, double max, double value) {
    auto* box = new QDoubleSpinBox(panel);
    box->setObjectName(name);
    box->setRange(min, max);
    box->setDecimals(1);
    box->setSingleStep(1);
    box->setSuffix(" %");
    box->setValue(value);
    // Reads all four boxes, so a change to any one of them rebuilds the whole plan.
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] {
      TrainerPlan p;
      p.startPercent = start->value();
      p.stepPercent = step->value();
      p.everyPasses = every->value();
      p.targetPercent = target->value();
      SetPlan(p);
    });
    return box;
  };
  // Tempo changes the slider can reach (-50 % .. +100 %).
  start = percentBox("trainerStart", -50, 100, plan.startPercent);
  step = percentBox("trainerStep", -20, 20, plan.stepPercent);
  target = percentBox("trainerTarget", -50, 100, plan.targetPercent);
  every = new QSpinBox(panel);
  every->setObjectName("trainerEvery");
  every->setRange(1, 64);
  every->setValue(plan.everyPasses);
  every->setSuffix(" passes");
  connect(every, &QSpinBox::valueChanged, this, [this](int n) {
    // Starts from the current plan and changes only the pass count.
    TrainerPlan p = plan;
    p.everyPasses = n;
    SetPlan(p);
  });
  form->addRow("Start tempo", start);
  form->addRow("Step", step);
  form->addRow("Every", every);
  form->addRow("Target tempo", target);
  layout->addLayout(form);
  running = new QCheckBox("Train on the loop (T)", panel);
  running->setObjectName("trainerOn");
  connect(running, &QCheckBox::toggled, this, [this](bool wanted) { SetOn(wanted); });
  layout->addWidget(running);
  clickBox = new QCheckBox("Click on every beat", panel);
  clickBox->setObjectName("trainerClick");
  clickBox->setToolTip("A short tick on every beat of the grid (measure the BPM first), following the tempo");
  connect(clickBox, &QCheckBox::toggled, this, [this](bool wanted) { SetClick(wanted); });
  layout->addWidget(clickBox);
  countInBox = new QCheckBox("Count in one bar before playing", panel);
  countInBox->setObjectName("trainerCountIn");
  connect(countInBox, &QCheckBox::toggled, this, [this](bool wanted) { SetCountIn(wanted); });
  layout->addWidget(countInBox);
  state = new QLabel(panel);
  state->setObjectName("trainerState");
  layout->addWidget(state);
  ShowState();
}

void SpeedTrainer::ShowPanel() {
  if (!panel) BuildPanel();
  ShowState();
  panel->show();
  panel->raise();
  panel->activateWindow();
}

}  // namespace corvella
