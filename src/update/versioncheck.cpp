/*
 * Runs the update check. Free helpers check and build the request address, compare version texts
 * and read the addresses from the settings store. Check ends any running worker, then starts a
 * VersionDownload with copies of the addresses and time limit. The worker fetches the answer with
 * a network manager and event loop of its own, then passes the result to the GUI thread in a
 * queued call and blocks until that call has finished or the check is cancelled. On the GUI
 * thread, ProcessAnswer compares the answer with the compiled version and shows either the offer
 * or the up-to-date message.
 */
#include "update/versioncheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "corvella_version.h"
#include "widgets/messagebox.h"

namespace corvella {

namespace {

// Line separator for every message text built here.
const QString kCrLf = QStringLiteral("\r\n");
const QString kServicePath = QStringLiteral("/pad/getpad.php");
const QByteArray kUserAgent = "CheckUpdates/1.0";
// Limit on the decoded path of the version file; a longer path is refused before any request is
// built.
constexpr int kMaxVersionPathChars = 2047;
// The worker's event loop checks for Terminate at this interval; otherwise a blocked loop would
// notice it only when the reply ends or the deadline fires.
constexpr int kInterruptPollMs = 20;

bool IsLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// The service is reached over https, or over plain http on this computer only.
bool IsAllowedServiceUrl(const QUrl& url) {
  // Applied to redirection targets, which arrive already parsed; it keeps the same scheme rule
  // that VersionRequestUrl applies to the configured address.
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host());
}

// Plain unsigned decimal parts of a version; false when a part is empty,
// holds anything but the digits 0-9, or does not fit 64 bits.
bool VersionParts(const QString& text, std::vector<quint64>& parts) {
  // A bare number such as "5" has no dot and is refused.
  if (!text.contains(QLatin1Char('.'))) return false;
  parts.clear();
  for (const QString& part : text.split(QLatin1Char('.'))) {
    // "1..2" or "1." yields an empty part.
    if (part.isEmpty()) return false;
    // Rejects signs, blanks and any other non-digit before conversion, so only digit strings reach
    // toULongLong.
    for (QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    bool ok = false;
    const quint64 value = part.toULongLong(&ok);
    // Fails when the digits overflow 64 bits, e.g. "18446744073709551616".
    if (!ok) return false;
    parts.push_back(value);
  }
  return true;
}

// Proxies as the desktop configures them (environment variables on Linux);
// used only for this checker's own network manager.
class SystemProxyFactory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return systemProxyForQuery(query);
  }
};

bool OpenWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace

// Example: "2.1" against "2.0.9" gives n = 3; the first parts are equal, then 1 > 0, so the result
// is true. "1.0" against "1.0.0" is equal in every part, so it is false. A malformed text on
// either side gives false, so a garbled answer never produces an offer.
bool IsNewerVersion(const QString& remote, const QString& local) {
  std::vector<quint64> r, l;
  if (!VersionParts(remote, r) || !VersionParts(local, l)) return false;
  const size_t n = std::max(r.size(), l.size());
  for (size_t i = 0; i < n; ++i) {
    const quint64 a = i < r.size() ? r[i] : 0;
    const quint64 b = i < l.size() ? l[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// The cut covers space, tab, CR, LF and NUL, e.g. " 3.2\r\n" becomes "3.2"; an all-blank text
// becomes empty.
QString TrimAnswer(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text.at(first).unicode() <= 32) ++first;
  while (last > first && text.at(last - 1).unicode() <= 32) --last;
  return text.mid(first, last - first);
}

QUrl VersionRequestUrl(const QString& serviceUrl, const QString& urlCurrVerFile,
                       QString* refusal) {
  // Each refusal returns an empty QUrl, which is what Fetch tests for.
  auto refuse = [refusal](const char* why) {
    if (refusal) *refusal = QString::fromLatin1(why);
    return QUrl();
  };
  const QString base = serviceUrl.trimmed();
  if (base.isEmpty()) return refuse("no update service address is configured");
  // StrictMode makes malformed text invalid instead of repairing it.
  const QUrl service(base, QUrl::StrictMode);
  if (!service.isValid() || service.host().isEmpty())
    return refuse("the update service address is not a valid address");
  const QString scheme = service.scheme();
  if (scheme == QLatin1String("http")) {
    if (!IsLoopbackHost(service.host()))
      return refuse("plain http is allowed only to this computer");
  } else if (scheme != QLatin1String("https")) {
    return refuse("the update service address is not an https address");
  }

  const QUrl versionFile(urlCurrVerFile.trimmed(), QUrl::TolerantMode);
  const QString versionPath = versionFile.path(QUrl::FullyDecoded);
  if (!versionFile.isValid() || versionPath.isEmpty())
    return refuse("the version file address has no path");
  if (versionPath.size() > kMaxVersionPathChars)
    return refuse("the version file address is too long");

  // Trailing slashes are dropped so a service path "/u/" gives "/u/pad/getpad.php" rather than
  // "/u//pad/getpad.php".
  QString prefix = service.path(QUrl::FullyEncoded);
  while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);

  QUrl request;
  request.setScheme(scheme);
  request.setHost(service.host());
  // A port of -1 (none given) leaves the port unset.
  request.setPort(service.port());
  request.setPath(prefix + kServicePath, QUrl::TolerantMode);
  // The path travels as one query value: everything but unreserved
  // characters and "/" is percent-encoded so that it cannot end the value.
  request.setQuery(QStringLiteral("pad=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(versionPath, "/")) +
                       QStringLiteral("&field=version"),
                   QUrl::StrictMode);
  // Example: service path "/u" and version path "/files/my app.xml" give path "/u/pad/getpad.php"
  // and query "pad=/files/my%20app.xml&field=version".
  if (!request.isValid()) return refuse("the request address is not valid");
  // Cleared on success so a stale reason never comes with a valid address.
  if (refusal) refusal->clear();
  return request;
}

// The gate OpenAddress applies before anything is handed to OpenURL.
bool IsWebAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QString CheckFailureMessage(const QString& contacted, const QString& reason) {
  // An empty contacted address is shown as "(no address)", so the message always has three lines.
  return QStringLiteral("Could not download file version information from: ") + kCrLf +
         (contacted.isEmpty() ? QStringLiteral("(no address)") : contacted) + kCrLf + reason;
}

UpdateAddresses ReadUpdateAddresses(QSettings& settings) {
  UpdateAddresses a;
  // The settings object must be at its root, because the group is entered here; a missing key
  // reads as an empty string.
  settings.beginGroup(QStringLiteral("Settings"));
  a.ServiceURL = settings.value(QStringLiteral("updateservice")).toString();
  a.URLCurrVerFile = settings.value(QStringLiteral("versionfile")).toString();
  a.DownloadURL = settings.value(QStringLiteral("downloadurl")).toString();
  a.SiteName = settings.value(QStringLiteral("sitename")).toString();
  a.ProductPage = settings.value(QStringLiteral("productpage")).toString();
  settings.endGroup();
  return a;
}

UpdateAddresses ReadUpdateAddresses() {
  QSettings settings(QStringLiteral("Quillsonic"), QStringLiteral("Corvella"));
  return ReadUpdateAddresses(settings);
}

// NoUpdatesDlg and TimeLimit are left as they are.
void ConfigureVersionCheck(VersionCheck& checker, const UpdateAddresses& addresses) {
  checker.ServiceURL = addresses.ServiceURL;
  checker.URLCurrVerFile = addresses.URLCurrVerFile;
  checker.DownloadURL = addresses.DownloadURL;
  checker.SiteName = addresses.SiteName;
  checker.FailureDlg = true;
  checker.DownloadDlg = true;
}

bool StartupUpdateCheck(VersionCheck& checker, bool updates) {
  ConfigureVersionCheck(checker, ReadUpdateAddresses());
  // Without a configured service there is nothing to ask; a failure message at
  // every start would only nag.
  if (!updates || checker.ServiceURL.trimmed().isEmpty()) return false;
  // Silent when up to date; nothing shown here turns the flag back on for later manual checks.
  checker.NoUpdatesDlg = false;
  checker.Check();
  return true;
}

// ---------------------------------------------------------------------------
// VersionCheck

VersionCheck::VersionCheck(QObject* owner) : QObject(owner), OpenURL(OpenWithDesktop) {
  // The version facts are read once, so ProcessAnswer always has fFileVersion to compare with.
  GetVersionInfo();
}

VersionCheck::~VersionCheck() { EndCheck(); }

bool VersionCheck::GetVersionInfo() {
  QStringList parts = QStringLiteral(CORVELLA_FILE_VERSION).split(QLatin1Char('.'));
  while (parts.size() < 4) parts << QString();
  bool numeric = true;
  for (QString& part : parts) {
    if (part.isEmpty()) part = QStringLiteral("0");
    bool ok = false;
    part.toUInt(&ok);
    numeric = numeric && ok;
  }
  fFileVersion = parts.join(QLatin1Char('.'));
  fProductName = QStringLiteral(CORVELLA_PRODUCT_NAME);
  fProductDescription = QStringLiteral(CORVELLA_FILE_DESCRIPTION);
  fVersionInfoPresent = numeric;
  return fVersionInfoPresent;
}

// Interrupts and cancels first, so that a worker waiting in HandOver wakes up and wait returns;
// the thread object is freed only after its thread has ended.
void VersionCheck::EndCheck() {
  if (!fDownload) return;
  fDownload->Terminate();
  fDownload->wait();
  fDownload.reset();
}

void VersionCheck::Check() {
  EndCheck();
  // The worker takes copies, so changing the checker's members during a check does not affect it.
  fDownload = std::make_unique<VersionDownload>(this, FailureDlg, URLCurrVerFile, ServiceURL,
                                               TimeLimit);
  fDownload->start();
}

// Stays true while the worker waits for the GUI thread to process its result.
bool VersionCheck::Checking() const { return fDownload && !fDownload->isFinished(); }

void VersionCheck::ProcessAnswer(const QString& v) {
  if (!fVersionInfoPresent) return;
  // If the checker is deleted inside OnGetURL or while the modal message box runs, self becomes
  // null and no member is touched afterwards.
  QPointer<VersionCheck> self(this);
  if (OnGetURL) OnGetURL(this, v, DownloadURL);
  if (!self) return;
  // Only the comparison uses the trimmed text; OnGetURL and the offer receive v unchanged.
  if (IsNewerVersion(TrimAnswer(v), fFileVersion)) {
    if (!DownloadDlg) return;
    const MessageResult r =
        ShowMessage(MessageIcon::Question,
                    QStringLiteral("There is a new version ") + v +
                        QStringLiteral(" of this program") + kCrLf +
                        QStringLiteral("available at ") + SiteName + kCrLf +
                        QStringLiteral("Do you want to download it now?"),
                    {}, MessageButtons::YesNo);
    if (self && r == MessageResult::Yes) OpenAddress(DownloadURL);
  } else if (NoUpdatesDlg) {
    ShowMessage(MessageIcon::Question, QStringLiteral("You already have the latest version ") +
                                        fFileVersion + QStringLiteral(" of this program"));
  }
}

bool VersionCheck::OpenAddress(const QString& address) {
  // The trimmed address is opened, but the untrimmed one is shown on failure.
  if (IsWebAddress(address) && OpenURL && OpenURL(QUrl(address.trimmed(), QUrl::StrictMode)))
    return true;
  ShowMessage(MessageIcon::Error, QStringLiteral("Could not open the address: ") + kCrLf + address);
  return false;
}

// ---------------------------------------------------------------------------
// VersionDownload

// The result's way to the GUI thread. Shared by the worker and the queued call
// so that a call still queued after its thread was ended and freed finds only
// the cancelled flag.
struct VersionDownload::HandOverState {
  std::mutex lock;
  // Wakes the worker waiting in HandOver whenever done or cancelled is set.
  std::condition_variable changed;
  bool done = false;       // the GUI thread has processed the result
  bool cancelled = false;  // the owner ended the check; drop the result
};

VersionDownload::VersionDownload(VersionCheck* owner, bool failureDlg,
                               const QString& urlCurrVerFile, const QString& serviceUrl,
                               int timeLimitMs)
    : Owner(owner),
      FailureDlg(failureDlg),
      URLCurrVerFile(urlCurrVerFile),
      ServiceURL(serviceUrl),
      TimeLimit(timeLimitMs),
      fHandOver(std::make_shared<HandOverState>()) {}

VersionDownload::~VersionDownload() {
  Terminate();
  wait();
}

// The interruption request ends the fetch loop through the poll timer and makes run skip HandOver.
// The cancelled flag, set under the lock, wakes a worker that is already waiting and makes a call
// still queued return untouched.
void VersionDownload::Terminate() {
  requestInterruption();
  {
    std::lock_guard<std::mutex> g(fHandOver->lock);
    fHandOver->cancelled = true;
  }
  fHandOver->changed.notify_all();
}

void VersionDownload::run() {
  Fetch();
  // A check interrupted during Fetch never queues a call.
  if (isInterruptionRequested()) return;
  HandOver();
}

namespace {

// A sentence from a clause: capital first letter, full stop.
QString Sentence(QString clause) {
  // Example: "no answer within 15 s" becomes "No answer within 15 s.".
  if (!clause.isEmpty()) clause[0] = clause[0].toUpper();
  if (!clause.endsWith(QLatin1Char('.'))) clause += QLatin1Char('.');
  return clause;
}

}  // namespace

void VersionDownload::Fetch() {
  // The check starts as failed and counts as successful only once a non-empty answer is stored at
  // the end.
  fFailed = true;
  fAnswer.clear();
  QString refusal;
  const QUrl url = VersionRequestUrl(ServiceURL, URLCurrVerFile, &refusal);
  // No network attempt is made; the configured address is reported as the one contacted.
  if (url.isEmpty()) {
    fContacted = ServiceURL.trimmed();
    fReason = Sentence(refusal);
    return;
  }
  fContacted = url.toDisplayString();

  QNetworkAccessManager manager;
  // Loopback requests bypass every proxy; all others use the system's proxies, and the manager
  // takes ownership of the factory.
  if (IsLoopbackHost(url.host()))
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  else
    manager.setProxyFactory(new SystemProxyFactory);

  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // With this policy a redirection waits for redirectAllowed, which only the handler below emits.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  // The reply is deleted explicitly before the manager goes out of scope.
  std::unique_ptr<QNetworkReply> reply(manager.get(request));

  QByteArray body;
  QEventLoop loop;
  QString refusedRedirect;  // a redirection that was not followed
  QString certificate;      // why the server's certificate was refused
  bool timedOut = false;
  // A redirection must keep to the same rule as the service address.
  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
    if (IsAllowedServiceUrl(to)) {
      emit reply->redirectAllowed();
    } else {
      refusedRedirect = to.toDisplayString();
      // The abort also sets a network error, so the reason chain checks refusedRedirect first.
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop,
                   [&](const QList<QSslError>& errors) {
                     // Only the first certificate error is kept; none is ignored, so the handshake
                     // fails and this text becomes the reason.
                     if (!errors.isEmpty()) certificate = errors.first().errorString();
                   });
  // Reads at most what is left below the cap and quits once the cap is reached. Example: a
  // 1500-byte body yields 1024 bytes, and the rest is never read.
  const auto readSome = [&] {
    if (reply->isOpen() && body.size() < VersionCheck::kMaxAnswerBytes)
      body += reply->read(VersionCheck::kMaxAnswerBytes - body.size());
    if (body.size() >= VersionCheck::kMaxAnswerBytes) loop.quit();
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, readSome);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  QTimer interruption;
  QObject::connect(&interruption, &QTimer::timeout, &loop, [&] {
    if (isInterruptionRequested()) loop.quit();
  });
  // A negative limit becomes 0, which makes the deadline fire at the first pass of the loop.
  deadline.start(std::max(0, TimeLimit));
  interruption.start(kInterruptPollMs);
  if (!reply->isFinished()) loop.exec();

  const bool complete = reply->isFinished();
  // Picks up data that arrived together with finished.
  if (complete) readSome();
  const bool capped = body.size() >= VersionCheck::kMaxAnswerBytes;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const bool statusOk = status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
  const QNetworkReply::NetworkError error = reply->error();
  // A finished reply counts only without a network error; an unfinished one counts only when the
  // cap was reached, so a partial answer under 1024 bytes at the deadline fails.
  const bool received = complete ? error == QNetworkReply::NoError : capped;
  const QString errorText = reply->errorString();
  const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  // An unfinished reply (deadline, interruption or cap) is aborted before it is deleted.
  if (!complete) reply->abort();
  reply.reset();

  // When cancelled, no reason is set, and run returns without handing over.
  if (isInterruptionRequested()) return;
  if (!received) {
    // The first matching cause wins; the timeout is named only for an unfinished reply, so a
    // finished error reply reports its own cause.
    if (!refusedRedirect.isEmpty())
      fReason = Sentence("the service redirected to " + refusedRedirect +
                         ", which is not followed (only https, or plain http on this computer)");
    else if (!complete && timedOut)
      fReason =
          Sentence(QStringLiteral("no answer within %1 s").arg(TimeLimit / 1000.0, 0, 'g', 3));
    else if (!certificate.isEmpty())
      fReason = Sentence("the service's certificate was refused: " + certificate);
    else if (error == QNetworkReply::ConnectionRefusedError)
      fReason = Sentence(
          QStringLiteral("the connection was refused (nothing answers at that address and port)"));
    else if (error == QNetworkReply::HostNotFoundError)
      fReason = Sentence("the host " + url.host() + " was not found");
    else if (error == QNetworkReply::TooManyRedirectsError)
      fReason = Sentence(QStringLiteral("the service redirected too many times"));
    else if (error == QNetworkReply::SslHandshakeFailedError)
      fReason = Sentence("no secure connection could be made: " + errorText);
    else if (status.isValid() && !statusOk)
      fReason = Sentence(QStringLiteral("the service answered HTTP %1%2")
                             .arg(status.toInt())
                             .arg(phrase.isEmpty() ? QString() : " (" + phrase + ")"));
    else
      fReason = Sentence(errorText);
    return;
  }
  // Received but not 2xx, or received without a status at all, which is shown as HTTP 0.
  if (!statusOk) {
    fReason = Sentence(QStringLiteral("the service answered HTTP %1%2")
                           .arg(status.isValid() ? status.toInt() : 0)
                           .arg(phrase.isEmpty() ? QString() : " (" + phrase + ")"));
    return;
  }
  fAnswer = TrimAnswer(QString::fromUtf8(body));
  // An answer that was only blanks counts as a failure.
  fFailed = fAnswer.isEmpty();
  if (fFailed) fReason = Sentence(QStringLiteral("the service's answer was empty"));
}

void VersionDownload::HandOver() {
  // Everything is copied into the call, so it never reads the thread object, which may already be
  // freed when a cancelled call runs.
  const std::shared_ptr<HandOverState> h = fHandOver;
  const bool failed = fFailed;
  const QString answer = fAnswer;
  const bool failureDlg = FailureDlg;
  const QString message = CheckFailureMessage(fContacted, fReason);
  // Guards against the checker being deleted before the queued call runs.
  QPointer<VersionCheck> owner(Owner);

  QMetaObject::invokeMethod(
      Owner,
      [h, failed, answer, failureDlg, message, owner] {
        {
          std::lock_guard<std::mutex> g(h->lock);
          if (h->cancelled) return;
        }
        if (failed) {
          if (failureDlg) ShowMessage(MessageIcon::Error, message);
        } else if (owner) {
          owner->ProcessAnswer(answer);
        }
        {
          std::lock_guard<std::mutex> g(h->lock);
          // Set only after processing, so the worker and Checking stay busy throughout any message
          // box.
          h->done = true;
        }
        h->changed.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock<std::mutex> g(h->lock);
  // Ends only when the call finishes or Terminate cancels. Cancelling is what lets the GUI thread,
  // waiting in EndCheck, release a worker whose queued call cannot run while the GUI thread waits.
  h->changed.wait(g, [&] { return h->done || h->cancelled; });
}

}  // namespace corvella
