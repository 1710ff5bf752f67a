#include "app/entry.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QStandardPaths>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>

#include "app/bpmtargetdialog.h"
#include "app/pitchtargetdialog.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "audio/decoder.h"
#include "widgets/messagebox.h"

#include "update/about.h"
#include "app/progresswindow.h"
#include "widgets/messagebox.h"

namespace corvella {

namespace {

// SIGTERM, SIGINT and SIGHUP end the run like closing the main window, so
// the settings are saved: the handler only writes to a pipe that the GUI thread
// watches.
int quitPipe[2] = {-1, -1};
bool quitRequested = false;  // GUI thread only
std::function<void()> beforeQuit;  // GUI thread only: cancels a running save

// The orderly end (settings and song memory written, a save cancelled) has
// kQuitDeadlineMs from the first signal. When the GUI thread is still busy
// then (a slow start-up, a disk that does not answer), the program ends by
// the signal itself; when only the teardown after the windows is left, it
// ends with the run's exit code. The stores are written atomically, so
// either way they stay whole.
constexpr long kQuitDeadlineMs = 380;
timer_t quitDeadline{};
bool quitDeadlineReady = false;
volatile sig_atomic_t quitSignal = 0;
volatile sig_atomic_t quitSaved = 0;  // the windows are gone, their state written
volatile sig_atomic_t quitCode = 0;

void OnQuitDeadline(int) {
  if (quitSaved) ::_exit(quitCode);
  const int sig = quitSignal ? int(quitSignal) : SIGTERM;
  std::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

void OnQuitSignal(int sig) {
  const int saved = errno;
  if (!quitSignal) {
    quitSignal = sig;
    if (quitDeadlineReady) {
      itimerspec at{};
      at.it_value.tv_sec = kQuitDeadlineMs / 1000;
      at.it_value.tv_nsec = (kQuitDeadlineMs % 1000) * 1000000;
      ::timer_settime(quitDeadline, 0, &at, nullptr);
    }
  }
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &c, 1);
  errno = saved;
}

std::unique_ptr<QSocketNotifier> WatchQuitSignals(QApplication& app) {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [] {
    char c;
    while (::read(quitPipe[0], &c, 1) > 0) {
    }
    quitRequested = true;
    // Boxes still to come answer at once; a running save is cancelled (its
    // temporary file removed) and every event loop, modal ones included, ends.
    EndMessageBoxes();
    if (beforeQuit) beforeQuit();
    // A quit does not end the loops of dialogs open before the main loop
    // runs (a message box during start-up): they are ended one by one.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
        dialog->done(QDialog::Rejected);
    QApplication::quit();
  });
  struct sigaction deadline {};
  deadline.sa_handler = OnQuitDeadline;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  sigevent alarm{};
  alarm.sigev_notify = SIGEV_SIGNAL;
  alarm.sigev_signo = SIGALRM;
  quitDeadlineReady = ::timer_create(CLOCK_MONOTONIC, &alarm, &quitDeadline) == 0;
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return notifier;
}

}  // namespace

bool DecoderLibrariesMatch() {
  const QString wrong = CheckDecoderLibraries();
  if (wrong.isEmpty()) return true;
  ShowMessage(MessageIcon::Error, "An incorrect version of " + wrong + " was loaded");
  return false;
}

int RunGui(int argc, char** argv, const QString& file) {
  SettleHomeFolder();  // before anything finds the user's folders
  QApplication app(argc, argv);
  QApplication::setApplicationName("Corvella");
  // Names the installed launcher, so that desktops match the window to it.
  QGuiApplication::setDesktopFileName("io.github.corvella.Corvella");
  const auto quitWatch = WatchQuitSignals(app);
  if (!DecoderLibrariesMatch()) return 1;

  auto playerForm = std::make_unique<MainWindow>(file.isEmpty() ? QStringList() : QStringList{file});
  auto aboutForm = std::make_unique<AboutDialog>(*playerForm->checker, playerForm.get());
  auto bPMTargetForm = std::make_unique<BpmTargetDialog>(playerForm.get());
  auto pitchTargetForm = std::make_unique<PitchTargetDialog>(playerForm.get());
  auto progressForm = std::make_unique<ProgressWindow>(playerForm.get());
  playerForm->AttachWindows(aboutForm.get(), bPMTargetForm.get(), pitchTargetForm.get(),
                            progressForm.get());
  beforeQuit = [form = playerForm.get()] { form->CancelSave(); };

  if (const QScreen* screen = playerForm->screen()) {
    const QRect area = screen->availableGeometry();
    playerForm->move(area.center() - playerForm->rect().center());
  }
  // A quit asked for during start-up (while a start-up message was open)
  // ends the run without entering the message loop.
  int rc = 0;
  if (!quitRequested) {
    playerForm->show();
    rc = app.exec();
  }

  beforeQuit = nullptr;
  progressForm.reset();
  pitchTargetForm.reset();
  bPMTargetForm.reset();
  aboutForm.reset();
  playerForm.reset();
  quitCode = rc;
  quitSaved = 1;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  return rc;
}

}  // namespace corvella
