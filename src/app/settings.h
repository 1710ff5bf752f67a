#pragma once
// Loading and saving the settings record, and the settings window.
//
// The record lives in QSettings (organisation "Quillsonic", application
// "Corvella", group "Settings") under the value names "path", "recent",
// "recentout", "volume", "pcard", "updates", "pcardname" (the device by its
// identifier, which survives changes of the device list), "songmemory"
// (remember each song's settings) and "bitrateindex" (the MP3 bitrate last
// chosen, once one was); the booleans are stored as the integer 0 or 1. A missing value, or one whose stored form does not read as
// the expected type, keeps the default. GUI thread only.

#include <QDialog>
#include <QStringList>

#include "base/settingsrecord.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The folder the open and save dialogs start in until one is remembered:
// the user's music folder, else the home folder (with a trailing separator).
QString DefaultMediaFolder();
// The defaults: path is the program's folder and recent and recentout the
// media folder, each with a trailing separator; volume 10000, updates true,
// pcard 0, the rest 0 or empty.
TConfig DefaultConfig();
// The stored "volume" against the playback level: 250 steps per decibel,
// kVolumeStoredMax at 0 dB, so the default 10000 plays at -10 dB and
// kVolumeStoredMin is -40 dB. Both directions clamp to that range.
inline constexpr int32_t kVolumeStoredMin = 2500;
inline constexpr int32_t kVolumeStoredMax = 12500;
double StoredVolumeToDb(int32_t stored);
int32_t DbToStoredVolume(double db);
// Defaults overlaid with every stored value that reads as its type.
TConfig LoadConfig();
// Writes path, recent, recentout, volume, pcard, updates in that order;
// writes nothing when the store cannot be written.
void SaveConfig(const TConfig& c);

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  // Fills the controls from config and the device descriptions (one list item
  // per output device, in list order) and selects item config.pcard.
  TSettingsForm(QWidget* parent, const QStringList& deviceDescriptions);

  // Node selection: a top-level node shows the notebook page of its index.
  void PageTreeChange(QTreeWidgetItem* node);

  QFrame* topLine = nullptr;
  QTreeWidget* pageTree = nullptr;
  QFrame* pagePanel = nullptr;
  QStackedWidget* pages = nullptr;
  QCheckBox* CheckUpdates = nullptr;
  QCheckBox* RememberSongs = nullptr;
  QComboBox* PCardBox = nullptr;
  QFrame* buttonPanel = nullptr;
  QPushButton* okButton = nullptr;  // "Ok"
  QPushButton* cancelButton = nullptr;  // "Cancel"
};
