/*
 * Returns the given German text unchanged as an owned string.
 */
#include "desktop_device/ui_text.h"

namespace qavro::device {

std::string uiText(std::string_view german) { return std::string(german); }

}  // namespace qavro::device
