#pragma once

// The search path with a folder first whose `xdg-open` writes its argument
// to a file, for tests of what the program hands the desktop's opener; the
// old path comes back when the object goes.

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace qavro::host {

class OpenerOnPath {
 public:
  OpenerOnPath(const QString& folder, const QString& noted) : before_(qgetenv("PATH")) {
    QDir().mkpath(folder);
    const QString opener = folder + "/xdg-open";
    QFile script(opener);
    if (script.open(QIODevice::WriteOnly))
      script.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + noted + "'\n").toUtf8());
    script.close();
    ::chmod(opener.toLocal8Bit().constData(), 0755);
    qputenv("PATH", folder.toLocal8Bit() + ":" + before_);
  }
  ~OpenerOnPath() { qputenv("PATH", before_); }
  OpenerOnPath(const OpenerOnPath&) = delete;
  OpenerOnPath& operator=(const OpenerOnPath&) = delete;

 private:
  QByteArray before_;
};

}  // namespace qavro::host
