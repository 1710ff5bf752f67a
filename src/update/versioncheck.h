#pragma once
// The update check: asks the update service for the latest version number,
// compares it with the version compiled into the program and offers the
// download when a newer one exists.
//
// Threads: VersionCheck lives on the GUI thread and is used only there. Each
// Check runs one VersionDownload worker thread that does the HTTP request with
// a network manager of its own; the worker hands its result to the GUI thread
// and waits until it has been processed, so every message box, OnGetURL and
// the opening of the download address run on the GUI thread.

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

class QSettings;

namespace corvella {

class VersionCheck;
class VersionDownload;

// Called with the checker, the service's version text and the checker's DownloadURL.
using UrlResultHandler =
    std::function<void(VersionCheck* Sender, QString CurrentVersion, QString DownloadURL)>;

// Hands a web address to the desktop; returns false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl& url)>;

// True when remote names a later version than local. Both are dot-separated
// decimal numbers compared part by part, a missing part counting as 0. A text
// without a ".", an empty part or a part that is not a plain decimal number
// makes the answer false.
bool IsNewerVersion(const QString& remote, const QString& local);

// Removes leading and trailing blanks and control characters (code points up to 32).
QString TrimAnswer(const QString& text);

// The request for the version of the product described by urlCurrVerFile on
// the service at serviceUrl: the service's scheme, host, port and path prefix,
// then "/pad/getpad.php?pad=" + the path of urlCurrVerFile + "&field=version".
// Returns an empty QUrl and sets *refusal when the service address is missing,
// malformed, not https, or plain http to a host other than a loopback one.
QUrl VersionRequestUrl(const QString& serviceUrl, const QString& urlCurrVerFile,
                       QString* refusal = nullptr);

// True for an http or https address with a host: the only addresses the program
// hands to the desktop.
bool IsWebAddress(const QString& address);

// The addresses the checker and the About window use, kept in the settings
// store beside the other settings (group "Settings"); every one is empty when
// not stored.
struct UpdateAddresses {
  QString ServiceURL;      // "updateservice": base address of the update service
  QString URLCurrVerFile;  // "versionfile": the product's version description file
  QString DownloadURL;     // "downloadurl": the installer, opened when an offer is accepted
  QString SiteName;        // "sitename": named in the offer
  QString ProductPage;     // "productpage": opened by the About window's "Product Information"
};

// The message shown when a check fails: the address contacted and the
// reason, each on a line of its own.
QString CheckFailureMessage(const QString& contacted, const QString& reason);

// Reads the addresses from settings (opened at its root).
UpdateAddresses ReadUpdateAddresses(QSettings& settings);
// Reads the addresses from the program's settings store.
UpdateAddresses ReadUpdateAddresses();

// Start-up configuration of the main window's checker: the addresses, and
// FailureDlg and DownloadDlg on.
void ConfigureVersionCheck(VersionCheck& checker, const UpdateAddresses& addresses);

// The main window's start-up step: configures checker from the settings store
// and, when updates is on and a service address is configured, starts a check
// that stays silent when the program is up to date. Returns true when a check
// was started.
bool StartupUpdateCheck(VersionCheck& checker, bool updates);

class VersionCheck : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString URLCurrVerFile MEMBER URLCurrVerFile)
  Q_PROPERTY(QString SiteName MEMBER SiteName)
  Q_PROPERTY(QString DownloadURL MEMBER DownloadURL)
  Q_PROPERTY(QString ServiceURL MEMBER ServiceURL)
  Q_PROPERTY(bool FailureDlg MEMBER FailureDlg)
  Q_PROPERTY(bool DownloadDlg MEMBER DownloadDlg)
  Q_PROPERTY(bool NoUpdatesDlg MEMBER NoUpdatesDlg)
  Q_PROPERTY(int TimeLimit MEMBER TimeLimit)
  Q_PROPERTY(QString FileVersion READ FileVersion CONSTANT)
  Q_PROPERTY(QString ProductName READ ProductName CONSTANT)
  Q_PROPERTY(QString ProductDescription READ ProductDescription CONSTANT)
  Q_PROPERTY(bool VersionInfoPresent READ VersionInfoPresent CONSTANT)

 public:
  static constexpr int kDefaultTimeLimit = 15000;  // ms
  static constexpr int kMaxAnswerBytes = 1024;

  // owner: the Qt parent (the main window), which deletes the checker.
  explicit VersionCheck(QObject* owner = nullptr);
  // Ends a running check and waits for its thread.
  ~VersionCheck() override;

  QString URLCurrVerFile;  // only its path is sent to the service
  QString SiteName;
  QString DownloadURL;
  QString ServiceURL;         // base address of the update service
  bool FailureDlg = false;    // tell the user when the service cannot be reached
  bool DownloadDlg = true;    // offer the download when a newer version exists
  bool NoUpdatesDlg = true;   // tell the user when no newer version exists
  int TimeLimit = kDefaultTimeLimit;  // ms a check may take before it counts as failed
  UrlResultHandler OnGetURL;
  UrlOpener OpenURL;  // QDesktopServices::openUrl unless replaced

  const QString& FileVersion() const { return fFileVersion; }
  const QString& ProductName() const { return fProductName; }
  const QString& ProductDescription() const { return fProductDescription; }
  bool VersionInfoPresent() const { return fVersionInfoPresent; }

  // Starts a check; a running one is ended (its request abandoned, its result
  // dropped) and its thread waited for first.
  void Check();
  // True from Check until the check's result has been processed.
  bool Checking() const;
  // The running or last finished check thread, or nullptr.
  VersionDownload* Download() const { return fDownload.get(); }

  // Fills the version facts from the version compiled into the program;
  // returns VersionInfoPresent.
  bool GetVersionInfo();

  // Handles the service's answer v (GUI thread): OnGetURL, then the offer or
  // the up-to-date message.
  void ProcessAnswer(const QString& v);

  // Hands address to OpenURL when it is a web address; otherwise, or when it
  // could not be opened, shows an error message. GUI thread.
  bool OpenAddress(const QString& address);

 private:
  void EndCheck();

  QString fFileVersion;
  QString fProductName;
  QString fProductDescription;
  bool fVersionInfoPresent = false;
  std::unique_ptr<VersionDownload> fDownload;
};

// One update check's worker thread. Created and freed by its VersionCheck.
class VersionDownload : public QThread {
  Q_OBJECT

 public:
  VersionDownload(VersionCheck* owner, bool failureDlg, const QString& urlCurrVerFile,
                 const QString& serviceUrl, int timeLimitMs);
  // Ends the thread (Terminate) and waits for it.
  ~VersionDownload() override;

  // Asks the thread to end (GUI thread): the request is abandoned and a result
  // not yet processed is dropped. Wait for the thread afterwards.
  void Terminate();

  // Valid once the thread has finished (or while its result is being processed).
  const QString& Answer() const { return fAnswer; }
  bool Failed() const { return fFailed; }
  // For a failed check: the address contacted (the request's, or the
  // service address as configured when no request could be made) and why
  // it failed, in a sentence of the user's words.
  const QString& Contacted() const { return fContacted; }
  const QString& Reason() const { return fReason; }

 protected:
  void run() override;

 private:
  struct HandOverState;
  void Fetch();
  void HandOver();

  VersionCheck* const Owner;
  const bool FailureDlg;
  const QString URLCurrVerFile;
  const QString ServiceURL;
  const int TimeLimit;
  QString fAnswer;
  bool fFailed = true;
  QString fContacted;
  QString fReason;
  std::shared_ptr<HandOverState> fHandOver;
};

}  // namespace corvella
