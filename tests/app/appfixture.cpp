/*
 * Isolates each settings test. SetUp points QSettings and the user data folder at a temporary
 * directory, fixes the default locale, clears notices and installs a message observer. TearDown
 * drops the observer and restores the environment variable exactly as it was.
 */
#include "appfixture.h"

#include <QFile>

#include "app/notices.h"
#include "app/settings.h"

namespace corvella {}
using namespace corvella;

void TSettingsSandbox::SetUp() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, temp.path());
  // The user's data folder (where the song memory lives) is the sandbox's too.
  previousDataHome = qgetenv("XDG_DATA_HOME");
  // Tracks whether the variable existed so TearDown can unset it rather than leave it empty.
  hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(temp.file("data")));
  QLocale::setDefault(QLocale::c());
  Notices::Instance().Clear();
  KeepUserStoresInMemory(false);
  background = std::make_unique<fixtures::TMessageObserver>();
}

void TSettingsSandbox::TearDown() {
  background.reset();
  if (hadDataHome)
    qputenv("XDG_DATA_HOME", previousDataHome);
  else
    qunsetenv("XDG_DATA_HOME");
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
  // Syncs so the value is on disk before the code under test opens its own QSettings.
  s->sync();
}
