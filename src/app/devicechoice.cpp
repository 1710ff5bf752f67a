/*
 * Keeps the chosen output in the shared settings record as an index plus an identifier. The
 * constructor and Refill re-derive the index from a fresh listing, and Choose writes a picked
 * index back.
 */
#include "app/devicechoice.h"

#include <QComboBox>
#include <algorithm>

#include "playback/audiooutput.h"

namespace corvella {

// The identifier wins over the index: a stored index of 2 whose identifier now lists at 1 becomes
// 1. If the identifier is not listed, the index is kept when in range, else set to 0.
DeviceChoice::DeviceChoice(SettingsRecord& settings)
    : config(settings), devices(std::make_unique<OutputDevices>()) {
  devices->Enumerate(config.pcardall, config.pcardname);
  if (const int at = config.pcardname.isEmpty() ? -1 : devices->IndexOf(config.pcardname); at >= 0)
    config.pcard = at;
  if (config.pcard < 0 || config.pcard >= devices->Count()) config.pcard = 0;
  if (devices->Count() > 0) config.pcardname = devices->GetItem(config.pcard).Id;
}

DeviceChoice::~DeviceChoice() = default;

QStringList DeviceChoice::Descriptions() const {
  QStringList list;
  for (int i = 0; i < devices->Count(); ++i) list << devices->GetItem(i).Name;
  return list;
}

QString DeviceChoice::ChosenId() const {
  return config.pcard >= 0 && config.pcard < devices->Count() ? devices->GetItem(config.pcard).Id : QString();
}

void DeviceChoice::Refill(QComboBox& box, bool showAll) {
  const int chosen = box.currentIndex();
  // The box entry's identifier is read before Enumerate replaces the list. If it is no longer
  // listed, the first entry is chosen.
  const QString id = chosen >= 0 && chosen < devices->Count() ? devices->GetItem(chosen).Id : QString();
  devices->Enumerate(showAll, id.isEmpty() ? config.pcardname : id);
  box.clear();
  box.addItems(Descriptions());
  box.setCurrentIndex(std::max(0, devices->IndexOf(id)));
}

bool DeviceChoice::Choose(int index) {
  config.pcard = std::max(0, index);
  if (config.pcard >= devices->Count()) return false;
  config.pcardname = devices->GetItem(config.pcard).Id;
  return true;
}

}  // namespace corvella
