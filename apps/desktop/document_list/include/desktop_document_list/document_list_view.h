#pragma once

// The document list beside the editor: a header (title, document count, view
// menu), the inbox filter with its triage button and explanation, and below
// them either the structure tree of projects and topics or the flat list of
// documents in its chosen sort.
//
// The list reads the vault through the state holders and never writes it:
// opening, filing, moving, pinning and every other change leave through the
// callbacks and the StructureActions bundle. It follows the navigation state
// and the open vault by itself; the home screen calls `present` with the open
// document and its delayed busy flag on every build, and `setPreferences`
// when the list's preferences changed.
//
// While `operationBusy` is set, rows neither open nor select on click, Enter
// and Space open nothing, no document or entity menu opens and nothing can be
// dragged; opening and closing rows, moving the cursor, Shift selection, the
// selection bar, new notes, the filter and the view menu keep working.
//
// Threads: user-interface thread only. The flat list's sort runs in a
// one-shot worker through `ListServices::sortInWorker`.

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_device/app_preferences.h"
#include "desktop_document_list/list_reader.h"
#include "desktop_document_list/parent_picker.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_i18n/date_time.h"
#include "desktop_structure/flat_order.h"
#include "desktop_structure/structure_health.h"
#include "desktop_structure/tree_interaction.h"
#include "desktop_ui/icons.h"

class QLabel;

namespace qavro::ui {
class MButton;
class MIconButton;
class MMenuButton;
}  // namespace qavro::ui

namespace qavro::document_list {

class LazyRowList;
class EntryWidget;

using DocumentSort = device::DocumentSort;

// The home screen's side of the list.
struct ListCallbacks {
  std::function<void(const std::string& documentId)> onOpen;
  std::function<void(const std::string& documentId, const std::string& blockId)> onOpenAt;
  std::function<void(const std::string& documentId)> onAssign;
  std::function<void(const std::string& documentId, const QRect& anchor)> onDocumentMenu;
  std::function<void(const QRect& anchor)> onBackgroundMenu;
  std::function<void()> onTriageInbox;
  std::function<void(DocumentSort sort)> onSortChanged;
  std::function<void(bool on)> onStructureChanged;
  std::function<void(bool on)> onActivityOrderChanged;
  std::function<void(const std::string& weekKey)> onWeekReviewed;
  // Opens the weekly review; the view menu calls it after `onWeekReviewed`.
  std::function<void()> onOpenReview;
  // Label, icon and built-in base type of a document type (none: a note).
  std::function<std::string(const std::optional<std::string>& type)> documentTypeLabel;
  std::function<ui::MIcon(const std::optional<std::string>& type)> documentTypeIcon;
  std::function<std::string(const std::optional<std::string>& type)> baseTypeOf;
  StructureActions actions;
};

// What the list needs from outside the process.
struct ListServices {
  // The current local time (the list's clock: health hints, the review).
  std::function<i18n::DateTime()> now;
  // Whether this week's review is due given the stored week key; and this
  // week's key. Without them the review is never due.
  std::function<bool(const i18n::DateTime& now, const std::optional<std::string>& reviewedWeek)> reviewDue;
  std::function<std::string(const i18n::DateTime& now)> reviewWeekKey;
  // Runs `next` later on the user-interface loop.
  std::function<void(std::function<void()> next)> post;
  // The sibling sort off the user-interface thread (see FlatOrder).
  std::function<void(tree_sort::FlatOrder::SharedRows rows, std::vector<std::string> keys, bool descending,
                     tree_sort::FlatOrder::SortDone done)>
      sortInWorker;
};

// The list's preferences (device preferences).
struct ListPreferences {
  bool documentStructure = true;
  bool structureByActivity = false;
  DocumentSort documentSort = DocumentSort::standard;
  std::optional<std::string> reviewedWeek;
  static ListPreferences of(const device::AppPreferences::Values& values);
  friend bool operator==(const ListPreferences&, const ListPreferences&) = default;
};

// The entries of the view menu.
ui::MMenuEntries viewMenuEntries(const ListPreferences& preferences, bool inboxOnly, bool reviewDue,
                                 bool operationBusy);

class DocumentListView final : public QWidget {
  Q_OBJECT
 public:
  DocumentListView(state::Container& container, ListCallbacks callbacks, ListServices services,
                   ListPreferences preferences, QWidget* parent = nullptr);
  ~DocumentListView() override;

  // The open document and the home screen's delayed busy flag.
  void present(const std::optional<std::string>& openDocumentId, bool operationBusy);
  void setPreferences(const ListPreferences& preferences);
  // Rebuilds from the holders when an input changed.
  void refresh();
  // A reveal request: shows the open document (turning the inbox filter off
  // when it hides it) and centres it.
  void revealOpenRequested();
  // Opens the rows above the document in the tree and moves the cursor there.
  void reveal(const std::string& documentId);
  void focusList();

  // --- What the tests and the menus look at
  bool structureMode() const;
  const Rows& rows() const;
  const tree_sort::TreeRows& flatRows() const {
    static const tree_sort::TreeRows kNone;
    return flatShared_ ? *flatShared_ : kNone;
  }
  const document_structure::TreeSelection& selection() const { return selection_; }
  LazyRowList* list() const { return list_; }
  // Opens or closes a row (the navigation state changes).
  void toggle(const StructureRow& row);
  // The drop of a payload on the row with `key`; false when not admitted.
  bool drop(const std::string& key,
            const std::variant<document_structure::EntityDrag, document_structure::DocumentDrag>& payload,
            bool keep);
  bool admits(
      const StructureRow& row,
      const std::variant<document_structure::EntityDrag, document_structure::DocumentDrag>& payload) const;
  // Health hint of an entity, and its text (empty without one).
  std::optional<document_structure::HealthHint> healthHint(const std::string& entityId) const;
  QString healthText(const std::string& entityId) const;
  // The subtitle of a document row.
  QString subtitleOf(const std::string& documentId) const;
  void openEntityMenu(std::size_t index, const QRect& anchor);
  void openDocumentMenu(std::size_t index);
  void openSelectionMenu(const QRect& anchor);
  void openViewMenu();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class EntryWidget;
  void build();
  void buildHeader();
  void rebuildBody();
  void applyKey(QKeyEvent* event);
  void moveCursor(std::size_t index);
  void scrollTo(std::size_t index);
  void clickedEntry(std::size_t index, Qt::KeyboardModifiers modifiers, bool onChevron);
  void contextEntry(std::size_t index, const QPoint& globalPos);
  void setInboxOnly(bool on);
  std::optional<std::string> ownerOf(const StructureRow& row) const;
  void paintEntry(QPainter& painter, const QRect& rect, std::size_t index, bool hovered) const;
  // The icon of a project, topic or done row, in the entity's tint or `muted`.
  std::pair<ui::MIcon, QColor> nodeIcon(const StructureRow& row, const QColor& muted) const;
  void paintNode(QPainter& painter, const QRect& rect, const StructureRow& row, bool hovered,
                 bool cursor) const;
  void paintDocument(QPainter& painter, const QRect& rect, const std::string& documentId, int depth,
                     bool structure, const StructureRow* row, bool hovered, bool cursor) const;
  void scheduleAfterFrame(std::function<void()> step);
  std::optional<std::variant<document_structure::EntityDrag, document_structure::DocumentDrag>> dragPayload(
      std::size_t index) const;
  QPixmap dragImage(std::size_t index, const QWidget* place) const;
  // The tooltip of a tree row: an entity's health hint, a marked document's
  // primary project.
  QString rowHint(const StructureRow& row) const;
  // The label of a section, done, project or topic row.
  QString nodeLabel(const StructureRow& row) const;
  // What assistive technology reads for entry `index` of the current list.
  QString accessibleLabel(std::size_t index) const;
  // The document whose "Zuordnen…" button entry `index` carries (inbox rows).
  std::optional<std::string> assignableDocument(std::size_t index) const;
  // Every project and topic of the forest by display name, for the picker.
  PickerRequest entityPickerRequest() const;

  state::Container& container_;
  ListReader reader_;
  ListCallbacks callbacks_;
  ListServices services_;
  ListPreferences preferences_;
  std::optional<std::string> openDocumentId_;
  bool operationBusy_ = false;

  SharedRows rows_;
  tree_sort::FlatOrder::SharedRows flatShared_;  // the flat list shown, shared with its order
  std::unique_ptr<tree_sort::FlatOrder> flatOrder_;
  document_structure::TreeSelection selection_;
  std::optional<std::string> pendingReveal_;
  std::optional<std::string> pendingFlatReveal_;
  bool centerNext_ = false;
  bool wasStructure_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<state::Subscription> subscriptions_;

  QLabel* count_ = nullptr;
  ui::MMenuButton* viewButton_ = nullptr;
  QWidget* reviewDot_ = nullptr;
  ui::MButton* inboxFilter_ = nullptr;
  ui::MButton* triage_ = nullptr;
  QLabel* explanation_ = nullptr;
  QWidget* selectionBar_ = nullptr;
  QLabel* selectionCount_ = nullptr;
  LazyRowList* list_ = nullptr;
};

}  // namespace qavro::document_list
