#include "desktop_host/web_cards_wiring.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <set>

#include <map>
#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/web_card_reader.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_web_cards/web_card_capture.h"
#include "desktop_web_cards/web_card_excerpt.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/page_capture/page_capture_store.h"

namespace qavro::host {

namespace {

// The card's document as it was when the capture began.
struct CardAtOpening {
  std::weak_ptr<state::DocumentSession> session;
  std::weak_ptr<const bool> life;
  std::string blockId;
  bool hadVersions = false;
};

std::string capturedMessage(const web_cards::WebCapture& capture, bool hadVersions) {
  std::string message = l10n::tr(hadVersions ? "Neue Version der Seite gespeichert." : "Seite gespeichert.");
  if (capture.failedImages > 0)
    message +=
        " " + l10n::tr("{0} Bilder konnten nicht geladen werden.", {std::to_string(capture.failedImages)});
  return message;
}

}  // namespace

struct WebCardsWiring::State : std::enable_shared_from_this<WebCardsWiring::State> {
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::shared_ptr<vardle::bridge::PlatformPageCaptureFetcher> fetcher;
  std::set<std::string> capturing;
  // Excerpt lines by capture asset and card address; none: the capture
  // could not be read. Reads under way are listed in `reading`.
  std::map<std::string, std::optional<std::vector<vardle::editor::EmbedLine>>> excerpts;
  std::set<std::string> reading;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c),
        screen(&s),
        documents(std::move(d)),
        fetcher(std::make_shared<vardle::bridge::PlatformPageCaptureFetcher>(
            c.services().hostChannels ? c.services().hostChannels : vardle::bridge::processHostChannels())) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  bool mayEdit() const { return shown() && !screen->busy() && !screen->vaultReadOnly(); }
  void say(const std::string& message) const {
    if (shown()) screen->error(message);
  }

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
    const vardle::Json& attrs = block.attrsValue();
    const vardle::Json* urlValue = attrs.find("url");
    const vardle::Json* titleValue = attrs.find("title");
    const std::string url =
        urlValue != nullptr && urlValue->isString() ? urlValue->asString() : std::string();
    const std::string host = web_cards::webCardHost(url);
    vardle::editor::EmbedDisplay shown;
    shown.title = titleValue != nullptr && titleValue->isString() && !titleValue->asString().empty()
                      ? titleValue->asString()
                      : host;
    const std::optional<vardle::Json> current = web_cards::webCardCurrent(attrs);
    if (!current) {
      shown.sourceLabel = host + " · " + l10n::tr("Noch nicht gespeichert");
      return shown;
    }
    const vardle::Json* capturedAt = current->find("capturedAt");
    shown.sourceLabel = host + " · " +
                        web_cards::webCardSavedLabel(
                            capturedAt != nullptr && capturedAt->isString() ? capturedAt->asString() : "");
    const vardle::Json* asset = current->find("asset");
    const vardle::Json* hash = asset != nullptr && asset->isObject() ? asset->find("hash") : nullptr;
    const std::string key =
        (hash != nullptr && hash->isString() ? hash->asString() : std::string()) + "\n" + url;
    if (const auto it = excerpts.find(key); it != excerpts.end()) {
      if (it->second)
        shown.lines = *it->second;
      else
        shown.excerpt = l10n::tr("Kopie fehlt oder ist beschädigt");
      return shown;
    }
    shown.excerpt = l10n::tr("Wird geladen…");
    read(key, block.id(), url, asset != nullptr ? *asset : vardle::Json());
    return shown;
  }

  void read(const std::string& key, const std::string& blockId, const std::string& url,
            const vardle::Json& asset) {
    const std::optional<std::string> root = vaultRoot();
    if (!root || !reading.insert(key).second) return;
    try {
      vardle::page_capture::readPageCaptureInWorker(
          context.services().uiExecutor, vardle::FileSystem::posix(), *root, asset,
          [weak = weak_from_this(), key, blockId,
           url](vardle::worker::Outcome<vardle::page_capture::PageCapture> read) {
            const auto self = weak.lock();
            if (!self) return;
            self->reading.erase(key);
            self->excerpts[key] =
                read.ok() ? std::optional(web_cards::webCardLines(read.get(), url)) : std::nullopt;
            self->refresh(blockId);
          });
    } catch (...) {
      reading.erase(key);
      excerpts[key] = std::nullopt;
    }
  }

  // Lays the card out again in every editor that shows it.
  void refresh(const std::string& blockId) const {
    const auto live = documents.lock();
    if (!live || !shown()) return;
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->editor())
        pane->editor()->refreshEmbed(blockId);
  }

  void open(const std::string& blockId) {
    const state::DocumentSessionPtr session = mainSession();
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
    if (const std::optional<vardle::Json> current = web_cards::webCardCurrent(attrs))
      return openReader(card, address, web_cards::webCardSnapshots(attrs), *current, *root);
    if (mayEdit()) capture(card, address, *root);
  }

  void capture(const CardAtOpening& card, const std::string& address, const std::string& root) {
    const std::string blockId = card.blockId;
    if (capturing.contains(blockId)) return;
    capturing.insert(blockId);
    say(l10n::tr("Wird gespeichert…"));
    web_cards::captureWebPage(
        web_cards::WebCaptureSetup{
            context.services().uiExecutor, vardle::FileSystem::posix(), fetcher.get(), {}},
        web_cards::WebCaptureMode::automatic, address, root,
        [weak = weak_from_this(), card](vardle::bridge::Outcome<web_cards::WebCapture> outcome) {
          if (const auto self = weak.lock()) self->finish(card, std::move(outcome));
        });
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
                  if (!self || !self->shown() || !self->stillOpen(card)) return;
                  if (!reading.ok())
                    return self->say(l10n::tr("Diese Version ist nicht verfügbar oder beschädigt."));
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
    setup.openLink = [](const std::string& address) {
      if (web_cards::webCardRequestUri(address))
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
    setup.loadVersion = [weak, root, url](const vardle::Json& reference,
                                          vardle::bridge::Done<web_cards::PageCaptureReading> done) {
      if (const auto self = weak.lock()) self->loadVersion(root, url, reference, std::move(done));
    };
    if (mayEdit()) {
      setup.useVersion = [weak, card](const std::string& id) {
        if (const auto self = weak.lock()) self->useVersion(card, id);
      };
      setup.refresh = [weak, card, url, root] {
        if (const auto self = weak.lock(); self && self->mayEdit()) self->capture(card, url, root);
      };
    }
    auto* reader = new WebCardReader(std::move(setup), std::move(reading), screen->window());
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->open();
  }

  // Makes the version `id` the card's current one.
  void useVersion(const CardAtOpening& card, const std::string& id) {
    documents::DocumentEditor* editor = stillOpen(card);
    const vardle::editor::Block* block = editor ? editor->document().maybeBlock(card.blockId) : nullptr;
    if (!mayEdit() || block == nullptr || block->type() != "web_card") return;
    vardle::JsonObject updated = block->attrsValue().asObject();
    updated.set("current", vardle::Json(id));
    try {
      editor->controller().run([&](vardle::editor::EditorEngine& engine) {
        return vardle::editor::updateWebCard(engine, card.blockId, updated);
      });
    } catch (...) {
      say(screen->describeError(std::current_exception()));
    }
  }

  void finish(const CardAtOpening& card, vardle::bridge::Outcome<web_cards::WebCapture> outcome) {
    capturing.erase(card.blockId);
    if (!outcome.ok()) return failed(card, outcome.error());
    const state::DocumentSessionPtr session = card.session.lock();
    documents::DocumentEditor* editor =
        session && !session->disposed() && !card.life.expired() ? documents::editorOf(*session) : nullptr;
    const vardle::editor::Block* block = editor ? editor->document().maybeBlock(card.blockId) : nullptr;
    if (!shown() || block == nullptr || block->type() != "web_card") return;
    const web_cards::WebCapture& capture = outcome.get();
    const vardle::Json& attrs = block->attrsValue();
    const vardle::Json* url = attrs.find("url");
    const vardle::Json* title = attrs.find("title");
    const bool titleIsHost = title != nullptr && title->isString() && url != nullptr && url->isString() &&
                             title->asString() == web_cards::webCardHost(url->asString());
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
    say(capturedMessage(capture, card.hadVersions));
  }

  void failed(const CardAtOpening& card, const std::exception_ptr& failure) {
    std::string reason;
    try {
      std::rethrow_exception(failure);
    } catch (const web_cards::WebCaptureFailure& expected) {
      reason = expected.message();
    } catch (...) {
      reason = screen ? screen->describeError(failure) : std::string("?");
    }
    say(card.hadVersions
            ? l10n::tr("Seite nicht aktualisiert: {0} Die gespeicherte Version bleibt erhalten.", {reason})
            : l10n::tr("Seite nicht gespeichert: {0}", {reason}));
  }
};

WebCardsWiring::WebCardsWiring(app::AppContext& context, home::HomeScreen& screen,
                               std::shared_ptr<DocumentWiring> documents)
    : state_(std::make_shared<State>(context, screen, documents)) {
  if (!documents) return;
  documents->setWebCardOpener([weak = std::weak_ptr<State>(state_)](const std::string& blockId) {
    if (const auto self = weak.lock()) self->open(blockId);
  });
  documents->setWebCardDisplay([weak = std::weak_ptr<State>(state_)](const vardle::editor::Block& block)
                                   -> std::optional<vardle::editor::EmbedDisplay> {
    if (const auto self = weak.lock()) return self->display(block);
    return std::nullopt;
  });
}

WebCardsWiring::~WebCardsWiring() {
  if (const auto live = state_->documents.lock()) {
    live->setWebCardOpener(nullptr);
    live->setWebCardDisplay(nullptr);
  }
}

}  // namespace qavro::host
