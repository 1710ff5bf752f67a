#pragma once
// A small HTTP/1.1 server on a thread of its own for the update check's tests.
// Each request is answered by the responder, which may also leave it
// unanswered (the connection then stays open until the client closes it).

#include <QByteArray>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace corvella {}
using namespace corvella;

struct TServedRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QByteArray userAgent;
};

struct TServedReply {
  int status = 200;
  QByteArray body;
  QByteArray headers;  // extra header lines, each ending in CR LF
};

class TLocalHttpServer : public QThread {
 public:
  // index counts the requests from 0; nullopt leaves the request unanswered.
  using TResponder = std::function<std::optional<TServedReply>(const TServedRequest&, int index)>;

  // tls: serve https with this certificate and key instead of plain http.
  explicit TLocalHttpServer(const QHostAddress& address = QHostAddress::LocalHost,
                            const std::optional<QSslConfiguration>& tls = std::nullopt);
  ~TLocalHttpServer() override;

  quint16 port() const { return fPort; }
  // "http://127.0.0.1:<port>" ("https" with tls; or the listening address).
  QString base() const;

  void SetResponder(TResponder r);
  // Every request gets body with the given status.
  void Answer(const QByteArray& body, int status = 200);
  // No request is ever answered.
  void Hold();

  std::vector<TServedRequest> requests() const;
  // Connections the client closed before they were answered.
  int abandoned() const;
  // The order of events: "request <n>", "abandoned <n>", and what tests add.
  void Log(const QString& event);
  QStringList log() const;

 protected:
  void run() override;

 private:
  QHostAddress fAddress;
  std::optional<QSslConfiguration> fTls;
  quint16 fPort = 0;
  mutable std::mutex fLock;
  TResponder fResponder;
  std::vector<TServedRequest> fRequests;
  int fAbandoned = 0;
  QStringList fLog;
  std::mutex fStartLock;
  std::condition_variable fStarted;
  bool fListening = false;
};

// A loopback port on which nothing listens.
quint16 ClosedPort();
