#include "app/savedialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>

#include "export/companion.h"
#include "export/samefile.h"
#include "export/writer.h"
#include "export/outputtype.h"
#include "widgets/messagebox.h"

namespace corvella {

namespace {

const QStringList kFilters = {"MP3 File (*.mp3)", "WAV File (*.wav)", "FLAC File (*.flac)"};

bool AskReplace(const QString& name) {
  return ShowMessage(MessageIcon::Question,
                     QString("%1 already exists.\nDo you want to replace it?")
                         .arg(QFileInfo(name).fileName()),
                     "Save As...", MessageButtons::YesNo) == MessageResult::Yes;
}

// The type of a name filter; the MP3 type for an unknown one.
OutputType TypeOfFilter(const QString& filter) {
  const qsizetype i = kFilters.indexOf(filter);
  return i >= 0 && i < qsizetype(std::size(kOutputTypes)) ? kOutputTypes[i] : OutputType::Mp3;
}

QString FilterOfType(OutputType type) { return kFilters[int(type) - 1]; }

}  // namespace

SaveDialog::SaveDialog(QWidget* parent) : QFileDialog(parent) {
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
          [this](const QString& f) { TypeChange(TypeOfFilter(f)); });
}

QString SaveDialog::FinalName(const QString& chosen, OutputType fileType) {
  return ForceExtension(chosen, OutputExtension(fileType));
}

OutputType SaveDialog::TypeForName(const QString& chosen, OutputType selectedType) {
  return OutputTypeOfName(chosen).value_or(selectedType);
}

void SaveDialog::TypeChange(OutputType fileType) {
  BitrateGroup->setEnabled(fileType == OutputType::Mp3);
  BitrateBox->setEnabled(fileType == OutputType::Mp3);
}

int SaveDialog::Bitrate() const {
  return BitrateIndex >= 1 && BitrateIndex <= 8 ? kBitrates[BitrateIndex - 1] : 128;
}

bool SaveDialog::Execute(const QString& folder, const QString& sourceFile, const QString& suggested) {
  SourceFile = sourceFile;
  if (!folder.isEmpty()) setDirectory(folder);
  selectNameFilter(FilterOfType(FileType));
  TypeChange(FileType);
  const int item = BitrateIndex >= 1 && BitrateIndex <= 8 ? BitrateIndex : 3;
  BitrateBox->setCurrentIndex(item - 1);
  selectFile(suggested.isEmpty() ? QString() : suggested + OutputExtension(FileType));
  return exec() == QDialog::Accepted;
}

bool SaveDialog::FileOkClick(const QString& chosen, OutputType fileType) {
  const QString final = FinalName(chosen, fileType);
  // Same file by identity: another spelling on a case-insensitive disk, a
  // hard or symbolic link all reach the source.
  const QString sourceCdg = ExistingCompanion(SourceFile);
  if (SameFile(final, SourceFile) || (!sourceCdg.isEmpty() && SameFile(final, sourceCdg))) {
    ShowMessage(MessageIcon::Warning,
                "You cannot overwrite the original file. Please choose a different file name.");
    return false;
  }
  // The song's karaoke file is retimed beside the output: it must not land
  // on the source's own, and another song's is replaced only when asked.
  const QString outCdg = CompanionName(final);
  if (!sourceCdg.isEmpty() && (SameFile(outCdg, sourceCdg) || SameFile(outCdg, SourceFile))) {
    ShowMessage(MessageIcon::Warning,
                "You cannot overwrite the original file. Please choose a different file name.");
    return false;
  }
  if (QFileInfo::exists(final) && !AskReplace(final)) return false;
  if (!sourceCdg.isEmpty() && QFileInfo::exists(outCdg) && !AskReplace(outCdg)) return false;
  const int item = BitrateBox->currentIndex();
  if (item >= 0 && item < 8) BitrateIndex = item + 1;
  FileName = final;
  FileType = fileType;
  return true;
}

void SaveDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty() || QFileInfo(files.first()).isDir()) {
    QFileDialog::accept();  // lets the chooser open the folder
    return;
  }
  // A typed known extension names the type: "x.wav" with the MP3 type
  // selected saves a WAV file.
  const OutputType type = TypeForName(files.first(), TypeOfFilter(selectedNameFilter()));
  if (FileOkClick(files.first(), type)) QDialog::accept();
}

}  // namespace corvella
