/*
 * Turns the open song into a saved file. SaveNameFor proposes a name. Execute asks for the target
 * through the save dialog and remembers the folder and bitrate. Save builds a save job from the
 * processing chain and runs it while the progress window shows, waiting in a local event loop
 * until the window finishes. The job reports through queued progress calls. Cancel reaches the job
 * through the job member, which is reset only after the job has been waited for.
 */
#include "app/savecommand.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <cmath>

#include "app/focuscontrol.h"
#include "widgets/messagebox.h"

namespace corvella {

// Example: "song.mp3", tempo 9.96, pitch −2.5, timbre 0 gives "song (tempo +10 %, pitch -2.5)".
// The C locale keeps a decimal point whatever the user's locale.
QString SaveNameFor(const QString& songFile, double tempoPercent, double pitchSemitones,
                    double timbreSemitones) {
  const QLocale c = QLocale::c();
  // "+10", "-2.5": whole numbers without decimals, else one.
  const auto figure = [&c](double v) {
    const double r = std::round(v * 10) / 10;
    const QString text = r == std::round(r) ? QString::number(std::llround(r)) : c.toString(r, 'f', 1);
    return (r > 0 ? "+" : "") + text;
  };
  QStringList parts;
  // Tempo is rounded to tenths before the test, so a change under 0.05 % counts as none.
  const double tempo = std::round(tempoPercent * 10) / 10;
  if (tempo != 0) parts << "tempo " + figure(tempo) + " %";
  if (pitchSemitones != 0) parts << "pitch " + figure(pitchSemitones);
  if (timbreSemitones != 0) parts << "timbre " + figure(timbreSemitones);
  if (parts.isEmpty()) parts << "copy";
  return QFileInfo(songFile).completeBaseName() + " (" + parts.join(", ") + ")";
}

QString FocusSaveQuestion(const FocusSettings& focus) {
  return "The part focus is on (" + FocusSummary(focus) + ").\n\nApply it to the saved file too?";
}

SaveCommand::SaveCommand(QWidget* parent) : dialog(std::make_unique<SaveDialog>(parent)) {}

SaveCommand::~SaveCommand() = default;

bool SaveCommand::Execute(const SaveContext& ctx, RememberedSave& remembered) {
  // Without an opened reader there is nothing to save and the dialog is not shown.
  if (!ctx.Reader || !ctx.Reader->Opened) return false;
  if (ctx.StopPlayback) ctx.StopPlayback();
  // Reparents the dialog to the current window, keeping its flags.
  if (ctx.Parent && dialog->parentWidget() != ctx.Parent)
    dialog->setParent(ctx.Parent, dialog->windowFlags());
  // The bitrate choice is written back even when the dialog is cancelled.
  dialog->BitrateIndex = remembered.BitrateIndex;
  const bool chosen = dialog->Execute(remembered.Folder, ctx.Reader->FileName, ctx.SuggestedName);
  remembered.BitrateIndex = dialog->BitrateIndex;
  if (!chosen) return false;
  // The folder is remembered with a trailing slash.
  remembered.Folder = QFileInfo(dialog->FileName).absolutePath() + '/';
  return Save(ctx, dialog->FileName, dialog->FileType, dialog->Bitrate());
}

bool SaveCommand::Save(const SaveContext& ctx, const QString& finalName, OutputType type,
                        int mp3Bitrate) {
  ProcessedReader& reader = *ctx.Reader;
  // MP3 takes at most two channels; the save stops before anything is written.
  if (type == OutputType::Mp3 && reader.Channels > 2) {
    ShowMessage(MessageIcon::Warning,
                "MP3 format does not support multichannel audio, please select WAV file.");
    return false;
  }
  // The job reads from the reader's start, so the cursor and the read position go to 0 first.
  if (ctx.CursorToStart) ctx.CursorToStart();
  reader.Seek(0);
  if (ctx.FlushAll) ctx.FlushAll();

  SaveRequest request;
  request.FinalName = finalName;
  request.Type = type;
  request.Mp3Bitrate = mp3Bitrate;
  request.Chain = ctx.Chain;
  // The part focus is a listening aid: the file gets it only when the user
  // says so (Enter answers No).
  if (ctx.Chain.focus.Active() && AskDefaultNo(FocusSaveQuestion(ctx.Chain.focus)) != MessageResult::Yes)
    request.Chain.focus = {};
  request.MeasuredKey = ctx.MeasuredKey;
  request.SongBpm = ctx.SongBpm;
  request.SongBpmChosen = ctx.SongBpmChosen;
  // The job lives in the member so that OnCancel, which captures this, can reach it while it runs.
  job = BuildSaveJob(reader, request);
  ProgressWindow* progress = ctx.Progress;
  job->OnProgress = [progress](int p) {
    if (progress) progress->PostProgress(p);
  };
  job->OnFinished = [progress] {
    if (progress) progress->PostClose();
  };
  if (progress) progress->OnCancel = [this] {
    if (job) job->Cancel();
  };

  if (progress) {
    // The bar and the times follow the song's read position between the
    // job's whole-percent reports.
    const ProcessedReader* source = &reader;
    // Called on the GUI thread while the job advances Position; the FrameCount check avoids
    // dividing by zero.
    progress->Fraction = [source] {
      return source->FrameCount > 0 ? double(source->Position.load()) / double(source->FrameCount) : 0.0;
    };
    progress->SetFileName(finalName);
  }

  job->start();
  if (progress) {
    // The window blocks the rest of the program like a modal one, but the
    // main window still hears its close button (which offers to cancel the
    // save): it is disabled rather than blocked by modality.
    QWidget* owner = ctx.Parent ? ctx.Parent->window() : nullptr;
    // The owner is re-enabled only if it was enabled before, so an owner that was already disabled
    // stays that way.
    const bool ownerEnabled = owner && owner->isEnabled();
    if (owner) owner->setEnabled(false);
    progress->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    // PostClose ends in done, which emits finished and quits this loop.
    const QMetaObject::Connection ended = QObject::connect(progress, &QDialog::finished, &loop, &QEventLoop::quit);
    progress->show();
    loop.exec();
    QObject::disconnect(ended);
    if (owner && ownerEnabled) owner->setEnabled(true);
    // Cleared so that the window no longer reads this reader after the save.
    progress->Fraction = nullptr;
  }
  // The job's thread must have ended before its result is read and the job is reset.
  job->wait();
  if (progress) progress->OnCancel = nullptr;
  const QString error = job->ErrorText();
  const bool completed = job->Succeeded();
  job.reset();
  if (!error.isEmpty()) {
    // A leftover mouse grab would keep the message box from getting clicks.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    ShowMessage(MessageIcon::Error, error);
  }
  return completed;
}

}  // namespace corvella
