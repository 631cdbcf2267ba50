/*
 * Compares two paths purely as text with trailing slashes trimmed; links and ".." are not
 * resolved.
 */
#include "vardle_storage/file_system/path_containment.h"

namespace vardle::path_containment {

std::string normalPath(std::string_view path) {
  // The size test keeps the root "/" from being trimmed to nothing.
  while (path.size() >= 2 && path.back() == '/')
    path.remove_suffix(1);
  return std::string(path);
}

bool isSameOrInsidePath(std::string_view candidate, std::string_view container) {
  const std::string inner = normalPath(candidate);
  std::string outer = normalPath(container);
  if (inner == outer) return true;
  // The separator keeps "/vault" from containing its sibling "/vault-copy".
  if (outer.empty() || outer.back() != '/') outer += '/';
  // An empty container has become "/" by now, so it holds every absolute path.
  return inner.starts_with(outer);
}

}  // namespace vardle::path_containment
