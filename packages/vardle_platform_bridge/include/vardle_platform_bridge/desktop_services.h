#pragma once

// The operating-system services that the desktop adapters use besides the
// host channels and system programs. The user interface implements them with
// the toolkit (its standard open dialog and its clipboard); tests give fakes.

#include <optional>
#include <string>
#include <vector>

#include "vardle_platform_bridge/outcome.h"

namespace vardle::bridge {

// Which files the open dialog offers.
struct FileChoiceFilter {
  bool imagesOnly = false;              // only image files
  std::vector<std::string> extensions;  // only these (without dot); empty: any file
  friend bool operator==(const FileChoiceFilter&, const FileChoiceFilter&) = default;
};

// A file the user picked: its name and, when it is a local file, its path.
struct DialogFile {
  std::string name;
  std::optional<std::string> localPath;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows the standard dialog for one file; none when cancelled.
  virtual void chooseOne(const FileChoiceFilter& filter, Done<std::optional<DialogFile>> done) = 0;
};

// The platform's plain-text clipboard.
class PlainTextClipboard {
 public:
  virtual ~PlainTextClipboard() = default;
  virtual std::optional<std::string> readText() = 0;
  virtual void writeText(const std::string& text) = 0;
};

}  // namespace vardle::bridge
