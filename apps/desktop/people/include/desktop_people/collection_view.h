#pragma once

// The screen of the sections "Projekte" and "Themen" ("collection-view-<kind>"):
// on the left the list column 228 px wide (the title, the number of entries,
// "Sortieren" ("collection-sort-<kind>"), for projects "Projekt aus Vorlage"
// ("action-new-project-template"), "Projekt hinzufügen" / "Thema
// hinzufügen" ("action-new-<kind>"), then the entries as an outline
// ("collection-outline-<id>", 14 px per level, at most 6 levels)); on the
// right the selected entry ("collection-detail", at most 700 px wide): its
// name ("collection-name"), description, the structure line
// ("collection-path", "collection-path-<id>", "collection-status"), the
// goal and the plan ("collection-goal", "collection-plan"), the buttons
// "Neue Notiz hier" ("collection-new-note"), "Aufgaben ansehen"
// ("collection-tasks"), "Beschreibungsnotiz" ("collection-note"),
// "Verlauf" ("collection-history"), "Bearbeiten" ("collection-edit"), the
// entries inside ("collection-nested-<id>"), the open tasks
// ("collection-open-tasks", rows "collection-task-<task id>"), the next
// meetings ("collection-meetings", rows "collection-meeting-<id>") and the
// filed documents ("collection-document-<id>").
//
// The selection is the navigation state's project or topic; one that is not
// among the section's live entries shows the first entry instead, without
// writing it back. The order is the device preference `collectionSort`,
// read at every rebuild through the flags.
//
// The view rebuilds (at the next turn of the event loop) when the vault
// session, the navigation state or the entity structure changes, and at
// local midnight so that the plan line and the meetings follow the day.
// Every change goes through `CollectionViewActions`; the view writes
// nothing. Hooks left empty disable their controls. Menus and actions
// started from the view do nothing once it is gone.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_people/collection_view_model.h"
#include "desktop_state/container.h"
#include "vardle_worker/clock.h"

class QScrollArea;
class QLabel;
class QVBoxLayout;

namespace qavro::document_list {
class LazyRowList;
}

namespace qavro::people {

struct CollectionViewActions {
  // Saves the open documents, then selects the entry in its section.
  std::function<void(const std::string& kind, const std::string& id)> choose;
  // The entity dialog for the entry, or for a new one of `kind` without an
  // id; the saved entry is selected and its section shown.
  std::function<void(const std::string& kind, const std::optional<std::string>& id)> edit;
  // Creates a project from the template and selects it.
  std::function<void()> createFromTemplate;
  // Stores the order in the device preferences.
  std::function<device::AsyncResult<void>(CollectionSort order)> sortChanged;
  std::function<void(const std::string& id)> openEntityNote;
  std::function<void(const std::string& id)> showDocumentHistory;
  std::function<void(const std::string& documentId)> openDocument;
  std::function<void(const std::string& entityId)> createNote;
  std::function<void(const std::string& kind, const std::string& id)> openCollection;
  std::function<void(const std::string& kind, const std::string& id)> showTasks;
};

struct CollectionViewFlags {
  bool operationBusy = false;  // the busy indicator shows
  bool readOnly = false;       // an operation runs or the vault is read-only
  CollectionSort sort = CollectionSort::structure;
  friend bool operator==(const CollectionViewFlags&, const CollectionViewFlags&) = default;
};

struct CollectionViewSeams {
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // The zone of the user's calendar; null: the machine's.
  const i18n::LocalZone* zone = nullptr;
};

class CollectionView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 228;
  static constexpr int kDetailMaxWidth = 700;
  // Filed documents are built this many at a time, the next page when the
  // details are scrolled to within kDocumentPrefetch px of their end.
  static constexpr std::size_t kDocumentPage = 40;
  static constexpr int kDocumentPrefetch = 600;

  // `kind` is "project" or "topic"; `container` outlives the view.
  CollectionView(state::Container& container, std::string kind, CollectionViewActions actions,
                 std::function<CollectionViewFlags()> flags, CollectionViewSeams seams = {},
                 QWidget* parent = nullptr);
  ~CollectionView() override;

  void rebuild();
  void scheduleRebuild();

  const std::string& kind() const { return kind_; }
  // The entry shown, none for an empty list.
  const std::optional<std::string>& shownEntry() const { return shown_; }
  const OutlineRows& rows() const;
  const CollectionOutlineCache& outlineCache() const { return outlineCache_; }
  document_list::LazyRowList* list() const { return list_; }

  // How many filed document rows the details hold now.
  std::size_t documentRowsBuilt() const { return documents_.shown; }

  // The three menus (tests open them directly).
  void openSortMenu(const QRect& anchor);
  void openBackgroundMenu(const QPoint& windowPosition);
  void openEntryMenu(const std::string& id, const QRect& anchor);
  // A menu's chosen value, as the menus hand it over.
  void applySort(const std::string& value);
  void runBackgroundChoice(const std::string& value);
  void runEntryChoice(const std::string& id, const std::string& value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Build;

  void armDayTick();
  i18n::DateTime now() const;
  void buildList(const Build& build);
  void buildDetail(const Build& build);
  QWidget* detailColumn(const Build& build, const std::string& id);
  void addStructureLine(QVBoxLayout* column, const Build& build, const std::string& id);
  void addPlan(QVBoxLayout* column, const Build& build, const std::string& id);
  void addInside(QVBoxLayout* column, const Build& build, const std::string& id);
  void addDocuments(QVBoxLayout* column, const Build& build, const std::string& id);
  void appendDocuments();
  std::string nameOf(const Build& build, const std::string& id) const;

  state::Container& container_;
  std::string kind_;
  CollectionViewActions actions_;
  std::function<CollectionViewFlags()> flags_;
  CollectionViewSeams seams_;
  std::vector<state::Subscription> holders_;
  bool pending_ = false;
  std::uint64_t dayTick_ = 0;

  CollectionOutlineCache outlineCache_;
  CollectionActivityCache activityCache_;
  SharedOutline rows_;
  std::optional<std::string> shown_;
  std::optional<std::string> detailEntry_;
  struct DocumentPage {
    std::shared_ptr<const state::VaultContents> contents;
    const std::vector<std::string>* filed = nullptr;  // in `contents`
    std::string entry;
    std::size_t shown = 0;
    QPointer<QWidget> box;
  };
  DocumentPage documents_;

  QLabel* count_ = nullptr;
  QWidget* addButton_ = nullptr;
  QWidget* templateButton_ = nullptr;
  QWidget* sortButton_ = nullptr;
  document_list::LazyRowList* list_ = nullptr;
  QScrollArea* detail_ = nullptr;
  int tileHeight_ = 46;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::people
