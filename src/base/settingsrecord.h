#pragma once
// The settings record: a value. The main window owns the one it runs with,
// loads it when it is created and saves it when it is destroyed
// (app/settings), and hands each part the fields it needs.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace corvella {

struct SettingsRecord {
  QString path;       // the program's folder, carried from load to save unchanged
  QString recent;     // folder of the last file opened successfully (trailing separator)
  QString recentout;  // folder of the last saved file
  int32_t volume = 10000;    // carried from load to save unchanged
  int32_t bitrateindex = 0;  // 1-based entry of the save dialog's bitrate list; stored, 0 = not yet chosen
  bool updates = true;       // run the update check at start-up
  int32_t pcard = 0;         // index of the playback device in the output device list
  QString pcardname;         // that device's identifier (host API/device), which outlives list changes
  bool pcardall = false;     // list every output, the other names of a server or card included
  bool songmemory = true;    // remember each song's tempo, pitch, timbre, selection and view
  QStringList recentsongs;   // the songs opened last, newest first, by path (app/recentsongs)
};

}  // namespace corvella
