/*
 * Offers the language choice for a code block and writes the picked one into the document.
 * chooseCodeLanguage reads the block's stored language, builds the rows and opens the picker, then
 * applies the answer in a callback that may run much later. Because the document can change or
 * close meanwhile, the callback checks the editor again before it edits. The value "auto" exists
 * only between the rows and that callback; it reaches the edit as no language.
 */
#include "desktop_editor_integration/code_language_choice.h"

#include "desktop_i18n/l10n.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_ui/syntax.h"

namespace qavro::editor_integration {
namespace {

QString codeChoiceText(const std::string& text) { return QString::fromStdString(text); }

// An unknown block, a missing attribute and one that is not a string all give nullopt, which the
// picker shows as the automatic choice.
std::optional<std::string> codeBlockLanguage(const documents::DocumentEditor& editor,
                                             const std::string& blockId) {
  const vardle::editor::Block* block = editor.document().maybeBlock(blockId);
  if (!block) return std::nullopt;
  const vardle::Json& language = block->attrs().get("language");
  return language.isString() ? std::optional<std::string>(language.asString()) : std::nullopt;
}

}  // namespace

std::vector<home::PickItem<std::string>> codeLanguageItems(const std::optional<std::string>& current,
                                                           const std::optional<std::string>& detected) {
  const std::string currentMark = l10n::tr("aktuell");
  auto detail = [&](bool isCurrent) { return isCurrent ? codeChoiceText(currentMark) : QString(); };
  std::vector<home::PickItem<std::string>> items;
  const std::string automatic =
      detected ? l10n::tr("Automatisch erkennen ({0})",
                          {vardle::editor::syntax::languageName(*detected).value_or(*detected)})
               : l10n::tr("Automatisch erkennen");
  // Without a stored language this row carries the "aktuell" mark, even when a detected language
  // is named in it.
  items.push_back({detail(!current), codeChoiceText(automatic), "auto"});
  items.push_back(
      {detail(current == "plaintext"), codeChoiceText(l10n::tr("Klartext (ohne Farben)")), "plaintext"});
  // An empty current equals no id, so at most the automatic row is marked then. A stored id that
  // is not listed marks no row.
  for (const auto& [id, name] : vardle::editor::syntax::codeLanguageNames())
    items.push_back({detail(current == id), codeChoiceText(name), id});
  return items;
}

device::AsyncResult<void> chooseCodeLanguage(const CodeLanguageHooks& hooks,
                                             const home::ActingSession& acting, const std::string& blockId,
                                             const std::optional<std::string>& detected) {
  documents::DocumentEditor* editor = hooks.editor ? hooks.editor(acting) : nullptr;
  QWidget* place = hooks.place ? hooks.place() : nullptr;
  // A missing hook counts as no objection for busy and readOnly, but as a refusal for editor and
  // place.
  if (!editor || !place || (hooks.busy && hooks.busy()) || (hooks.readOnly && hooks.readOnly()))
    return device::AsyncResult<void>::completed();
  const device::AsyncResult<std::optional<std::string>> picked =
      home::pickValue<std::string>(place, codeChoiceText(l10n::tr("Sprache des Codeblocks")),
                                   codeLanguageItems(codeBlockLanguage(*editor, blockId), detected));
  device::AsyncPromise<void> done;
  // Everything is captured by value since this runs after the function has returned. The raw
  // editor pointer is only compared until the life token shows it has not expired.
  picked.whenReady([hooks, acting, blockId, picked, done, editor, life = editor->lifeToken()]() mutable {
    const std::optional<std::string> value = picked.failure() ? std::nullopt : picked.get();
    // The acting editor must still be the very one the picker opened for.
    documents::DocumentEditor* now =
        hooks.editor && hooks.place && hooks.place() ? hooks.editor(acting) : nullptr;
    if (value && !life.expired() && now == editor && !now->disposed()) {
      const std::optional<std::string> language = *value == "auto" ? std::nullopt : value;
      now->controller().run([&](vardle::editor::EditorEngine& engine) {
        return vardle::editor::setCodeLanguage(engine, blockId, language);
      });
    }
    // Reached on a pick, a cancel, a failure and a lost editor alike, so whoever waits on the
    // result is released in each case.
    done.complete();
  });
  return done.result();
}

}  // namespace qavro::editor_integration
