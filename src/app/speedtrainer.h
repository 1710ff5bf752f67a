#pragma once
// The speed trainer: on a loop, playback starts at a slower tempo and the
// tempo slider steps towards a target every few passes. Passes are counted
// from the player's pass reports (StreamPlayer::OnPass: a join reaching the
// ear), never from a clock, so a pause, a stall or a slow window delays the
// step with the sound. Moving the tempo slider by hand, or T, turns it off;
// Shift+T opens its panel (start, step, every N passes, target, and the
// pass and tempo now), and the beat click and count-in the player mixes
// in. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QCheckBox;
class QDialog;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QWidget;

namespace corvella {

// What the trainer plays: the tempo (percent change) of the first pass, the
// change after every everyPasses passes and where the steps stop.
struct TrainerPlan {
  double startPercent = -30;
  double stepPercent = 2;
  int everyPasses = 2;
  double targetPercent = 0;
};

// The tempo of pass (1: the first) under plan: start plus one step for every
// everyPasses passes completed, never beyond the target. The step goes
// towards the target whatever its sign (a start above the target slows
// down); a step of 0 or a start at the target stays at the start; passes
// below 1 and everyPasses below 1 count as 1.
double TrainerTempoAt(const TrainerPlan& plan, int64_t pass);
// "Pass 3 · tempo -26.0 %".
QString TrainerStateText(int64_t pass, double percent);

class SpeedTrainer : public QObject {
 public:
  struct Parts {
    std::function<void(double percent)> setTempo;  // moves the tempo slider
    std::function<bool()> playing;                 // playing or paused
    std::function<bool()> looping;                 // the loop is on
    std::function<void(const QString&)> say;       // a note in the status strip
    // The beat click and the one-bar count-in of the player.
    std::function<void(bool)> setClick, setCountIn;
  };
  SpeedTrainer(QWidget& window, Parts parts);

  void SetPlan(const TrainerPlan& plan);
  TrainerPlan Plan() const { return plan; }
  // On: the tempo goes to the plan's start at once; the pass heard now (when
  // playing) is the first. Off: the tempo stays where it is.
  void SetOn(bool on);
  void Toggle() { SetOn(!on); }
  bool On() const { return on; }
  // The trainer's pass (0 before the first is heard) and what the window shows.
  int64_t Pass() const { return pass; }
  QString StateText() const;

  // The player's pass report: pass of the play heard now (1 at the start of
  // every play, rising at each join).
  void PassHeard(int64_t playerPass);
  // The tempo slider moved; unless the trainer moved it, the trainer stops.
  void TempoMoved();

  // The beat click on every beat of the grid, and the count-in before a play.
  void SetClick(bool on);
  void SetCountIn(bool on);
  bool Click() const { return click; }
  bool CountIn() const { return countIn; }

  void ShowPanel();
  QDialog* Panel() const { return panel; }

 private:
  void BuildPanel();
  void ShowState();
  void Apply();  // sets the tempo of the pass now

  QWidget& window;
  Parts parts;
  TrainerPlan plan;
  bool on = false;
  bool click = false;
  bool countIn = false;
  bool stepping = false;      // the trainer is moving the slider
  int64_t pass = 0;           // the trainer's pass, counted since it was turned on
  int64_t playerPass = 0;     // the last pass the player reported
  QDialog* panel = nullptr;
  QDoubleSpinBox* start = nullptr;
  QDoubleSpinBox* step = nullptr;
  QSpinBox* every = nullptr;
  QDoubleSpinBox* target = nullptr;
  QCheckBox* running = nullptr;
  QCheckBox* clickBox = nullptr;
  QCheckBox* countInBox = nullptr;
  QLabel* state = nullptr;
};

}  // namespace corvella
