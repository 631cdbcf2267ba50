#pragma once

// The search path with a folder first whose `xdg-open` writes its argument
// (and on request how many it got) to a file, for tests of what the program
// hands the desktop's opener; the old path comes back when the object goes.

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace qavro::host {

class OpenerOnPath {
 public:
  // What each start of the opener adds to the file: its first argument, or
  // the number of its arguments and then the first one, each on a line.
  enum class Noting { firstArgument, countAndFirstArgument };

  OpenerOnPath(const QString& folder, const QString& noted, Noting noting = Noting::firstArgument)
      : before_(qgetenv("PATH")) {
    QDir().mkpath(folder);
    const QString opener = folder + "/xdg-open";
    QFile script(opener);
    const QString line =
        noting == Noting::firstArgument ? "printf '%s\\n' \"$1\"" : "printf '%s\\n%s\\n' \"$#\" \"$1\"";
    if (script.open(QIODevice::WriteOnly))
      script.write(("#!/bin/sh\n" + line + " >> '" + noted + "'\n").toUtf8());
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
