/*
 * Carries out the link actions of the editor: inserting a chosen reference, setting or clearing a
 * web address, building the link to a block and jumping between headings. Insertions and web links
 * first set the selection on the controller, then run a command that works on it. These two return
 * a message for the user when something went wrong and nullopt otherwise; in blockLinkText nullopt
 * means that there is no link.
 */
#include "desktop_editor_integration/link_commands.h"

#include "desktop_documents/heading_navigation.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/web_link.h"
#include "vardle_platform_bridge/deep_link.h"

namespace qavro::editor_integration {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorEngine;

std::optional<std::string> insertChosenReference(EditorController& controller,
                                                 const std::optional<DocSelection>& selection,
                                                 const ReferenceChoice& choice, bool asBlock,
                                                 const FailureText& describe) {
  try {
    // The insert commands take no selection of their own and work on the engine's, so it has to be
    // set first. Inside the try, a failure here also becomes a message.
    controller.select(selection);
    if (asBlock) {
      controller.run([&](EditorEngine& engine) {
        return vardle::editor::insertEmbed(engine, choice.label, choice.targetId, choice.targetKind);
      });
      return std::nullopt;
    }
    const auto inserted = controller.run([&](EditorEngine& engine) {
      return vardle::editor::insertReference(engine, choice.label, choice.targetId, choice.targetKind);
    });
    // An empty result means that the command refused the selection, which is reported without an
    // exception.
    if (!inserted) return l10n::tr("Bitte Text in einem einzelnen Absatz auswählen.");
    return std::nullopt;
  } catch (...) {
    // Without a describe function the message shows "?" in place of the reason.
    const std::exception_ptr failure = std::current_exception();
    return l10n::tr("Link konnte nicht eingefügt werden: {0}", {describe ? describe(failure) : "?"});
  }
}

std::optional<std::string> applyWebLinkText(EditorController& controller, const DocSelection& selection,
                                            const std::optional<std::string>& previousAddress,
                                            const std::string& entered) {
  controller.select(selection);
  const std::string_view typed = vardle::text::trimmed(entered);
  // Blank input means removing the link. If there was no address before, no command is run at all.
  if (typed.empty()) {
    if (previousAddress)
      controller.run([](EditorEngine& engine) { return vardle::editor::setWebLink(engine, std::nullopt); });
    return std::nullopt;
  }
  // Checked before any command runs, so an invalid address leaves the text as it was; the
  // selection has already been set by then.
  const std::optional<std::string> address = vardle::web_link::normalizeWebLink(typed);
  if (!address) return l10n::tr("Das ist keine gültige Webadresse (erlaubt: http, https, mailto).");
  const auto linked =
      controller.run([&](EditorEngine& engine) { return vardle::editor::setWebLink(engine, address); });
  if (!linked) return l10n::tr("Bitte Text in einem einzelnen Absatz ohne Verweis auswählen.");
  return std::nullopt;
}

// An id pair that VaultDeepLink rejects with ArgumentError gives nullopt; other exceptions reach
// the caller.
std::optional<std::string> blockLinkText(const std::string& vaultId, const std::string& blockId) {
  try {
    return vardle::bridge::VaultDeepLink(vaultId, blockId).toString();
  } catch (const vardle::ArgumentError&) {
    return std::nullopt;
  }
}

HeadingJump jumpToHeading(EditorController& controller, bool forward) {
  EditorEngine& engine = controller.engine();
  const std::optional<DocSelection> selection = engine.selection();
  // The search starts from the block of the selection's extent, the end that moves, or from no
  // block when nothing is selected.
  const std::optional<std::string> from = selection ? std::optional(selection->extent.blockId) : std::nullopt;
  const std::optional<std::string> heading =
      documents::heading_navigation::adjacentHeading(engine.document(), from, forward);
  if (!heading)
    return {std::nullopt, l10n::tr(forward ? "Keine weitere Überschrift" : "Keine frühere Überschrift")};
  const vardle::editor::Block& block = engine.document().block(*heading);
  // Used in the announcement when the heading has no integer level.
  std::int64_t level = 2;
  if (const auto found = block.attrs().find("level"); found != nullptr && found->isInt())
    level = found->asInt();
  // Copied into a string within this statement, because trimmed yields a view into a temporary.
  const std::string text(
      vardle::text::trimmed(vardle::utf16::toUtf8(vardle::editor::runsText(block.runs()))));
  controller.select(DocSelection::collapsed(DocPosition{*heading, 0}));
  return {heading, l10n::tr("Überschrift {0}: {1}", {std::to_string(level), text})};
}

// Data that is no object, or has no string as title, gives an empty string.
std::string documentTitleForInsert(const vardle::Json& data) {
  if (!data.isObject() || !data["title"].isString()) return {};
  return std::string(vardle::text::trimmed(data["title"].asString()));
}

}  // namespace qavro::editor_integration
