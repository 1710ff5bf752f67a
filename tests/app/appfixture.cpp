#include "appfixture.h"

#include "base/settingsrecord.h"

void TSettingsSandbox::SetUp() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, temp.path());
  config = TConfig{};
  QLocale::setDefault(QLocale::c());
  background = std::make_unique<fixtures::TMessageObserver>();
}

void TSettingsSandbox::TearDown() {
  background.reset();
  config = TConfig{};
  QLocale::setDefault(QLocale::c());
}

std::unique_ptr<QSettings> TSettingsSandbox::Store() const {
  return std::make_unique<QSettings>("Quillsonic", "Corvella");
}

void TSettingsSandbox::Put(const QString& key, const QVariant& value) const {
  auto s = Store();
  s->beginGroup("Settings");
  s->setValue(key, value);
  s->endGroup();
  s->sync();
}
