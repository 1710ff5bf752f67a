/*
 * Turns keys and double-clicks into calls on the Commands callbacks and on the three slider cells.
 * The constructor creates every shortcut once, each a child of the window, and most song actions
 * first ask fileReady. The tempo, pitch and timbre keys move slider positions directly, clamped to
 * each slider's range. The help dialog is built from KeyHelpLines, a text list kept apart from the
 * bindings.
 */
#include "app/keyboardcontroller.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/numformat.h"
#include "widgets/fonts.h"
#include "widgets/gradientslider.h"

namespace corvella {

// cells holds tempo, pitch and timbre in that order; the Step methods reach them as indices 0, 1
// and 2.
KeyboardController::KeyboardController(QWidget& w, QWidget& v, const SliderCell& tempo,
                                       const SliderCell& pitch, const SliderCell& timbre,
                                       Commands commands)
    : QObject(&w), window(w), view(v), cells{tempo, pitch, timbre}, run(std::move(commands)) {
  // Double-clicking a slider, its title or its read-out returns it to 0.
  for (const SliderCell& cell : cells)
    for (QWidget* part : {static_cast<QWidget*>(&cell.slider), &cell.title, &cell.readout})
      part->installEventFilter(this);
  CreateShortcuts();
}

// Built on the first call and returned by reference. Nothing ties this text to CreateShortcuts, so
// a changed binding needs its line changed here too.
const std::vector<KeyHelpLine>& KeyHelpLines() {
  static const std::vector<KeyHelpLine> lines = {
      {"Space", "Play, pause, resume"},
      {"Enter", "Play the selection from its start (or from the cursor)"},
      {"Esc", "Stop"},
      {"Left / Right", "Move the cursor by one pixel"},
      {"Shift+Left / Right", "Extend the selection"},
      {"Ctrl+Left / Right", "Move the cursor by one second"},
      {"Ctrl+Shift+Left / Right", "Move the cursor by five seconds"},
      {"Home / End", "Cursor to the start / the end"},
      {"+ / -", "Zoom in / out around the cursor"},
      {"Z", "Zoom to the selection"},
      {"0", "Show the whole song"},
      {"Double-click the ruler", "Show the whole song (the selection stays)"},
      {"Wheel", "Scroll in time"},
      {"Ctrl+Wheel", "Zoom around the pointer"},
      {"L", "Loop the selection (the whole song without one)"},
      {"[ / ]", "Loop start / end at the point heard now (also in the waveform's right-click menu)"},
      {"Drag a loop edge", "Move it (the pointer changes near an edge)"},
      {"Alt+Left / Right", "Move the loop edge set last to the next beat (50 ms before the BPM is known)"},
      {"S", "Snap to beats on / off: selection and loop edges go to the nearest beat"},
      {"Shift while dragging", "Do not snap"},
      {"B", "Loop the bar under the cursor; again: 2, 4, 8 bars (right-click: these N bars)"},
      {"Shift+B", "Beats per bar: 4, 3, 6"},
      {"Alt+Shift+Left / Right", "Move the loop edge set last by a millisecond"},
      {"T", "Speed trainer on / off: the loop starts slower and the tempo steps up every few passes"},
      {"Shift+T", "Speed trainer panel: start, step, every N passes, target (moving the tempo by hand stops it)"},
      {"Q / W", "Tempo 1 % slower / faster"},
      {"Arrows, Page Up / Down on the tempo slider", "Tempo by 1 %, by 10 %"},
      {"E / R", "Pitch 0.1 semitone down / up"},
      {"Shift+E / Shift+R", "Pitch 1 semitone down / up"},
      {"D / F", "Timbre 0.1 semitone down / up"},
      {"Shift+D / Shift+F", "Timbre 1 semitone down / up"},
      {"Double-click a slider", "Reset it to 0 (also on its name or value)"},
      {"M", "Mute / unmute"},
      {"K", "Drop a marker at the point heard now"},
      {"1 / 2 / 3 / 4 / 5 / 6 / 7 / 8 / 9", "Cursor to marker 1 to 9"},
      {", / .", "Cursor to the previous / next marker"},
      {"Shift+K", "Markers: go, loop to the next, rename, remove, export as labels"},
      {"H / Shift+H", "Part focus: next / previous mode (off, centre reduce, centre only, bass, low-mid, high-mid, high)"},
      {"Ctrl+H", "Part focus panel: mode and EQ (also the FOCUS button)"},
      {"Click the BPM", "Read the tempo at double or half speed"},
      {"Ctrl+O", "Open a song"},
      {"Ctrl+R", "Recent songs (the first is the last song; also a right-click on OPEN)"},
      {"Drop a file on the window", "Open it (of several, the first)"},
      {"Ctrl+S", "Save the processed song"},
      {"Ctrl+Q", "Quit"},
      {"F1", "This help"},
  };
  return lines;
}

void KeyboardController::CreateShortcuts() {
  // Each shortcut fires while any widget of the window has focus, but not inside separate
  // top-level dialogs. Auto-repeat is on by default; one-shot actions switch it off through the
  // returned pointer, so a held key fires once.
  const auto bind = [this](const QKeySequence& keys, auto&& action) {
    auto* s = new QShortcut(keys, &window);
    s->setContext(Qt::WindowShortcut);
    s->setAutoRepeat(true);
    connect(s, &QShortcut::activated, this, action);
    return s;
  };
  // Space must not repeat, since a held key would toggle between play and pause over and over.
  bind(Qt::Key_Space, [this] { PlayPauseKey(); })->setAutoRepeat(false);
  // Keypad Enter arrives with KeypadModifier set, so it needs its own sequence besides plain Enter
  // and Return.
  for (QKeyCombination key : {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                              QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)})
    bind(QKeySequence(key), [this] {
      // Without a ready file these keys do nothing. Commands that may be left unset, such as
      // recent below, are checked before the call.
      if (run.fileReady()) run.play();
    })->setAutoRepeat(false);
  bind(Qt::Key_Escape, [this] {
    if (run.fileReady()) run.stop();
  });
  bind(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { run.open(); })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { run.save(); })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
    if (run.recent) run.recent();
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { run.quit(); })->setAutoRepeat(false);
  bind(Qt::Key_F1, [this] { ShowKeyHelp(); })->setAutoRepeat(false);
  bind(Qt::Key_L, [this] { run.toggleLoop(); })->setAutoRepeat(false);
  bind(Qt::Key_BracketLeft, [this] {
    if (run.fileReady() && run.loopStart) run.loopStart();
  })->setAutoRepeat(false);
  bind(Qt::Key_BracketRight, [this] {
    if (run.fileReady() && run.loopEnd) run.loopEnd();
  })->setAutoRepeat(false);
  // Alt moves the loop edge set last by a beat, and Alt+Shift (fine) moves it by a millisecond.
  // Auto-repeat stays on, so holding the key keeps moving the edge.
  for (const auto& [key, steps] : {std::pair{Qt::Key_Left, -1}, std::pair{Qt::Key_Right, 1}})
    for (const bool fine : {false, true})
      bind(QKeySequence(QKeyCombination(
               fine ? Qt::AltModifier | Qt::ShiftModifier : Qt::KeyboardModifiers(Qt::AltModifier), key)),
           [this, steps = steps, fine] {
             if (run.fileReady() && run.nudgeLoop) run.nudgeLoop(steps, fine);
           });
  // Ctrl+arrows reach the view from wherever the focus is (with the focus
  // on the view it takes them itself).
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right})
    for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                    Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)})
      bind(QKeySequence(QKeyCombination(m, key)), [this, key, m] {
        // A synthetic press with the same key and modifiers lets the view's own arrow handling do
        // the move.
        QKeyEvent press(QEvent::KeyPress, key, m);
        QApplication::sendEvent(&view, &press);
      });
  // The step keys keep auto-repeat, so holding Q or W keeps changing the tempo.
  bind(Qt::Key_Q, [this] { StepTempo(-1); });
  bind(Qt::Key_W, [this] { StepTempo(1); });
  bind(Qt::Key_E, [this] { StepPitch(-1); });
  bind(Qt::Key_R, [this] { StepPitch(1); });
  // Pitch and timbre positions are in tenths of a semitone, so 10 is one semitone.
  bind(QKeySequence(Qt::SHIFT | Qt::Key_E), [this] { StepPitch(-10); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_R), [this] { StepPitch(10); });
  bind(Qt::Key_D, [this] { StepTimbre(-1); });
  bind(Qt::Key_F, [this] { StepTimbre(1); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_D), [this] { StepTimbre(-10); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_F), [this] { StepTimbre(10); });
  bind(Qt::Key_M, [this] { run.toggleMute(); })->setAutoRepeat(false);
  bind(Qt::Key_K, [this] {
    if (run.fileReady() && run.dropMarker) run.dropMarker();
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::SHIFT | Qt::Key_K), [this] {
    if (run.fileReady() && run.markerMenu) run.markerMenu();
  })->setAutoRepeat(false);
  bind(Qt::Key_H, [this] {
    if (run.stepFocus) run.stepFocus(1);
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::SHIFT | Qt::Key_H), [this] {
    if (run.stepFocus) run.stepFocus(-1);
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
    if (run.focusPanel) run.focusPanel();
  })->setAutoRepeat(false);
  bind(Qt::Key_S, [this] {
    if (run.toggleSnap) run.toggleSnap();
  })->setAutoRepeat(false);
  bind(Qt::Key_B, [this] {
    if (run.fileReady() && run.loopBars) run.loopBars();
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::SHIFT | Qt::Key_B), [this] {
    if (run.nextBarLength) run.nextBarLength();
  })->setAutoRepeat(false);
  bind(Qt::Key_T, [this] {
    if (run.toggleTrainer) run.toggleTrainer();
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::SHIFT | Qt::Key_T), [this] {
    if (run.trainerPanel) run.trainerPanel();
  })->setAutoRepeat(false);
  for (int i = 0; i < 9; ++i)
    bind(QKeySequence(Qt::Key(Qt::Key_1 + i)), [this, i] {
      if (run.fileReady() && run.jumpToMarker) run.jumpToMarker(i);
    })->setAutoRepeat(false);
  for (const auto& [key, direction] : {std::pair{Qt::Key_Comma, -1}, std::pair{Qt::Key_Period, 1}})
    bind(QKeySequence(key), [this, direction = direction] {
      if (run.fileReady() && run.stepMarker) run.stepMarker(direction);
    });
}

void KeyboardController::PlayPauseKey() {
  // Space does nothing until a file is ready; playing() picks between pause and play.
  if (!run.fileReady()) return;
  if (run.playing())
    run.pause();
  else
    run.play();
}

void KeyboardController::StepTempo(int percent) {
  // The new position comes from TempoStepPosition and is clamped to the slider's range, so
  // repeated presses at an end leave the slider there.
  cells[0].slider.SetPosition(std::clamp(TempoStepPosition(cells[0].slider.Position(), percent),
                                         cells[0].slider.Minimum(), cells[0].slider.Maximum()));
}

void KeyboardController::StepPitch(int tenths) {
  // Rounding first snaps an off-grid position back to a whole tenth: 23.4 plus one step gives 24,
  // not 24.4. The result is clamped to the slider's range.
  cells[1].slider.SetPosition(std::clamp(std::round(cells[1].slider.Position()) + tenths,
                                         cells[1].slider.Minimum(), cells[1].slider.Maximum()));
}

void KeyboardController::StepTimbre(int tenths) {
  // Same stepping as StepPitch, on the timbre cell.
  cells[2].slider.SetPosition(std::clamp(std::round(cells[2].slider.Position()) + tenths,
                                         cells[2].slider.Minimum(), cells[2].slider.Maximum()));
}

void KeyboardController::ShowKeyHelp() {
  // Built once, parented to the window and kept; later calls only show, raise and activate it,
  // without making it modal.
  if (!keyHelp) {
    keyHelp = new QDialog(&window, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    keyHelp->setObjectName("keyHelp");
    keyHelp->setWindowTitle("Keys - Corvella");
    QString html = "<table cellspacing='0' cellpadding='2'>";
    // Keys and descriptions are HTML-escaped so they show literally inside the rich-text table.
    for (const KeyHelpLine& l : KeyHelpLines())
      html += QString("<tr><td><b>%1</b></td><td width='12'></td><td>%2</td></tr>")
                  .arg(QString(l.keys).toHtmlEscaped(), QString(l.action).toHtmlEscaped());
    html += "</table>";
    auto* label = new QLabel(html, keyHelp);
    label->setObjectName("keyHelpText");
    label->setTextFormat(Qt::RichText);
    label->setFont(UiFont(11));
    auto* close = new QPushButton("Close", keyHelp);
    connect(close, &QPushButton::clicked, keyHelp, &QDialog::accept);
    auto* layout = new QVBoxLayout(keyHelp);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(label);
    layout->addWidget(close, 0, Qt::AlignRight);
  }
  keyHelp->show();
  keyHelp->raise();
  keyHelp->activateWindow();
}

bool KeyboardController::eventFilter(QObject* watched, QEvent* event) {
  // A double-click on a cell's slider, title or read-out sets that slider to 0 and is consumed, so
  // the slider gets no double-click of its own. Every other event goes on as usual.
  if (event->type() == QEvent::MouseButtonDblClick)
    for (const SliderCell& cell : cells)
      if (watched == &cell.slider || watched == &cell.title || watched == &cell.readout) {
        cell.slider.SetPosition(0);
        return true;
      }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvella
