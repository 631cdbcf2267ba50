#pragma once

#include <string>

namespace qavro::device {

// Creates `folder` with its missing parents (an existing folder is fine; a
// failure to create propagates as a FileSystemError) and makes it private to
// the user (mode 0700). Returns whether the mode could be set.
bool ensurePrivateDirectory(const std::string& folder);

}  // namespace qavro::device
