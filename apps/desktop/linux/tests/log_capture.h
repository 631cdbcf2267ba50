#pragma once

// Collects the program's log lines (qInfo, qWarning, ...) while it exists.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qavro::host {

class LogCapture {
 public:
  LogCapture() {
    current() = this;
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
      if (current() != nullptr) current()->lines_.append(message);
    });
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  // The lines that contain `text` (the toolkit logs lines of its own).
  QStringList matching(const QString& text) const { return lines_.filter(text); }
  bool contains(const QString& text) const {
    for (const QString& line : lines_)
      if (line.contains(text)) return true;
    return false;
  }

 private:
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace qavro::host
