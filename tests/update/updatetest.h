#pragma once
// Helpers shared by the update check's tests.

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "update/versioncheck.h"

namespace corvella {}
using namespace corvella;

namespace updatetest {

// Runs the GUI thread's events until done() holds or ms pass; returns done().
bool WaitUntil(const std::function<bool()>& done, int ms = 10000);

// Waits until checker's running check has been processed.
bool WaitForCheck(const VersionCheck& checker, int ms = 10000);

// The version compiled into the program with its last non-zero part lowered
// or raised by one: an older and a newer version than the program's own.
QString OlderVersion(const QString& version);
QString NewerVersion(const QString& version);

constexpr char kVersionFile[] = "https://www.corvella.test/pad/corvella.xml";
constexpr char kDownload[] = "https://www.corvella.test/download/corvella-setup.tar.gz";
constexpr char kSite[] = "www.corvella.test";

// A checker aimed at service, as the main window configures it, whose opened
// addresses are recorded in *opened instead of reaching the desktop.
std::unique_ptr<VersionCheck> MakeChecker(const QString& service, std::vector<QUrl>* opened);

}  // namespace updatetest
