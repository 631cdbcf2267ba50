#pragma once

// The editor's text rules use the domain's white space.

#include "vardle_domain/white_space.h"

namespace vardle::editor {

using text::isWhiteSpace;

}  // namespace vardle::editor
