/*
 * Keeps the open song's measured BPM and key and shows them on the read-out and its caption. It
 * also turns the text of the SET BPM and SET PITCH dialogs into tempo and pitch slider positions.
 * A measurement arrives through SetMeasurement or is cleared by ForgetMeasurement. Each change of
 * it, or of the octave chosen on the read-out's menu, ends in showbpm, which redraws both labels
 * and re-enables SET BPM. While a dialog is open, its Check callback is bound to CheckBpmTarget or
 * CheckPitchTarget; the accepted text then goes through the matching Apply method, which checks it
 * again before it moves a slider.
 */
#include "app/targetcontroller.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/bpmtargetdialog.h"
#include "app/controllayout.h"
#include "app/numformat.h"
#include "app/pitchtargetdialog.h"
#include "app/targetinput.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"
#include "widgets/messagebox.h"

namespace corvella {

// The menu has the window as its Qt parent, so it is deleted with the window. The three actions
// step the octave up, down or back to 0, and SetBpmOctave clamps the result.
TargetController::TargetController(QWidget& window, const Controls& controls,
                                   std::function<int()> read)
    : QObject(&window), c(controls), analysisRead(std::move(read)) {
  // The BPM read-out offers the tempo at double or half speed.
  c.bpmReadout.installEventFilter(this);
  bpmMenu = new QMenu(&window);
  bpmMenu->setObjectName("bpmMenu");
  bpmDoubleAction = bpmMenu->addAction("x2");
  bpmHalveAction = bpmMenu->addAction("/2");
  bpmMeasuredAction = bpmMenu->addAction("As measured");
  connect(bpmDoubleAction, &QAction::triggered, this, [this] { SetBpmOctave(bpmOctave + 1); });
  connect(bpmHalveAction, &QAction::triggered, this, [this] { SetBpmOctave(bpmOctave - 1); });
  connect(bpmMeasuredAction, &QAction::triggered, this, [this] { SetBpmOctave(0); });
  connect(&c.bpmTarget, &QAbstractButton::clicked, this, [this] { BPMTargetButtonClick(); });
  connect(&c.pitchTarget, &QAbstractButton::clicked, this, [this] { PitchTargetButtonClick(); });
}

void TargetController::AttachDialogs(BpmTargetDialog* bpmForm, PitchTargetDialog* pitchForm) {
  bpmTargetForm = bpmForm;
  pitchTargetForm = pitchForm;
}

void TargetController::SetFileReady(bool ready) {
  fileReady = ready;
  // SET BPM also needs a measured tempo, as in showbpm, because every BPM target is worked out
  // relative to SongBpm.
  c.bpmTarget.setEnabled(ready && bpm != 0);
  // SET PITCH, like SET BPM, acts on an open song only.
  c.pitchTarget.setEnabled(ready);
}

void TargetController::ForgetMeasurement() {
  bpm = 0;
  bpmOctave = 0;
  songKey = {};
  showbpm();
}

void TargetController::SetMeasurement(float result, MusicKey key) {
  // A pass that saw no audio may report a value that is not a number.
  bpm = std::isfinite(result) ? int32_t(RoundHalfEven(double(result))) : 0;
  // A new measurement is shown at its own octave, whatever octave the previous song was counted
  // in.
  bpmOctave = 0;
  songKey = key;
  showbpm();
}

float TargetController::TempoPercent() const { return TempoPercentAt(c.tempo.Position()); }

void TargetController::showbpm() {
  const float percent = TempoPercent();
  const double song = SongBpm();
  // The heard BPM is the song's BPM scaled by the tempo percent: at +10 % and a song BPM of 120,
  // (10 + 100) / 100 × 120 = 132.
  const float modified = float((percent + 100.0f) / 100.0f * float(song));
  SetLabelText(&c.bpmReadout, bpm != 0 ? BpmText(song) + " / " + F7(modified) : QString(kNoBpm));
  c.bpmReadout.setCursor(bpm != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // The key goes under the BPM, in the caption, where a shifted key
  // ("Am → Bm") has room beside the word.
  const int progress = analysisRead ? analysisRead() : -1;
  const bool analysing = progress >= 0;
  const int read = analysing ? std::min(99, progress) : 0;
  SetLabelText(&c.bpmCaption, analysing && bpm == 0 ? QString("analysing\u2026 %1 %").arg(read)
                              : songKey.Valid()
                                  ? "bpm \u00b7 " + KeyReadout(songKey, c.pitch.Position())
                                  : QString("bpm"));
  c.bpmReadout.setToolTip(
      analysing && bpm == 0
          ? QString("Measuring the tempo (%1 % of the song read); SET BPM waits for it").arg(read)
          : kBpmReadoutHint);
  // This is re-evaluated here because a measurement arriving or being forgotten changes bpm after
  // SetFileReady last ran.
  c.bpmTarget.setEnabled(fileReady && bpm != 0);
}

QString TargetController::CurrentTargetBpmText() const {
  // Song BPM at the current tempo, rounded to a tenth: 120 at +5.53 % gives 126.636, shown as
  // 126.6.
  const double target = SongBpm() * (1.0 + double(TempoPercent()) / 100.0);
  return BpmText(std::round(target * 10.0) / 10.0);
}

void TargetController::BPMTargetButtonClick() {
  // Without an attached dialog or a measured tempo, there is nothing to compute a target from.
  if (!bpmTargetForm || bpm == 0) return;
  // The dialog starts at the tempo heard now; OK on that text changes nothing.
  const QString current = CurrentTargetBpmText();
  bpmTargetForm->bpmEdit->setText(current);
  // Check is bound only for the modal exec and cleared right after it, so the dialog holds no
  // callback into this controller between uses.
  bpmTargetForm->Check = [this](const QString& text) { return CheckBpmTarget(text); };
  const bool accepted = bpmTargetForm->exec() == QDialog::Accepted;
  bpmTargetForm->Check = nullptr;
  // Comparing with the starting text stops OK on an untouched value from moving the slider.
  // Otherwise the slider would go to the position of the tenth-rounded BPM, which can differ
  // slightly from where it is now.
  if (!accepted || bpmTargetForm->bpmEdit->text().trimmed() == current) return;
  ApplyBPMTarget(bpmTargetForm->bpmEdit->text());
}

TargetCheck TargetController::CheckBpmTarget(const QString& text) const {
  if (bpm == 0) return {false, "The song's tempo has not been measured yet."};
  double value = 0;
  QString reason;
  if (!ParseTargetNumber(text, value, reason)) return {false, reason};
  const double song = SongBpm();
  // A target of 0 or below, or one beyond half or twice the song's tempo,
  // gives an infinite, NaN or out-of-range position.
  const float target = float(value);
  // Positions are octaves × 1200: with a song at 120 and a target of 150, log2(1.25) ≈ 0.3219
  // octaves gives about 386.3.
  const float octaves = float(std::log2(double(target) / song));
  const double position = double(octaves) * 12 * 100;
  // The negated comparison also refuses a NaN position, which fails every comparison. A target of
  // 0 gives -infinity, which fails the bound as well.
  if (!(std::fabs(position) <= c.tempo.Maximum())) {
    const QLocale locale;
    return {false,
            QString("Choose a target between %1 and %2 BPM.")
                .arg(locale.toString(song / 2.0, 'f', 1), locale.toString(song * 2.0, 'f', 1))};
  }
  // The note shows the tempo percent this position would give, through the same TempoPercentAt
  // that the read-out uses.
  return {true, "Tempo " + TempoText(TempoPercentAt(position))};
}

bool TargetController::ApplyBPMTarget(const QString& text) {
  if (bpm == 0) return false;  // nothing measured: SET BPM is disabled then
  // Checking again here covers callers that never went through the dialog's Check.
  const TargetCheck check = CheckBpmTarget(text);
  if (!check.ok) {
    ShowMessage(MessageIcon::Warning, check.note);
    return false;
  }
  double value = 0;
  QString reason;
  // Parsing cannot fail here, because CheckBpmTarget just accepted the same text, so its result is
  // not tested.
  ParseTargetNumber(text, value, reason);
  // The same float rounding and log2 as in the check, so the position applied is the one the check
  // measured against the slider's range.
  const float octaves = float(std::log2(double(float(value)) / SongBpm()));
  c.tempo.SetPosition(double(octaves) * 12 * 100);
  return true;
}

void TargetController::PitchTargetButtonClick() {
  // SET PITCH needs an open song but no measured key. A key target then explains in its note why
  // it cannot be taken.
  if (!pitchTargetForm || !fileReady) return;
  // The dialog starts at the current pitch.
  pitchTargetForm->pitchEdit->setText(QLocale().toString(c.pitch.Position() / 10.0, 'g', 4));
  pitchTargetForm->Check = [this](const QString& text) { return CheckPitchTarget(text); };
  const bool accepted = pitchTargetForm->exec() == QDialog::Accepted;
  pitchTargetForm->Check = nullptr;
  if (!accepted) return;
  ApplyPitchTarget(pitchTargetForm->pitchEdit->text());
}

// A single letter or sign anywhere is enough, so "C minor" goes to key parsing, and so does any
// text mixing digits with a letter.
bool LooksLikeKey(const QString& text) {
  for (QChar c : text)
    if (c.isLetter() || c == u'#' || c == QChar(0x266F) || c == QChar(0x266D)) return true;
  return false;
}

namespace {

const char* const kNotAPitch =
    "'%1' is neither a pitch change nor a key. Type a change in semitones from -12 to +12 (such as "
    "-3.5) or a key (such as A, F#m or Bb).";

}  // namespace

TargetCheck TargetController::CheckPitchTarget(const QString& text) const {
  return PitchTargetFor(text).check;
}

TargetController::PitchTarget TargetController::PitchTargetFor(const QString& text) const {
  const QString trimmed = text.trimmed();
  PitchTarget t;
  // Text holding any letter or sharp/flat sign is read as a key; anything else is read as a
  // number.
  if (LooksLikeKey(trimmed)) {
    const std::optional<MusicKey> target = ParseKey(trimmed.toUtf8().toStdString());
    if (!target) {
      t.check = {false, QString(kNotAPitch).arg(text)};
      return t;
    }
    if (!songKey.Valid()) {
      t.check = {false,
                 "The song's key is not known, so it cannot be shifted to a key. Type a change "
                 "in semitones instead."};
      return t;
    }
    // A shift keeps the mode: the tonic is what is matched.
    const int shift = NearestShift(songKey, *target).value_or(0);
    const MusicKey heard = TransposeKey(songKey, shift);
    QString note = QString("To %1, %2")
                       .arg(QString::fromStdString(KeyName(heard)),
                            (shift > 0 ? "+" : "") + QString::number(shift) + " st");
    if (target->minor != songKey.minor)
      note += songKey.minor ? " (the song is in a minor key and stays minor)"
                            : " (the song is in a major key and stays major)";
    t.check = {true, note};
    // A shift in semitones becomes tenths: +3 gives 30.
    t.position = shift * 10.0;
    return t;
  }
  double value = 0;
  QString reason;
  if (!ParseTargetNumber(trimmed, value, reason)) {
    // Empty text gets the pitch-or-key message rather than ParseTargetNumber's "Type a number.",
    // because a key would also be accepted.
    t.check = {false, trimmed.isEmpty() ? QString(kNotAPitch).arg(text) : reason};
    return t;
  }
  // Tenths of a semitone: -3.5 becomes -35, passed through float as the BPM target is.
  const double position = double(float(float(value) * 10));
  if (!(std::fabs(position) <= c.pitch.Maximum())) {
    t.check = {false, "Choose a pitch change between -12 and +12 semitones."};
    return t;
  }
  QString note = "Pitch " + SemitoneText(position);
  // Only a whole number of semitones names a target key. 2 gives 20, and round(20 / 10) × 10 = 20,
  // so the note says "To" the key two semitones up. 2.5 gives 25 against round(2.5) × 10 = 30, so
  // it keeps "Pitch …".
  if (songKey.Valid() && position == std::round(position / 10) * 10)
    note = QString("To %1, ").arg(QString::fromStdString(
               KeyName(TransposeKey(songKey, int(std::lround(position / 10)))))) +
           SemitoneText(position);
  t.check = {true, note};
  t.position = position;
  return t;
}

bool TargetController::ApplyPitchTarget(const QString& text) {
  // The text is worked out again here, so the position applied comes from the same path as the
  // dialog's note.
  const PitchTarget t = PitchTargetFor(text);
  if (!t.check.ok) {
    ShowMessage(MessageIcon::Warning, t.check.note);
    return false;
  }
  c.pitch.SetPosition(t.position);
  return true;
}

double TargetController::SongBpm() const {
  // ldexp multiplies by a power of two: 120 at octave -1 is 60, and at octave 2 it is 480.
  return bpm == 0 ? 0.0 : std::ldexp(double(bpm), bpmOctave);
}

void TargetController::SetBpmOctave(int octave) {
  // The read-out menu disables x2 at 2 and /2 at -2, matching this range.
  bpmOctave = std::clamp(octave, -2, 2);
  showbpm();
  if (OnOctaveChanged) OnOctaveChanged();
}

// The item texts are rebuilt at each opening so they follow the current octave: at a song BPM of
// 120 they read 240 and 60. "As measured" names bpm itself and is hidden while the octave is
// already 0.
void TargetController::BpmReadoutClick() {
  if (bpm == 0) return;
  const double song = SongBpm();
  bpmDoubleAction->setText("x2  (" + BpmText(song * 2) + " BPM)");
  bpmHalveAction->setText("/2  (" + BpmText(song / 2) + " BPM)");
  bpmMeasuredAction->setText("As measured  (" + BpmText(bpm) + " BPM)");
  bpmDoubleAction->setEnabled(bpmOctave < 2);
  bpmHalveAction->setEnabled(bpmOctave > -2);
  bpmMeasuredAction->setVisible(bpmOctave != 0);
  bpmMenu->exec(c.bpmReadout.mapToGlobal(QPoint(0, c.bpmReadout.height())));
}

bool TargetController::eventFilter(QObject* watched, QEvent* event) {
  // Only a left press with a measured BPM is taken; every other event goes on to the default
  // filter.
  if (watched == &c.bpmReadout && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && bpm != 0) {
    // Opened once the press is over, so that the menu does not take the release.
    QTimer::singleShot(0, this, [this] { BpmReadoutClick(); });
    // Returning true keeps the label from seeing the press.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvella
