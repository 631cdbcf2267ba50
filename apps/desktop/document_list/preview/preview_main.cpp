// The document list over a generated vault, for looking at it by hand:
//   qavro_document_list_preview [--flat] [--screenshot file.png] [--copy-vault folder]
// With --screenshot the window is saved once it has been laid out and the
// program ends. With --copy-vault the sample vault is also copied to the
// (new) folder, to be opened in the program.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "desktop_document_list/document_list_view.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/tokens.h"
#include "generated_vault.h"

using namespace qavro;
using namespace qavro::document_list;

namespace {

// Fills `vault` with projects, topics and documents, writes the id of "Beete im Frühjahr" to
// `openId` and returns the contents read after the last entry. A parent has to be created before
// its children, because they refer to it by the id its creation returns.
std::shared_ptr<const state::VaultContents> sampleVault(test::GeneratedVault& vault, std::string& openId) {
  const auto house = vault.entity(
      {.kind = "project", .name = "Hausumbau", .pinned = true, .due = "2024-02-20", .color = "amber"});
  const auto garden = vault.entity(
      {.kind = "project", .name = "Garten", .parent = house, .color = "green", .icon = "m:yard"});
  const auto kitchen =
      vault.entity({.kind = "project", .name = "Küche", .parent = house, .status = "paused"});
  const auto move = vault.entity({.kind = "project", .name = "Umzug 2023", .status = "done"});
  const auto book =
      vault.entity({.kind = "project", .name = "Buchprojekt", .color = "purple", .icon = "star"});
  const auto reading =
      vault.entity({.kind = "topic", .name = "Lesen", .color = "blue", .icon = "m:menu_book"});
  const auto health = vault.entity({.kind = "topic", .name = "Gesundheit"});
  vault.entity({.kind = "topic", .name = "Rezepte", .parent = health});
  vault.document({.title = "Kostenplan", .projects = {house}, .updatedAt = "2024-02-28T09:00:00.000Z"});
  const auto plan =
      vault.document({.title = "Bauplan Erdgeschoss", .projects = {house}, .topics = {reading}});
  vault.document({.title = "Statik-Gutachten", .projects = {house}, .parent = plan});
  vault.document({.title = "Fenster bestellen", .projects = {house}, .parent = plan});
  openId = vault.document(
      {.title = "Beete im Frühjahr", .projects = {garden}, .updatedAt = "2024-03-01T08:30:00.000Z"});
  vault.document({.title = "Obstbäume", .projects = {garden}});
  vault.document({.title = "Arbeitsplatte", .projects = {kitchen}});
  vault.document({.title = "Kapitel 1", .projects = {book}, .updatedAt = "2024-01-12T18:00:00.000Z"});
  // Filed under two projects, so this document has more than one possible owner in the tree.
  vault.document({.title = "Kapitel 2", .projects = {book, house}});
  vault.document({.title = "Leseliste 2024", .topics = {reading}});
  vault.document({.title = "Lauftraining", .topics = {health}});
  // This document and the next have neither project nor topic, which gives the inbox filter
  // something to show.
  vault.document({.title = "Notiz vom Telefon"});
  vault.document({.title = "Ideen sammeln"});
  (void)move;
  return vault.contents();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::icons::ensureLoaded();
  bool flat = false;
  QString screenshot;
  std::string copyTo;
  // An option's value is taken with `++i`, so it is not read as an option itself. A `--screenshot`
  // or `--copy-vault` at the very end has no value and is ignored, as are unknown arguments.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--flat") flat = true;
    if (arg == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
    if (arg == "--copy-vault" && i + 1 < argc) copyTo = argv[++i];
  }
  test::GeneratedVault vault;
  std::string openId;
  auto contents = sampleVault(vault, openId);
  if (!copyTo.empty()) {
    // No overwrite option is given, so a file that already exists at the target makes the copy
    // throw instead of being replaced.
    std::filesystem::copy(vault.path(), copyTo, std::filesystem::copy_options::recursive);
    std::printf("copied the vault to %s\n", copyTo.c_str());
  }
  // The session has to be in the container before the view is built, since the view's constructor
  // already refreshes from it.
  state::Container container;
  container.notifier(state::vault_session::vaultSessionProvider)
      .set(std::make_shared<state::VaultSession>(vault.inboxId(), nullptr, nullptr, nullptr, contents));

  QWidget window;
  window.resize(340, 760);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(&window).listColor());
  window.setPalette(palette);
  // Callbacks left empty here are tested by the view before it calls them. The members of
  // `actions` are called without such a test and therefore must be filled.
  ListCallbacks callbacks;
  callbacks.actions = inertActions();
  callbacks.documentTypeLabel = [](const std::optional<std::string>&) { return std::string("Notiz"); };
  // `reviewDue` stays unset, so the dot for a due weekly review remains hidden.
  ListServices services;
  services.now = test::fixedNow;
  services.post = [](std::function<void()> next) { QTimer::singleShot(0, std::move(next)); };
  // Sorts on this thread, but from a later turn of the event loop, so `done` still arrives after
  // the call has returned, as it would from a worker.
  services.sortInWorker = [](tree_sort::FlatOrder::SharedRows rows, std::vector<std::string> keys,
                             bool descending, tree_sort::FlatOrder::SortDone done) {
    QTimer::singleShot(0, [=] { done(tree_sort::sortTreeSiblings(*rows, keys, descending)); });
  };
  ListPreferences preferences{.documentStructure = !flat, .documentSort = DocumentSort::title};
  // The window owns the view and is declared after the container, so the view is destroyed while
  // the container it refers to still exists.
  auto* view = new DocumentListView(container, callbacks, services, preferences, &window);
  view->setGeometry(window.rect());
  window.show();
  view->present(openId, false);
  view->focusList();
  if (!screenshot.isEmpty()) {
    // The delay lets the zero-delay steps queued by present() run, such as revealing the open
    // document, before the window is grabbed.
    QTimer::singleShot(300, [&] {
      window.grab().save(screenshot);
      std::printf("saved %s\n", screenshot.toUtf8().constData());
      app.quit();
    });
  }
  return app.exec();
}
