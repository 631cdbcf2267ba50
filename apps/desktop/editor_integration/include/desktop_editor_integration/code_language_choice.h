#pragma once

// The language chooser of a code block, opened by the code block's
// accessory in either editor (with the language highlighting detected) and
// by "code.setLanguage" (without one). A picker titled "Sprache des
// Codeblocks" offers, in this order: "auto" ("Automatisch erkennen", or
// "Automatisch erkennen ({0})" with the detected language's name, or its id
// when the table lacks it), "plaintext" ("Klartext (ohne Farben)"), then the
// 34 languages of the highlighter's table by name; the entry of the block's
// current language reads "aktuell" (the first one when it has none).
//
// A choice is an ordinary edit of the editor that was acting when the
// picker opened: "auto" removes the block's "language", any other value
// stores it. Nothing happens without an editor, while busy or read-only; a
// choice that arrives after that editor went away (the document switched,
// the window closed) is dropped.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_documents/document_editor.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/pick_one.h"

class QWidget;

namespace qavro::editor_integration {

// The picker's entries for a block whose language is `current`.
std::vector<home::PickItem<std::string>> codeLanguageItems(const std::optional<std::string>& current,
                                                           const std::optional<std::string>& detected);

// What the chooser reads of the window when it opens and again when the
// choice arrives; empty hooks answer "none".
struct CodeLanguageHooks {
  std::function<documents::DocumentEditor*(const home::ActingSession& acting)> editor;
  std::function<bool()> busy;
  std::function<bool()> readOnly;
  // Where the picker opens; null: the window is gone.
  std::function<QWidget*()> place;
};

// Opens the picker for the code block `blockId` of the acting editor; the
// answer settles once the choice (or none) is applied.
device::AsyncResult<void> chooseCodeLanguage(const CodeLanguageHooks& hooks,
                                             const home::ActingSession& acting, const std::string& blockId,
                                             const std::optional<std::string>& detected);

}  // namespace qavro::editor_integration
