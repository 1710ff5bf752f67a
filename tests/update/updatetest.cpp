/*
 * Supplies the update tests with a wait that keeps the GUI thread's events running, version
 * strings one step older or newer than a given one, and checkers set up like the main window's
 * whose address opening is recorded rather than performed. A global test environment points
 * XDG_CONFIG_HOME at a fresh temporary folder before any test runs and deletes that folder after
 * the last one.
 */
#include "updatetest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace corvella {}
using namespace corvella;

namespace updatetest {

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    // On expiry done() is asked once more, so a condition that turned true during the last wait
    // still counts as success.
    if (deadline.hasExpired()) return done();
    QTest::qWait(5);
  }
  return true;
}

bool WaitForCheck(const VersionCheck& checker, int ms) {
  return WaitUntil([&] { return !checker.Checking(); }, ms);
}

namespace {

QString Step(const QString& version, int delta) {
  QStringList parts = version.split('.');
  for (int i = int(parts.size()) - 1; i >= 0; --i) {
    const uint v = parts[i].toUInt();
    if (delta > 0 || v > 0) {
      parts[i] = QString::number(v + delta);
      return parts.join('.');
    }
  }
  return {};
}

}  // namespace

QString OlderVersion(const QString& version) { return Step(version, -1); }
QString NewerVersion(const QString& version) { return Step(version, +1); }

std::unique_ptr<VersionCheck> MakeChecker(const QString& service, std::vector<QUrl>* opened) {
  auto checker = std::make_unique<VersionCheck>();
  ConfigureVersionCheck(*checker, UpdateAddresses{service, kVersionFile, kDownload, kSite, {}});
  // opened may be null; the opener then only reports success.
  checker->OpenURL = [opened](const QUrl& url) {
    if (opened) opened->push_back(url);
    return true;
  };
  return checker;
}

// Every test's settings store lives in a folder of its own, never the user's.
class TSettingsSandbox : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = std::make_unique<QTemporaryDir>();
    // This runs before every test, so QSettings on systems that honour this variable write into
    // the temporary folder.
    qputenv("XDG_CONFIG_HOME", folder->path().toLocal8Bit());
  }
  void TearDown() override { folder.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> folder;
};

[[maybe_unused]] const auto* sandbox = ::testing::AddGlobalTestEnvironment(new TSettingsSandbox);

}  // namespace updatetest
