/*
 * Gives a home window copy, cut and paste of rich content. The constructor puts a platform
 * clipboard over Qt's plain text one, bundles the window's editors, vault and file handling into
 * callbacks, and creates the rich clipboard from them. Both the document wiring's hooks and the
 * edit commands end at that one object. Before pasted blocks keep their ids, those can be checked
 * against other open editors and the stored graph.
 */
#include "desktop_host/rich_clipboard_wiring.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <unordered_set>

#include "desktop_app/app_root.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/rich_clipboard.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "document_formats/html_note_reader.h"
#include "document_formats/imported_note.h"
#include "vardle_platform_bridge/rich_clipboard.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using editor_integration::PastedBlocks;
using vardle::Json;
using vardle::bridge::Done;
using vardle::bridge::Nothing;
using vardle::bridge::RichClipboardData;

// The toolkit's clipboard for plain text, when the host has no rich one.
class ToolkitPlainText final : public vardle::bridge::PlainTextClipboard {
 public:
  std::optional<std::string> readText() override {
    // Qt returns an empty string both for an empty clipboard and for one without text, so the two
    // cases are reported alike as no text.
    const QString text = QGuiApplication::clipboard()->text();
    return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
  }
  void writeText(const std::string& text) override {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  }
};

}  // namespace

// Collects the id of every object plus the block ids of live documents outside skipped. With d1
// skipped, a document d2 holding b1 and b2, and a task t1, the result is {d1, d2, t1, b1, b2}. No
// value means that reading the graph failed, which callers must not take for an empty set.
std::optional<std::unordered_set<std::string>> idsInUse(const vardle::VaultGraph& graph,
                                                        const std::unordered_set<std::string>& skipped) {
  std::unordered_set<std::string> ids;
  try {
    for (const std::string& objectId : graph.objectIds()) {
      ids.insert(objectId);
      // The object's own id is already counted; only its blocks are left out.
      if (skipped.contains(objectId)) continue;
      // The summary, where there is one, spares loading what is no live
      // document; a conflicted object may have none, so its heads tell.
      const std::optional<vardle::ObjectSummary> summary = graph.knownSummary(objectId);
      if (summary && (summary->kind != "document" || summary->deleted)) continue;
      // A conflicted object can have several heads with different blocks, and the ids of each live
      // document head count.
      for (const vardle::RevisionStatePtr& head : graph.heads(objectId)) {
        // Kept in a local because blocks below is a reference into it.
        const Json state = head->state();
        if (state["kind"] != Json("document") || !state["deletedAt"].isNull()) continue;
        const Json& blocks = state["data"]["blocksById"];
        if (!blocks.isObject()) continue;
        for (const auto& member : blocks.asObject())
          ids.insert(member.first);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return ids;
}

// Works from its argument alone and touches no window or vault, which lets parseHtml run it as a
// job.
PastedBlocks pastedHtmlBlocks(const std::string& html) {
  const html_note_import::ParsedNote note = html_note_import::parseHtmlNote(html);
  html_note_import::ImportedBlockStates states = html_note_import::importedBlockStates(note.blocks);
  return PastedBlocks{std::move(states.blocksById), std::move(states.rootIds)};
}

// Owned by the wiring and reached through weak references from hooks and commands. The callbacks
// from sources() hold its plain address, and the rich clipboard that keeps them is a member here.
// The command registrations are declared last and thus destroyed first, before the objects their
// handlers use.
struct RichClipboardWiring::State {
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::shared_ptr<vardle::bridge::PlatformRichClipboard> clipboard;
  std::shared_ptr<editor_integration::RichClipboard> rich;
  std::vector<home::CommandTable::Registration> commands;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c), screen(&s), documents(std::move(d)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  state::DocumentSessions sessions() const {
    return context.container().read(state::document_session::documentSessionsProvider);
  }

  // Null when the acting session cannot be resolved, is disposed or has no editor; the commands
  // then do nothing.
  documents::DocumentEditor* editorOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session = acting.resolve(sessions());
    return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
  }

  // The shown sessions' editors.
  std::vector<documents::DocumentEditor*> openEditors() const {
    std::vector<documents::DocumentEditor*> editors;
    // Held in a local so that the sessions being looped over stay alive until the loop ends.
    const state::DocumentSessions shown = sessions();
    for (const auto& [id, session] : shown.sessions())
      if (session && !session->disposed())
        if (documents::DocumentEditor* editor = documents::editorOf(*session)) editors.push_back(editor);
    return editors;
  }

  std::optional<std::string> vaultId() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    if (!vault || !vault->contents().graph) return std::nullopt;
    return vault->contents().graph->vaultId();
  }

  // Block ids in the other open editors and in every other live document
  // of the loaded graph, gathered on the first question.
  std::function<bool(std::string_view)> heldElsewhere(const std::string& documentId) const {
    std::vector<documents::DocumentEditor*> others;
    // The target document is not "elsewhere", so its own stored blocks must not count against a
    // paste into it.
    std::unordered_set<std::string> skipped{documentId};
    for (documents::DocumentEditor* editor : openEditors()) {
      const Json& id = editor->source()["id"];
      if (id.isString() && id.asString() == documentId) continue;
      others.push_back(editor);
      // An open document is judged by its editor and not by its stored state. A block deleted
      // there but still present in the graph therefore counts as free.
      if (id.isString()) skipped.insert(id.asString());
    }
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    std::shared_ptr<const vardle::VaultGraph> graph = vault ? vault->contents().graph : nullptr;
    // The outer optional is empty until the graph has been read; the inner one is empty when that
    // read failed. Sharing it lets copies of the returned function use one reading.
    auto stored = std::make_shared<std::optional<std::optional<std::unordered_set<std::string>>>>();
    // The editors are captured as plain pointers, so the function must not be used after one of
    // them has closed.
    return [others, skipped, graph, stored](std::string_view blockId) {
      for (documents::DocumentEditor* editor : others)
        if (editor->document().maybeBlock(blockId) != nullptr) return true;
      if (!graph) return false;
      if (!stored->has_value()) *stored = idsInUse(*graph, skipped);
      const std::optional<std::unordered_set<std::string>>& ids = **stored;
      // When the graph could not be read, every id counts as held, since a duplicate cannot be
      // ruled out.
      return !ids || ids->contains(std::string(blockId));
    };
  }

  void notice(const std::string& text) const {
    if (shown()) screen->error(text);
  }

  // Call this only after clipboard is set: read and write capture the pointer by value, and a null
  // one would stay null.
  editor_integration::RichClipboardSources sources() {
    editor_integration::RichClipboardSources s;
    s.isOpen = [this](const documents::DocumentEditor& editor) {
      // Only addresses are compared; nothing is read from the editor that is asked about.
      for (documents::DocumentEditor* open : openEditors())
        if (open == &editor) return true;
      return false;
    };
    // A window that is not shown counts as busy.
    s.busy = [this] { return !shown() || screen->busy(); };
    s.readOnly = [this] { return shown() && screen->vaultReadOnly(); };
    s.vaultId = [this] { return vaultId(); };
    s.read = [clipboard = clipboard](Done<RichClipboardData> done) { clipboard->read(std::move(done)); };
    s.write = [clipboard = clipboard](const RichClipboardData& data, Done<Nothing> done) {
      clipboard->write(data, std::move(done));
    };
    s.heldElsewhere = [this](const std::string& documentId) { return heldElsewhere(documentId); };
    s.attachFiles = [this](std::vector<std::string> paths, std::function<void()> done) {
      const auto live = documents.lock();
      // done runs even when the document wiring is gone, so the paste waiting for it can finish.
      if (!live) return done();
      live->attachments()->attachDroppedFiles(std::move(paths)).whenReady(std::move(done));
    };
    // The executor is copied and the text moved in, so the job itself needs nothing from this
    // struct.
    s.parseHtml = [loop = context.services().uiExecutor](std::string html, Done<PastedBlocks> done) {
      jobs::runJob(
          loop, [html = std::move(html)] { return pastedHtmlBlocks(html); },
          jobs::JobDone<PastedBlocks>(std::move(done)));
    };
    s.notice = [this](const std::string& text) { notice(text); };
    try {
      if (context.services().deviceStore)
        s.pastedImagesFolder = context.services().deviceStore->pastedImages();
    } catch (const std::exception&) {
      // Without the folder no temporary file is ever deleted.
    }
    return s;
  }
};

// The order matters: the clipboard comes first because sources() captures it, then the rich
// clipboard, then the hooks and commands that call it. The documents pointer is copied into the
// state, not moved, since it is used again below and must not be null.
RichClipboardWiring::RichClipboardWiring(app::AppContext& context, home::HomeScreen& screen,
                                         std::shared_ptr<DocumentWiring> documents,
                                         home::CommandTable& commands, AutoLinkBetween autoLinkBetween,
                                         WiringCensus* census)
    : state_(std::make_shared<State>(context, screen, documents)) {
  State* s = state_.get();
  const auto& channels = context.services().hostChannels;
  s->clipboard =
      channels
          ? std::make_shared<vardle::bridge::PlatformRichClipboard>(std::make_shared<ToolkitPlainText>(),
                                                                    channels)
          : std::make_shared<vardle::bridge::PlatformRichClipboard>(std::make_shared<ToolkitPlainText>());
  editor_integration::RichClipboardSources sources = s->sources();
  // Filled in before the census, which records whether each of these callbacks is present.
  sources.autoLinkBetween = std::move(autoLinkBetween);
  if (census)
    census->note("rich-clipboard", {{"attachFiles", bool(sources.attachFiles)},
                                    {"parseHtml", bool(sources.parseHtml)},
                                    {"autoLinkBetween", bool(sources.autoLinkBetween)},
                                    {"heldElsewhere", bool(sources.heldElsewhere)}});
  s->rich = editor_integration::RichClipboard::create(std::move(sources));
  // Hooks and commands are stored outside this object, so they hold the state weakly and do
  // nothing once it is gone.
  const std::weak_ptr<State> weak = state_;
  // These hooks receive the editor directly, whereas the commands below first look it up from the
  // acting session.
  documents->setRichClipboard(
      [weak](documents::DocumentEditor& editor, bool cut) {
        if (const auto live = weak.lock()) live->rich->copy(editor, cut);
      },
      [weak](documents::DocumentEditor& editor) {
        if (const auto live = weak.lock()) live->rich->paste(editor);
      });
  // Registers "edit.copy" with cut false and "edit.cut" with cut true; each handler keeps its own
  // copy of the flag.
  for (const bool cut : {false, true})
    s->commands.push_back(
        commands.addActing(cut ? "edit.cut" : "edit.copy", [weak, cut](const home::ActingSession& acting) {
          if (const auto live = weak.lock())
            if (documents::DocumentEditor* editor = live->editorOf(acting)) live->rich->copy(*editor, cut);
        }));
  s->commands.push_back(commands.addActing("edit.paste", [weak](const home::ActingSession& acting) {
    if (const auto live = weak.lock())
      if (documents::DocumentEditor* editor = live->editorOf(acting)) live->rich->paste(*editor);
  }));
}

RichClipboardWiring::~RichClipboardWiring() {
  // The document wiring may already be destroyed. If it still lives, its hooks are cleared so that
  // it no longer calls into this clipboard.
  if (const auto live = state_->documents.lock()) live->setRichClipboard(nullptr, nullptr);
}

}  // namespace qavro::host
