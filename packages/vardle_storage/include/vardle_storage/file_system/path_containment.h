#pragma once

// Keeps a vault and the folders written beside it (search index, backups,
// restore targets, exports) from lying inside one another.

#include <string>
#include <string_view>

namespace vardle::path_containment {

// The path without trailing slashes; a lone "/" stays "/".
std::string normalPath(std::string_view path);

// Whether `candidate` equals `container` or lies below it. The comparison is by
// characters and case-sensitive; ".", ".." and symbolic links are not resolved,
// so callers pass canonical paths (links resolved) where it matters: a
// candidate spelt "/other/../vault/x" is not seen inside "/vault".
bool isSameOrInsidePath(std::string_view candidate, std::string_view container);

}  // namespace vardle::path_containment
