// Placeholder until the text writers land.
#include "vardle_domain/json_text.h"
#include "vardle_domain/errors.h"
namespace vardle::json_text {
std::string compact(const Json&) { throw StateError("not yet available"); }
std::string pretty(const Json&) { throw StateError("not yet available"); }
}  // namespace vardle::json_text
