#pragma once
// A sandbox for tests that touch the settings store: QSettings and the
// user's data folder (XDG_DATA_HOME) are in a temporary folder, the settings record starts empty, and the number format
// is the C locale unless a test chooses another.

#include <QLocale>
#include <QSettings>
#include <gtest/gtest.h>

#include "fixtures.h"

namespace corvella {}
using namespace corvella;

class TSettingsSandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The store the program reads and writes, opened at its root.
  std::unique_ptr<QSettings> Store() const;
  // Writes one value into the "Settings" group.
  void Put(const QString& key, const QVariant& value) const;
  // Stores updates = 0 so that a main window starts no update check.
  void QuietStart() const { Put("updates", 0); }

  fixtures::TTempDir temp;
  // Catches any message box a test does not observe itself (for example the
  // view's report that no sound device could be opened on a machine
  // without one), so that no box waits for a click.
  std::unique_ptr<fixtures::TMessageObserver> background;

 private:
  QByteArray previousDataHome;
  bool hadDataHome = false;
};
