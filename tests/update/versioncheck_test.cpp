// The update check against a real HTTP server on this computer.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>
#include <gtest/gtest.h>

#include "corvella_version.h"
#include "fixtures.h"
#include "httpserver.h"
#include "update/versioncheck.h"
#include "updatetest.h"

namespace corvella {}
using namespace corvella;

using namespace updatetest;

namespace {

// The checker's messages separate their lines with CR LF, so the expected texts have to use the
// same separator to compare equal.
const QString kCrLf = "\r\n";

// The offer shown when the service reports a newer version; it must match the checker's text
// character for character, including the site name from kSite.
QString Offer(const QString& v) {
  return "There is a new version " + v + " of this program" + kCrLf + "available at " + kSite +
         kCrLf + "Do you want to download it now?";
}

// own is the checker's FileVersion(), not the version the service sent: the "not a version" case
// still expects this text with the program's own version.
QString UpToDate(const QString& own) {
  return "You already have the latest version " + own + " of this program";
}

// The failure message: the address the check contacted and the reason.
QString Failure(const QString& contacted, const QString& reason) {
  return "Could not download file version information from: " + kCrLf + contacted + kCrLf + reason;
}

// The address a check of the service at base asks.
QString Requested(const QString& base) {
  // The pad parameter equals the path part of kVersionFile; the test server's request log must
  // show exactly this target.
  return base + "/pad/getpad.php?pad=/pad/corvella.xml&field=version";
}

}  // namespace

// Any version information the build leaves out must read as zero. For example,
// CORVELLA_FILE_VERSION "3..1" requires FileVersion() to start "3.0.1", while its fourth part only
// has to be a number.
TEST(VersionInfo, ComesFromTheBuild) {
  VersionCheck checker;
  EXPECT_TRUE(checker.VersionInfoPresent());
  EXPECT_EQ(checker.ProductName(), "Corvella");
  EXPECT_EQ(checker.ProductDescription(), CORVELLA_FILE_DESCRIPTION);
  const QStringList parts = checker.FileVersion().split('.');
  ASSERT_EQ(parts.size(), 4) << checker.FileVersion().toStdString();
  for (const QString& p : parts) {
    bool ok = false;
    p.toUInt(&ok);
    EXPECT_TRUE(ok) << checker.FileVersion().toStdString();
  }
  const QStringList built = QString(CORVELLA_FILE_VERSION).split('.');
  for (int i = 0; i < int(built.size()) && i < 4; ++i)
    EXPECT_EQ(parts[i], built[i].isEmpty() ? "0" : built[i]);
}

// property() goes through Qt's property system, so these two checks also require FileVersion and
// NoUpdatesDlg to be readable as properties.
TEST(VersionInfo, PublishedDefaults) {
  VersionCheck checker;
  EXPECT_FALSE(checker.FailureDlg);
  EXPECT_TRUE(checker.DownloadDlg);
  EXPECT_TRUE(checker.NoUpdatesDlg);
  EXPECT_TRUE(checker.DownloadURL.isEmpty());
  EXPECT_TRUE(checker.ServiceURL.isEmpty());
  EXPECT_EQ(checker.TimeLimit, 15000);
  EXPECT_FALSE(checker.OnGetURL);
  EXPECT_FALSE(checker.Checking());
  EXPECT_EQ(checker.property("FileVersion").toString(), checker.FileVersion());
  EXPECT_EQ(checker.property("NoUpdatesDlg").toBool(), true);
}

// One answer of the service and what the user is shown.
struct TAnswerCase {
  const char* name;
  QString body;          // what the server sends
  QString version;       // the answer as the checker should see it
  // Set for the on-demand cases, where an up-to-date result is reported; the start-up cases leave
  // it off and expect no message.
  bool noUpdatesDlg;
  // Cleared only in "newer, no offer wanted", which then expects neither a message nor an opened
  // address, even though the reply would be Yes.
  bool downloadDlg;
  MessageResult reply;      // the user's answer to the offer
  QStringList messages;  // expected texts
  bool opens;            // the download address is opened
};

TEST(VersionCheck, AnswersOfTheService) {
  VersionCheck probe;
  const QString own = probe.FileVersion();
  const QString newer = NewerVersion(own);
  const QString older = OlderVersion(own);
  // An all-zero own version has no older version, and the "older" cases would otherwise send an
  // empty answer.
  ASSERT_FALSE(older.isEmpty());

  const std::vector<TAnswerCase> cases = {
      {"newer, declined", newer, newer, false, true, MessageResult::No, {Offer(newer)}, false},
      {"newer, accepted", newer, newer, false, true, MessageResult::Yes, {Offer(newer)}, true},
      {"newer, no offer wanted", newer, newer, true, false, MessageResult::Yes, {}, false},
      {"next major", QString::number(own.section('.', 0, 0).toInt() + 1) + ".0.0.0",
       QString::number(own.section('.', 0, 0).toInt() + 1) + ".0.0.0", false, true,
       MessageResult::No, {Offer(QString::number(own.section('.', 0, 0).toInt() + 1) + ".0.0.0")},
       false},
      {"equal, at start-up", own, own, false, true, MessageResult::Ok, {}, false},
      {"equal, on demand", own, own, true, true, MessageResult::Ok, {UpToDate(own)}, false},
      {"older, at start-up", older, older, false, true, MessageResult::Ok, {}, false},
      {"older, on demand", older, older, true, true, MessageResult::Ok, {UpToDate(own)}, false},
      {"blanks and a line break", "  \t" + newer + "\r\n", newer, false, true, MessageResult::No,
       {Offer(newer)}, false},
      {"not a version, on demand", "<html>unknown product</html>", "<html>unknown product</html>",
       true, true, MessageResult::Ok, {UpToDate(own)}, false},
  };

  // A single server serves every case; before records the log length so each case can require
  // exactly one new request.
  TLocalHttpServer server;
  for (const TAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer(c.body.toUtf8());
    const size_t before = server.requests().size();
    // The observer captures each message box and answers it with c.reply, which drives whether the
    // download address gets opened.
    fixtures::TMessageObserver observer(c.reply);
    std::vector<QUrl> opened;
    auto checker = MakeChecker(server.base(), &opened);
    checker->NoUpdatesDlg = c.noUpdatesDlg;
    checker->DownloadDlg = c.downloadDlg;
    int calls = 0;
    // The callback has to run exactly once, on the GUI thread, with the trimmed answer and the
    // configured download address, and before any message is shown.
    checker->OnGetURL = [&](VersionCheck* sender, QString current, QString download) {
      ++calls;
      EXPECT_EQ(sender, checker.get());
      EXPECT_EQ(current, c.version);
      EXPECT_EQ(download, kDownload);
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      EXPECT_TRUE(observer.messages().empty());  // called before the comparison
    };
    checker->Check();
    // WaitForCheck keeps events running until Checking() turns false, which lets the worker's
    // result reach the GUI thread.
    ASSERT_TRUE(WaitForCheck(*checker));

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observer.texts(), c.messages);
    for (const MessageContent& m : observer.messages()) {
      EXPECT_EQ(m.icon, MessageIcon::Question);
      // Offers ask Yes or No; the up-to-date message has only an OK button, yet both use the
      // question icon.
      EXPECT_EQ(m.buttons, m.text.startsWith("There is") ? MessageButtons::YesNo : MessageButtons::Ok);
    }
    // Only an accepted offer opens anything, and it opens the download address exactly once.
    if (c.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].toString(), kDownload);
    } else {
      EXPECT_TRUE(opened.empty());
    }
    const auto requests = server.requests();
    // Every case must produce one GET with the fixed target and the checker's own user agent.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, "/pad/getpad.php?pad=/pad/corvella.xml&field=version");
    EXPECT_EQ(requests.back().userAgent, "CheckUpdates/1.0");
  }
}

// Ways a check fails, each with and without the failure message wanted:
// the message names the address contacted and why it failed.
TEST(VersionCheck, FailuresNameTheAddressAndTheReason) {
  TLocalHttpServer server;
  // The "nothing listening" case expects a refused connection at this loopback port.
  const QString closed = QString("http://127.0.0.1:%1").arg(ClosedPort());
  struct TCase {
    const char* name;
    std::function<QString()> prepare;  // returns the service address
    QString contacted;
    QString reason;
  };
  // The 404 and 500 bodies are valid versions, and the 500 one is newer; these cases show that an
  // error status fails the check whatever the body says. The last two cases name the bare service
  // address or "(no address)" rather than a getpad request, because no request is made.
  const std::vector<TCase> cases = {
      {"empty answer",
       [&] {
         server.Answer("");
         return server.base();
       },
       Requested(server.base()), "The service's answer was empty."},
      {"only blanks and line breaks",
       [&] {
         server.Answer(" \r\n\t \r\n");
         return server.base();
       },
       Requested(server.base()), "The service's answer was empty."},
      {"error status",
       [&] {
         server.Answer("2.99.0.0", 404);
         return server.base();
       },
       Requested(server.base()), "The service answered HTTP 404 (Other)."},
      {"server error",
       [&] {
         server.Answer("99.0.0.0", 500);
         return server.base();
       },
       Requested(server.base()), "The service answered HTTP 500 (Other)."},
      {"nothing listening", [&] { return closed; }, Requested(closed),
       "The connection was refused (nothing answers at that address and port)."},
      {"no service configured", [] { return QString(); }, "(no address)",
       "No update service address is configured."},
      {"plain http to another computer", [] { return QString("http://www.corvella.test"); },
       "http://www.corvella.test", "Plain http is allowed only to this computer."},
  };
  for (const TCase& c : cases) {
    // prepare() runs again for each variant, so the server answer is set fresh before each check.
    for (const bool failureDlg : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (failureDlg ? ", message wanted" : ", silent"));
      const QString service = c.prepare();
      fixtures::TMessageObserver observer;
      std::vector<QUrl> opened;
      auto checker = MakeChecker(service, &opened);
      checker->FailureDlg = failureDlg;
      bool answered = false;
      checker->OnGetURL = [&](VersionCheck*, QString, QString) { answered = true; };
      checker->Check();
      ASSERT_TRUE(WaitForCheck(*checker));
      // No failure path may reach OnGetURL, and no failure may open an address.
      EXPECT_FALSE(answered);
      EXPECT_TRUE(opened.empty());
      if (failureDlg) {
        ASSERT_EQ(observer.messages().size(), 1u);
        EXPECT_EQ(observer.messages()[0].text, Failure(c.contacted, c.reason));
        EXPECT_EQ(observer.messages()[0].icon, MessageIcon::Error);
        EXPECT_EQ(observer.messages()[0].buttons, MessageButtons::Ok);
      } else {
        EXPECT_TRUE(observer.messages().empty());
      }
    }
  }
  // The address named is the one the server was asked.
  ASSERT_FALSE(server.requests().empty());
  // The last logged request comes from the silent "server error" run, since the later cases never
  // reach this server.
  EXPECT_EQ(server.base() + QString::fromUtf8(server.requests().back().target),
            Requested(server.base()));
}

TEST(VersionCheck, ServerThatNeverAnswersFailsAtTheTimeLimit) {
  TLocalHttpServer server;
  server.Hold();
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  // TimeLimit is in milliseconds; 300 appears in the message as "0.3 s".
  checker->TimeLimit = 300;
  checker->Check();
  ASSERT_TRUE(WaitForCheck(*checker));
  EXPECT_EQ(observer.texts(),
            QStringList{Failure(Requested(server.base()), "No answer within 0.3 s.")});
  EXPECT_EQ(server.requests().size(), 1u);
  // The held request is abandoned asynchronously after the time limit, so the test waits for
  // abandoned() to reach one instead of reading it straight away.
  EXPECT_TRUE(WaitUntil([&] { return server.abandoned() == 1; }));
}

TEST(VersionCheck, ReadsAtMostOneKibibyteOfAnswer) {
  VersionCheck probe;
  const QString newer = NewerVersion(probe.FileVersion());
  // Read past its first KiB, the answer would hold "x" and be no version at
  // all; the first KiB is the newer version and blanks.
  const QByteArray body = newer.toUtf8() + QByteArray(2000, ' ') + "x" + QByteArray(4 << 20, ' ');
  TLocalHttpServer server;
  server.Answer(body);
  fixtures::TMessageObserver observer(MessageResult::No);
  auto checker = MakeChecker(server.base(), nullptr);
  QString seen;
  checker->OnGetURL = [&](VersionCheck*, QString current, QString) { seen = current; };
  checker->Check();
  ASSERT_TRUE(WaitForCheck(*checker));
  EXPECT_EQ(seen, newer);
  EXPECT_EQ(observer.texts(), QStringList{Offer(newer)});
}

TEST(VersionCheck, LongJunkAnswerIsCut) {
  TLocalHttpServer server;
  server.Answer(QByteArray(1 << 20, 'z'));
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  QString seen;
  checker->OnGetURL = [&](VersionCheck*, QString current, QString) { seen = current; };
  checker->Check();
  ASSERT_TRUE(WaitForCheck(*checker));
  // The junk is cut to exactly kMaxAnswerBytes characters before OnGetURL sees it. Since it is not
  // a version, the default NoUpdatesDlg reports the program as up to date.
  EXPECT_EQ(seen, QString(VersionCheck::kMaxAnswerBytes, 'z'));
  EXPECT_EQ(observer.texts(), QStringList{UpToDate(checker->FileVersion())});
}

TEST(VersionCheck, DestructionEndsAHangingCheck) {
  TLocalHttpServer server;
  server.Hold();
  fixtures::TMessageObserver observer;
  // The server holds the request, so the check would otherwise last the whole default limit.
  auto checker = MakeChecker(server.base(), nullptr);  // the full 15 s limit
  checker->Check();
  // Waiting until the request has arrived ensures the check is really hanging on the server when
  // the checker is destroyed.
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() == 1; }));
  QElapsedTimer clock;
  clock.start();
  checker.reset();
  EXPECT_LT(clock.elapsed(), 5000);  // the request was abandoned, not waited out
  // Any failure message queued during destruction would be delivered here; none may appear.
  QCoreApplication::processEvents();
  EXPECT_TRUE(observer.messages().empty());
}

TEST(VersionCheck, DestructionWhileTheResultWaitsForTheWindowThread) {
  VersionCheck probe;
  TLocalHttpServer server;
  server.Answer(NewerVersion(probe.FileVersion()).toUtf8());
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  checker->Check();
  // The GUI thread processes no events: the worker either still waits for
  // the server or has queued its result and waits for it to be processed.
  for (int i = 0; i < 100 && server.requests().empty(); ++i) QThread::msleep(10);
  // Gives the worker time to queue its result while the GUI thread processes nothing, so
  // destruction can happen with a result still pending.
  QThread::msleep(100);
  checker.reset();
  // Two rounds of event processing deliver anything queued before destruction; none of it may show
  // a message.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(observer.messages().empty());
}

TEST(VersionCheck, PlainHttpToAnotherComputerIsNeverSent) {
  // A server reachable on this computer's own network address: allowed over
  // https only, so the check fails without a request, whether the address is
  // configured or reached by a redirection from the loopback server.
  QHostAddress outside;
  // Takes the last non-loopback IPv4 address, so the remote server can be reached without going
  // through loopback.
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) outside = a;
  if (outside.isNull()) GTEST_SKIP() << "no network address besides loopback";
  TLocalHttpServer remote(outside);
  ASSERT_NE(remote.port(), 0);
  remote.Answer("99.0.0.0");
  TLocalHttpServer local;
  // The local server answers every request with a 302 to the remote server's /version, an absolute
  // plain http address.
  local.SetResponder([&](const TServedRequest&, int) {
    return std::optional<TServedReply>(
        TServedReply{302, {}, "Location: " + remote.base().toUtf8() + "/version\r\n"});
  });
  // Messages in the order the services are tried. A direct configuration fails before any request
  // and names the bare address. The redirection fails after the local request and names both that
  // request and the target it refused.
  const QString expected[] = {
      Failure(remote.base(), "Plain http is allowed only to this computer."),
      Failure(Requested(local.base()),
              "The service redirected to " + remote.base() +
                  "/version, which is not followed (only https, or plain http on this computer).")};
  int n = 0;
  for (const QString& service : {remote.base(), local.base()}) {
    SCOPED_TRACE(service.toStdString());
    fixtures::TMessageObserver observer;
    auto checker = MakeChecker(service, nullptr);
    checker->Check();
    ASSERT_TRUE(WaitForCheck(*checker));
    EXPECT_EQ(observer.texts(), QStringList{expected[n++]});
    // Neither route may ever deliver a request to the remote server.
    EXPECT_TRUE(remote.requests().empty());
  }
  // Only the redirected check reaches the local server.
  EXPECT_EQ(local.requests().size(), 1u);
}

TEST(VersionCheck, FollowsRedirectionsOnThisComputer) {
  TLocalHttpServer server;
  const QString own = VersionCheck().FileVersion();
  server.SetResponder([&](const TServedRequest& r, int) {
    if (r.target == "/moved") return std::optional<TServedReply>(TServedReply{200, own.toUtf8(), {}});
    // Every target except /moved is redirected there with a relative Location, so exactly two
    // requests are expected.
    return std::optional<TServedReply>(TServedReply{302, {}, "Location: /moved\r\n"});
  });
  fixtures::TMessageObserver observer;
  auto checker = MakeChecker(server.base(), nullptr);
  checker->Check();
  ASSERT_TRUE(WaitForCheck(*checker));
  EXPECT_EQ(observer.texts(), QStringList{UpToDate(own)});
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/moved");
}

// A certificate and key made by the openssl tool for subjectAltName san;
// nullopt when the tool is missing.
std::optional<QSslConfiguration> ServerTls(const fixtures::TTempDir& dir, const QString& name,
                                           const QString& san) {
  const QString cert = dir.file(name + ".crt"), key = dir.file(name + ".key");
  QProcess openssl;
  // Self-signed EC P-256 certificate valid for two days. -nodes leaves the key unencrypted so it
  // can be loaded without a passphrase, and san becomes the subjectAltName that host name checks
  // compare against.
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                            "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san,
                            "-keyout", key, "-out", cert});
  // Any failure to run the tool, or to read its output below, gives nullopt, and the calling test
  // is then skipped.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0)
    return std::nullopt;
  QFile c(cert), k(key);
  if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return std::nullopt;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(c.readAll()));
  // The key algorithm has to match the -newkey ec given to the tool.
  tls.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
  return tls;
}

TEST(VersionCheck, HttpsChecksCertificateAndHostName) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS support in Qt Network";
  fixtures::TTempDir dir;
  const auto right = ServerTls(dir, "right", "IP:127.0.0.1");
  const auto wrong = ServerTls(dir, "wrong", "DNS:updates.corvella.test");
  if (!right || !wrong) GTEST_SKIP() << "the openssl tool is needed to make certificates";

  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  struct TCase {
    const char* name;
    // Refers into the optionals above, which outlive the loop.
    const QSslConfiguration& tls;
    bool trusted;  // the server's certificate is among the trusted ones
    bool answered;
  };
  const TCase cases[] = {
      {"untrusted certificate", *right, false, false},
      {"trusted, for this host", *right, true, true},
      {"trusted, for another host", *wrong, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QSslConfiguration trust = saved;
    // A self-signed certificate is trusted by adding it as a CA certificate to the process-wide
    // default configuration.
    if (c.trusted) trust.addCaCertificate(c.tls.localCertificate());
    QSslConfiguration::setDefaultConfiguration(trust);
    TLocalHttpServer server(QHostAddress::LocalHost, c.tls);
    ASSERT_NE(server.port(), 0);
    fixtures::TMessageObserver observer;
    auto checker = MakeChecker(server.base(), nullptr);
    // The own version combined with NoUpdatesDlg means a successful check also shows exactly one
    // message, so every case expects one text.
    server.Answer(checker->FileVersion().toUtf8());
    checker->NoUpdatesDlg = true;
    checker->Check();
    const bool ended = WaitForCheck(*checker);
    // The default is restored before ASSERT_TRUE, so that an assertion returning early cannot
    // leave the extra trust in place for later tests.
    QSslConfiguration::setDefaultConfiguration(saved);
    ASSERT_TRUE(ended);
    ASSERT_EQ(observer.texts().size(), 1);
    if (c.answered) {
      EXPECT_EQ(observer.texts()[0], UpToDate(checker->FileVersion()));
    } else {
      // The certificate is named as the reason, with what was wrong with it.
      const QString start =
          Failure(Requested(server.base()), "The service's certificate was refused: ");
      EXPECT_TRUE(observer.texts()[0].startsWith(start)) << observer.texts()[0].toStdString();
      // The reason must go on for more than ten characters past the prefix, which is where the
      // details of what was wrong with the certificate appear.
      EXPECT_GT(observer.texts()[0].size(), start.size() + 10) << observer.texts()[0].toStdString();
    }
    // A refused certificate ends the check during the handshake, before any HTTP request reaches
    // the server.
    EXPECT_EQ(server.requests().size(), c.answered ? 1u : 0u);
  }
}

TEST(VersionCheck, DownloadAddressMustBeAWebAddress) {
  VersionCheck probe;
  const QString newer = NewerVersion(probe.FileVersion());
  TLocalHttpServer server;
  server.Answer(newer.toUtf8());
  // None of these addresses may be handed to the opener, including the empty one, whose error
  // message ends right after the CR LF.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "", "/usr/bin/xterm"}) {
    SCOPED_TRACE(address);
    fixtures::TMessageObserver observer(MessageResult::Yes);
    std::vector<QUrl> opened;
    auto checker = MakeChecker(server.base(), &opened);
    checker->DownloadURL = address;
    checker->Check();
    ASSERT_TRUE(WaitForCheck(*checker));
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(observer.messages().size(), 2u);
    EXPECT_EQ(observer.messages()[0].text, Offer(newer));
    EXPECT_EQ(observer.messages()[1].icon, MessageIcon::Error);
    EXPECT_EQ(observer.messages()[1].text, "Could not open the address: " + kCrLf + address);
  }
}

TEST(VersionCheck, OpenerThatFailsIsReported) {
  fixtures::TMessageObserver observer;
  VersionCheck checker;
  checker.OpenURL = [](const QUrl&) { return false; };
  // When the opener reports failure, OpenAddress returns false and shows an error that names the
  // address.
  EXPECT_FALSE(checker.OpenAddress(kDownload));
  EXPECT_EQ(observer.texts(), QStringList{"Could not open the address: " + kCrLf + kDownload});
}

TEST(StartupCheck, ReadsTheSettingsAndStaysSilentWhenUpToDate) {
  VersionCheck probe;
  TLocalHttpServer server;
  // The store lives in the folder of the global sandbox environment, and StartupUpdateCheck reads
  // it from there.
  QSettings settings("Quillsonic", "Corvella");
  settings.beginGroup("Settings");
  settings.setValue("updateservice", server.base());
  settings.setValue("versionfile", kVersionFile);
  settings.setValue("downloadurl", kDownload);
  settings.setValue("sitename", kSite);
  settings.endGroup();
  settings.sync();

  struct TCase {
    const char* name;
    bool updates;
    QByteArray answer;
    bool started;
    QStringList messages;
  };
  const QString newer = NewerVersion(probe.FileVersion());
  // FailureDlg is on at start-up, so the empty answer in "failed" shows the failure. "updates off"
  // returns false and sends nothing, yet the addresses below must still be copied from the
  // settings.
  const std::vector<TCase> cases = {
      {"up to date", true, probe.FileVersion().toUtf8(), true, {}},
      {"newer", true, newer.toUtf8(), true, {Offer(newer)}},
      {"failed",
       true,
       "",
       true,
       {Failure(Requested(server.base()), "The service's answer was empty.")}},
      {"updates off", false, newer.toUtf8(), false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer(c.answer);
    const size_t before = server.requests().size();
    fixtures::TMessageObserver observer(MessageResult::No);
    VersionCheck checker;
    checker.OpenURL = [](const QUrl&) { return true; };
    EXPECT_EQ(StartupUpdateCheck(checker, c.updates), c.started);
    EXPECT_EQ(checker.URLCurrVerFile, kVersionFile);
    EXPECT_EQ(checker.DownloadURL, kDownload);
    EXPECT_EQ(checker.SiteName, kSite);
    EXPECT_TRUE(checker.FailureDlg);
    EXPECT_TRUE(checker.DownloadDlg);
    // If no check was started, Checking() is already false and this returns at once.
    ASSERT_TRUE(WaitForCheck(checker));
    EXPECT_EQ(observer.texts(), c.messages);
    EXPECT_EQ(server.requests().size(), before + (c.started ? 1 : 0));
    if (c.started) {
      // A start-up check turns NoUpdatesDlg off, which is why "up to date" stays silent.
      EXPECT_FALSE(checker.NoUpdatesDlg);
    }
  }

  // Without a service address the start-up check does not run at all.
  settings.remove("Settings/updateservice");
  settings.sync();
  fixtures::TMessageObserver observer;
  VersionCheck checker;
  // Without updateservice the check is refused even though updates are on, and nothing is shown
  // once events run.
  EXPECT_FALSE(StartupUpdateCheck(checker, true));
  EXPECT_FALSE(checker.Checking());
  QCoreApplication::processEvents();
  EXPECT_TRUE(observer.messages().empty());
  // Removes the whole group so no stored address is left behind in the sandbox store.
  settings.remove("Settings");
}
