#pragma once
// The save dialog: a file chooser with the three output types and, beside
// it, the MP3 bitrate group. It keeps its last type between runs, refuses the
// source file as the output and asks before replacing another existing file.
// The bitrate entry to offer comes in and the chosen one goes out through
// BitrateIndex (the window keeps it in its settings). GUI thread only.

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QString>

#include "export/jobsetup.h"
#include "export/outputtype.h"

namespace corvella {

class SaveDialog : public QFileDialog {
 public:
  static constexpr const auto& kBitrates = kMp3Bitrates;

  explicit SaveDialog(QWidget* parent = nullptr);

  // Runs the dialog modally in folder for the song sourceFile, offering
  // suggested (without extension; the type's is added) as the name. True
  // when the user chose a name: FileName is then the final name (with the
  // type's extension) and FileType its type.
  bool Execute(const QString& folder, const QString& sourceFile, const QString& suggested = {});

  // The final output name for a chosen name and type (the type's extension
  // replaces the chosen one).
  static QString FinalName(const QString& chosen, OutputType fileType);
  // The type for a chosen name: the type of its extension when it is one of
  // the three (".mp3", ".wav", ".flac", any case), else selectedType.
  static OutputType TypeForName(const QString& chosen, OutputType selectedType);

  QString FileName;
  OutputType FileType = OutputType::Mp3;  // remembered between runs
  // The 1-based entry of the bitrate list: the one offered when the dialog
  // opens (out of range: the third, 128 kb/s), then the one chosen with OK.
  int BitrateIndex = 0;
  // The bitrate of BitrateIndex in kb/s (128 when out of range).
  int Bitrate() const;
  QString SourceFile;  // the song being saved (set by Execute)

  QGroupBox* BitrateGroup;
  QComboBox* BitrateBox;

  // The checks and effects of OK, for the chosen name and type: false keeps
  // the dialog open. Exposed so that the behaviour is testable without
  // driving the file chooser.
  bool FileOkClick(const QString& chosen, OutputType fileType);
  void TypeChange(OutputType fileType);

  // OK: FileOkClick for the chosen name and the selected type.
  void accept() override;

};

}  // namespace corvella
