#pragma once
// The sound output the user chose, kept by its identifier: the list of
// outputs, the stored choice found again at start (by identifier first, so
// that a device added or removed since the last run does not shift the
// choice to another one), the Settings window's list refilled when "show
// all" changes, and the Settings window's choice taken into the settings.
// GUI thread only.

#include <QString>
#include <QStringList>
#include <memory>

#include "base/settingsrecord.h"

class QComboBox;

namespace corvella {

class OutputDevices;

class DeviceChoice {
 public:
  // Lists the outputs (all of them when config says so) and sets config's
  // index and identifier to the stored device, or to the first output.
  explicit DeviceChoice(SettingsRecord& config);
  ~DeviceChoice();
  DeviceChoice(const DeviceChoice&) = delete;
  DeviceChoice& operator=(const DeviceChoice&) = delete;

  // The outputs' names, in list order.
  QStringList Descriptions() const;
  // The identifier of the chosen output ("" when there is none).
  QString ChosenId() const;
  // Lists the outputs again into box (all of them when showAll); the entry
  // chosen in the box stays chosen, and the stored device stays listed.
  void Refill(QComboBox& box, bool showAll);
  // Takes the entry at index as the choice; false when there is no such
  // entry (the stored identifier is then kept).
  bool Choose(int index);

 private:
  SettingsRecord& config;
  std::unique_ptr<OutputDevices> devices;
};

}  // namespace corvella
