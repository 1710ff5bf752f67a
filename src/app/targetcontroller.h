#pragma once
// The song's measured tempo and key, the BPM read-out under the tempo
// slider, the octave the user counts the beat in (the read-out's x2 / /2
// menu), and SET BPM / SET PITCH with the computations behind their
// dialogs. It moves the tempo and pitch sliders; what a slider does is
// wired elsewhere. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/targetdialog.h"
#include "dsp/musickey.h"

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace corvella {

class BpmTargetDialog;
class GradientButton;
class GradientSlider;
class PitchTargetDialog;

// True when a pitch target's text names a key rather than a change in
// semitones (it holds a letter or a sharp/flat sign).
bool LooksLikeKey(const QString& text);

class TargetController : public QObject {
 public:
  // The controls the targets read and move.
  struct Controls {
    GradientSlider& tempo;
    GradientSlider& pitch;
    QLabel& bpmReadout;
    QLabel& bpmCaption;
    GradientButton& bpmTarget;
    GradientButton& pitchTarget;
  };
  // window: parent of the read-out's menu. analysisRead: how much of the
  // song a running analysis pass has read, in percent, or -1 when none runs.
  TargetController(QWidget& window, const Controls& controls, std::function<int()> analysisRead);

  // The dialogs SET BPM and SET PITCH open (not owned; may stay unset).
  void AttachDialogs(BpmTargetDialog* bpmTargetForm, PitchTargetDialog* pitchTargetForm);
  // A song is open and playable (the target buttons act on one only).
  void SetFileReady(bool ready);

  int32_t bpm = 0;    // the measured BPM of the open song; 0 until measured
  MusicKey songKey;  // the measured key of the open song; invalid until measured
  // A new song: nothing measured, the octave as measured.
  void ForgetMeasurement();
  // The analysis pass's result (a value that is not a number reads as
  // nothing measured), shown at the measured octave.
  void SetMeasurement(float result, MusicKey key);

  // Shows the BPM read-out: measured / heard at the current tempo, the key
  // (or the pass's progress) in its caption; SET BPM is enabled with a
  // measured BPM.
  void showbpm();

  // The song's BPM as the user hears it: the measured bpm doubled or halved
  // per octave chosen on the read-out (0 when nothing was measured). SET BPM,
  // the read-out and the BPM tag of a saved file use it.
  double SongBpm() const;
  int BpmOctave() const { return bpmOctave; }
  // Chooses the octave (-2 .. 2, clamped; 0 is the measured value) and
  // shows it; a new measurement returns it to 0.
  void SetBpmOctave(int octave);
  // Called after the octave was chosen.
  std::function<void()> OnOctaveChanged;
  // A click on the BPM read-out: the menu of x2, /2 and the measured value.
  void BpmReadoutClick();
  QMenu* bpmMenu = nullptr;
  QAction* bpmDoubleAction = nullptr;
  QAction* bpmHalveAction = nullptr;
  QAction* bpmMeasuredAction = nullptr;

  void BPMTargetButtonClick();
  void PitchTargetButtonClick();
  // The target computations behind the two dialogs, given the edit's text:
  // what the text would do (or why it cannot be taken), and applying it
  // (false, with a warning box, when it cannot be taken).
  TargetCheck CheckBpmTarget(const QString& text) const;
  TargetCheck CheckPitchTarget(const QString& text) const;
  bool ApplyBPMTarget(const QString& text);
  bool ApplyPitchTarget(const QString& text);
  // The BPM heard now (the song's BPM at the current tempo) as SET BPM starts
  // with it, to a tenth.
  QString CurrentTargetBpmText() const;

 protected:
  // A left press on the BPM read-out opens its menu.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A pitch target: a change in semitones, or a key reached by the nearest
  // shift from the measured key; the slider position it gives.
  struct PitchTarget {
    TargetCheck check;
    double position = 0;
  };
  PitchTarget PitchTargetFor(const QString& text) const;
  float TempoPercent() const;

  Controls c;
  std::function<int()> analysisRead;
  BpmTargetDialog* bpmTargetForm = nullptr;
  PitchTargetDialog* pitchTargetForm = nullptr;
  bool fileReady = false;
  int bpmOctave = 0;
};

}  // namespace corvella
