#pragma once

// The real window frame of the home screen: with a vault open a row of the
// sidebar and a column of the toolbar over the body; without one the body
// alone, which then shows the start panel. The body shows the document pane
// for the documents section and a section area over it (the document pane
// stays built, hidden) for the others, the trash section with its list
// (trash_view.h); the status bar ("status-bar") runs along its bottom.
//
// Widgets are built once into the home screen's panes; `refresh` and the
// window's resizes and preference changes update their state. Forms and
// collapse follow frame_rules.h. Handlers of subsystems not in the home
// screen go through `Commands::run` (new note "document.create", new meeting
// "document.createMeeting", quick open "navigation.quickOpen", the command
// palette "commands.open", the overflow rows' command ids, closing the vault
// "vault.close", saving again "document.saveNow" and exporting the draft
// "document.exportDraft" after a failed save) and
// `Search::openGlobalSearch`. Every key binding runs its action id through
// `Commands::run` ("commands.open" opens the palette there too); the table is
// built from the home screen's shortcut profile, again at a refresh that finds
// the profile's overrides or style changed.
//
// Ownership: the widgets belong to the panes; the frame keeps plain pointers
// and must outlive the home screen's widgets (the home screen holds it).
// UI thread only.

#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "desktop_device/preferences_controller.h"
#include "desktop_frame/frame_rules.h"
#include "desktop_frame/key_bindings.h"
#include "desktop_frame/trash_view.h"
#include "desktop_home/home_services.h"

class QLabel;

namespace qavro::ui {
class SettledStatus;
}

namespace qavro::frame {

class Toolbar;
class Sidebar;
class StatusBar;
// What the start panel shows while no vault is open: `build` makes its
// content once, under the given parent, when the frame is built; `present`
// brings it up to date at every update without a vault. Without `build` the
// panel says "Kein Wissensordner geöffnet".
struct StartContent {
  std::function<QWidget*(QWidget* parent)> build;
  std::function<void()> present;
};

// What the document pane shows for the documents section: `build` makes it
// once, under the pane, when the frame is built; `present` brings it up to
// date at every refresh of the home screen, with the refresh's kind. The
// frame lays it over the whole pane. Without `build` the pane stays empty.
struct DocumentContent {
  std::function<QWidget*(home::HomeScreen& home, QWidget* parent)> build;
  std::function<void(const home::Refresh& refresh)> present;
};

// The screen of a section other than the documents and the trash (which the
// frame builds itself): `build` makes it once, under the section area, when
// the frame is built (with `afterPaint`: when its section is first shown, or
// once the window has painted the first vault it shows, whichever comes
// first); `present` brings it up to date at every refresh while its section
// is shown. A section without one has no screen: its sidebar
// entry is disabled, its tooltip saying "{0}: gerade nicht verfügbar" with
// the section's short title.
struct SectionContent {
  std::function<QWidget*(home::HomeScreen& home, QWidget* parent)> build;
  std::function<void(const home::Refresh& refresh)> present;
};
using SectionScreens = std::map<int, SectionContent>;
// Runs a task once the window has painted what the current work asked it to
// paint; the task is dropped when `owner` goes first.
using AfterPaint = std::function<void(QObject* owner, std::function<void()> task)>;

class BrandFrame final : public home::WindowFrame {
 public:
  // `catalogue` feeds the key bindings (none: no bindings); `composing`
  // answers whether an input method composes text in the acting editor
  // (none: never); `trash` holds what the trash section's buttons run;
  // `afterPaint` (none: the sections' screens are built with the frame) lets
  // the screens of the sections not shown wait until the window shows a
  // vault, so that the start's first vault is read without them.
  BrandFrame(std::shared_ptr<device::PreferencesController> preferences,
             std::shared_ptr<home::Commands> commands, std::shared_ptr<home::Search> search,
             std::shared_ptr<const device::ShortcutCatalogue> catalogue = nullptr,
             std::function<bool()> composing = {}, StartContent start = {}, DocumentContent document = {},
             SectionScreens sections = {}, TrashView::Actions trash = {}, AfterPaint afterPaint = {});
  ~BrandFrame() override;

  void build(home::HomeScreen& home, const Panes& panes) override;
  void refresh(home::HomeScreen& home, const home::Refresh& refresh) override;
  bool hasScreen(int section) const override;

  // Lays the responsive parts out again for the window's current width.
  void relayout();

 private:
  void arrangePanes(const Panes& panes);
  void buildBody(const Panes& panes);
  // The section's screen, built now if it is not yet; null without one.
  QWidget* sectionScreen(int section);
  // Builds the screens not built yet, once the window has painted its first vault.
  void buildSectionsAfterPaint();
  void placeDocumentContent();
  void update();
  void showTrash(home::HomeScreen& home);

  std::shared_ptr<device::PreferencesController> preferences_;
  std::shared_ptr<home::Commands> commands_;
  std::shared_ptr<home::Search> search_;
  std::shared_ptr<const device::ShortcutCatalogue> catalogue_;
  std::function<bool()> composing_;
  StartContent start_;
  DocumentContent document_;
  SectionScreens sections_;
  TrashView::Actions trash_;
  AfterPaint afterPaint_;
  bool sectionsScheduled_ = false;
  std::map<int, QPointer<QWidget>> sectionWidgets_;
  QPointer<QWidget> documentContent_;
  bool documentPlaced_ = false;
  KeyLayer* keys_ = nullptr;
  // The profile state the key layer's table was built from.
  std::optional<std::pair<device::ShortcutProfile::Overrides, bool>> boundProfile_;
  std::size_t watch_ = 0;
  bool watching_ = false;
  QPointer<home::HomeScreen> home_;
  Panes panes_{};
  Toolbar* toolbar_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  StatusBar* statusBar_ = nullptr;
  QWidget* sectionArea_ = nullptr;
  QLabel* sectionLabel_ = nullptr;
  TrashView* trashView_ = nullptr;
  QWidget* startPanel_ = nullptr;
  QObject* resizeWatch_ = nullptr;
};

}  // namespace qavro::frame
