#pragma once

// One running program per user. The first start listens on a local socket
// in a folder only the user can enter; a later start hands its launch message
// (a "vardle:" link, or nothing: "show yourself") to the first over that
// socket and ends.
//
// The listener accepts a connection only from a process of its own user: it
// asks the kernel for the peer's uid (SO_PEERCRED) and closes any other
// connection unanswered, with a log line. A message is one line of UTF-8 of
// at most kMaxMessageBytes, ended by "\n"; the listener answers "ok\n" and
// closes. A connection that sends no complete line in time is closed.
//
// Threads: user-interface thread. `forward` blocks for at most its timeout.

#include <sys/types.h>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

namespace qavro::host {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessageBytes = 4096;

  // The socket: `$XDG_RUNTIME_DIR/qavro.sock` when the variable names an
  // absolute folder, else `instance.sock` in the per-device folder `deviceBase`.
  static QString defaultSocketPath(const std::string& deviceBase);

  // Whether a program may listen on `socketPath`: a file is there, a
  // listener's or one a start left behind. Looks only at the file's status;
  // needs no toolkit, any thread.
  static bool mayBeListening(const QString& socketPath);

  // Hands `message` to the program listening on `socketPath`; true once it
  // answered. False when nobody listens, the listener refused, or no answer
  // came within `timeoutMs`.
  static bool forward(const QString& socketPath, const std::string& message, int timeoutMs = 2000);

  // `ownUid` is the user whose processes are let in (the running user; tests
  // give another to see a refusal).
  explicit SingleInstance(QString socketPath, uid_t ownUid, QObject* parent = nullptr);

  // Starts listening. False when another program listens there already; a
  // socket file that nobody answers on is removed first.
  bool listen();
  bool listening() const { return server_.isListening(); }

 Q_SIGNALS:
  // A message of another start of the program, as it was sent ("" for none).
  void messageReceived(const QString& message);

 private:
  void accept();
  static std::optional<uid_t> peerUid(qintptr socket);

  QString socketPath_;
  uid_t ownUid_;
  QLocalServer server_;
};

}  // namespace qavro::host
