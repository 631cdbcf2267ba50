/*
 * Connects web cards in documents to the capture, storage and reading of their pages.
 * WebCardsWiring registers the insert command and hands DocumentWiring three callbacks, all
 * leading to the shared State. A capture runs from update() to captured(), then through finish()
 * or failed(), with ended() taking the card out of the capturing set; openIn() leads to the reader
 * instead when the card has a current version. Dialogs, file reads and captures answer later, so
 * their callbacks hold weak pointers and look up the session, editor and block again by
 * CardAtOpening before touching the document.
 */
#include "desktop_host/web_cards_wiring.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <set>

#include "desktop_app/app_root.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_editor_integration/web_card_dialogs.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/web_card_controls.h"
#include "desktop_host/web_card_reader.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_web_cards/web_card_capture.h"
#include "desktop_web_cards/web_card_display.h"
#include "desktop_web_cards/web_card_excerpt.h"
#include "desktop_web_cards/web_card_excerpt_cache.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/page_capture/page_capture_store.h"

namespace qavro::host {

namespace {

// The card's document as it was when the capture began.
struct CardAtOpening {
  // Weak, so that a waiting dialog or capture does not keep a closed document alive.
  std::weak_ptr<state::DocumentSession> session;
  // Comes from the editor's lifeToken(); once it has expired, stillOpen and stillActing answer
  // null even if the session is still there.
  std::weak_ptr<const bool> life;
  // Empty while insertCard is still asking for the address, as no block exists yet.
  std::string blockId;
  // Chooses between the wording for a first save and for a new version; update() sets it afresh
  // when a capture starts.
  bool hadVersions = false;
};

// A non-null result is known to be a string, so callers may use asString() directly; a missing
// key, another type or a non-object all give null.
const vardle::Json* stringMember(const vardle::Json& object, const char* key) {
  const vardle::Json* value = object.isObject() ? object.find(key) : nullptr;
  return value != nullptr && value->isString() ? value : nullptr;
}

std::string cardUrl(const vardle::editor::Block& block) {
  const vardle::Json* url = stringMember(block.attrsValue(), "url");
  return url != nullptr ? url->asString() : std::string();
}

// Opens a card's address in the system's browser; only http and https
// addresses with a host are handed on (a card's url may come from another
// replica).
void openOriginal(const std::string& url) {
  if (web_cards::webCardRequestUri(url)) QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::string capturedMessage(const web_cards::WebCapture& capture, bool hadVersions) {
  std::string message = l10n::tr(hadVersions ? "Neue Version der Seite gespeichert." : "Seite gespeichert.");
  // The sentence about images is added only when some failed: with 2 failures the message ends in
  // "2 Bilder konnten nicht geladen werden."
  if (capture.failedImages > 0)
    message +=
        " " + l10n::tr("{0} Bilder konnten nicht geladen werden.", {std::to_string(capture.failedImages)});
  return message;
}

}  // namespace

// The working part of the wiring, owned by a shared_ptr so that callbacks can take
// weak_from_this(). A callback that arrives after the wiring is gone finds no State and changes
// nothing.
struct WebCardsWiring::State : std::enable_shared_from_this<WebCardsWiring::State> {
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::shared_ptr<vardle::bridge::PlatformPageCaptureFetcher> fetcher;
  std::shared_ptr<device::PreferencesController> preferences;
  std::vector<home::CommandTable::Registration> registrations;
  // Ids of the blocks whose capture is under way, the question about a thin capture included.
  // update() adds an id and ended() removes it; while it is in the set the card neither opens nor
  // starts a second capture.
  std::set<std::string> capturing;
  // The controls under the cards on screen (gone ones are skipped).
  std::vector<QPointer<WebCardControls>> controls;
  // Excerpt lines by capture asset and card address (24 at most).
  web_cards::WebCardExcerptCache excerpts;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c),
        screen(&s),
        documents(std::move(d)),
        fetcher(std::make_shared<vardle::bridge::PlatformPageCaptureFetcher>(
            c.services().hostChannels ? c.services().hostChannels : vardle::bridge::processHostChannels())),
        preferences(c.services().preferences) {}

  // The order matters: screen is a QPointer that turns null when the widget is deleted, so the
  // null test has to come before the calls.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // Has to be asked again after a wait, since the vault may have become read-only or the window
  // busy in the meantime.
  bool mayEdit() const { return shown() && !screen->busy() && !screen->vaultReadOnly(); }
  // Progress and success messages also go through screen->error().
  void say(const std::string& message) const {
    if (shown()) screen->error(message);
  }

  // A disposed session counts as none, so callers only have to test for null.
  state::DocumentSessionPtr mainSession() const {
    const state::DocumentSessionPtr session = home::ActingSession::mainView().resolve(
        context.container().read(state::document_session::documentSessionsProvider));
    return session && !session->disposed() ? session : nullptr;
  }
  std::optional<std::string> vaultRoot() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  }

  // The card's title, its source line and, once its current capture was
  // read, its excerpt; other blocks are not answered.
  std::optional<vardle::editor::EmbedDisplay> display(const vardle::editor::Block& block) {
    if (block.type() != "web_card") return std::nullopt;
    const std::optional<std::string> root = vaultRoot();
    // The cache learns the current vault's root before webCardDisplay consults it; without a vault
    // no read is started either.
    if (root) excerpts.useRoot(*root);
    web_cards::WebCardShown shown =
        web_cards::webCardDisplay(block.attrsValue(), capturing.contains(block.id()), excerpts);
    // The answer is not held up for the read: this call returns what is known now, and read() has
    // the card laid out again once the excerpt is stored.
    if (root && shown.read) read(shown.read->key, block.id(), *root, shown.read->asset);
    return std::move(shown.display);
  }

  void read(const web_cards::WebCardExcerptCache::Key& key, const std::string& blockId,
            const std::string& root, const vardle::Json& asset) {
    // Storing a result refreshes the card, which can lead back to display(); startRead is the gate
    // that decides whether a key is read at all.
    if (!excerpts.startRead(key)) return;
    try {
      vardle::page_capture::readPageCaptureInWorker(
          context.services().uiExecutor, vardle::FileSystem::posix(), root, asset,
          [weak = weak_from_this(), key, blockId,
           root](vardle::worker::Outcome<vardle::page_capture::PageCapture> read) {
            const auto self = weak.lock();
            if (!self) return;
            // A failed read is stored too, as an empty entry. Storing comes before the refresh,
            // because the new layout takes its lines from the cache.
            self->excerpts.store(
                root, key,
                read.ok() ? std::optional(web_cards::webCardLines(read.get(), key.second)) : std::nullopt);
            self->refresh(blockId);
          });
    } catch (...) {
      // No refresh here: read() was called from display(), which is still returning its answer.
      excerpts.store(root, key, std::nullopt);
    }
  }

  // Lays the card out again in every editor that shows it.
  void refresh(const std::string& blockId) const {
    // All live controls are refreshed, not just those of blockId; each asks for its own card's
    // state.
    for (const QPointer<WebCardControls>& shownControls : controls)
      if (shownControls) shownControls->refresh();
    const auto live = documents.lock();
    if (!live || !shown()) return;
    // Other kinds of pane and panes without an editor are passed over.
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->editor())
        pane->editor()->refreshEmbed(blockId);
  }

  void open(const std::string& blockId) { openIn(mainSession(), blockId); }

  void openIn(const state::DocumentSessionPtr& session, const std::string& blockId) {
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    const std::optional<std::string> root = vaultRoot();
    if (!shown() || editor == nullptr || !root || capturing.contains(blockId)) return;
    const vardle::editor::Block* block = editor->document().maybeBlock(blockId);
    if (block == nullptr || block->type() != "web_card") return;
    const vardle::Json& attrs = block->attrsValue();
    const vardle::Json* url = attrs.find("url");
    const CardAtOpening card{session, editor->lifeToken(), blockId,
                             !web_cards::webCardSnapshots(attrs).empty()};
    const std::string address = url != nullptr && url->isString() ? url->asString() : std::string();
    // Reading needs no right to edit, so a card with a current version opens in a read-only vault
    // too; a card without one starts its first capture instead.
    if (const std::optional<vardle::Json> current = web_cards::webCardCurrent(attrs))
      return openReader(card, address, web_cards::webCardSnapshots(attrs), *current, *root);
    if (mayEdit()) return update(card, web_cards::WebCaptureMode::automatic, true);
    // A card without a stored version cannot get one now: say why.
    if (shown() && screen->vaultReadOnly())
      say(l10n::tr("Gerade nicht möglich: Ordner schreibgeschützt oder Konflikt."));
  }

  state::DocumentSessionPtr sessionOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session =
        acting.resolve(context.container().read(state::document_session::documentSessionsProvider));
    return session && !session->disposed() ? session : nullptr;
  }

  // "Webseite als Karte einfügen…": the address dialog (prefilled from the
  // clipboard), the consent, the card after the caret's block and its first
  // capture.
  void insertCard(const home::ActingSession& acting) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    if (editor == nullptr || !mayEdit()) return;
    // The selection is taken before the dialogs open and travels with them, so the card lands
    // where the caret was when the command was given.
    const std::optional<vardle::editor::DocSelection> selection = editor->engine().selection();
    if (!selection) return;
    const QString pasted = QGuiApplication::clipboard()->text();
    // The clipboard text is offered only when webCardAddress accepts it; otherwise the field
    // starts empty.
    const std::optional<std::string> suggested = web_cards::webCardAddress(pasted.toStdString());
    const CardAtOpening opened{session, editor->lifeToken(), std::string(), false};
    editor_integration::showWebCardDialog(
        screen->window(), QString::fromStdString(suggested.value_or("")),
        [weak = weak_from_this(), acting, opened,
         selection = *selection](std::optional<editor_integration::WebCardAddressAnswer> answer) {
          const auto self = weak.lock();
          // An empty answer ends the command, and so does a document that was closed or is no
          // longer the acting view's.
          if (!self || !answer || !self->stillActing(acting, opened)) return;
          const std::optional<std::string> address = web_cards::webCardAddress(answer->text);
          if (!address)
            return self->say(l10n::tr("Bitte eine vollständige http- oder https-Adresse angeben."));
          self->ensureConsent([weak, acting, opened, selection, address = *address,
                               withScripts = answer->withScripts](bool allowed) {
            // The wait for consent is covered by placeCard, which checks editor and edit rights
            // once more.
            const auto self = weak.lock();
            if (self && allowed) self->placeCard(acting, opened, selection, address, withScripts);
          });
        });
  }

  // The editor `opened` names while the acting view still shows it.
  documents::DocumentEditor* stillActing(const home::ActingSession& acting,
                                         const CardAtOpening& opened) const {
    // Stricter than stillOpen: the session must also be the one the acting view shows now, so an
    // answer given after switching documents inserts nothing.
    if (!shown() || opened.life.expired()) return nullptr;
    const state::DocumentSessionPtr now = sessionOf(acting);
    return now && now == opened.session.lock() ? documents::editorOf(*now) : nullptr;
  }

  void placeCard(const home::ActingSession& acting, const CardAtOpening& opened,
                 const vardle::editor::DocSelection& selection, const std::string& address,
                 bool withScripts) {
    documents::DocumentEditor* editor = stillActing(acting, opened);
    if (editor == nullptr || !mayEdit()) return;
    // Brings back the selection saved before the dialogs, since insertWebCard is told no position
    // of its own.
    editor->controller().select(selection);
    try {
      editor->controller().run([&](vardle::editor::EditorEngine& engine) {
        // The host goes in with the address; finish() later swaps a title that still equals the
        // host for the page's own.
        return vardle::editor::insertWebCard(engine, web_cards::webCardHost(address), address);
      });
    } catch (...) {
      return say(l10n::tr("Seite konnte nicht gespeichert werden: {0}",
                          {screen->describeError(std::current_exception())}));
    }
    focusEditorOf(opened.session.lock());
    // The new card's id is found through the selection that the insertion leaves behind. If that
    // does not rest on a web card, no capture is started.
    const std::optional<vardle::editor::DocSelection> placed = editor->engine().selection();
    const vardle::editor::Block* card =
        placed ? editor->document().maybeBlock(placed->extent.blockId) : nullptr;
    if (card == nullptr || card->type() != "web_card") return;
    // Consent was obtained in insertCard before the card was placed, hence askConsent is false.
    update(CardAtOpening{opened.session, opened.life, card->id(), false},
           withScripts ? web_cards::WebCaptureMode::rendered : web_cards::WebCaptureMode::automatic, false);
  }

  void focusEditorOf(const state::DocumentSessionPtr& session) const {
    const auto live = documents.lock();
    if (!live || !session) return;
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view);
          pane && pane->session() == session && pane->editor())
        pane->editor()->setFocus(Qt::OtherFocusReason);
  }

  // The controls under the card `block` of the acting view's document.
  QWidget* accessory(const home::ActingSession& acting, QWidget* parent, const vardle::editor::Block& block) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    if (editor == nullptr) return nullptr;
    // Only the block's id and weak references are kept, not the block itself, because the controls
    // outlive this call and the block may be changed or deleted by then.
    const CardAtOpening card{session, editor->lifeToken(), block.id(), false};
    const std::weak_ptr<State> weak = weak_from_this();
    // Runs at each refresh of the controls and looks the card up anew. If the card, its document
    // or the State is gone, it gives a default state.
    auto state = [weak, card]() {
      WebCardControlState now;
      const auto self = weak.lock();
      documents::DocumentEditor* open = nullptr;
      const vardle::editor::Block* shownCard = self ? self->cardNow(card, open) : nullptr;
      if (shownCard == nullptr) return now;
      now.hasCurrent = web_cards::webCardCurrent(shownCard->attrsValue()).has_value();
      now.versions = static_cast<std::int64_t>(web_cards::webCardSnapshots(shownCard->attrsValue()).size());
      now.capturing = self->capturing.contains(card.blockId);
      now.mayEdit = self->mayEdit();
      return now;
    };
    WebCardControlActions actions;
    actions.open = [weak, card] {
      if (const auto self = weak.lock()) self->openIn(card.session.lock(), card.blockId);
    };
    actions.capture = [weak, card](web_cards::WebCaptureMode mode) {
      if (const auto self = weak.lock()) self->update(card, mode, true);
    };
    actions.openOriginal = [weak, card] {
      documents::DocumentEditor* open = nullptr;
      const auto self = weak.lock();
      if (const vardle::editor::Block* shownCard = self ? self->cardNow(card, open) : nullptr)
        openOriginal(cardUrl(*shownCard));
    };
    auto* made = new WebCardControls(block.id(), std::move(state), std::move(actions), parent);
    // Drops entries whose widget Qt has deleted, so the list does not keep growing as controls are
    // made again.
    std::erase_if(controls, [](const QPointer<WebCardControls>& kept) { return kept.isNull(); });
    controls.emplace_back(made);
    return made;
  }

  // Asks once for the user's leave to fetch pages; `then` learns whether
  // captures are allowed (never before the answer).
  void ensureConsent(std::function<void(bool allowed)> then) {
    // Leave given earlier is answered at once, without a dialog, so then may run before
    // ensureConsent returns.
    if (preferences && preferences->state().values().pageCaptures) return then(true);
    if (!shown()) return then(false);
    editor_integration::askPageCaptureConsent(
        screen->window(), [weak = weak_from_this(), then = std::move(then)](bool allowed) {
          const auto self = weak.lock();
          // then is called even when the State is gone, so it has to guard its own access. Without
          // a preferences controller the answer is no, since the leave could not be recorded.
          if (!self || !allowed || !self->shown() || !self->preferences) return then(false);
          (void)self->preferences->update(self->preferences->state().copyWith(
              [](device::AppPreferences::Values& values) { values.pageCaptures = true; }));
          // The preference is updated first, so that the next capture finds it set and need not
          // ask.
          then(true);
        });
  }

  // Saves the card's page as a new version, after the consent question
  // when `askConsent` holds.
  void update(const CardAtOpening& card, web_cards::WebCaptureMode mode, bool askConsent) {
    if (!mayEdit() || !stillOpen(card) || !vaultRoot()) return;
    // With askConsent the method only asks and then calls itself with false, which runs the checks
    // again: card, vault or edit rights may have changed while the question was open.
    if (askConsent)
      return ensureConsent([weak = weak_from_this(), card, mode](bool allowed) {
        if (const auto self = weak.lock(); self && allowed && self->shown()) self->update(card, mode, false);
      });
    // Needs no null test, because stillOpen(card) was checked at the top of this same call.
    documents::DocumentEditor* editor = stillOpen(card);
    const vardle::editor::Block* block = editor->document().maybeBlock(card.blockId);
    if (block == nullptr || block->type() != "web_card" || block->isProtected()) return;
    // insert() reports false for an id already in the set, so a second click during a capture ends
    // here. Past this point ended() has to run for the card, or it would stay marked as loading.
    if (!capturing.insert(card.blockId).second) return;
    CardAtOpening started = card;
    started.hadVersions = web_cards::webCardCurrent(block->attrsValue()).has_value();
    // The id is already in the set, so the card and its buttons now show the loading state.
    refresh(card.blockId);
    say(l10n::tr("Wird gespeichert…"));
    // Address and vault root are read once, at the start; the capture goes on with them even if
    // the card changes meanwhile.
    web_cards::captureWebPage(
        web_cards::WebCaptureSetup{
            context.services().uiExecutor, vardle::FileSystem::posix(), fetcher.get(), {}},
        mode, cardUrl(*block), *vaultRoot(),
        [weak = weak_from_this(), started](vardle::bridge::Outcome<web_cards::WebCapture> outcome) {
          if (const auto self = weak.lock()) self->captured(started, std::move(outcome));
        });
  }

  // The card as a capture finds it when it ends: none when its document was
  // closed or the block is gone or no web card any more.
  const vardle::editor::Block* cardNow(const CardAtOpening& card, documents::DocumentEditor*& editor) const {
    // editor is an output: it is set whenever the screen is shown and the document still open,
    // even when the result is null because the block is gone.
    editor = shown() ? stillOpen(card) : nullptr;
    const vardle::editor::Block* block = editor ? editor->document().maybeBlock(card.blockId) : nullptr;
    return block != nullptr && block->type() == "web_card" ? block : nullptr;
  }

  void captured(const CardAtOpening& card, vardle::bridge::Outcome<web_cards::WebCapture> outcome) {
    documents::DocumentEditor* editor = nullptr;
    if (!outcome.ok()) {
      // failed() only reports the error; the loading mark has to be lifted here.
      ended(card.blockId);
      return failed(card, outcome.error());
    }
    if (!cardNow(card, editor)) return ended(card.blockId);
    if (!outcome.get().thin) return finish(card, outcome.get());
    // A thin capture is kept only if the user says so. The card remains in the capturing set while
    // the question is open; finish() takes it out on a yes, ended() on a no.
    editor_integration::askKeepThinCapture(
        screen->window(), card.hadVersions,
        [weak = weak_from_this(), card, capture = outcome.get()](bool keep) {
          const auto self = weak.lock();
          if (!self) return;
          if (keep && self->shown()) return self->finish(card, capture);
          self->ended(card.blockId);
        });
  }

  // The card's capture is over: it shows its stored state again.
  void ended(const std::string& blockId) {
    // Erased before the refresh, since display() and the controls read the set.
    capturing.erase(blockId);
    refresh(blockId);
  }

  // The editor of the card's document while it is still open; null otherwise.
  documents::DocumentEditor* stillOpen(const CardAtOpening& card) const {
    const state::DocumentSessionPtr session = card.session.lock();
    return session && !session->disposed() && !card.life.expired() ? documents::editorOf(*session) : nullptr;
  }

  void loadVersion(const std::string& root, const std::string& url, const vardle::Json& reference,
                   vardle::bridge::Done<web_cards::PageCaptureReading> done) const {
    const vardle::Json* asset = reference.isObject() ? reference.find("asset") : nullptr;
    try {
      // done is passed without std::move, so the handler below can still use it to report an
      // exception thrown while starting the read.
      web_cards::readPageCaptureForReading(context.services().uiExecutor, vardle::FileSystem::posix(), root,
                                           asset != nullptr ? *asset : vardle::Json(), url, done);
    } catch (...) {
      if (done)
        done(vardle::bridge::Outcome<web_cards::PageCaptureReading>::failure(std::current_exception()));
    }
  }

  // Reads the card's current version and shows it in the reader.
  void openReader(const CardAtOpening& card, const std::string& url, std::vector<vardle::Json> versions,
                  const vardle::Json& current, const std::string& root) {
    const vardle::Json* id = current.find("id");
    const std::string currentId = id != nullptr && id->isString() ? id->asString() : std::string();
    loadVersion(root, url, current,
                [weak = weak_from_this(), card, url, versions = std::move(versions), currentId,
                 root](vardle::bridge::Outcome<web_cards::PageCaptureReading> reading) mutable {
                  const auto self = weak.lock();
                  // By the time the reading arrives the document may be closed or the window gone;
                  // then no dialog appears.
                  if (!self || !self->shown() || !self->stillOpen(card)) return;
                  if (!reading.ok())
                    return self->say(
                        l10n::tr("Die gespeicherte Kopie fehlt oder ist beschädigt. Eine andere "
                                 "Version oder „Aktualisieren“ hilft weiter."));
                  self->showReader(card, url, std::move(versions), currentId, root, std::move(reading.get()));
                });
  }

  void showReader(const CardAtOpening& card, const std::string& url, std::vector<vardle::Json> versions,
                  const std::string& currentId, const std::string& root,
                  web_cards::PageCaptureReading reading) {
    const auto live = documents.lock();
    const auto host = live ? live->editorHost() : nullptr;
    const std::weak_ptr<State> weak = weak_from_this();
    WebCardReaderSetup setup;
    setup.url = url;
    setup.versions = std::move(versions);
    setup.currentId = currentId;
    if (!host) return;
    setup.style = host->editorStyle(editor_integration::EditorAppearance{});
    setup.strings = host->editorStrings();
    setup.openLink = openOriginal;
    setup.loadVersion = [weak, root, url](const vardle::Json& reference,
                                          vardle::bridge::Done<web_cards::PageCaptureReading> done) {
      if (const auto self = weak.lock()) self->loadVersion(root, url, reference, std::move(done));
    };
    // Leaving both callbacks empty makes the reader offer neither button. The right to edit is
    // judged here when the reader opens, so useVersion() and update() test it again when called.
    if (mayEdit()) {
      setup.useVersion = [weak, card](const std::string& id) {
        if (const auto self = weak.lock()) self->useVersion(card, id);
      };
      setup.refresh = [weak, card] {
        if (const auto self = weak.lock()) self->update(card, web_cards::WebCaptureMode::automatic, true);
      };
    }
    // open() does not block, and WA_DeleteOnClose frees the dialog when it is closed; the State
    // keeps no pointer to it.
    auto* reader = new WebCardReader(std::move(setup), std::move(reading), screen->window());
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->open();
  }

  // Makes the version `id` the card's current one.
  void useVersion(const CardAtOpening& card, const std::string& id) {
    documents::DocumentEditor* editor = stillOpen(card);
    const vardle::editor::Block* block = editor ? editor->document().maybeBlock(card.blockId) : nullptr;
    if (!mayEdit() || block == nullptr || block->type() != "web_card") return;
    // Works on a copy of the attributes and changes "current" alone, so the list of versions and
    // the rest are passed back as they were.
    vardle::JsonObject updated = block->attrsValue().asObject();
    updated.set("current", vardle::Json(id));
    try {
      editor->controller().run([&](vardle::editor::EditorEngine& engine) {
        return vardle::editor::updateWebCard(engine, card.blockId, updated);
      });
    } catch (...) {
      say(screen->describeError(std::current_exception()));
    }
    refresh(card.blockId);
  }

  // Adds the stored capture to the card as its current version; a card
  // gone meanwhile, a busy window or a read-only vault leave it as it was.
  void finish(const CardAtOpening& card, const web_cards::WebCapture& capture) {
    // Comes first, so the card leaves its loading state on every path, also when it is gone or
    // editing is barred by now.
    ended(card.blockId);
    documents::DocumentEditor* editor = nullptr;
    const vardle::editor::Block* block = cardNow(card, editor);
    if (block == nullptr || !mayEdit()) return;
    const vardle::Json& attrs = block->attrsValue();
    const vardle::Json* url = stringMember(attrs, "url");
    const vardle::Json* title = stringMember(attrs, "title");
    // A card whose title still equals its address's host takes the page's title, if the capture
    // has one; for a title such as "Notes" nullopt is passed instead.
    const bool titleIsHost =
        title != nullptr && url != nullptr && title->asString() == web_cards::webCardHost(url->asString());
    const vardle::JsonObject updated = web_cards::webCardWithSnapshot(
        attrs, capture.reference,
        titleIsHost && !capture.title.empty() ? std::optional<std::string>(capture.title) : std::nullopt);
    try {
      editor->controller().run([&](vardle::editor::EditorEngine& engine) {
        return vardle::editor::updateWebCard(engine, card.blockId, updated);
      });
    } catch (...) {
      return failed(card, std::current_exception());
    }
    refresh(card.blockId);
    // card.hadVersions dates from the start of the capture, so a first save is reported as such
    // although the card has a version by now.
    say(capturedMessage(capture, card.hadVersions));
  }

  void failed(const CardAtOpening& card, const std::exception_ptr& failure) {
    if (!shown()) return;
    // Rethrown to tell the kinds apart: a WebCaptureFailure brings its own message, anything else
    // is described by the screen.
    try {
      std::rethrow_exception(failure);
    } catch (const web_cards::WebCaptureFailure& expected) {
      say(card.hadVersions
              ? l10n::tr("Seite nicht aktualisiert: {0} Die gespeicherte Version bleibt erhalten.",
                         {expected.message()})
              : l10n::tr("Seite nicht gespeichert: {0}", {expected.message()}));
    } catch (...) {
      say(l10n::tr("Seite konnte nicht gespeichert werden: {0}", {screen->describeError(failure)}));
    }
  }
};

WebCardsWiring::WebCardsWiring(app::AppContext& context, home::HomeScreen& screen,
                               std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands)
    : state_(std::make_shared<State>(context, screen, documents)) {
  // The handler holds the State weakly; a strong pointer stored in the State's own registrations
  // would let it outlive the wiring.
  state_->registrations.push_back(commands.addActing(
      "link.insertWebCard", [weak = std::weak_ptr<State>(state_)](const home::ActingSession& acting) {
        if (const auto self = weak.lock()) self->insertCard(acting);
      }));
  // Without a DocumentWiring the insert command stays registered, but no opener, controls or
  // display are set up for cards.
  if (!documents) return;
  documents->setWebCardOpener([weak = std::weak_ptr<State>(state_)](const std::string& blockId) {
    if (const auto self = weak.lock()) self->open(blockId);
  });
  documents->setWebCardAccessory([weak = std::weak_ptr<State>(state_)](const home::ActingSession& acting,
                                                                       QWidget* parent,
                                                                       const vardle::editor::Block& block) {
    const auto self = weak.lock();
    return self ? self->accessory(acting, parent, block) : nullptr;
  });
  documents->setWebCardDisplay([weak = std::weak_ptr<State>(state_)](const vardle::editor::Block& block)
                                   -> std::optional<vardle::editor::EmbedDisplay> {
    if (const auto self = weak.lock()) return self->display(block);
    return std::nullopt;
  });
}

WebCardsWiring::~WebCardsWiring() {
  // Takes the three callbacks back, so DocumentWiring stops calling into this object. It is held
  // weakly and may be gone already, in which case nothing is left to undo.
  if (const auto live = state_->documents.lock()) {
    live->setWebCardOpener(nullptr);
    live->setWebCardDisplay(nullptr);
    live->setWebCardAccessory(nullptr);
  }
}

}  // namespace qavro::host
