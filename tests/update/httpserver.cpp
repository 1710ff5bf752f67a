/*
 * Runs an HTTP/1.1 server on its own QThread for the update tests. The constructor starts the
 * thread and blocks until run() has tried to listen. run() then serves each connection from its
 * event loop: the readyRead handler parses the request head, records it and asks the current
 * responder for a reply. The responder, the request list, the abandoned count and the log are
 * shared between the test thread and the server thread under fLock. fStartLock and fStarted hand
 * the chosen port back at start-up. A nullopt reply leaves the connection open, and if the client
 * then closes it, it is counted and logged as abandoned.
 */
#include "httpserver.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvella {}
using namespace corvella;

// Hold is set before the thread starts, so no request can be answered before a test picks a
// responder. run sets fListening even when listen fails, so this wait always ends; on failure
// fPort stays 0.
TLocalHttpServer::TLocalHttpServer(const QHostAddress& address,
                                   const std::optional<QSslConfiguration>& tls)
    : fAddress(address), fTls(tls) {
  Hold();
  start();
  std::unique_lock<std::mutex> g(fStartLock);
  fStarted.wait(g, [this] { return fListening; });
}

// quit ends run's event loop and wait joins the thread, so the handlers stop using the members
// before they are destroyed.
TLocalHttpServer::~TLocalHttpServer() {
  quit();
  wait();
}

QString TLocalHttpServer::base() const {
  const QString host = fAddress.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(fAddress.toString())
                           : fAddress.toString();
  return QStringLiteral("%1://%2:%3").arg(fTls ? "https" : "http", host).arg(fPort);
}

void TLocalHttpServer::SetResponder(TResponder r) {
  std::lock_guard<std::mutex> g(fLock);
  fResponder = std::move(r);
}

void TLocalHttpServer::Answer(const QByteArray& body, int status) {
  // body and status are captured by value, so the reply stays the same whatever the caller does
  // with its arguments afterwards.
  SetResponder([body, status](const TServedRequest&, int) {
    return std::optional<TServedReply>(TServedReply{status, body, {}});
  });
}

void TLocalHttpServer::Hold() {
  SetResponder([](const TServedRequest&, int) { return std::optional<TServedReply>(); });
}

std::vector<TServedRequest> TLocalHttpServer::requests() const {
  std::lock_guard<std::mutex> g(fLock);
  return fRequests;
}

int TLocalHttpServer::abandoned() const {
  std::lock_guard<std::mutex> g(fLock);
  return fAbandoned;
}

void TLocalHttpServer::Log(const QString& event) {
  std::lock_guard<std::mutex> g(fLock);
  fLog << event;
}

QStringList TLocalHttpServer::log() const {
  std::lock_guard<std::mutex> g(fLock);
  return fLog;
}

// The listener is created inside run, so it and its sockets belong to this thread, and their
// handlers run in the event loop started by exec.
void TLocalHttpServer::run() {
  std::unique_ptr<QTcpServer> listener;
  if (fTls) {
    auto tls = std::make_unique<QSslServer>();
    tls->setSslConfiguration(*fTls);
    listener = std::move(tls);
  } else {
    listener = std::make_unique<QTcpServer>();
  }
  QTcpServer& server = *listener;
  // Port 0 lets the system pick a free port, and serverPort reports which one it chose.
  const bool ok = server.listen(fAddress, 0);
  {
    std::lock_guard<std::mutex> g(fStartLock);
    fPort = ok ? server.serverPort() : 0;
    fListening = true;
  }
  fStarted.notify_all();
  if (!ok) return;

  // A TLS server offers a connection once its handshake is done.
  const auto accept = [this, &server] {
    // Each socket is parented to the server and so dies with it. buffer, index and answered are
    // shared_ptrs, so the two handlers of one connection work on the same copies.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      socket->setParent(&server);
      auto buffer = std::make_shared<QByteArray>();
      auto index = std::make_shared<int>(-1);  // the request's index once it is complete
      auto answered = std::make_shared<bool>(false);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
        *buffer += socket->readAll();
        // Data is collected until the blank line that ends the head, and a body is never read.
        // Once index is set, later data on the connection is ignored, so one connection is one
        // request.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (*index >= 0 || end < 0) return;
        TServedRequest request;
        // Lines are split on LF and the first one is trimmed. For example "GET /x?y HTTP/1.1"
        // gives method GET and target /x?y. The header name is matched case-insensitively, and 11
        // is the length of "user-agent:"; trimmed drops the trailing CR.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (const QByteArray& line : lines)
          if (line.toLower().startsWith("user-agent:")) request.userAgent = line.mid(11).trimmed();
        TResponder responder;
        {
          std::lock_guard<std::mutex> g(fLock);
          *index = int(fRequests.size());
          fRequests.push_back(request);
          fLog << QStringLiteral("request %1").arg(*index);
          // The responder is copied under the lock and called outside it. A responder that calls
          // Log or requests therefore does not deadlock on the non-recursive mutex.
          responder = fResponder;
        }
        const std::optional<TServedReply> reply = responder(request, *index);
        if (!reply) return;
        *answered = true;
        // Any status other than 200 gets the reason phrase "Other". Connection: close and
        // disconnectFromHost end the exchange once the reply is written.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply->status) +
                          (reply->status == 200 ? " OK" : " Other") +
                          "\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(reply->body.size()) + "\r\nConnection: close\r\n" + reply->headers + "\r\n";
        socket->write(head);
        socket->write(reply->body);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [=, this] {
        // A connection closed before a reply was written counts as abandoned. index is still -1 if
        // its head never completed, and the log then says "abandoned -1".
        if (!*answered) {
          std::lock_guard<std::mutex> g(fLock);
          ++fAbandoned;
          fLog << QStringLiteral("abandoned %1").arg(*index);
        }
        socket->deleteLater();
      });
    }
  };
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, accept);
  exec();
}

// Binds loopback port 0 so the system picks a port, then closes the listener, so on return nothing
// of ours listens on that port.
quint16 ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}
