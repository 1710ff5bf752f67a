// The About window: its texts and pictures, its two links and its Close button.

#include <QGroupBox>
#include <cstdlib>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "layoutcheck.h"
#include "httpserver.h"
#include "update/about.h"
#include "update/versioncheck.h"
#include "updatetest.h"

namespace corvella {}
using namespace corvella;

using namespace updatetest;

// Sizes and positions are read only after show(), once the layouts have been applied to the
// fixed-size window.
TEST(AboutDialog, TextsAndLayout) {
  VersionCheck checker;
  AboutDialog about(checker);
  EXPECT_EQ(about.windowTitle(), "About Corvella");
  EXPECT_FALSE(about.isModal());
  about.show();
  // At least the design's width; as high as the texts need; not resizable.
  EXPECT_GE(about.width(), 500);
  // Equal minimum and maximum sizes are how the window keeps the user from resizing it.
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  EXPECT_EQ(about.palette().color(QPalette::Window), QColor(Qt::white));

  // The header is reached as the title label's parent, not by name. It must start at the dialog's
  // origin, span its full width, and hold both the program picture and the subtitle.
  const QWidget* header = about.titleLabel->parentWidget();
  EXPECT_EQ(header->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(header->width(), about.width());
  EXPECT_GE(header->height(), 81);
  // The header colour must match this exact RGB value, so a colour taken from the style instead
  // would fail.
  EXPECT_EQ(header->palette().color(QPalette::Window), QColor(166, 202, 240));
  EXPECT_EQ(about.programPicture->parentWidget(), header);
  EXPECT_EQ(about.programPicture->size(), QSize(64, 64));
  EXPECT_FALSE(about.programPicture->pixmap().isNull());

  EXPECT_EQ(about.titleLabel->text(), "Corvella");
  EXPECT_EQ(about.titleLabel->font().family(), "Arial");  // requested; the closest installed is drawn
  EXPECT_EQ(about.titleLabel->font().pixelSize(), 27);
  EXPECT_TRUE(about.titleLabel->font().bold());
  EXPECT_EQ(about.subtitleLabel->text(), "Tempo changer and pitch shifter");
  EXPECT_EQ(about.subtitleLabel->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  EXPECT_TRUE(header->geometry().contains(about.subtitleLabel->geometry()));

  EXPECT_EQ(about.infoGroup->title(), "  Program's Information  ");
  // Both links are held to the same web-link rules: inside the info group, underlined, blue, with
  // a pointing-hand cursor.
  for (LinkLabel* link : {about.InfoLabel, about.UpdateLabel}) {
    EXPECT_EQ(link->parentWidget(), about.infoGroup);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    // Its 16 x 16 picture stands to its left on the same line.
    const QLabel* picture = nullptr;
    // A link's picture is any 16 x 16 label in the group whose vertical centre is within 1 pixel
    // of the link's and which starts further left. If several match, the last one found is used;
    // if none does, ASSERT ends the test.
    for (QLabel* l : about.infoGroup->findChildren<QLabel*>())
      if (l->size() == QSize(16, 16) && std::abs(l->geometry().center().y() - link->geometry().center().y()) <= 1 &&
          l->x() < link->x())
        picture = l;
    ASSERT_NE(picture, nullptr) << link->text().toStdString();
    EXPECT_FALSE(picture->pixmap().isNull());
  }
  EXPECT_EQ(about.InfoLabel->text(), "Product Information");
  EXPECT_EQ(about.UpdateLabel->text(), "Check now for a newer version");
  // The version text joins the checker's file version with the build's CPU architecture, for
  // example "Product Version: <version> (x86_64)".
  EXPECT_EQ(about.versionLabel->text(), "Product Version: " + checker.FileVersion() + " (" +
                                      QSysInfo::buildCpuArchitecture() + ")");
  EXPECT_EQ(about.closeButton->text(), "Close");
  // The close button and the info group must lie wholly inside the dialog, so the fixed size cuts
  // nothing off.
  EXPECT_TRUE(about.rect().contains(about.closeButton->geometry()));
  EXPECT_TRUE(about.rect().contains(about.infoGroup->geometry()));
  EXPECT_FALSE(about.windowIcon().isNull());
}

// Links without an address are hidden; the licence and the libraries are named.
TEST(AboutDialog, LinksShowOnlyWithAnAddressAndTheLicenceIsNamed) {
  // ServiceURL is cleared before the dialog is built and ProductPage on the dialog afterwards.
  // Both are empty by the time show() decides which links appear.
  VersionCheck checker;
  checker.ServiceURL.clear();
  AboutDialog about(checker);
  about.ProductPage.clear();
  about.show();
  EXPECT_FALSE(about.InfoLabel->isVisible());
  EXPECT_FALSE(about.UpdateLabel->isVisible());
  EXPECT_TRUE(fixtures::ClippedControls(&about).isEmpty()) << fixtures::ClippedControls(&about).join("\n").toStdString();
  fixtures::SaveScreenshot(&about, "about-without-addresses");
  // The hidden links leave no empty band: the version comes first.
  const int withoutLinks = about.height();
  EXPECT_LT(about.versionLabel->y(), 40);
  about.hide();
  // The addresses change while the window is hidden. Showing it again must bring back both links.
  checker.ServiceURL = "https://updates.corvella.test/";
  about.ProductPage = "https://www.corvella.test/corvella";
  about.show();
  EXPECT_TRUE(about.InfoLabel->isVisible());
  EXPECT_TRUE(about.UpdateLabel->isVisible());
  EXPECT_TRUE(about.licenceLabel->text().contains("GNU General Public License"));
  // Each library name is looked for as a plain substring of the licence text.
  for (const char* library : {"Qt", "FFmpeg", "Rubber Band", "PortAudio", "LAME", "FLAC", "TagLib"})
    EXPECT_TRUE(about.licenceLabel->text().contains(library)) << library;
  EXPECT_TRUE(about.infoGroup->rect().contains(about.licenceLabel->geometry()));
  // The word-wrapped licence label must be at least as tall as its text needs at its current
  // width, so no line is cut off.
  EXPECT_GE(about.licenceLabel->height(), about.licenceLabel->heightForWidth(about.licenceLabel->width()));
  EXPECT_TRUE(about.rect().contains(about.closeButton->geometry()));
  EXPECT_GT(about.height(), withoutLinks);
  fixtures::SaveScreenshot(&about, "about-with-addresses");
  EXPECT_TRUE(fixtures::ClippedControls(&about).isEmpty()) << fixtures::ClippedControls(&about).join("\n").toStdString();
}

// The icon must itself offer every size from 16 to 256, not just scale one, and its pixmap at that
// size must be exactly that wide.
TEST(AboutDialog, ProgramIconHasEverySize) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  for (int s : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(s, s))) << s;
    const QImage image = icon.pixmap(s, s).toImage();
    EXPECT_EQ(image.width(), s);
    // A drawn picture: opaque in the middle, transparent in the corner.
    EXPECT_EQ(qAlpha(image.pixel(s / 2, s / 2)), 255) << s;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << s;
  }
}

// The owner must stay shown after Close. Close only hides the dialog, so the same object can be
// shown again.
TEST(AboutDialog, CloseHidesTheModelessWindow) {
  QWidget owner;
  owner.resize(897, 597);
  owner.show();
  VersionCheck checker;
  AboutDialog about(checker, &owner);
  about.show();
  // Waiting for the window to be exposed makes sure it is really on screen before the click is
  // sent.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_TRUE(about.isVisible());
  EXPECT_FALSE(owner.isHidden());
  QTest::mouseClick(about.closeButton, Qt::LeftButton);
  EXPECT_FALSE(about.isVisible());
  about.show();  // the same window is shown again later
  EXPECT_TRUE(about.isVisible());
}

// Only http and https pages are opened. Any other scheme, or an empty page, opens nothing and
// gives exactly one error message. In no case does the click start an update check.
TEST(AboutDialog, ProductInformationOpensOnlyWebAddresses) {
  struct TCase {
    const char* page;
    bool opens;
  };
  const TCase cases[] = {
      {"https://www.corvella.test/corvella", true},
      {"http://www.corvella.test/corvella", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    fixtures::TMessageObserver observer;
    std::vector<QUrl> opened;
    // No service address is given; the opened vector collects the addresses the checker is asked
    // to open.
    auto checker = MakeChecker({}, &opened);
    AboutDialog about(*checker);
    about.ProductPage = c.page;
    QTest::mouseClick(about.InfoLabel, Qt::LeftButton);
    if (c.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].toString(), c.page);
      EXPECT_TRUE(observer.messages().empty());
    } else {
      EXPECT_TRUE(opened.empty());
      ASSERT_EQ(observer.messages().size(), 1u);
      EXPECT_EQ(observer.messages()[0].icon, MessageIcon::Error);
    }
    EXPECT_FALSE(checker->Checking());
  }
}

// NoUpdatesDlg starts false, as the start-up check leaves it. The click must turn it on so that
// the user also hears when the version is already the latest.
TEST(AboutDialog, CheckUpdatesReportsAlsoWhenUpToDate) {
  TLocalHttpServer server;
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  // The server answers with the program's own version, so the check finds nothing newer.
  server.Answer(checker->FileVersion().toUtf8());
  checker->NoUpdatesDlg = false;  // as left by the start-up check
  AboutDialog about(*checker);
  QTest::mouseClick(about.UpdateLabel, Qt::LeftButton);
  EXPECT_TRUE(checker->NoUpdatesDlg);
  ASSERT_TRUE(WaitForCheck(*checker));
  EXPECT_EQ(observer.texts(), QStringList{"You already have the latest version " +
                                          checker->FileVersion() + " of this program"});
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(AboutDialog, CheckUpdatesWithoutServiceShowsTheFailure) {
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker({}, nullptr);
  AboutDialog about(*checker);
  // With no service address, the check fails without a request and reports "(no address)" in its
  // failure text.
  QTest::mouseClick(about.UpdateLabel, Qt::LeftButton);
  ASSERT_TRUE(WaitForCheck(*checker));
  EXPECT_EQ(observer.texts(),
            QStringList{QString("Could not download file version information from: \r\n"
                                "(no address)\r\nNo update service address is configured.")});
}

// The responder leaves the first request unanswered (index 0 returns nullopt) and answers later
// ones with the own version. A second click must end the first check, so only the second one
// reaches the user.
TEST(AboutDialog, CheckUpdatesTwiceQuickly) {
  TLocalHttpServer server;
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  const QString own = checker->FileVersion();
  server.SetResponder([own](const TServedRequest&, int index) {
    if (index == 0) return std::optional<TServedReply>();  // the first check is still waiting
    return std::optional<TServedReply>(TServedReply{200, own.toUtf8(), {}});
  });
  AboutDialog about(*checker);
  QTest::mouseClick(about.UpdateLabel, Qt::LeftButton);
  // Waiting until the first request reaches the server makes the second click overlap a running
  // check.
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() == 1; }));
  // A QPointer turns null when its object is destroyed. Its being null right after the second
  // click shows that the first download was ended and deleted within that click.
  QPointer<VersionDownload> first = checker->Download();
  ASSERT_FALSE(first.isNull());
  // A direct connection writes the log entry on the download's own thread the moment it finishes,
  // not later through an event loop, so its place in the log is exact.
  QObject::connect(
      first, &QThread::finished, first, [&] { server.Log("first check ended"); },
      Qt::DirectConnection);
  QTest::mouseClick(about.UpdateLabel, Qt::LeftButton);
  EXPECT_TRUE(first.isNull());
  ASSERT_TRUE(WaitForCheck(*checker));

  // One answer for the user: the second check's.
  EXPECT_EQ(observer.texts(),
            QStringList{"You already have the latest version " + own + " of this program"});
  // The server counts the first connection as abandoned once the client closes it without an
  // answer.
  EXPECT_TRUE(WaitUntil([&] { return server.abandoned() == 1; }));
  const QStringList log = server.log();
  const auto ended = log.indexOf("first check ended");
  ASSERT_GE(ended, 0) << log.join(", ").toStdString();
  // "first check ended" must come before "request 1" in the shared log: the old check is over
  // before the new request arrives.
  EXPECT_LT(ended, log.indexOf("request 1")) << log.join(", ").toStdString();
}
