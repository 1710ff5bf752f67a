#pragma once
// The SAVE command of the main window: stop playback, ask for the output in
// the save dialog, reset the processing chain to the start of the song, run
// the export job behind the modal progress window and show its error, if
// any, afterwards. The collaborators are passed in, so the command needs
// neither the main window nor the waveform view. GUI thread only.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "audio/songreader.h"
#include "base/audioformat.h"
#include "app/progresswindow.h"
#include "app/savedialog.h"
#include "dsp/processedsource.h"
#include "export/exportjob.h"
#include "export/jobsetup.h"
#include "export/outputtype.h"

namespace corvella {

// The name SAVE offers for songFile, without folder or extension: its base
// name and what was changed, each rounded to a tenth ("song (tempo +10 %,
// pitch -1)"), or "song (copy)" when nothing was.
QString SaveNameFor(const QString& songFile, double tempoPercent, double pitchSemitones,
                    double timbreSemitones);

// The question SAVE asks when the part focus (or its EQ) is on.
QString FocusSaveQuestion(const FocusSettings& focus);

struct SaveContext {
  ProcessedReader* Reader = nullptr;     // the opened song; not owned
  std::function<void()> StopPlayback;    // the view's StopPlayback
  std::function<void()> CursorToStart;   // the view's CursorPos = 0
  std::function<void()> FlushAll;        // reset the window's own chain
  ChainSettings Chain;                   // the processing the controls ask for now
  ProgressWindow* Progress = nullptr;     // shown modally while the job runs; not owned
  QWidget* Parent = nullptr;             // owner of the save dialog
  QString MeasuredKey;                   // the song's measured key ("F#m"), "" when unknown
  double SongBpm = 0;                    // the song's BPM at the octave heard, 0 when unknown
  bool SongBpmChosen = false;            // the user chose that octave
  QString SuggestedName;                 // offered in the save dialog, without extension ("" none)
};

// What the window remembers of its saves between runs (kept in its settings
// record): the folder of the last saved file and the bitrate list's entry.
struct RememberedSave {
  QString Folder;        // with a trailing separator; "" for none yet
  int BitrateIndex = 0;  // 1-based entry of the save dialog's bitrate list; 0 none yet
};

class SaveCommand {
 public:
  explicit SaveCommand(QWidget* parent = nullptr);
  ~SaveCommand();

  // SaveButtonClick: the whole command with the dialog, opened in
  // remembered's folder with its bitrate; a name chosen updates both. True
  // when a file was completed (Dialog().FileName names it).
  bool Execute(const SaveContext& ctx, RememberedSave& remembered);
  // The command from the point the output is known (finalName with the type's
  // extension): the multichannel check, the chain reset, the question
  // whether the part focus goes into the file (when it is on), the job and
  // the progress window. Returns true when the file was completed.
  bool Save(const SaveContext& ctx, const QString& finalName, OutputType type, int mp3Bitrate = 128);

  SaveDialog& Dialog() { return *dialog; }
  // The running job (nullptr when none): Cancel goes here.
  ExportJob* CurrentJob() const { return job.get(); }

 private:
  std::unique_ptr<SaveDialog> dialog;
  std::unique_ptr<ExportJob> job;
};

}  // namespace corvella
