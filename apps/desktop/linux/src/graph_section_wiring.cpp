#include "desktop_host/graph_section_wiring.h"

#include <QApplication>
#include <QHideEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "desktop_graph_views/graph_view.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/graph_worker_wiring.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/graph_facts_streaming.h"
#include "vardle_editor_core/web_link.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using vardle::worker::Outcome;

struct GraphSection::State : std::enable_shared_from_this<GraphSection::State> {
  explicit State(GraphSectionServices s)
      : services(std::move(s)),
        host(*services.loop, graphWorkerLaunch()),
        workers(graphview::hostWorkers(host)) {}

  GraphSectionServices services;
  graph::GraphWorkerHost host;
  std::shared_ptr<graphview::GraphViewWorkers> workers;
  graphview::GraphIndexChanges changes;
  // What the vault worker last projected for the facts.
  vault_worker::GraphClientCache cache;
  std::weak_ptr<const state::VaultContents> projected;
  std::string projectedRoot;
  // A projection under way, and who waits for it.
  bool projecting = false;
  std::vector<std::function<void(std::exception_ptr)>> waiting;
  QPointer<home::HomeScreen> home;
  state::Subscription contentsWatch;
  // The screen follows a vault closed or switched while it is shown.
  std::function<void()> vaultChanged;
  // The shown view reads the index's changed edges.
  std::function<void()> indexChanged;

  // Has the vault worker project the vault when the window's contents are
  // newer than its last projection; `then` gets the failure or null.
  void ensureProjected(std::function<void(std::exception_ptr)> then);
  // Once the worker holds a projection of the open vault, every reload of
  // the window renews it: its graph must never lag behind the window's.
  void keepProjected();

  void sendFacts(const graph::GraphPort& port, std::optional<std::int64_t> last,
                 graph::GraphCallback<std::int64_t> done);
  void askFacts(const std::string& root, const graph::GraphPort& port, std::optional<std::int64_t> last,
                graph::GraphCallback<std::int64_t> done);
  void indexSource(const std::function<void(graphview::GraphIndexSource)>& done);
  void openFromGraph(const std::string& id, int kind);
  static constexpr int kKeyboardAttempts = 40;
  void keepKeyboard(int kind, const std::string& id, int attempts = kKeyboardAttempts);
};

namespace {

// The section's screen: a graph view while the section is shown.
class GraphSectionScreen final : public QWidget {
 public:
  GraphSectionScreen(std::shared_ptr<GraphSection::State> state, home::HomeScreen& home, QWidget* parent)
      : QWidget(parent), state_(std::move(state)), home_(&home) {
    setObjectName("graph-section");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  void indexChanged() {
    if (view_) view_->indexChanged();
  }

  void present() {
    if (!home_) return;
    const std::optional<std::string> root = home_->root();
    // A vault closed or switched ends the view of the old one.
    if (view_ && root != root_) drop();
    root_ = root;
    if (!root || !isVisible()) return;
    const std::shared_ptr<const state::VaultContents> contents = home_->contents();
    const std::optional<std::string> center = home_->navigation().graphCenter;
    if (!view_) return make(contents, center);
    if (contents.get() != contents_.lock().get()) {
      contents_ = contents;
      view_->vaultChanged();
    }
    if (center != center_) {
      center_ = center;
      view_->graphCenterChanged(center);
    }
  }

 protected:
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    // Leaving the section ends its view; a minimised window keeps it.
    if (!event->spontaneous()) drop();
  }

 private:
  void make(const std::shared_ptr<const state::VaultContents>& contents,
            const std::optional<std::string>& center) {
    contents_ = contents;
    center_ = center;
    const std::weak_ptr<GraphSection::State> weak = state_;
    graphview::GraphViewActions actions;
    actions.sendFacts = [weak](const graph::GraphPort& port, std::optional<std::int64_t> last,
                               graph::GraphCallback<std::int64_t> done) {
      if (const auto state = weak.lock()) return state->sendFacts(port, last, std::move(done));
      done(Outcome<std::int64_t>::success(vault_worker::kNoGraphFacts));
    };
    actions.indexSource = [weak](std::function<void(graphview::GraphIndexSource)> done) {
      if (const auto state = weak.lock()) return state->indexSource(done);
      done({});
    };
    actions.indexLoadFailed = [weak] {
      if (const auto state = weak.lock()) state->changes.note(std::nullopt);
    };
    actions.open = [weak](const std::string& id, int kind) {
      if (const auto state = weak.lock()) state->openFromGraph(id, kind);
    };
    graphview::GraphViewSeams seams;
    seams.vaultPath = [home = home_] { return home ? home->root() : std::nullopt; };
    seams.indexOpen = [] { return true; };
    seams.setGraphCenter = [this, home = home_](const std::optional<std::string>& next) {
      if (!home) return;
      center_ = next;
      home->navigate([&](const state::NavigationState& s) {
        return s.copyWith({.graphCenter = next ? state::IdChange(*next) : state::IdChange(state::clearId)});
      });
    };
    // The workers keep the section's state (and its worker host) alive.
    std::shared_ptr<graphview::GraphViewWorkers> workers;
    if (state_->workers)
      workers = std::shared_ptr<graphview::GraphViewWorkers>(state_, state_->workers.get());
    view_ = new graphview::GraphView(std::move(actions), std::move(workers), std::move(seams), center, this);
    layout()->addWidget(view_);
  }

  void drop() {
    delete view_;
    view_ = nullptr;
  }

  std::shared_ptr<GraphSection::State> state_;
  QPointer<home::HomeScreen> home_;
  QPointer<graphview::GraphView> view_;
  std::optional<std::string> root_;
  std::weak_ptr<const state::VaultContents> contents_;
  std::optional<std::string> center_;
};

}  // namespace

void GraphSection::State::sendFacts(const graph::GraphPort& port, std::optional<std::int64_t> last,
                                    graph::GraphCallback<std::int64_t> done) {
  const std::optional<std::string> root = home ? home->root() : std::nullopt;
  if (!root || !services.vaultWorker)
    return done(Outcome<std::int64_t>::success(vault_worker::kNoGraphFacts));
  ensureProjected(
      [this, root = *root, port, last, done = std::move(done)](std::exception_ptr failure) mutable {
        if (failure) return done(Outcome<std::int64_t>::failure(failure));
        askFacts(root, port, last, std::move(done));
      });
}

void GraphSection::State::ensureProjected(std::function<void(std::exception_ptr)> then) {
  const std::optional<std::string> root = home ? home->root() : std::nullopt;
  const std::shared_ptr<const state::VaultContents> contents = home ? home->contents() : nullptr;
  if (!root || !contents || (contents == projected.lock() && *root == projectedRoot)) return then(nullptr);
  waiting.push_back(std::move(then));
  if (projecting) return;
  projecting = true;
  // The worker projects what the window shows, so that its facts follow it.
  const std::string cacheFolder = services.graphCacheFor ? services.graphCacheFor(*root) : std::string();
  vault_worker::graphInWorker(
      *services.vaultWorker, cache, *root, cacheFolder,
      // The state (and the cache the reply goes into) lives until the reply.
      [this, self = shared_from_this(), contents, root = *root](Outcome<vault_worker::GraphLoad> load) {
        projecting = false;
        std::exception_ptr failure = load.ok() ? nullptr : load.error();
        if (!failure) {
          projected = contents;
          projectedRoot = root;
        }
        // The window keeps nothing of the reply: the next one comes whole
        // (the worker's own objects, shared in this process), so no patched
        // second copy of the vault's graph stays in the window.
        cache.forget(root);
        std::vector<std::function<void(std::exception_ptr)>> done = std::move(waiting);
        waiting.clear();
        // Contents that came meanwhile are projected before the waiters go on.
        if (failure) {
          for (auto& next : done)
            next(failure);
          return;
        }
        for (auto& next : done)
          ensureProjected(std::move(next));
      });
}

void GraphSection::State::keepProjected() {
  const std::optional<std::string> root = home ? home->root() : std::nullopt;
  if (!root || *root != projectedRoot || !services.vaultWorker) return;
  ensureProjected([](std::exception_ptr) {});
}

void GraphSection::State::askFacts(const std::string& root, const graph::GraphPort& port,
                                   std::optional<std::int64_t> last,
                                   graph::GraphCallback<std::int64_t> done) {
  vault_worker::Arguments arguments{vardle::Json(root),
                                    vault_worker::Value::of(vault_worker::GraphFactsPort(port)),
                                    last ? vardle::Json(*last) : vardle::Json()};
  services.vaultWorker->call("graphFacts", std::move(arguments),
                             [done = std::move(done)](Outcome<vault_worker::Value> outcome) {
                               if (!outcome.ok())
                                 return done(Outcome<std::int64_t>::failure(outcome.error()));
                               try {
                                 done(Outcome<std::int64_t>::success(outcome.get().json().asInt()));
                               } catch (...) {
                                 done(Outcome<std::int64_t>::failure(std::current_exception()));
                               }
                             });
}

void GraphSection::State::indexSource(const std::function<void(graphview::GraphIndexSource)>& done) {
  const std::optional<std::string> root = home ? home->root() : std::nullopt;
  const std::shared_ptr<const state::VaultContents> contents = home ? home->contents() : nullptr;
  if (!root || !contents || !contents->graph || !services.localState) {
    changes.note(std::nullopt);
    return done({});
  }
  std::optional<std::vector<std::string>> ids = changes.take();
  std::string file;
  try {
    file = (std::filesystem::path(services.localState(contents->graph->vaultId(), *root)) / "search.sqlite")
               .string();
  } catch (const std::exception&) {
    file.clear();
  }
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
    // No published index yet: the next load that finds one reads everything.
    changes.note(std::nullopt);
    return done({});
  }
  done(graphview::GraphIndexSource{.file = file, .changedIds = std::move(ids)});
}

void GraphSection::State::openFromGraph(const std::string& id, int kind) {
  if (!home) return;
  if (kind == 0) {
    home->navigate(
        [](const state::NavigationState& s) { return s.copyWith({.section = state::section::kDocuments}); });
    if (!services.openDocument) return keepKeyboard(kind, id);
    const device::AsyncResult<void> opened = services.openDocument(id);
    opened.whenReady([this, kind, id] { keepKeyboard(kind, id); });
    return;
  }
  if (kind == 7) {
    if (!id.starts_with("web:")) return;
    // Only an address the web-link rules accept leaves the program.
    if (const std::optional<std::string> address =
            vardle::web_link::normalizeWebLink("https://" + id.substr(4));
        address && services.openWebLink)
      services.openWebLink(*address);
    return;
  }
  if (kind < 1 || kind > 4) return;
  home->rememberNavigationPoint();
  home->navigate([&](const state::NavigationState& s) {
    switch (kind) {
      case 1:
        return s.copyWith({.section = state::section::kPeople, .personId = id});
      case 2:
        return s.copyWith({.section = state::section::kProjects, .projectId = id});
      case 3:
        return s.copyWith({.section = state::section::kTopics, .topicId = id});
      default:
        return s.copyWith({.section = state::section::kTerms, .termId = id});
    }
  });
  keepKeyboard(kind, id);
}

// After the next frame: the keyboard in the opened document's text, else on
// the window's shortcuts once the graph, which held it, is gone.
// The opened document's editor takes the keys once it is shown: on a busy
// machine the documents section may need a few turns of the loop more.
void GraphSection::State::keepKeyboard(int kind, const std::string& id, int attempts) {
  QTimer::singleShot(
      attempts == kKeyboardAttempts ? 0 : 50, home.data(),
      [self = weak_from_this(), home = home, focusText = services.focusDocumentText, kind, id, attempts] {
        if (!home) return;
        if (kind == 0 && focusText && focusText(id)) return;
        if (kind == 0 && attempts > 1) {
          if (const auto live = self.lock()) return live->keepKeyboard(kind, id, attempts - 1);
        }
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !focused->isVisible()) home->shortcutLayer()->setFocus(Qt::OtherFocusReason);
      });
}

GraphSection::GraphSection(GraphSectionServices services)
    : state_(std::make_shared<State>(std::move(services))) {}

GraphSection::~GraphSection() = default;

graphview::GraphIndexChanges& GraphSection::indexChanges() { return state_->changes; }

void GraphSection::noteIndexChanges(const std::optional<std::vector<std::string>>& documentIds) {
  state_->changes.note(documentIds);
  if (state_->indexChanged) state_->indexChanged();
}

frame::SectionContent GraphSection::content() {
  auto screen = std::make_shared<QPointer<GraphSectionScreen>>();
  return frame::SectionContent{
      .build = [state = state_, screen](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        state->home = &home;
        *screen = new GraphSectionScreen(state, home, parent);
        state->vaultChanged = [screen] {
          if (*screen) (*screen)->present();
        };
        state->indexChanged = [screen] {
          if (*screen) (*screen)->indexChanged();
        };
        // Every change of the open vault: the worker's projection renewed,
        // the screen following a vault closed or switched.
        state->contentsWatch = home.mirror().container().listen(
            state::vault_session::vaultSessionProvider,
            [weak = std::weak_ptr<State>(state)](const state::VaultSessionPtr&) {
              const auto live = weak.lock();
              if (!live) return;
              live->keepProjected();
              if (live->vaultChanged) live->vaultChanged();
            });
        return screen->data();
      },
      .present =
          [screen](const home::Refresh&) {
            if (*screen) (*screen)->present();
          },
  };
}

home::CommandTable::Registration GraphSection::registerCommand(home::CommandTable& commands,
                                                               home::HomeScreen& screen) {
  return commands.addActing("graph.showDocument",
                            [home = QPointer<home::HomeScreen>(&screen)](const home::ActingSession& acting) {
                              if (!home) return;
                              const state::DocumentSessionPtr session = home->openSession(acting);
                              const vardle::Json* id = session ? session->document().find("id") : nullptr;
                              if (!id || !id->isString()) return;
                              home->showInGraph(id->asString());
                            });
}

}  // namespace qavro::host
