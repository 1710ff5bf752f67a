#pragma once
// Loading and saving the settings record, and the settings window.
//
// The record lives in QSettings (organisation "Quillsonic", application
// "Corvella", group "Settings") under the value names "path", "recent",
// "recentout", "volume", "pcard", "updates", "pcardname" (the device by its
// identifier, which survives changes of the device list), "pcardall" (list
// every output, aliases included), "songmemory"
// (remember each song's settings), "bitrateindex" (the MP3 bitrate last
// chosen, once one was) and the array "recentsongs" (entries 1.. with a
// "path" each, newest first, and "size"); the booleans are stored as the integer 0 or 1. A missing value, or one whose stored form does not read as
// the expected type, keeps the default. GUI thread only.

#include <QDialog>
#include <QStringList>

#include "base/settingsrecord.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvella {

// The folder the open and save dialogs start in until one is remembered:
// the user's music folder, else the home folder (with a trailing separator).
QString DefaultMediaFolder();
// The defaults: path is the program's folder and recent and recentout the
// media folder, each with a trailing separator; volume 10000, updates true,
// pcard 0, the rest 0 or empty.
SettingsRecord DefaultConfig();
// The stored "volume" against the playback level: 250 steps per decibel,
// kVolumeStoredMax at 0 dB, so the default 10000 plays at -10 dB and
// kVolumeStoredMin is -40 dB. Both directions clamp to that range.
inline constexpr int32_t kVolumeStoredMin = 2500;
inline constexpr int32_t kVolumeStoredMax = 12500;
double StoredVolumeToDb(int32_t stored);
int32_t DbToStoredVolume(double db);
// Defaults overlaid with every stored value that reads as its type.
//
// Before reading, the settings file is checked (CheckSettingsFile) so that
// nothing the user had is lost when it is written back; the problems found
// are posted once as notices for the status strip (app/notices).
SettingsRecord LoadConfig();
// Writes path, recent, recentout, volume, pcard, updates in that order;
// writes nothing when the store cannot be written, or when the user's
// stores are kept in memory only.
void SaveConfig(const SettingsRecord& c);
// Writes only the recent songs (when a song is opened, so that a run that
// ends badly keeps them); writes nothing when SaveConfig would not.
void SaveRecentSongs(const QStringList& paths);

// The home folder for the user's stores: envHome (the HOME variable) when
// it is set and not empty, else pwHome (the password database's entry) when
// it is an existing folder other than the root; "" when neither will do.
QString ChooseHomeFolder(const QByteArray& envHome, const QByteArray& pwHome);
// Run once at start, before any store is used: without HOME, sets it to the
// password database's home; without that either, keeps the settings and
// the song memory in memory for this run (UserStoresInMemory) and posts a
// notice saying so. Nothing is then created at the root folder.
void SettleHomeFolder();
bool UserStoresInMemory();
// Makes UserStoresInMemory answer on (tests).
void KeepUserStoresInMemory(bool on);

// Checks the settings file that QSettings is about to read, so that what it
// cannot read is not lost when it writes the file back:
// - a file in UTF-16 is converted to UTF-8 (QSettings reads only 8-bit
//   files), the original kept;
// - a file that QSettings would write back with less than it holds (lines
//   it cannot read, and every line it swallows after them; comments) is
//   copied aside before the first write;
// - a file larger than kMaxSettingsBytes is renamed aside and not read;
// - a file that cannot be read at all (a folder, no permission) is left
//   alone and nothing is written over it.
// Copies are named FILE.damaged-DATE; one already kept with the same bytes
// is not made again. Returns false when the settings must not be read or
// written in this run. Each problem is posted as a notice.
inline constexpr qint64 kMaxSettingsBytes = 1 << 20;
bool CheckSettingsFile(const QString& file);

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Fills the controls from the record shown and the device descriptions (one
  // list item per output device, in list order) and selects item shown.pcard.
  SettingsDialog(QWidget* parent, const SettingsRecord& shown, const QStringList& deviceDescriptions);

  // Node selection: a top-level node shows the notebook page of its index.
  void PageTreeChange(QTreeWidgetItem* node);

  QFrame* topLine = nullptr;
  QTreeWidget* pageTree = nullptr;
  QFrame* pagePanel = nullptr;
  QStackedWidget* pages = nullptr;
  // Offers the start-up update check only when an update address is configured.
  void SetUpdateCheckAvailable(bool available);
  QCheckBox* CheckUpdates = nullptr;
  QCheckBox* RememberSongs = nullptr;
  QComboBox* PCardBox = nullptr;
  // "Show all devices": the list with ALSA's other names for the same
  // outputs. The main window refills PCardBox when it changes.
  QCheckBox* ShowAllDevices = nullptr;
  // Says that the desktop's own sound settings route "System default".
  QLabel* RoutingNote = nullptr;
  QFrame* buttonPanel = nullptr;
  QPushButton* okButton = nullptr;  // "Ok"
  QPushButton* cancelButton = nullptr;  // "Cancel"
};

}  // namespace corvella
