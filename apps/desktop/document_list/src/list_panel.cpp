/*
 * Connects the document list view to the home screen, the stored preferences and a worker for
 * sorting. documentListFactory puts the parts together for a home screen. A choice made in the
 * list travels in a circle: the callbacks set by storeListChoices write it to the preferences
 * controller, whose watcher in ListPanel then passes the new values to the view.
 */
#include "desktop_document_list/list_panel.h"

#include <QPointer>

#include "desktop_i18n/local_clock.h"
#include "desktop_structure/week_review.h"
#include "vardle_worker/one_shot.h"

namespace qavro::document_list {
namespace {

// Does not own the view, which belongs to its Qt parent and may be deleted first. The QPointer
// then turns null, so the calls do nothing and widget() returns null.
class ListPanel final : public home::DocumentListPanel {
 public:
  ListPanel(DocumentListView* view, std::shared_ptr<device::PreferencesController> preferences)
      : view_(view), preferences_(std::move(preferences)) {
    if (!preferences_) return;
    // Captures the view and not the panel, so a delivery still under way does not depend on the
    // panel. The values are copied before the call is handed to the view's thread, and the view is
    // checked again there because it may be gone by then.
    watch_ =
        preferences_->watch([view = QPointer<DocumentListView>(view_)](const device::AppPreferences& prefs) {
          // Watchers may run on the thread that changed the value.
          if (!view) return;
          QMetaObject::invokeMethod(view.data(), [view, values = ListPreferences::of(prefs.values())] {
            if (view) view->setPreferences(values);
          });
        });
  }
  ~ListPanel() override {
    // Ends the watch begun in the constructor, which started none without preferences.
    if (preferences_) preferences_->unwatch(watch_);
  }

  QWidget* widget() override { return view_; }
  void refresh(const std::optional<std::string>& openDocumentId, bool operationBusy) override {
    if (view_) view_->present(openDocumentId, operationBusy);
  }
  void revealOpenDocument() override {
    if (view_) view_->revealOpenRequested();
  }
  void focusList() override {
    if (view_) view_->focusList();
  }

 private:
  QPointer<DocumentListView> view_;
  std::shared_ptr<device::PreferencesController> preferences_;
  std::size_t watch_ = 0;
};

}  // namespace

// Replaces these four callbacks, including any the caller had set; without preferences they stay
// as they are.
void storeListChoices(ListCallbacks& callbacks,
                      const std::shared_ptr<device::PreferencesController>& preferences) {
  if (!preferences) return;
  // Starts from the current state and changes one field, so the other preferences keep their
  // values.
  auto edit = [preferences](auto change) { preferences->update(preferences->state().copyWith(change)); };
  callbacks.onSortChanged = [edit](DocumentSort sort) {
    edit([sort](device::AppPreferences::Values& v) { v.documentSort = sort; });
  };
  callbacks.onStructureChanged = [edit](bool on) {
    edit([on](device::AppPreferences::Values& v) { v.documentStructure = on; });
  };
  callbacks.onActivityOrderChanged = [edit](bool on) {
    edit([on](device::AppPreferences::Values& v) { v.structureByActivity = on; });
  };
  callbacks.onWeekReviewed = [preferences, edit](const std::string& week) {
    // Avoids a write, and the notice to watchers that would follow, when the week is already
    // stored.
    if (preferences->state().values().reviewedWeek == week) return;
    edit([week](device::AppPreferences::Values& v) { v.reviewedWeek = week; });
  };
}

// The zone is kept by reference in several of the services and must outlive them. A given `now`
// takes the place of the system clock.
ListServices workerListServices(vardle::worker::Executor ui, std::function<i18n::DateTime()> now,
                                const i18n::LocalZone& zone) {
  ListServices services;
  services.now =
      now ? std::move(now) : [&zone] { return i18n::localNow(*vardle::worker::systemClock(), zone); };
  services.reviewDue = [&zone](const i18n::DateTime& at, const std::optional<std::string>& reviewed) {
    return week_review::reviewDue(at, zone, reviewed);
  };
  services.reviewWeekKey = [&zone](const i18n::DateTime& at) { return week_review::reviewWeekKey(at, zone); };
  services.post = [ui](std::function<void()> next) { ui.post(std::move(next)); };
  services.sortInWorker = [ui](tree_sort::FlatOrder::SharedRows rows, std::vector<std::string> keys,
                               bool descending, tree_sort::FlatOrder::SortDone done) {
    // The work holds its own share of the rows and its own keys, so it needs nothing from the list
    // while it runs.
    auto work = [rows = std::move(rows), keys = std::move(keys), descending] {
      return tree_sort::sortTreeSiblings(*rows, keys, descending);
    };
    try {
      vardle::worker::runOneShot(ui, std::move(work),
                                 [done](vardle::worker::Outcome<tree_sort::TreeRows> outcome) {
                                   // After a failed sort `done` is not called, which leaves the
                                   // order as it is.
                                   if (outcome.ok()) done(std::move(outcome).get());
                                 });
    } catch (const std::system_error&) {
      // No thread: the list keeps its present order.
    }
  };
  return services;
}

home::ListFactory documentListFactory(ListPanelServices services) {
  return [services](home::HomeScreen& home, QWidget* parent) -> std::unique_ptr<home::DocumentListPanel> {
    ListCallbacks callbacks = services.callbacks ? services.callbacks(home) : ListCallbacks{};
    // A missing newNote is taken to mean that no actions were supplied, and the whole set is
    // replaced by the inert one.
    if (!callbacks.actions.newNote) callbacks.actions = inertActions();
    // Has to run before the callbacks are moved into the view.
    storeListChoices(callbacks, services.preferences);
    // The values to start with; later changes arrive through the watch in ListPanel.
    const ListPreferences preferences = services.preferences
                                            ? ListPreferences::of(services.preferences->state().values())
                                            : ListPreferences{};
    auto* view = new DocumentListView(*services.container, std::move(callbacks),
                                      workerListServices(services.ui, services.now), preferences, parent);
    return std::make_unique<ListPanel>(view, services.preferences);
  };
}

}  // namespace qavro::document_list
