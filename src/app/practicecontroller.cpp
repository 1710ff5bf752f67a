/*
 * Builds the practice tools from the window's shared callbacks and wires them to each other, to
 * the waveform's context menu and to the keyboard commands. The beat grid hands bar loops to the
 * loop shaper, and the shaper asks the grid to snap frames and find beats; each reaches the other
 * through lambdas that capture this and read the member pointer only when called. The context menu
 * stores the frame it was opened at in menuFrame, which its bar-loop entries read later. Its
 * enabled and checked states are refreshed just before each showing.
 */
#include "app/practicecontroller.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <vector>

#include "waveview/waveview.h"

namespace corvella {

PracticeController::PracticeController(QWidget& window, Parts p) : QObject(&window) {
  marks = new MarkerList(window, {p.view, p.frameCount, p.sampleRate, p.play, p.setLoop, p.say,
                                  p.changed, p.songPath});
  // loops is still null here; the lambda reads the member when it is called, so it relies on that
  // call coming after the shaper is created below.
  grid = new BeatGridController(*this, {p.view, p.frameCount, p.say, p.selection, [this](int64_t start, int64_t end) {
                                          loops->Apply(start, end);
                                        }});
  // grid already exists here, so the snap and beat callbacks can reach it from the start.
  loops = new LoopShaper(*this, {p.view, p.frameCount, p.sampleRate, p.bpm, p.selection, p.setLoop, p.play, p.say,
                                 [this](int64_t frame) { return grid->Snap(frame); },
                                 [this](int64_t frame, int direction) { return grid->BeatFrom(frame, direction); }});

  trainer = new SpeedTrainer(window, {p.setTempo, p.playing, p.looping, p.say, p.setClick, p.setCountIn});

  // The waveform's context menu: the loop's edges at the point heard now,
  // and the markers.
  QWidget* view = &p.view;
  viewMenu = new QMenu(view);
  menuFrame = 0;
  viewMenu->setObjectName("viewMenu");
  QAction* start = viewMenu->addAction("Loop starts here (heard now)\t[");
  start->setObjectName("loopStartHere");
  connect(start, &QAction::triggered, this, [this] { loops->SetEdgeHere(LoopShaper::Edge::Start); });
  QAction* end = viewMenu->addAction("Loop ends here (heard now)\t]");
  end->setObjectName("loopEndHere");
  connect(end, &QAction::triggered, this, [this] { loops->SetEdgeHere(LoopShaper::Edge::End); });
  // The beat grid: bars from the one under the cursor, snapping, bar length.
  viewMenu->addSeparator();
  std::vector<QAction*> barLoops;
  // One entry per count in kLoopBars. Each entry passes menuFrame, the frame where the menu was
  // opened, rather than the playing position.
  for (int bars : BeatGridController::kLoopBars) {
    QAction* a = viewMenu->addAction(bars == 1 ? QString("Loop this bar\tB") : QString("Loop these %1 bars").arg(bars));
    a->setObjectName(QString("loopBars%1").arg(bars));
    connect(a, &QAction::triggered, this, [this, bars] { grid->LoopBars(bars, menuFrame); });
    barLoops.push_back(a);
  }
  QAction* snap = viewMenu->addAction("Snap to beats\tS");
  snap->setObjectName("snapToBeats");
  snap->setCheckable(true);
  connect(snap, &QAction::triggered, this, [this](bool on) { grid->SetSnapping(on); });
  QMenu* barMenu = viewMenu->addMenu("Beats per bar (Shift+B)");
  barMenu->setObjectName("barLengthMenu");
  std::vector<QAction*> barLengths;
  // These entries are checkable but not grouped, so a click toggles only that entry; aboutToShow
  // resets all their checks from the grid's actual bar length.
  for (int beats : BeatGridController::kBarLengths) {
    QAction* a = barMenu->addAction(QString::number(beats));
    a->setObjectName(QString("barLength%1").arg(beats));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, beats] { grid->SetBeatsPerBar(beats); });
    barLengths.push_back(a);
  }
  viewMenu->addSeparator();
  viewMenu->addMenu(marks->Menu());
  QAction* train = viewMenu->addAction("Speed trainer...\tShift+T");
  train->setObjectName("speedTrainer");
  connect(train, &QAction::triggered, this, [this] { trainer->ShowPanel(); });
  // Runs on every opening, so changes made by keyboard (snap toggle, bar length) show correctly.
  // Loop-edge entries need an open song, and bar loops also need a beat grid. The action lists are
  // captured by copy.
  connect(viewMenu, &QMenu::aboutToShow, this, [this, ready = p.songReady, start, end, barLoops, snap, barLengths] {
    const bool on = ready();
    start->setEnabled(on);
    end->setEnabled(on);
    for (QAction* a : barLoops) a->setEnabled(on && grid->HasGrid());
    snap->setChecked(grid->Snapping());
    // Index i matches kBarLengths[i] only because barLengths was filled in that same order above.
    for (size_t i = 0; i < barLengths.size(); ++i)
      barLengths[i]->setChecked(BeatGridController::kBarLengths[i] == grid->BeatsPerBar());
  });
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // A point inside the view's width with y and x not negative, and a reader present, maps to its
  // frame, clamped to 0; any other point falls back to the cursor position.
  connect(view, &QWidget::customContextMenuRequested, this,
          [this, view = &p.view](const QPoint& at) {
            // The bars are counted at the point clicked (the cursor when
            // the menu comes from the keyboard).
            menuFrame = at.y() >= 0 && at.x() >= 0 && at.x() < view->width() && view->Reader
                            ? std::max<int64_t>(0, view->XToFrame(at.x()))
                            : view->CursorPos;
            viewMenu->popup(view->mapToGlobal(at));
          });
}

// Each command only forwards to one tool. The lambdas hold this, so the commands stay usable only
// while the controller lives.
void PracticeController::BindKeys(KeyboardController::Commands& commands) {
  commands.loopStart = [this] { loops->SetEdgeHere(LoopShaper::Edge::Start); };
  commands.loopEnd = [this] { loops->SetEdgeHere(LoopShaper::Edge::End); };
  commands.nudgeLoop = [this](int steps, bool fine) { loops->Nudge(steps, fine); };
  commands.dropMarker = [this] { marks->Drop(); };
  commands.markerMenu = [this] { marks->ShowMenu(); };
  commands.jumpToMarker = [this](int index) { marks->Jump(index); };
  commands.stepMarker = [this](int direction) { marks->Step(direction); };
  commands.toggleSnap = [this] { grid->ToggleSnapping(); };
  commands.loopBars = [this] { grid->LoopBarsKey(); };
  commands.nextBarLength = [this] { grid->NextBarLength(); };
  commands.toggleTrainer = [this] { trainer->Toggle(); };
  commands.trainerPanel = [this] { trainer->ShowPanel(); };
}

}  // namespace corvella
