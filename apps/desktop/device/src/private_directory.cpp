#include "desktop_device/private_directory.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "vardle_domain/errors.h"

namespace qavro::device {

bool ensurePrivateDirectory(const std::string& folder) {
  // The parents may be the user's own links (a data folder moved to another
  // disk), so they are followed here.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw vardle::FileSystemError::fromErrno("Directory creation", folder, error.value());
  return ::chmod(folder.c_str(), S_IRWXU) == 0;
}

}  // namespace qavro::device
