/*
 * A non-native save dialog with a bitrate box added below the chooser, enabled only for type 1
 * (MP3). Execute restores the type and bitrate from FileType and config, then runs the dialog.
 * accept passes folders back to the chooser and sends a file name through FileOkClick. FileOkClick
 * forces the type's extension, refuses the source, asks before replacing, then records bitrate,
 * FileName and FileType.
 */
#include "export/savedialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>

#include "export/writer.h"
#include "base/settingsrecord.h"
#include "widgets/messagebox.h"

namespace {

const QStringList kFilters = {"MP3 File (*.mp3)", "WAV File (*.wav)", "FLAC File (*.flac)"};

// Compares canonical paths, which are empty for a name that does not exist, so a new file never
// matches the source.
bool SameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

}  // namespace

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent) {
  setWindowTitle("Save As...");
  setOption(QFileDialog::DontUseNativeDialog, true);
  // The type's extension is applied after the chooser closes, so the
  // replacement question is asked here, for the final name.
  setOption(QFileDialog::DontConfirmOverwrite, true);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setNameFilters(kFilters);

  BitrateGroup = new QGroupBox("Bitrate (Kb/s):", this);
  BitrateBox = new QComboBox(BitrateGroup);
  for (int b : kBitrates) BitrateBox->addItem(QString::number(b));
  auto* row = new QHBoxLayout(BitrateGroup);
  row->addWidget(BitrateBox);
  row->addStretch(1);
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(BitrateGroup, grid->rowCount(), 0, 1, grid->columnCount());

  // A filter's list position plus one is its file type, e.g. "WAV File (*.wav)" at 1 gives 2; an
  // unknown filter gives 0.
  connect(this, &QFileDialog::filterSelected, this,
          [this](const QString& f) { TypeChange(int(kFilters.indexOf(f)) + 1); });
}

QString TSaveDialog::FinalName(const QString& chosen, int fileType) {
  return ForceExtension(chosen, WriterExtension(fileType));
}

void TSaveDialog::TypeChange(int fileType) {
  BitrateGroup->setEnabled(fileType == 1);
  BitrateBox->setEnabled(fileType == 1);
}

bool TSaveDialog::Execute(const QString& folder, const QString& sourceFile) {
  SourceFile = sourceFile;
  if (!folder.isEmpty()) setDirectory(folder);
  // Keeps FileType a valid 1-based index into kFilters.
  if (FileType < 1 || FileType > 3) FileType = 1;
  selectNameFilter(kFilters[FileType - 1]);
  TypeChange(FileType);
  // bitrateindex is 1-based; anything outside 1 to 8 falls back to 3, which selects combo entry 2.
  const int item = config.bitrateindex >= 1 && config.bitrateindex <= 8 ? config.bitrateindex : 3;
  BitrateBox->setCurrentIndex(item - 1);
  selectFile(QString());
  return exec() == QDialog::Accepted;
}

bool TSaveDialog::FileOkClick(const QString& chosen, int fileType) {
  const QString final = FinalName(chosen, fileType);
  if (SameFile(final, SourceFile)) {
    ShowMessage(TMsgIcon::Information,
                "You cannot overwrite the original file. Please choose a different file name.");
    return false;
  }
  // The chooser's own overwrite question is off, so it is asked here for the name with its forced
  // extension.
  if (QFileInfo::exists(final) &&
      ShowMessage(TMsgIcon::Question,
                  QString("%1 already exists.\nDo you want to replace it?")
                      .arg(QFileInfo(final).fileName()),
                  "Save As...", TMsgButtons::YesNo) != TMsgResult::Yes)
    return false;
  const int item = BitrateBox->currentIndex();
  // Only combo positions 0 to 7 are stored, as item + 1, the range Execute accepts back; with no
  // selection (-1) config is left as it was.
  if (item >= 0 && item < 8) {
    config.bitrate = kBitrates[item];
    config.bitrateindex = item + 1;
  }
  FileName = final;
  FileType = fileType;
  return true;
}

void TSaveDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty() || QFileInfo(files.first()).isDir()) {
    QFileDialog::accept();  // lets the chooser open the folder
    return;
  }
  // A filter not in the list yields 0 and is treated as type 1.
  const int type = int(kFilters.indexOf(selectedNameFilter())) + 1;
  if (FileOkClick(files.first(), type < 1 ? 1 : type)) QDialog::accept();
}

