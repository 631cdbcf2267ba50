/*
 * Builds the object through which the editor reaches the rest of the window. One set of callbacks
 * answers its questions, such as the acting document session, the vault folder, the next
 * occurrence of a task or the bytes of an image; a second set holds optional slots for
 * decorations, hovers, copying and embeds. Session and vault are read from the state container at
 * the moment of a call, so one host follows later changes of both. What the window supplies is
 * passed through as it is, empty callbacks included, and a census can record which slots are
 * filled before both sets move into the host.
 */
#include "desktop_host/editor_host_wiring.h"

#include <QDesktopServices>
#include <QUrl>

#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/task_field_commands.h"
#include "desktop_home/command_table.h"
#include "desktop_home/window_helpers.h"
#include "desktop_host/task_inline_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using editor_integration::EditorHostSources;
using editor_integration::EditorServices;

// The verified bytes of an image asset, read in a one-shot job.
std::function<void(const std::string&, const std::string&, std::int64_t, editor_integration::ImageDone)>
editorImageReader(app::AppContext& context) {
  // The reader copies the executor and does not hold on to the context.
  return [loop = context.services().uiExecutor](const std::string& root, const std::string& hash,
                                                std::int64_t length, editor_integration::ImageDone done) {
    // Job and answer hold copies of their arguments, since they may run after this call has
    // returned and the caller's strings are gone.
    jobs::runJob(
        loop,
        [root, hash, length] {
          return home::readVerifiedImageAsset(*vardle::FileSystem::posix(), root, hash, length);
        },
        jobs::JobDone<home::VerifiedAsset>([done](vardle::worker::Outcome<home::VerifiedAsset> read) {
          // A failed job and a read without bytes look the same to the editor: both give nullopt.
          // ok() is tested first, so get() is reached only on success.
          if (!read.ok() || !read.get().bytes) return done(std::nullopt);
          done(QByteArray::fromStdString(*read.get().bytes));
        }));
  };
}

// Pairs each name with whether its callback is set; the census never sees the callback itself. A
// new source has to be added here by hand to be counted.
std::vector<HookSlot> editorSourceSlots(const EditorHostSources& s) {
  return {{"resolve", bool(s.resolve)},
          {"vaultRoot", bool(s.vaultRoot)},
          {"error", bool(s.error)},
          {"openReference", bool(s.openReference)},
          {"openWebLink", bool(s.openWebLink)},
          {"nextOccurrence", bool(s.nextOccurrence)},
          {"taskField", bool(s.taskField)},
          {"readImage", bool(s.readImage)},
          {"serves", bool(s.serves)},
          {"language", bool(s.language)}};
}

// With a mark getter in the wiring, the five mark slots count as filled even while the window's
// own slots are still empty, because the forwarding closures are what is tested here.
std::vector<HookSlot> editorServiceSlots(const EditorServices& s) {
  return {{"chooseCodeLanguage", bool(s.chooseCodeLanguage)},
          {"embedDisplay", bool(s.embedDisplay)},
          {"openWebCard", bool(s.openWebCard)},
          {"taskAccessory", bool(s.taskAccessory)},
          {"blockAccessory", bool(s.blockAccessory)},
          {"termDecorations", bool(s.termDecorations)},
          {"onTermTap", bool(s.onTermTap)},
          {"showTermHover", bool(s.showTermHover)},
          {"showPersonHover", bool(s.showPersonHover)},
          {"hideHover", bool(s.hideHover)},
          {"richCopy", bool(s.richCopy)},
          {"richPaste", bool(s.richPaste)},
          {"openAssetMenu", bool(s.openAssetMenu)}};
}

// The mark slots, forwarded to what the window sets later: a slot that is
// empty then gives no decorations and does nothing.
void forwardTermMarks(EditorServices& services, const std::function<const EditorServices&()>& marks) {
  // The getter is asked anew at each call, so a slot the window sets or replaces later takes
  // effect without a new host. It hands out a reference, so the services behind it must outlive
  // the call.
  services.termDecorations = [marks](const vardle::editor::Block& block)
      -> std::optional<std::vector<vardle::editor::InlineDecoration>> {
    const auto& slot = marks().termDecorations;
    return slot ? slot(block) : std::nullopt;
  };
  services.onTermTap = [marks](const vardle::editor::Block& block,
                               const vardle::editor::InlineDecoration& decoration,
                               Qt::KeyboardModifiers modifiers) {
    if (const auto& slot = marks().onTermTap) slot(block, decoration, modifiers);
  };
  services.showTermHover = [marks](QPointF at, const vardle::Json& hits) {
    if (const auto& slot = marks().showTermHover) slot(at, hits);
  };
  services.showPersonHover = [marks](QPointF at, const vardle::Json& mention) {
    if (const auto& slot = marks().showPersonHover) slot(at, mention);
  };
  services.hideHover = [marks] {
    if (const auto& slot = marks().hideHover) slot();
  };
}

}  // namespace

std::shared_ptr<editor_integration::EditorHost> makeEditorHost(app::AppContext& context,
                                                               EditorHostWiring wiring,
                                                               WiringCensus* census) {
  // The closures below keep this plain pointer, so the container must outlive the returned host.
  state::Container* container = &context.container();
  EditorHostSources sources;
  sources.resolve = [container](const home::ActingSession& acting) {
    return acting.resolve(container->read(state::document_session::documentSessionsProvider));
  };
  sources.vaultRoot = [container]() -> std::optional<std::string> {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    return vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  };
  // Completing a recurring task adds its next occurrence, with ids derived
  // from the open vault's id.
  sources.nextOccurrence = [container](const vardle::editor::Block& task) {
    // Without a vault or its graph there is no id to derive from, hence the exception.
    // nextTaskOccurrence first makes a function for the vault's id, which is then applied to the
    // task.
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    if (!vault || !vault->contents().graph) throw vardle::StateError("No vault open");
    return documents::nextTaskOccurrence(vault->contents().graph->vaultId())(task);
  };
  sources.error = wiring.error;
  sources.describe = wiring.describe;
  sources.openReference = wiring.openReference;
  sources.openWebLink = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  };
  // A task chip: the pane that shows the acting session handles it.
  sources.taskField = [resolve = sources.resolve, panes = wiring.panes](const home::ActingSession& acting,
                                                                        const std::string& blockId,
                                                                        vardle::editor::TaskField field) {
    const state::DocumentSessionPtr session = resolve(acting);
    if (!session || !panes) return;
    // The return ends the search at the first match: when two panes show the same session, only
    // the first one handles the chip.
    for (home::DocumentPaneView* view : panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane->taskField(blockId, field);
  };
  sources.readImage = editorImageReader(context);
  sources.language = [] { return l10n::currentLanguage(); };
  // Held weakly, so the host does not keep the command table alive; once the table is gone, every
  // id is answered as not served.
  sources.serves = [commands = wiring.commands](const std::string& id) {
    const auto table = commands.lock();
    return table && table->has(id);
  };
  // The services still to come: each empty slot is a stand-in.
  EditorServices services;
  // Copies sources.resolve, so this has to stand after its assignment and before the move at the
  // end.
  services.taskAccessory = taskPillLines(sources.resolve, wiring.panes);
  services.openAssetMenu = wiring.openAssetMenu;
  // Without a getter the mark slots stay empty. Forwarding an empty getter would fill them with
  // closures that throw std::bad_function_call on their first use.
  if (wiring.termMarks) forwardTermMarks(services, wiring.termMarks);
  services.richCopy = wiring.richCopy;
  services.richPaste = wiring.richPaste;
  services.openWebCard = wiring.openWebCard;
  services.embedDisplay = wiring.embedDisplay;
  services.blockAccessory = wiring.blockAccessory;
  // Noted before the moves below, as the flags of moved-from callbacks would say nothing about the
  // host.
  if (census) {
    census->note("editor-host", editorSourceSlots(sources));
    census->note("editor-services", editorServiceSlots(services));
  }
  return std::make_shared<editor_integration::EditorHost>(std::move(sources), std::move(services));
}

}  // namespace qavro::host
