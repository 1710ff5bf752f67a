#include "app/savedialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>

#include "export/companion.h"
#include "export/samefile.h"
#include "export/writer.h"
#include "base/settingsrecord.h"
#include "widgets/messagebox.h"

namespace {

const QStringList kFilters = {"MP3 File (*.mp3)", "WAV File (*.wav)", "FLAC File (*.flac)"};

bool AskReplace(const QString& name) {
  return ShowMessage(TMsgIcon::Question,
                     QString("%1 already exists.\nDo you want to replace it?")
                         .arg(QFileInfo(name).fileName()),
                     "Save As...", TMsgButtons::YesNo) == TMsgResult::Yes;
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

  connect(this, &QFileDialog::filterSelected, this,
          [this](const QString& f) { TypeChange(int(kFilters.indexOf(f)) + 1); });
}

QString TSaveDialog::FinalName(const QString& chosen, int fileType) {
  return ForceExtension(chosen, WriterExtension(fileType));
}

int TSaveDialog::TypeForName(const QString& chosen, int selectedType) {
  const QString suffix = QFileInfo(chosen).suffix().toLower();
  for (int type = 1; type <= 3; ++type)
    if ("." + suffix == WriterExtension(type)) return type;
  return selectedType;
}

void TSaveDialog::TypeChange(int fileType) {
  BitrateGroup->setEnabled(fileType == 1);
  BitrateBox->setEnabled(fileType == 1);
}

bool TSaveDialog::Execute(const QString& folder, const QString& sourceFile, const QString& suggested) {
  SourceFile = sourceFile;
  if (!folder.isEmpty()) setDirectory(folder);
  if (FileType < 1 || FileType > 3) FileType = 1;
  selectNameFilter(kFilters[FileType - 1]);
  TypeChange(FileType);
  const int item = config.bitrateindex >= 1 && config.bitrateindex <= 8 ? config.bitrateindex : 3;
  BitrateBox->setCurrentIndex(item - 1);
  selectFile(suggested.isEmpty() ? QString() : suggested + WriterExtension(FileType));
  return exec() == QDialog::Accepted;
}

bool TSaveDialog::FileOkClick(const QString& chosen, int fileType) {
  const QString final = FinalName(chosen, fileType);
  // Same file by identity: another spelling on a case-insensitive disk, a
  // hard or symbolic link all reach the source.
  const QString sourceCdg = ExistingCompanion(SourceFile);
  if (SameFile(final, SourceFile) || (!sourceCdg.isEmpty() && SameFile(final, sourceCdg))) {
    ShowMessage(TMsgIcon::Warning,
                "You cannot overwrite the original file. Please choose a different file name.");
    return false;
  }
  // The song's karaoke file is retimed beside the output: it must not land
  // on the source's own, and another song's is replaced only when asked.
  const QString outCdg = CompanionName(final);
  if (!sourceCdg.isEmpty() && (SameFile(outCdg, sourceCdg) || SameFile(outCdg, SourceFile))) {
    ShowMessage(TMsgIcon::Warning,
                "You cannot overwrite the original file. Please choose a different file name.");
    return false;
  }
  if (QFileInfo::exists(final) && !AskReplace(final)) return false;
  if (!sourceCdg.isEmpty() && QFileInfo::exists(outCdg) && !AskReplace(outCdg)) return false;
  const int item = BitrateBox->currentIndex();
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
  // A typed known extension names the type: "x.wav" with the MP3 type
  // selected saves a WAV file.
  const int selected = int(kFilters.indexOf(selectedNameFilter())) + 1;
  const int type = TypeForName(files.first(), selected < 1 ? 1 : selected);
  if (FileOkClick(files.first(), type)) QDialog::accept();
}

