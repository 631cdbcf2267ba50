/*
 * Lets one start of the program hand its message to another that is already running, over a local
 * socket. forward() is the sending side: it connects, writes one line and waits for the
 * acknowledgement. The object is the receiving side: listen() claims the path, accept() checks the
 * peer's uid and reads one line, and messageReceived passes the text on. Each connection carries
 * one message and is then closed.
 */
#include "desktop_host/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtDebug>
#include <cstdlib>

namespace qavro::host {

namespace {

// The time a connected peer has to deliver its whole line before accept() drops it.
constexpr int kReadTimeoutMs = 2000;
// forward() compares the reply with this exact text, so both ends depend on it.
constexpr const char* kAcknowledgement = "ok\n";

}  // namespace

QString SingleInstance::defaultSocketPath(const std::string& deviceBase) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken; an unset, empty or relative value falls back to the device
  // folder. With /run/user/1000 the result is /run/user/1000/qavro.sock.
  if (runtime != nullptr && runtime[0] == '/') return QString::fromLocal8Bit(runtime) + "/qavro.sock";
  return QString::fromStdString(deviceBase) + "/instance.sock";
}

bool SingleInstance::mayBeListening(const QString& socketPath) {
  struct stat status {};
  // lstat only proves that the name exists, so a file left behind also gives true; it takes a
  // connection to tell the two apart.
  return ::lstat(QFile::encodeName(socketPath).constData(), &status) == 0;
}

// The timeout applies to each wait separately, so the whole call can take longer. False means that
// no valid acknowledgement came, not that the message was never received.
bool SingleInstance::forward(const QString& socketPath, const std::string& message, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray::fromStdString(message) + "\n");
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray reply;
  while (!reply.contains('\n')) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    reply += socket.readAll();
  }
  return reply == kAcknowledgement;
}

SingleInstance::SingleInstance(QString socketPath, uid_t ownUid, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), ownUid_(ownUid) {
  // No access option: Qt would then bind elsewhere and rename the socket
  // over an existing one, so two starts could both listen. A plain bind
  // fails on a socket that exists; the folder is private and peers are
  // checked by uid.
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

// True means that this object now listens on the path. False covers both another start answering
// there and a failure to bind.
bool SingleInstance::listen() {
  if (server_.listen(socketPath_)) return true;
  if (server_.serverError() != QAbstractSocket::AddressInUseError) {
    qWarning().noquote() << "Qavro cannot listen for other starts:" << server_.errorString();
    return false;
  }
  // Someone answers there: another start runs. Nobody: a file left behind.
  QLocalSocket probe;
  probe.connectToServer(socketPath_);
  if (probe.waitForConnected(500)) return false;
  // Removal has to follow the failed probe, as it would otherwise take the path away from a
  // running instance.
  QLocalServer::removeServer(socketPath_);
  return server_.listen(socketPath_);
}

// The kernel supplies these credentials for the connected socket, so the uid does not depend on
// what the peer sends.
std::optional<uid_t> SingleInstance::peerUid(qintptr socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::nullopt;
  return credentials.uid;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    const std::optional<uid_t> uid = peerUid(socket->socketDescriptor());
    if (!uid || *uid != ownUid_) {
      qWarning().noquote() << "Qavro refused a connection from another user"
                           << (uid ? QString("(uid %1)").arg(*uid) : QString("(uid unknown)"));
      socket->abort();
      // Deleted by hand, because the disconnected handler that does this for accepted peers is
      // attached only further down.
      socket->deleteLater();
      continue;
    }
    QPointer<QLocalSocket> guarded(socket);
    QTimer::singleShot(kReadTimeoutMs, socket, [guarded] {
      if (guarded) guarded->abort();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kMaxMessageBytes + 1 && !socket->canReadLine()) {
        qWarning() << "Qavro refused an overlong message of another start";
        socket->abort();
        return;
      }
      // An unfinished line stays in the buffer until the next readyRead; the size check above and
      // the timer limit how long that can go on.
      if (!socket->canReadLine()) return;
      QByteArray line = socket->readLine(kMaxMessageBytes + 2);
      if (!line.endsWith('\n')) {
        qWarning() << "Qavro refused an overlong message of another start";
        socket->abort();
        return;
      }
      line.chop(1);
      // The reply goes out before the signal, so the other start does not wait for the signal's
      // handlers. It confirms receipt, not handling.
      socket->write(kAcknowledgement);
      socket->flush();
      socket->disconnectFromServer();
      Q_EMIT messageReceived(QString::fromUtf8(line));
    });
  }
}

}  // namespace qavro::host
