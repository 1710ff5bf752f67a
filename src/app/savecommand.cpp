#include "app/savecommand.h"

#include <QEventLoop>
#include <QFileInfo>

#include "dsp/processingchain.h"
#include "base/settingsrecord.h"
#include "widgets/messagebox.h"

TSaveCommand::TSaveCommand(QWidget* parent) : dialog(std::make_unique<TSaveDialog>(parent)) {}

TSaveCommand::~TSaveCommand() = default;

bool TSaveCommand::Execute(const TSaveContext& ctx) {
  if (!ctx.Reader || !ctx.Reader->Opened) return false;
  if (ctx.StopPlayback) ctx.StopPlayback();
  if (ctx.Parent && dialog->parentWidget() != ctx.Parent)
    dialog->setParent(ctx.Parent, dialog->windowFlags());
  if (!dialog->Execute(config.recentout, ctx.Reader->FileName, ctx.SuggestedName)) return false;
  config.recentout = QFileInfo(dialog->FileName).absolutePath() + '/';
  return Save(ctx, dialog->FileName, dialog->FileType);
}

bool TSaveCommand::Save(const TSaveContext& ctx, const QString& finalName, int fileType) {
  TBufferedReader& reader = *ctx.Reader;
  if (fileType == 1 && reader.Channels > 2) {
    ShowMessage(TMsgIcon::Warning,
                "MP3 format does not support multichannel audio, please select WAV file.");
    return false;
  }
  if (ctx.CursorToStart) ctx.CursorToStart();
  reader.Seek(0);
  if (ctx.FlushAll) ctx.FlushAll();

  TensionDSP* processor = ctx.Processor ? ctx.Processor() : nullptr;
  job = std::make_unique<TSaver>(reader, finalName, fileType, OutputFormatFor(fileType, reader));
  ApplyProcessing(*job, processor, tempopercent.load());
  job->TagAdjust.MeasuredKey = ctx.MeasuredKey;
  job->TagAdjust.SongBpm = ctx.SongBpm;
  job->TagAdjust.SongBpmChosen = ctx.SongBpmChosen;
  job->SourceFileName = reader.FileName;
  job->SourceFd = reader.SourceFd();
  TProgressForm* progress = ctx.Progress;
  job->OnProgress = [progress](int p, int64_t total) {
    if (progress) progress->PostProgress(p, total);
  };
  job->OnFinished = [progress] {
    if (progress) progress->PostClose();
  };
  job->FlushProcessor = [processor] {
    if (processor) processor->Flush();
  };
  if (progress) progress->OnCancel = [this] {
    if (job) job->Cancel();
  };

  if (progress) {
    // The bar and the times follow the song's read position between the
    // job's whole-percent reports.
    const TBufferedReader* source = &reader;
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
    const bool ownerEnabled = owner && owner->isEnabled();
    if (owner) owner->setEnabled(false);
    progress->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    const QMetaObject::Connection ended = QObject::connect(progress, &QDialog::finished, &loop, &QEventLoop::quit);
    progress->show();
    loop.exec();
    QObject::disconnect(ended);
    if (owner && ownerEnabled) owner->setEnabled(true);
    progress->Fraction = nullptr;
  }
  job->wait();
  if (progress) progress->OnCancel = nullptr;
  const QString error = job->ErrorText();
  const bool completed = job->Succeeded();
  job.reset();
  if (!error.isEmpty()) {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    ShowMessage(TMsgIcon::Error, error);
  }
  return completed;
}
