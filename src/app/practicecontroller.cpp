#include "app/practicecontroller.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "waveview/waveview.h"

namespace corvella {

PracticeController::PracticeController(QWidget& window, Parts p) : QObject(&window) {
  marks = new MarkerList(window, {p.view, p.frameCount, p.sampleRate, p.play, p.setLoop, p.say,
                                  p.changed, p.songPath});
  loops = new LoopShaper(*this, {p.view, p.frameCount, p.sampleRate, p.bpm, p.selection, p.setLoop,
                                 p.play, p.say});

  // The waveform's context menu: the loop's edges at the point heard now,
  // and the markers.
  QWidget* view = &p.view;
  viewMenu = new QMenu(view);
  viewMenu->setObjectName("viewMenu");
  QAction* start = viewMenu->addAction("Loop starts here (heard now)\t[");
  start->setObjectName("loopStartHere");
  connect(start, &QAction::triggered, this, [this] { loops->SetEdgeHere(LoopShaper::Edge::Start); });
  QAction* end = viewMenu->addAction("Loop ends here (heard now)\t]");
  end->setObjectName("loopEndHere");
  connect(end, &QAction::triggered, this, [this] { loops->SetEdgeHere(LoopShaper::Edge::End); });
  viewMenu->addSeparator();
  viewMenu->addMenu(marks->Menu());
  connect(viewMenu, &QMenu::aboutToShow, this, [ready = p.songReady, start, end] {
    const bool on = ready();
    start->setEnabled(on);
    end->setEnabled(on);
  });
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this,
          [this, view](const QPoint& at) { viewMenu->popup(view->mapToGlobal(at)); });
}

}  // namespace corvella
