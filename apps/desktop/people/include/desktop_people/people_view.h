#pragma once

// The people section's screen ("people-view"): on the left a list panel
// 258 px wide ("people-list-panel": the title "Personen", the number of
// people, "Person hinzufügen" ("action-new-person"), the block
// "Demnächst Geburtstag" ("upcoming-birthdays", rows
// "upcoming-birthday-<id>") and the person tiles ("person-<id>", built only
// while visible); on the right the shown person ("person-detail", at most
// 700 px wide): the buttons "Das bin ich" ("person-self"),
// "Beschreibungsnotiz" ("person-note"), "Verlauf" ("person-history"),
// "Zusammenführen…" ("person-merge"), "Bearbeiten" ("person-edit"); the
// name ("person-detail-name"); the facts ("person-fact-<key>"); the people merged
// into this one ("person-merged-<merge id>" with "Zurücknehmen",
// "person-unmerge-<merge id>"); the meetings ("person-meeting-<id>"); the
// confirmed mentions ("person-mention-<reference id>"); the name
// occurrences ("person-name-hit-<block id>"); the open tasks
// ("person-task-<task id>").
//
// The view reads the open vault, the navigation state and the search index
// from the container and rebuilds (at the next turn of the event loop) when
// any of them changes, when a list of mentions arrives, and at local
// midnight (a timer of the kit's time source), so that the birthdays and
// "today" follow the calendar day. Lists read from the index are shown only
// when they were read from the index open now; an answer of another or an
// older index counts as still loading.
//
// Every change goes through `PeopleViewActions`; the view writes nothing.
// Menus and actions started from the view do nothing once it is gone.
// Hooks left empty disable their controls ("Verlauf" without
// `showDocumentHistory`).
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_i18n/local_clock.h"
#include "desktop_people/people_view_model.h"
#include "desktop_state/container.h"
#include "vardle_index/search_hit.h"
#include "vardle_worker/clock.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace qavro::document_list {
class LazyRowList;
}

namespace qavro::people {

struct PeopleViewActions {
  std::function<std::vector<ActivePersonMerge>()> activePersonMerges;
  std::function<void()> createPersonFromPeople;
  std::function<void(const std::string& personId)> editPerson;
  std::function<void(const std::string& personId)> mergePerson;
  std::function<void(const std::string& mergeId)> undoPersonMerge;
  // None clears the vault's own person.
  std::function<void(const std::optional<std::string>& personId)> setSelfPerson;
  std::function<void(const std::string& personId)> showPerson;
  std::function<void(const std::string& objectId)> openEntityNote;
  std::function<void(const std::string& objectId)> showDocumentHistory;
  std::function<void(const vardle::search_index::SearchHit& hit)> openSearchHit;
  // Switches to the documents section and opens the document.
  std::function<void(const std::string& documentId, const std::optional<std::string>& blockId)> openDocument;
};

// The home screen's state as the view sees it, read at every rebuild.
struct PeopleViewFlags {
  bool operationBusy = false;  // the busy indicator shows
  bool readOnly = false;       // an operation runs or the vault is read-only
  bool indexBusy = false;      // an index build runs
  std::optional<std::string> indexError;
  std::optional<std::string> selfPersonId;
  friend bool operator==(const PeopleViewFlags&, const PeopleViewFlags&) = default;
};

struct PeopleViewSeams {
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // The zone of the user's calendar; null: the machine's.
  const i18n::LocalZone* zone = nullptr;
};

class PeopleView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 258;
  static constexpr int kDetailMaxWidth = 700;
  static constexpr int kDetailPadding = 32;

  // `container` outlives the view.
  PeopleView(state::Container& container, PeopleViewActions actions, std::function<PeopleViewFlags()> flags,
             PeopleViewSeams seams = {}, QWidget* parent = nullptr);
  ~PeopleView() override;

  // Builds the view now from the current state.
  void rebuild();
  // Asks for a rebuild at the next turn of the event loop.
  void scheduleRebuild();

  // The person shown, none for the empty list.
  const std::optional<std::string>& shownPerson() const { return shown_; }
  document_list::LazyRowList* list() const { return list_; }
  const UpcomingBirthdays& birthdays() const { return birthdays_; }
  const OpenTaskCache& taskCache() const { return taskCache_; }
  std::size_t rebuilds() const { return rebuilds_; }

  // What a tile's menu and a click on the empty list open (tests use them).
  void openPersonMenu(const std::string& personId, const QRect& anchor);
  void openBackgroundMenu(const QPoint& windowPosition);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Build;

  void watchHolders();
  void watchMentions(const std::optional<std::string>& personId, const std::optional<std::string>& name);
  void armDayTick();
  i18n::DateTime now() const;
  void buildList(const Build& build);
  void buildBirthdays(const Build& build);
  void buildDetail(const Build& build);
  QWidget* detailColumn(const Build& build, const std::string& personId);
  void addMentions(QVBoxLayout* column, const Build& build, const std::string& personId);
  void addNameHits(QVBoxLayout* column, const Build& build, const std::string& personId,
                   const std::string& name);
  void addTasks(QVBoxLayout* column, const Build& build, const std::string& personId);
  void runMenuChoice(const std::string& personId, const std::string& value);

  state::Container& container_;
  PeopleViewActions actions_;
  std::function<PeopleViewFlags()> flags_;
  PeopleViewSeams seams_;

  std::vector<state::Subscription> holders_;
  std::vector<state::Subscription> mentions_;
  std::optional<std::string> mentionsPerson_;
  std::optional<std::string> mentionsName_;
  bool pending_ = false;
  std::uint64_t dayTick_ = 0;

  UpcomingBirthdays birthdays_;
  OpenTaskCache taskCache_;
  std::optional<std::string> shown_;
  std::optional<std::string> detailPerson_;  // the person the detail column was built for
  std::size_t rebuilds_ = 0;

  QLabel* count_ = nullptr;
  QWidget* addButton_ = nullptr;
  QWidget* birthdayBlock_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  document_list::LazyRowList* list_ = nullptr;
  QScrollArea* detail_ = nullptr;
  int tileHeight_ = 46;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::people
