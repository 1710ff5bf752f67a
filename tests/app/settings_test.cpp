#include "app/settings.h"
#include "playback/audiooutput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/devicechoice.h"
#include "app/mainwindow.h"
#include "appfixture.h"
#include "base/settingsrecord.h"

namespace corvella {}
using namespace corvella;

namespace {

QString ProgramFolder() {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
}

}  // namespace

using Settings = TSettingsSandbox;

// First start: nothing stored, every field at its default (the dialogs in
// the user's music folder, else home); saving writes the six values of the
// record and the device's identifier, the boolean as 1. No bitrate was
// chosen yet, so none is stored.
TEST_F(Settings, FirstStartUsesDefaultsAndWritesTheRecord) {
  const SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.path, ProgramFolder());
  EXPECT_EQ(c.recent, DefaultMediaFolder());
  EXPECT_EQ(c.recentout, DefaultMediaFolder());
  EXPECT_NE(DefaultMediaFolder(), ProgramFolder());
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  EXPECT_EQ(DefaultMediaFolder(),
            QDir::toNativeSeparators(QDir(music).exists() ? music : QDir::homePath()) + QDir::separator());
  EXPECT_EQ(c.volume, 10000);
  EXPECT_TRUE(c.updates);
  EXPECT_EQ(c.pcard, 0);
  EXPECT_EQ(c.bitrateindex, 0);
  EXPECT_TRUE(c.songmemory);

  SaveConfig(c);
  auto s = Store();
  s->beginGroup("Settings");
  EXPECT_EQ(s->childKeys().size(), 9);
  EXPECT_EQ(s->value("pcardall").toString(), "0");
  EXPECT_EQ(s->value("songmemory").toString(), "1");
  EXPECT_EQ(s->value("path").toString(), ProgramFolder());
  EXPECT_EQ(s->value("recent").toString(), DefaultMediaFolder());
  EXPECT_EQ(s->value("recentout").toString(), DefaultMediaFolder());
  EXPECT_EQ(s->value("pcardname").toString(), "");
  EXPECT_EQ(s->value("volume").toString(), "10000");
  EXPECT_EQ(s->value("pcard").toString(), "0");
  EXPECT_EQ(s->value("updates").toString(), "1");
}

// Stored values overlay the defaults and survive a save unchanged.
TEST_F(Settings, StoredValuesAreReadAndCarriedThrough) {
  Put("path", "/opt/elsewhere/");
  Put("recent", "/music/");
  Put("recentout", "/out/");
  Put("volume", 5000);
  Put("updates", 0);
  Put("pcard", 2);
  const SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.path, "/opt/elsewhere/");
  EXPECT_EQ(c.recent, "/music/");
  EXPECT_EQ(c.recentout, "/out/");
  EXPECT_EQ(c.volume, 5000);
  EXPECT_FALSE(c.updates);
  EXPECT_EQ(c.pcard, 2);
  SaveConfig(c);
  const SettingsRecord again = LoadConfig();
  EXPECT_EQ(again.volume, 5000);
  EXPECT_EQ(again.path, "/opt/elsewhere/");
  EXPECT_FALSE(again.updates);
}

// Any non-zero integer reads as true for "updates".
TEST_F(Settings, NonZeroUpdatesReadsAsTrue) {
  Put("updates", 7);
  EXPECT_TRUE(LoadConfig().updates);
  Put("updates", 0);
  EXPECT_FALSE(LoadConfig().updates);
}

// A value whose stored form is not of the expected type keeps the default;
// the other values are still read.
TEST_F(Settings, WrongTypedValuesKeepTheDefault) {
  Put("volume", "loud");
  Put("pcard", "1.5");
  Put("updates", "maybe");
  Put("songmemory", "off");
  Put("path", QStringList{"a", "b"});
  Put("recent", "/music/");
  Put("recentout", 99999999999LL);  // a number is a valid folder text
  const SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.volume, 10000);
  EXPECT_EQ(c.pcard, 0);
  EXPECT_TRUE(c.updates);
  EXPECT_TRUE(c.songmemory);
  EXPECT_EQ(c.path, ProgramFolder());
  EXPECT_EQ(c.recent, "/music/");
  EXPECT_EQ(c.recentout, "99999999999");

  Put("volume", 4294967296LL);  // beyond 32 bits
  EXPECT_EQ(LoadConfig().volume, 10000);
}

// The window is filled from the record once, and the tree switches pages.
TEST_F(Settings, WindowShowsRecordAndSwitchesPages) {
  SettingsRecord shown = DefaultConfig();
  shown.updates = false;
  shown.pcard = 1;
  SettingsDialog form(nullptr, shown, {"Default", "Card A", "Card B"});
  EXPECT_EQ(form.windowTitle(), "Settings");
  EXPECT_EQ(form.size(), QSize(471, 296));
  EXPECT_FALSE(form.CheckUpdates->isChecked());
  EXPECT_EQ(form.CheckUpdates->text(), "Check for Updates at Startup");
  EXPECT_EQ(form.PCardBox->count(), 3);
  EXPECT_EQ(form.PCardBox->currentIndex(), 1);
  EXPECT_EQ(form.PCardBox->itemText(2), "Card B");
  EXPECT_FALSE(form.PCardBox->isEditable());
  EXPECT_EQ(form.okButton->text(), "Ok");
  EXPECT_EQ(form.cancelButton->text(), "Cancel");
  ASSERT_EQ(form.pageTree->topLevelItemCount(), 2);
  EXPECT_EQ(form.pageTree->topLevelItem(0)->text(0), "General");
  EXPECT_EQ(form.pageTree->topLevelItem(1)->text(0), "Sound Card");
  EXPECT_EQ(form.pages->currentIndex(), 0);
  form.pageTree->setCurrentItem(form.pageTree->topLevelItem(1));
  EXPECT_EQ(form.pages->currentIndex(), 1);
  form.pageTree->setCurrentItem(form.pageTree->topLevelItem(0));
  EXPECT_EQ(form.pages->currentIndex(), 0);
}

// The Sound Card page: the box, "Show all devices" as stored, and the note
// that the desktop's own sound settings route "System default"; every
// control fits its page (also with a larger font).
TEST_F(Settings, SoundCardPageSaysWhereRoutingIsDone) {
  SettingsRecord shown = DefaultConfig();
  shown.pcardall = true;
  SettingsDialog form(nullptr, shown, {"System default", "HDA Intel PCH: ALC892 Analog (hw:0,0)"});
  EXPECT_TRUE(form.ShowAllDevices->isChecked());
  EXPECT_EQ(form.ShowAllDevices->text(), "Show all devices");
  EXPECT_TRUE(form.RoutingNote->text().contains("desktop's sound settings"));
  form.pageTree->setCurrentItem(form.pageTree->topLevelItem(1));
  form.show();
  QWidget* page = form.pages->currentWidget();
  for (QWidget* w : {static_cast<QWidget*>(form.PCardBox), static_cast<QWidget*>(form.ShowAllDevices),
                     static_cast<QWidget*>(form.RoutingNote)}) {
    EXPECT_TRUE(page->rect().contains(w->geometry())) << w->objectName().toStdString();
  }
  EXPECT_LE(form.RoutingNote->heightForWidth(form.RoutingNote->width()), form.RoutingNote->height())
      << "the note is cut off";
  if (qEnvironmentVariableIsSet("CORVELLA_SHOTS"))
    form.grab().save(qEnvironmentVariable("CORVELLA_SHOTS") + "/settings-soundcard.png");
}

// "Show all devices" is stored, and the device list follows it.
TEST_F(Settings, ShowAllDevicesIsStoredAndRefillsTheList) {
  QuietStart();
  Put("pcardall", 1);
  {
    MainWindow w;
    EXPECT_TRUE(w.config.pcardall);
    EXPECT_TRUE(w.settingsform->ShowAllDevices->isChecked());
    const int all = w.settingsform->PCardBox->count();
    w.settingsform->ShowAllDevices->setChecked(false);
    EXPECT_LE(w.settingsform->PCardBox->count(), all);
    EXPECT_EQ(w.settingsform->PCardBox->itemText(0), "System default");
    EXPECT_GE(w.settingsform->PCardBox->currentIndex(), 0);
    w.ApplySettings(true);
    EXPECT_FALSE(w.config.pcardall);
  }
  EXPECT_EQ(Store()->value("Settings/pcardall").toInt(), 0);
}

// Runs the settings window modally through the main window's button and
// lets `act` work the controls while it is open.
static void RunSettings(MainWindow& w, const std::function<void(SettingsDialog&)>& act) {
  QTimer::singleShot(0, &w, [&] { act(*w.settingsform); });
  w.SettingsButtonClick();
}

// Unticking and cancelling applies nothing but leaves the box unticked; a
// later OK applies it, and it is stored at exit.
TEST_F(Settings, CancelThenOkStoresUpdatesOff) {
  Put("volume", 5000);
  {
    // updates starts true; no update service address is stored, so the
    // start-up check does not reach out.
    auto w = std::make_unique<MainWindow>();
    ASSERT_TRUE(w->config.updates);
    ASSERT_TRUE(w->settingsform->CheckUpdates->isChecked());
    RunSettings(*w, [](SettingsDialog& f) {
      f.CheckUpdates->setChecked(false);
      f.cancelButton->click();
    });
    EXPECT_TRUE(w->config.updates);
    EXPECT_FALSE(w->settingsform->CheckUpdates->isChecked());
    RunSettings(*w, [](SettingsDialog& f) { f.okButton->click(); });
    EXPECT_FALSE(w->config.updates);
  }
  auto s = Store();
  EXPECT_EQ(s->value("Settings/updates").toString(), "0");
  EXPECT_EQ(s->value("Settings/volume").toString(), "5000");
}

// A stored device index beyond the device list starts with device 0, the
// list shows item 0 (or nothing when there is no list), and 0 is stored.
TEST_F(Settings, DeviceIndexBeyondListFallsBackToZero) {
  QuietStart();
  Put("pcard", 1000);
  {
    MainWindow w;
    EXPECT_EQ(w.config.pcard, 0);
    const int count = w.settingsform->PCardBox->count();
    EXPECT_EQ(count, w.devices->Descriptions().size());
    EXPECT_EQ(w.settingsform->PCardBox->currentIndex(), count > 0 ? 0 : -1);
    // OK with the shown selection keeps device 0.
    RunSettings(w, [](SettingsDialog& f) { f.okButton->click(); });
    EXPECT_EQ(w.config.pcard, 0);
  }
  EXPECT_EQ(Store()->value("Settings/pcard").toString(), "0");
}

// The MP3 bitrate chosen last comes back after a restart; before any
// choice the save dialog offers the third entry.
TEST_F(Settings, BitrateChoiceSurvivesARestart) {
  QuietStart();
  {
    MainWindow w;
    EXPECT_EQ(w.config.bitrateindex, 3);
    w.config.bitrateindex = 6;
  }
  EXPECT_EQ(Store()->value("Settings/bitrateindex").toString(), "6");
  {
    MainWindow w;
    EXPECT_EQ(w.config.bitrateindex, 6);
  }
  Put("bitrateindex", 9);  // beyond the list: the default again
  MainWindow w;
  EXPECT_EQ(w.config.bitrateindex, 3);
}

// The device is remembered by its identifier: a list that grew or shrank
// since the last run does not move the choice to another device.
TEST_F(Settings, DeviceIsFoundByItsIdentifier) {
  QuietStart();
  OutputDevices devices;
  devices.Enumerate();
  if (devices.Count() < 2) GTEST_SKIP() << "one output device here";
  const int wanted = devices.Count() - 1;
  Put("pcard", 0);  // the index the list had before it changed
  Put("pcardname", devices.GetItem(wanted).Id);
  {
    MainWindow w;
    EXPECT_EQ(w.config.pcard, wanted);
    EXPECT_EQ(w.settingsform->PCardBox->currentIndex(), wanted);
  }
  EXPECT_EQ(Store()->value("Settings/pcardname").toString(), devices.GetItem(wanted).Id);
  // An identifier no longer in the list falls back to the stored index.
  Put("pcard", 0);
  Put("pcardname", "Gone API/gone device");
  MainWindow w;
  EXPECT_EQ(w.config.pcard, 0);
}

// Settings written by one main window are what the next one starts with.
TEST_F(Settings, SurviveARestart) {
  QuietStart();
  Put("volume", 4321);  // within the volume control's range
  {
    MainWindow w;
    EXPECT_EQ(w.config.bitrateindex, 3);
    w.config.recent = "/somewhere/else/";
  }
  {
    MainWindow w;
    EXPECT_EQ(w.config.recent, "/somewhere/else/");
    EXPECT_EQ(w.config.volume, 4321);
    EXPECT_FALSE(w.config.updates);
  }
}
