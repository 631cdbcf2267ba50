/*
 * Maps each TaskField value to the string spelled like its enumerator; there is no default case,
 * and a value outside the listed ones falls through to "status".
 */
#include "vardle_editor_ui/delegate.h"

namespace vardle::editor {

const char* taskFieldName(TaskField field) {
  switch (field) {
    case TaskField::status:
      return "status";
    case TaskField::priority:
      return "priority";
    case TaskField::plannedDate:
      return "plannedDate";
    case TaskField::due:
      return "due";
    case TaskField::assignees:
      return "assignees";
    case TaskField::recurrence:
      return "recurrence";
    case TaskField::reminders:
      return "reminders";
  }
  return "status";
}

}  // namespace vardle::editor
