/*
 * Shows the vault's documents in one lazily built list, either as a tree of projects and topics or
 * as a flat sorted list. refresh() is the hub: navigation and session changes, finished sorts, new
 * preferences and most input end there, and it derives header, rows, selection bar and list
 * entries from the current state. Row widgets know little more than their index and pass painting,
 * clicks, menus and drops back to the view. Changes to documents and entities leave through
 * callbacks. Scrolling to a document often takes two passes, because its row may first have to be
 * expanded; pending ids carry the request across the refresh.
 */
#include "desktop_document_list/document_list_view.h"

#include <QApplication>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "desktop_document_list/inbox_triage.h"
#include "desktop_document_list/lazy_row_list.h"
#include "desktop_document_list/list_menus.h"
#include "desktop_document_list/parent_picker.h"
#include "desktop_i18n/l10n.h"
#include "desktop_structure/structure_health.h"
#include "desktop_structure/structure_lookups.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "list_texts.h"
#include "row_geometry.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

namespace ds = document_structure;
namespace rm = state::read_models;
using ds::isEntity;
using ds::StructureKind;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Drags are recognised by this type alone; decode() refuses data that does not carry it, so text
// or files dragged over a row find no target.
constexpr char kDragMime[] = "application/x-qavro-structure-drag";
// The opacity of a row while it is being dragged.
constexpr qreal kDraggedOpacity = 0.45;

using Payload = std::variant<ds::EntityDrag, ds::DocumentDrag>;

// Writes the payload as lines: "e", entity id, or "d", document id and, when known, the owner it
// was dragged from. Document n1 dragged out of p1 becomes "d\nn1\np1". An id must not contain a
// line break, since decode() splits at each one.
QByteArray encode(const Payload& payload) {
  if (const auto* entity = std::get_if<ds::EntityDrag>(&payload))
    return QByteArray("e\n") + entity->entityId.c_str();
  const auto& document = std::get<ds::DocumentDrag>(payload);
  QByteArray bytes = QByteArray("d\n") + document.documentId.c_str();
  if (document.fromOwnerId) bytes += QByteArray("\n") + document.fromOwnerId->c_str();
  return bytes;
}

// Reverse of encode(). Null data, another format, an unknown first line or a missing id give no
// payload. "d\nn1" has two parts and yields a document without `fromOwnerId`; a third part fills
// it.
std::optional<Payload> decode(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(kDragMime)) return std::nullopt;
  const QList<QByteArray> parts = mime->data(kDragMime).split('\n');
  if (parts.size() >= 2 && parts[0] == "e") return Payload(ds::EntityDrag{parts[1].toStdString()});
  if (parts.size() >= 2 && parts[0] == "d") {
    ds::DocumentDrag drag{parts[1].toStdString(), std::nullopt};
    if (parts.size() >= 3) drag.fromOwnerId = parts[2].toStdString();
    return Payload(drag);
  }
  return std::nullopt;
}

ds::Modifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
  return {.shift = modifiers.testFlag(Qt::ShiftModifier),
          .control = modifiers.testFlag(Qt::ControlModifier),
          .alt = modifiers.testFlag(Qt::AltModifier),
          .meta = modifiers.testFlag(Qt::MetaModifier)};
}

// Translates Qt key codes for ds::structureKey(). Return and the keypad's Enter become the same
// key, and a key outside the table becomes `other`.
ds::TreeKey treeKeyOf(int key) {
  static const std::map<int, ds::TreeKey> kKeys{
      {Qt::Key_Down, ds::TreeKey::down},    {Qt::Key_Up, ds::TreeKey::up},
      {Qt::Key_Home, ds::TreeKey::home},    {Qt::Key_End, ds::TreeKey::end},
      {Qt::Key_Right, ds::TreeKey::right},  {Qt::Key_Left, ds::TreeKey::left},
      {Qt::Key_Return, ds::TreeKey::enter}, {Qt::Key_Enter, ds::TreeKey::enter},
      {Qt::Key_Space, ds::TreeKey::space},  {Qt::Key_Escape, ds::TreeKey::escape},
      {Qt::Key_N, ds::TreeKey::n},          {Qt::Key_Menu, ds::TreeKey::menu},
      {Qt::Key_F10, ds::TreeKey::f10}};
  auto found = kKeys.find(key);
  return found == kKeys.end() ? ds::TreeKey::other : found->second;
}

// The first row that shows the document, if any.
std::optional<std::size_t> documentRow(const Rows& rows, const std::string& documentId) {
  // `rows` holds what is currently expanded, so finding nothing can also mean that the document
  // sits below a collapsed entry; reveal() deals with that case.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == StructureKind::document && rows[i].id == documentId) return i;
  }
  return std::nullopt;
}

}  // namespace

// One built entry of either list: painted by the view, forwarding pointer
// input and drops to it.
class EntryWidget final : public QWidget {
 public:
  EntryWidget(DocumentListView& view, std::size_t index, QWidget* parent) : QWidget(parent), view_(view) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setIndex(index);
  }

  // Points the widget at an entry, both on creation and when the list reuses it. Whatever depends
  // on the row has to be set again here, or a reused widget would keep the buttons, hint or drop
  // behaviour of its former row. `index_` comes first because row() reads it.
  void setIndex(std::size_t index) {
    index_ = index;
    const StructureRow* row = this->row();
    // In the flat list row() is null, so the entry takes no drops and gets no entity buttons.
    setAcceptDrops(row && ds::dropTargetOf(*row).has_value());
    ensureButtons(row && isEntity(*row) ? std::optional<std::string>(row->id) : std::nullopt);
    placeButtons();
    setToolTip(row ? view_.rowHint(*row) : QString());
    setAccessibleName(view_.accessibleLabel(index));
    ensureAssign(view_.assignableDocument(index));
    update();
  }
  std::size_t index() const { return index_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dragged row stays in place, faded, while its drag lasts.
    if (dragging_) painter.setOpacity(kDraggedOpacity);
    view_.paintEntry(painter, rect(), index_, underMouse());
    // Back to full opacity, so the drop frame is not faded along with a dragged row.
    painter.setOpacity(1);
    if (dropFrame_) {
      QPen pen(ui::MTokens::of(this).accent(), 2);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
  }
  void enterEvent(QEnterEvent*) override {
    // The entity buttons are shown depending on underMouse(), so entering and leaving must place
    // them again, not just repaint.
    placeButtons();
    update();
  }
  void leaveEvent(QEvent*) override {
    placeButtons();
    update();
  }
  void resizeEvent(QResizeEvent*) override { placeButtons(); }
  // Only remembers where the left button went down. Whether this becomes a click or a drag is
  // decided by the moves and the release that follow.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) pressAt_ = event->position().toPoint();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
    // Small movements of the hand stay below Qt's drag distance and still count as a click.
    if ((event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance())
      return;
    // Cleared before the drag starts, so later moves cannot start a second one and the release is
    // no click. This also holds where startDrag() finds nothing to drag, as in the flat list: a
    // press moved this far opens nothing.
    pressAt_.reset();
    startDrag();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !pressAt_) return;
    pressAt_.reset();
    // The whole area left of the triangle's right edge counts, indentation included. In the flat
    // list chevronRight() is 0, so a click inside the row is never on a triangle.
    const bool onChevron = event->position().x() < chevronRight();
    view_.clickedEntry(index_, event->modifiers(), onChevron);
  }
  void contextMenuEvent(QContextMenuEvent* event) override { view_.contextEntry(index_, event->globalPos()); }
  void dragEnterEvent(QDragEnterEvent* event) override { dragMoveEvent(event); }
  // Decides anew on each move, because the view may become busy or the row may change during the
  // drag. Ignoring the event tells Qt that this row takes no drop here.
  void dragMoveEvent(QDragMoveEvent* event) override {
    auto payload = decode(event->mimeData());
    const StructureRow* row = this->row();
    const bool admitted = payload && row && view_.admits(*row, *payload);
    setDropFrame(admitted);
    if (admitted) {
      event->acceptProposedAction();
    } else {
      event->ignore();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override { setDropFrame(false); }
  void dropEvent(QDropEvent* event) override {
    setDropFrame(false);
    auto payload = decode(event->mimeData());
    const StructureRow* row = this->row();
    // Hands over the row's key rather than the index, since drop() looks the row up again. The
    // event is accepted only if the view took the payload.
    if (payload && row && view_.drop(row->key, *payload, dropKeeps())) event->acceptProposedAction();
  }

 private:
  // Null in the flat list and when the index lies beyond the rows, which can happen after the rows
  // have shrunk and before this widget is updated. Callers have to test the result.
  const StructureRow* row() const {
    if (!view_.structureMode() || index_ >= view_.rows().size()) return nullptr;
    return &view_.rows()[index_];
  }
  int chevronRight() const {
    const StructureRow* row = this->row();
    if (!row) return 0;
    return treeInset(row->depth) + kChevronSlot;
  }
  void setDropFrame(bool on) {
    // Drag moves arrive in quick succession; without this return each one would set the name and
    // repaint again.
    if (dropFrame_ == on) return;
    dropFrame_ = on;
    setObjectName(on ? q("structure-drop-") + q(row() ? row()->key : std::string())
                     : q("structure-") + q(row() ? row()->key : std::string()));
    update();
  }
  // Keeps the two entity buttons in step with the row. The same entity keeps its buttons across
  // refreshes, another entity gets new ones, and a row that is no entity ends up with none.
  void ensureButtons(const std::optional<std::string>& entityId) {
    if (entityId == buttonsFor_) return;
    delete newNote_;
    delete menu_;
    newNote_ = nullptr;
    menu_ = nullptr;
    buttonsFor_ = entityId;
    if (!entityId) return;
    newNote_ = new ui::MIconButton(ui::MIcon::outlined("add"), trq("Neue Notiz hier"), this);
    newNote_->setObjectName(q("structure-new-note-") + q(*entityId));
    newNote_->setSize(24);
    // Without focus of their own the buttons leave the keyboard focus on the list when clicked,
    // and the cursor row with it.
    newNote_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(newNote_, &QAbstractButton::clicked, this, [this] {
      if (buttonsFor_) view_.callbacks_.actions.newNote(*buttonsFor_);
    });
    menu_ = new ui::MIconButton(ui::MIcon::outlined("more_horiz"), trq("Aktionen"), this);
    menu_->setObjectName(q("structure-menu-") + q(*entityId));
    menu_->setSize(24);
    menu_->setFocusPolicy(Qt::NoFocus);
    // Reads `index_` at the time of the click, so the menu follows the row if its index has
    // changed since the button was made.
    QObject::connect(menu_, &QAbstractButton::clicked, this,
                     [this] { view_.openEntityMenu(index_, ui::menu::mRectOf(menu_)); });
  }
  // The inbox row's "Zuordnen…" button (flat list with the inbox filter on).
  void ensureAssign(const std::optional<std::string>& documentId) {
    // For the same document the button stays and merely follows `operationBusy_`, which can change
    // while the row does not.
    if (documentId == assignFor_) {
      if (assign_) assign_->setEnabled(!view_.operationBusy_);
      return;
    }
    delete assign_;
    assign_ = nullptr;
    assignFor_ = documentId;
    if (!documentId) return;
    assign_ = new ui::MButton(ui::MButtonKind::plain, trq("Zuordnen…"), this);
    assign_->setObjectName(q("inbox-assign-") + q(*documentId));
    assign_->setCompact(true);
    assign_->setEnabled(!view_.operationBusy_);
    QObject::connect(assign_, &QAbstractButton::clicked, this, [this] {
      if (assignFor_ && view_.callbacks_.onAssign) view_.callbacks_.onAssign(*assignFor_);
    });
    // setIndex() has already placed the buttons by the time it calls this method, so a new button
    // needs its own placement.
    placeButtons();
  }
  // Lays the buttons out from the right edge. In a row 340 wide the menu button starts at 340 - 9
  // - 24 - 4 = 303 and the new-note button at 340 - 9 - 48 - 6 = 277; it ends at 301, which leaves
  // a gap of 2. Both are 24 high and centred vertically.
  void placeButtons() {
    if (assign_) {
      const QSize size = assign_->sizeHint();
      assign_->setGeometry(width() - 9 - size.width(), (height() - size.height()) / 2, size.width(),
                           size.height());
      assign_->show();
    }
    if (!newNote_) return;
    const StructureRow* row = this->row();
    // Lets keyboard users see the buttons as well: they appear on the cursor row as long as the
    // list has the focus.
    const bool cursor = row && view_.list_->hasFocus() && view_.selection_.cursor() == row->key;
    const bool shown = underMouse() || cursor;
    const int y = (height() - 24) / 2;
    menu_->setGeometry(width() - 9 - 24 - 4, y, 24, 24);
    newNote_->setGeometry(width() - 9 - 48 - 6, y, 24, 24);
    newNote_->setVisible(shown);
    menu_->setVisible(shown);
  }
  // Runs a drag from start to end. dragPayload() gives nothing in the flat list, on section rows
  // or while an operation is running, and then no drag starts.
  void startDrag() {
    auto payload = view_.dragPayload(index_);
    if (!payload) return;
    auto* mime = new QMimeData;
    mime->setData(kDragMime, encode(*payload));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(view_.dragImage(index_, this));
    // exec() runs an event loop of its own, in which a refresh or a drop may delete this widget.
    // The guarded pointer tells afterwards whether the members may still be touched.
    QPointer<EntryWidget> self(this);
    dragging_ = true;
    // repaint() paints at once, so the row is already faded when exec() takes over; update() would
    // merely queue the painting.
    repaint();
    drag->exec(Qt::MoveAction | Qt::CopyAction | Qt::LinkAction);
    if (!self) return;
    dragging_ = false;
    update();  // the hover may have ended during the drag
  }

  DocumentListView& view_;
  std::size_t index_ = 0;
  // Where the left button went down, as long as that press has become neither a click nor a drag.
  std::optional<QPoint> pressAt_;
  bool dropFrame_ = false;
  bool dragging_ = false;
  // The entity the two buttons below were built for; empty when the row has none. ensureButtons()
  // compares against it to decide whether to rebuild.
  std::optional<std::string> buttonsFor_;
  QPointer<ui::MIconButton> newNote_;
  QPointer<ui::MIconButton> menu_;
  // The document the "Zuordnen…" button was built for; its click handler reads the id from here.
  std::optional<std::string> assignFor_;
  QPointer<ui::MButton> assign_;
  friend class DocumentListView;
};

ListPreferences ListPreferences::of(const device::AppPreferences::Values& values) {
  // Initialised by position, so the order has to match the members of ListPreferences.
  return {values.documentStructure, values.structureByActivity, values.documentSort, values.reviewedWeek};
}

namespace {
constexpr StructureEntryKeys kViewMenuKeys{"document-structure-toggle", "document-structure-sort",
                                           "document-sort-"};
}  // namespace

// Builds the menu from its arguments alone. A due review changes just the label, and a running
// operation disables the entry. The value "review" has to match the one the handler in
// buildHeader() compares with.
ui::MMenuEntries viewMenuEntries(const ListPreferences& preferences, bool inboxOnly, bool reviewDue,
                                 bool operationBusy) {
  ui::MMenuItem review{.value = QString("review"),
                       .label = reviewDue ? trq("Wochenrückblick · steht an") : trq("Wochenrückblick"),
                       .icon = ui::MIcon::outlined("checklist"),
                       .enabled = !operationBusy,
                       .key = "structure-review"};
  ui::MMenuEntries entries{std::move(review), ui::MMenuDivider{}};
  if (inboxOnly) {
    // The inbox is always flat: only its orders.
    ListPreferences flat = preferences;
    // Works on a copy, so the stored preference survives and the tree returns when the inbox
    // filter is switched off.
    flat.documentStructure = false;
    appendStructureEntries(entries, flat, kViewMenuKeys, false);
  } else {
    appendStructureEntries(entries, preferences, kViewMenuKeys);
  }
  return entries;
}

DocumentListView::DocumentListView(state::Container& container, ListCallbacks callbacks,
                                   ListServices services, ListPreferences preferences, QWidget* parent)
    : QWidget(parent),
      container_(container),
      reader_(container),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      preferences_(std::move(preferences)) {
  setObjectName("document-list");
  // Has to exist before refresh() runs, which asks it for the flat order. `changed` brings the
  // view back here once a sort has finished later.
  flatOrder_ = std::make_unique<tree_sort::FlatOrder>(tree_sort::FlatOrder::Hooks{
      .yield = services_.post, .sortInWorker = services_.sortInWorker, .changed = [this] { refresh(); }});
  build();
  // Takes its argument generically because the two providers hold values of different types;
  // refresh() reads the current state itself.
  auto again = [this](const auto&) { refresh(); };
  subscriptions_.push_back(container_.listen(state::navigation_state::navigationProvider, again));
  subscriptions_.push_back(container_.listen(state::vault_session::vaultSessionProvider, again));
  refresh();
}

// Steps handed to `services_.post` can outlive the view; the flag turns them into no-ops, see
// scheduleAfterFrame().
DocumentListView::~DocumentListView() { *alive_ = false; }

void DocumentListView::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // buildHeader() adds the header to layout(), so the layout must already be installed, and
  // calling it first puts the header on top.
  buildHeader();
  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette palette = divider->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(this).line());
  divider->setPalette(palette);
  layout->addWidget(divider);

  selectionBar_ = new QWidget(this);
  selectionBar_->setObjectName("structure-selection");
  selectionBar_->setAutoFillBackground(true);
  QPalette bar = selectionBar_->palette();
  const auto tokens = ui::MTokens::of(this);
  // The tint is stronger on dark palettes, 0.16 against 0.07.
  bar.setColor(QPalette::Window, ui::withOpacity(tokens.accent(), tokens.palette().dark ? 0.16 : 0.07));
  selectionBar_->setPalette(bar);
  auto* barRow = new QHBoxLayout(selectionBar_);
  barRow->setContentsMargins(10, 4, 6, 4);
  selectionCount_ = new QLabel(selectionBar_);
  selectionCount_->setFont(ui::kitFont(this, 12, 500));
  barRow->addWidget(selectionCount_, 1);
  auto* actions = new ui::MButton(ui::MButtonKind::plain, trq("Aktionen…"), selectionBar_);
  actions->setObjectName("structure-selection-actions");
  actions->setCompact(true);
  connect(actions, &QAbstractButton::clicked, this,
          [this, actions] { openSelectionMenu(ui::menu::mRectOf(actions)); });
  barRow->addWidget(actions);
  auto* clear = new ui::MIconButton(ui::MIcon::outlined("close"), trq("Auswahl aufheben"), selectionBar_);
  clear->setObjectName("structure-selection-clear");
  clear->setSize(24);
  connect(clear, &QAbstractButton::clicked, this, [this] {
    // Clearing alone changes nothing on screen; refresh() then hides the bar and updates the rows.
    selection_.clear();
    refresh();
  });
  barRow->addWidget(clear);
  selectionBar_->hide();
  layout->addWidget(selectionBar_);

  list_ = new LazyRowList(this);
  list_->setObjectName("document-structure");
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->setAccessibleName(trq("Dokumente nach Projekten und Themen"));
  // The list is watched for keys and focus changes, its viewport for context menus that hit no
  // row; eventFilter() handles both.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  layout->addWidget(list_, 1);
}

void DocumentListView::buildHeader() {
  auto* header = new QWidget(this);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(12, 10, 8, 8);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel(trq("Dokumente"), header);
  title->setFont(ui::kitFont(this, 15, 600));
  top->addWidget(title, 1);
  count_ = new QLabel(header);
  count_->setObjectName("document-count");
  count_->setFont(ui::kitFont(this, 12));
  top->addWidget(count_);
  viewButton_ = new ui::MMenuButton(
      [this] {
        // `reviewDot_` is created after this button, hence the null test. Its visibility doubles
        // as the record that the review is due.
        return viewMenuEntries(preferences_, reader_.navigation().inboxOnly,
                               reviewDot_ && reviewDot_->isVisible(), operationBusy_);
      },
      trq("Ansichtsoptionen"), ui::MIcon::outlined("more_horiz"), header);
  viewButton_->setObjectName("document-view-menu");
  // Acts on the chosen value. For the preferences the view only reports the wanted setting and
  // leaves its own copy alone; the change takes effect when setPreferences() is called with it.
  connect(viewButton_, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
    const std::string choice = value.toString().toStdString();
    if (choice == "review") {
      // Reports the week as reviewed before the review opens, so opening it is what counts, not
      // finishing it. Without a clock or a week key this step is left out and the review still
      // opens.
      if (services_.reviewWeekKey && callbacks_.onWeekReviewed && services_.now) {
        callbacks_.onWeekReviewed(services_.reviewWeekKey(services_.now()));
      }
      if (callbacks_.onOpenReview) callbacks_.onOpenReview();
    } else if (choice == "toggle-structure") {
      if (callbacks_.onStructureChanged) callbacks_.onStructureChanged(!preferences_.documentStructure);
    } else if (choice == "structure-sort") {
      if (callbacks_.onActivityOrderChanged)
        callbacks_.onActivityOrderChanged(!preferences_.structureByActivity);
    } else if (choice.starts_with("sort:")) {
      // substr(5) cuts off "sort:", so "sort:title" leaves "title". A name that sortFromName()
      // does not know changes nothing.
      if (auto mode = tree_sort::sortFromName(choice.substr(5)); mode && callbacks_.onSortChanged) {
        callbacks_.onSortChanged(*mode);
      }
    }
  });
  top->addWidget(viewButton_);
  reviewDot_ = new QWidget(viewButton_);
  reviewDot_->setObjectName("review-due");
  // The dot covers a corner of the button; clicks on it have to fall through to the button.
  reviewDot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  reviewDot_->setGeometry(30 - 8, 1, 7, 7);
  // The dot is a plain widget without a paint method; eventFilter() draws it.
  reviewDot_->installEventFilter(this);
  reviewDot_->hide();
  column->addLayout(top);

  inboxFilter_ = new ui::MButton(ui::MButtonKind::plain, QString(), header);
  inboxFilter_->setObjectName("document-inbox-filter");
  inboxFilter_->setCompact(true);
  connect(inboxFilter_, &QAbstractButton::clicked, this,
          [this] { setInboxOnly(!reader_.navigation().inboxOnly); });
  triage_ = new ui::MButton(ui::MButtonKind::plain, trq("Inbox abarbeiten"), header);
  triage_->setObjectName("inbox-triage");
  triage_->setCompact(true);
  connect(triage_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onTriageInbox) callbacks_.onTriageInbox();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(inboxFilter_);
  buttons->addWidget(triage_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  explanation_ = new QLabel(header);
  explanation_->setObjectName("inbox-explanation");
  explanation_->setWordWrap(true);
  explanation_->setFont(ui::kitFont(this, 12));
  column->addWidget(explanation_);
  static_cast<QVBoxLayout*>(layout())->addWidget(header);
}

// The inbox filter overrides the preference, because the inbox is flat by rule. Callers that need
// the mode should ask here instead of reading the preference.
bool DocumentListView::structureMode() const {
  return preferences_.documentStructure && !reader_.navigation().inboxOnly;
}

// In the flat list there are no rows and callers get a shared empty list. The reference belongs to
// the current `rows_`, which refresh() replaces, so a row needed beyond a refresh has to be
// copied.
const Rows& DocumentListView::rows() const {
  static const Rows kNone;
  return rows_ ? *rows_ : kNone;
}

// Takes over the open document and the busy state. Only a change to another document scrolls to
// it; repeating the same id or passing none just refreshes, so the user's scroll position is left
// alone.
void DocumentListView::present(const std::optional<std::string>& openDocumentId, bool operationBusy) {
  const bool changedDocument = openDocumentId && openDocumentId != openDocumentId_;
  openDocumentId_ = openDocumentId;
  operationBusy_ = operationBusy;
  refresh();
  if (changedDocument) {
    scheduleAfterFrame([this, id = *openDocumentId] {
      // The step runs later. If another document has been opened meanwhile, this older request is
      // dropped.
      if (openDocumentId_ == id) reveal(id);
    });
  }
}

void DocumentListView::setPreferences(const ListPreferences& preferences) {
  // Unchanged preferences would otherwise cost a full rebuild of the list.
  if (preferences == preferences_) return;
  preferences_ = preferences;
  refresh();
}

// Runs `step` in a later turn, when the list has had the chance to take over new rows. The view's
// lifetime is checked through `alive_`, since `services_.post` knows nothing of this widget.
void DocumentListView::scheduleAfterFrame(std::function<void()> step) {
  std::weak_ptr<bool> alive = alive_;
  auto run = [alive, step = std::move(step)] {
    // Both tests are needed: the lock fails once the flag is gone, and the value is false once
    // destruction has begun while something else still holds the flag.
    if (auto live = alive.lock(); live && *live) step();
  };
  if (services_.post) {
    services_.post(std::move(run));
  } else {
    QTimer::singleShot(0, this, std::move(run));
  }
}

// Derives everything visible from navigation, preferences, session and selection. It can be called
// at any time and repeatedly. The rows have to be settled before the selection bar and
// rebuildBody(), which both read them.
void DocumentListView::refresh() {
  const auto& nav = reader_.navigation();
  const bool inboxOnly = nav.inboxOnly;
  const bool structure = structureMode();
  const auto tree = container_.read(rm::documentTreeProvider(inboxOnly));
  // The size of the whole inbox, whether or not the filter is on, unlike the count at the top,
  // which follows the filtered tree.
  const auto unfiled = container_.read(rm::documentCollectionsProvider).unfiled->size();
  count_->setText(QString::number(tree ? tree->size() : 0));
  inboxFilter_->setLabel(inboxOnly ? trq("Inbox ({0}) · alle zeigen", {std::to_string(unfiled)})
                                   : trq("Inbox ({0})", {std::to_string(unfiled)}));
  triage_->setVisible(inboxOnly && unfiled > 0);
  triage_->setEnabled(!operationBusy_);
  explanation_->setVisible(inboxOnly);
  explanation_->setText(
      unfiled > 0
          ? trq("Neue Notizen ohne Projekt und Thema. „Zuordnen“ legt sie ab, dann verlassen sie die Inbox.")
          : trq("Alles geordnet: Jede Notiz gehört zu einem Projekt oder Thema."));
  // A missing `reviewDue` or clock means that the review is not due.
  const bool due =
      services_.reviewDue && services_.now && services_.reviewDue(services_.now(), preferences_.reviewedWeek);
  reviewDot_->setVisible(due);
  viewButton_->setToolTip(due ? trq("Ansichtsoptionen · Wochenrückblick steht an") : trq("Ansichtsoptionen"));

  // Coming from the flat list, the tree brings the open document into view. `wasStructure_` is
  // updated right below, so this happens once per switch and not on the refreshes that reveal()
  // itself causes.
  if (structure && !wasStructure_ && openDocumentId_) {
    scheduleAfterFrame([this] {
      if (openDocumentId_) reveal(*openDocumentId_);
    });
  }
  wasStructure_ = structure;
  if (structure) {
    rows_ = reader_.structureRows(preferences_.structureByActivity);
    flatShared_.reset();
    // Second half of reveal(): the parents are expanded by now, so the row may exist. The request
    // is kept until the row turns up, because the expanded state can arrive with a later refresh.
    if (pendingReveal_) {
      if (auto i = documentRow(*rows_, *pendingReveal_)) {
        pendingReveal_.reset();
        selection_.setCursor((*rows_)[*i].key);
        // The list still holds the old entries here; rebuildBody() replaces them at the end of
        // this method, so scrolling has to wait.
        scheduleAfterFrame([this, i = *i] { scrollTo(i); });
      }
    }
  } else {
    rows_.reset();
    auto contents = reader_.contents();
    const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
    const DocumentSort mode = preferences_.documentSort;
    // The function passed last gives the sort key of one document. An id unknown to the graph gets
    // a key built from nulls, so it still has a place in the order. A missing date or title is
    // passed as null too.
    flatShared_ =
        flatOrder_->ordered(tree, mode, graph, [this, mode, graph](const std::string& id) -> std::string {
          auto summary = graph ? graph->summary(id) : std::nullopt;
          if (!summary) return tree_sort::sortKey(mode, nullptr, nullptr, nullptr);
          std::string label =
              callbacks_.documentTypeLabel ? callbacks_.documentTypeLabel(summary->type) : std::string();
          return tree_sort::sortKey(mode, summary->updated ? &*summary->updated : nullptr,
                                    summary->title ? &*summary->title : nullptr, &label);
        });
    if (pendingFlatReveal_) {
      const std::string id = *pendingFlatReveal_;
      // Unlike the tree's pending request, this one is spent even if the document is not found: no
      // expanding could bring a flat row about later.
      pendingFlatReveal_.reset();
      for (std::size_t i = 0; i < flatRows().size(); ++i) {
        if (flatRows()[i].documentId == id) {
          scheduleAfterFrame([this, i] {
            // This scroll centres in any case. Resetting the wish keeps it from affecting a later
            // scroll in the tree.
            centerNext_ = false;
            list_->scrollToIndex(i, true);
          });
          break;
        }
      }
    }
  }
  const auto content = ds::selectionOf(rows(), selection_);
  selectionBar_->setVisible(!selection_.empty());
  selectionCount_->setText(trq("{0} ausgewählt", {std::to_string(content.size())}));
  rebuildBody();
}

// Hands the list one height per entry and the functions to build and reuse widgets. Tree rows can
// differ in height, flat rows share one.
void DocumentListView::rebuildBody() {
  std::vector<double> extents;
  const double scale = 1.0;
  LazyRowList::Delegate delegate;
  if (structureMode()) {
    extents.reserve(rows().size());
    for (const auto& row : rows())
      extents.push_back(ds::extentOf(row, scale));
    // The list identifies an entry by this string. The lookups through builtWidget() put the same
    // prefixes in front, so both sides have to change together.
    delegate.keyOf = [this](std::size_t i) { return q("structure-") + q(rows()[i].key); };
  } else {
    extents.assign(flatRows().size(), ds::kDocumentExtent * scale);
    delegate.keyOf = [this](std::size_t i) { return q("document-row-") + q(flatRows()[i].documentId); };
  }
  delegate.create = [this](std::size_t i, QWidget* parent) -> QWidget* {
    return new EntryWidget(*this, i, parent);
  };
  // The static cast relies on create() above making nothing but EntryWidget.
  delegate.update = [](QWidget* widget, std::size_t i) { static_cast<EntryWidget*>(widget)->setIndex(i); };
  list_->setEntries(std::move(extents), std::move(delegate));
}

void DocumentListView::focusList() { list_->setFocus(Qt::OtherFocusReason); }

// Opens or closes a row through the navigation state. `row` must not refer into rows(), because
// the update can trigger a refresh that replaces them; the callers pass copies.
void DocumentListView::toggle(const StructureRow& row) {
  if (!row.expandable) return;
  auto& navigation = container_.notifier(state::navigation_state::navigationProvider);
  navigation.update([&row](const state::NavigationState& nav) {
    const bool section = row.kind == StructureKind::section;
    // Sections are remembered when collapsed, other rows when expanded, so with empty sets
    // sections are open and the rest is closed.
    auto keys = section ? nav.structureCollapsedSections : nav.structureExpanded;
    // One step for both directions: erase() returns 0 when the key was missing, and then it is
    // inserted.
    if (!keys.erase(row.key)) keys.insert(row.key);
    state::NavigationState::Change change;
    if (section) {
      change.structureCollapsedSections = std::move(keys);
    } else {
      change.structureExpanded = std::move(keys);
    }
    return nav.copyWith(change);
  });
}

void DocumentListView::setInboxOnly(bool on) {
  container_.notifier(state::navigation_state::navigationProvider)
      .update([on](const state::NavigationState& nav) { return nav.copyWith({.inboxOnly = on}); });
}

std::optional<std::string> DocumentListView::ownerOf(const StructureRow& row) const {
  return ds::ownerOf(rows(), ds::rowIndex(rows()), row);
}

// In the flat list a click opens the document. In the tree the row kind and the click position
// decide: nodes and triangles expand or collapse, document rows select with modifiers and open
// without. A document with children therefore opens from its text and expands from its triangle.
void DocumentListView::clickedEntry(std::size_t index, Qt::KeyboardModifiers modifiers, bool onChevron) {
  if (!structureMode()) {
    if (index < flatRows().size() && !operationBusy_ && callbacks_.onOpen)
      callbacks_.onOpen(flatRows()[index].documentId);
    return;
  }
  if (index >= rows().size()) return;
  // A copy, because focusing, toggling and refreshing can replace the rows while `row` is still in
  // use.
  const StructureRow row = rows()[index];
  const bool node = row.kind != StructureKind::document;
  if (node || onChevron) {
    // The entry's toggle action; a row with nothing to open is inert here
    // (no triangle, no primary action on a node row's body).
    if (!row.expandable) return;
    // Sections and the "done" node cannot be selected; on them a click with modifiers toggles like
    // a plain one.
    if (row.kind != StructureKind::section && row.kind != StructureKind::done &&
        selection_.selectOnClick(rows(), index, modifiersOf(modifiers))) {
      focusList();
      refresh();
      return;
    }
    selection_.setCursor(row.key);
    focusList();
    toggle(row);
    refresh();
    return;
  }
  // A running operation blocks selecting and opening documents, but expanding and collapsing above
  // stays possible.
  if (operationBusy_) return;
  if (selection_.selectOnClick(rows(), index, modifiersOf(modifiers))) {
    focusList();
    refresh();
    return;
  }
  if (callbacks_.onOpen) callbacks_.onOpen(row.id);
}

void DocumentListView::contextEntry(std::size_t index, const QPoint& globalPos) {
  // Menu positions are given in the coordinates of the window, so the global point is converted by
  // way of this widget.
  const QRect pointer(mapTo(window(), mapFromGlobal(globalPos)), QSize(1, 1));
  if (!structureMode()) {
    if (index < flatRows().size() && !operationBusy_ && callbacks_.onDocumentMenu) {
      auto* widget = list_->builtWidget(q("document-row-") + q(flatRows()[index].documentId));
      // Anchors the menu to the row if its widget is built, otherwise to the pointer.
      callbacks_.onDocumentMenu(flatRows()[index].documentId, widget ? ui::menu::mRectOf(widget) : pointer);
    } else if (callbacks_.onBackgroundMenu) {
      callbacks_.onBackgroundMenu(pointer);
    }
    return;
  }
  if (index >= rows().size()) return;
  const StructureRow& row = rows()[index];
  if (row.kind == StructureKind::document) {
    openDocumentMenu(index);
  } else if (isEntity(row)) {
    openEntityMenu(index, ui::menu::mRectOf(this));
  } else if (callbacks_.onBackgroundMenu) {
    callbacks_.onBackgroundMenu(pointer);
  }
}

// Collects the entity's state when the menu opens and hands copies to the follow-up steps. Menu
// and picker may stay open while the rows are replaced, so nothing after this point may refer to
// `row`.
void DocumentListView::openEntityMenu(std::size_t index, const QRect& anchor) {
  if (operationBusy_ || index >= rows().size()) return;
  const StructureRow& row = rows()[index];
  auto structure = reader_.structure();
  const bool pinned =
      std::find(structure->pinned.begin(), structure->pinned.end(), row.id) != structure->pinned.end();
  EntityMenuState entity{row.id,
                         reader_.kindOf(row.id),
                         reader_.entityName(row.id),
                         structure->done.contains(row.id),
                         structure->paused.contains(row.id),
                         pinned};
  // Copied, since the choice may be carried out after the view is gone; `self` covers the steps
  // that do need the view.
  auto actions = callbacks_.actions;
  QPointer<DocumentListView> self(this);
  // Lets the user pick a new parent and then moves the entity. The result is true only if the move
  // itself reports success; a closed view, a cancelled picker or a failure at either stage gives
  // false.
  auto move = [self, entity, actions]() -> Done {
    if (!self) return Done::completed(false);
    PickerRequest request = self->entityPickerRequest();
    request.itemId = entity.id;
    request.itemName = entity.name;
    auto promise = std::make_shared<device::AsyncPromise<bool>>();
    auto picked = pickEntityParent(self, std::move(request));
    picked.whenReady([picked, promise, actions, id = entity.id] {
      auto result = picked.failure() ? std::nullopt : picked.get();
      // No result means that nothing was picked. A result whose `parent` is empty is a choice of
      // its own and is passed on to moveEntity().
      if (!result) return promise->complete(false);
      auto done = actions.moveEntity(id, result->parent);
      done.whenReady([done, promise] { promise->complete(!done.failure() && done.get()); });
    });
    return promise->result();
  };
  ui::showMMenu(
      this, anchor, offeredEntries(entityMenuEntries(entity), actions),
      {.semanticLabel = trq("Aktionen für {0}", {entity.name}), .afterClose = true},
      [actions, entity, move](const QVariant& value) { runEntityChoice(actions, entity, value, move); });
}

void DocumentListView::openDocumentMenu(std::size_t index) {
  if (operationBusy_ || index >= rows().size()) return;
  const StructureRow& row = rows()[index];
  QWidget* element = list_->builtWidget(q("structure-") + q(row.key));
  // The menu is anchored to the row's widget. If the list has not built it, for instance because
  // the row is scrolled out of view, no menu opens.
  if (!element) return;
  DocumentMenuState document;
  document.id = row.id;
  document.title = reader_.documentTitle(row.id);
  // The place this particular row stands under. The same document can appear below several owners,
  // and the menu's actions refer to this one.
  document.ownerId = ownerOf(row);
  if (document.ownerId) {
    document.ownerIsProject = reader_.kindOf(*document.ownerId) == "project";
    document.ownerName = reader_.entityName(*document.ownerId);
  }
  document.marked = row.marked;
  const QRect anchor = ui::menu::mRectOf(element);
  auto actions = callbacks_.actions;
  QPointer<DocumentListView> self(this);
  // Asks for suggestions first and opens the picker when they are there. If they fail, the picker
  // still opens, with an empty suggestion list.
  PickForDocument pick = [self, actions, document](const QString& title) {
    auto promise = std::make_shared<device::AsyncPromise<MaybeId>>();
    auto suggestions = actions.suggestFiling(document.id);
    suggestions.whenReady([=] {
      // The view may have been closed while the suggestions were on their way.
      if (!self) return promise->complete(std::nullopt);
      PickerRequest request = self->entityPickerRequest();
      request.itemId = document.id;
      request.itemName = document.title;
      // Leaves out the place the row already stands under. Without an owner the comparison with
      // the empty optional is true for any id, so nothing is left out.
      request.allow = [owner = document.ownerId](const std::string& id) { return id != owner; };
      // A document is filed under an entity, so there is no top level to choose. An empty parent
      // can thus stand for "nothing picked" in the result.
      request.allowTop = false;
      request.recent = actions.recentPlaces();
      request.suggested = suggestions.failure() ? std::vector<std::string>{} : suggestions.get();
      request.title = title;
      auto picked = pickEntityParent(self, std::move(request));
      picked.whenReady([picked, promise] {
        auto result = picked.failure() ? std::nullopt : picked.get();
        promise->complete(result ? result->parent : std::nullopt);
      });
    });
    return promise->result();
  };
  ui::showMMenu(this, anchor, offeredEntries(documentRowMenuEntries(document), actions),
                {.semanticLabel = trq("Aktionen für {0}", {document.title}), .afterClose = true},
                [actions, document, anchor, pick](const QVariant& value) {
                  runDocumentChoice(actions, document, value, anchor, pick);
                });
}

void DocumentListView::openSelectionMenu(const QRect& anchor) {
  // The selection is resolved once, when the menu opens. The action works on this copy, whatever
  // is selected while the menu or picker is open.
  const auto content = ds::selectionOf(rows(), selection_);
  auto actions = callbacks_.actions;
  QPointer<DocumentListView> self(this);
  auto entities = content.entities;
  PickForBulk pick = [self, actions, entities](const QString& title, bool allowTop) {
    auto promise = std::make_shared<device::AsyncPromise<BulkPick>>();
    // The comma completes the promise first and then returns its result, so the caller is answered
    // even without a view.
    if (!self) return promise->complete(BulkPick{}), promise->result();
    PickerRequest request = self->entityPickerRequest();
    request.recent = actions.recentPlaces();
    request.allowTop = allowTop;
    request.title = title;
    // When the top level is on offer, a place must be able to take all selected entities; one that
    // cannot nest there rules it out. Otherwise any place will do. `parents` is copied here
    // because `request` is moved away below.
    request.allow = [allowTop, entities, parents = request.parents](const std::string& id) {
      if (!allowTop) return true;
      return std::all_of(entities.begin(), entities.end(),
                         [&](const std::string& entity) { return ds::canNest(entity, id, parents); });
    };
    auto picked = pickEntityParent(self, std::move(request));
    picked.whenReady([picked, promise] {
      auto result = picked.failure() ? std::nullopt : picked.get();
      promise->complete(result ? BulkPick{false, result->parent} : BulkPick{});
    });
    return promise->result();
  };
  ui::showMMenu(this, anchor, selectionMenuEntries(content.documents.size(), content.entities.size()),
                {.afterClose = true}, [self, actions, content, pick](const QVariant& value) {
                  if (!self) return;
                  // The last argument is the follow-up step that clears the selection; it checks
                  // `self` again because it can run after the view is gone.
                  runSelectionChoice(actions, content.documents, content.entities, value, pick, [self] {
                    if (!self) return;
                    self->selection_.clear();
                    self->refresh();
                  });
                });
}

void DocumentListView::openViewMenu() { viewButton_->open(); }

// Decides which entries get the "Zuordnen…" button: those of the flat list while the inbox filter
// is on.
std::optional<std::string> DocumentListView::assignableDocument(std::size_t index) const {
  if (structureMode() || !reader_.navigation().inboxOnly || index >= flatRows().size()) return std::nullopt;
  return flatRows()[index].documentId;
}

// Puts into words what the row shows by layout and colour. A paused project with three documents
// reads "Garten · 3 Dokumente · pausiert"; a document below another one in the flat list gets the
// suffix "Unterdokument".
QString DocumentListView::accessibleLabel(std::size_t index) const {
  if (!structureMode()) {
    if (index >= flatRows().size()) return {};
    const auto& row = flatRows()[index];
    const QString title = q(reader_.documentTitle(row.documentId));
    if (row.depth > 0)
      return trq("{0} · {1} · Unterdokument",
                 {title.toStdString(), subtitleOf(row.documentId).toStdString()});
    return title + " · " + subtitleOf(row.documentId);
  }
  if (index >= rows().size()) return {};
  const StructureRow& row = rows()[index];
  if (row.kind == StructureKind::document) {
    QString label = q(reader_.documentTitle(row.id)) + " · " + subtitleOf(row.id);
    if (const QString hint = rowHint(row); !hint.isEmpty()) label += " · " + hint;
    return label;
  }
  if (!isEntity(row)) {
    return nodeLabel(row) + " · " + QString::number(row.count);
  }
  auto structure = reader_.structure();
  QString label = trq("{0} · {1} Dokumente", {reader_.entityName(row.id), std::to_string(row.count)});
  if (structure->paused.contains(row.id)) label += " · " + trq("pausiert");
  if (structure->done.contains(row.id)) label += " · " + trq("abgeschlossen");
  return label;
}

// Serves as the tooltip and, for documents, as the end of the accessible label. Finished entities
// get no health text, and among documents only marked rows have a hint, which names the main
// project or, if there is none, the text for a missing name.
QString DocumentListView::rowHint(const StructureRow& row) const {
  if (isEntity(row)) return reader_.structure()->done.contains(row.id) ? QString() : healthText(row.id);
  if (row.kind != StructureKind::document || !row.marked) return {};
  auto summary = reader_.entitySummary(row.id);
  const std::string primary =
      summary && summary->project ? reader_.entityName(*summary->project) : l10n::tr(kNoName);
  return trq("Hauptprojekt: {0}", {primary});
}

PickerRequest DocumentListView::entityPickerRequest() const { return placePickerRequest(container_); }

void DocumentListView::moveCursor(std::size_t index) {
  // The return protects the next line, where size() - 1 would wrap around on an empty list. With 5
  // rows an index of 9 becomes 4.
  if (rows().empty()) return;
  index = std::min(index, rows().size() - 1);
  selection_.setCursor(rows()[index].key);
  scrollTo(index);
  refresh();
}

void DocumentListView::scrollTo(std::size_t index) {
  // The wish to centre is used up here even if the scroll below does not happen, so it cannot
  // reach a later, unrelated one.
  const bool centre = std::exchange(centerNext_, false);
  if (index >= rows().size() || !structureMode()) return;
  list_->scrollToIndex(index, centre);
}

// ds::structureKey() decides what a key means, and this method carries it out. `ignored` leaves
// the event to others, while `none` swallows the key without doing anything.
void DocumentListView::applyKey(QKeyEvent* event) {
  const auto cursor = selection_.cursorIndex(rows());
  const auto outcome = ds::structureKey(rows(), cursor, selection_.empty(), treeKeyOf(event->key()),
                                        modifiersOf(event->modifiers()), operationBusy_);
  if (outcome.effect == ds::KeyEffect::ignored) {
    event->ignore();
    return;
  }
  event->accept();
  // A copy, because toggling, moving the cursor and callbacks can refresh the view and replace the
  // rows while the row is still being read.
  const Rows snapshot = rows();
  switch (outcome.effect) {
    case ds::KeyEffect::moveCursor:
      moveCursor(outcome.row);
      break;
    case ds::KeyEffect::toggle:
      toggle(snapshot[outcome.row]);
      break;
    case ds::KeyEffect::newNote:
      callbacks_.actions.newNote(snapshot[outcome.row].id);
      break;
    case ds::KeyEffect::documentMenu:
      openDocumentMenu(outcome.row);
      break;
    case ds::KeyEffect::entityMenu:
      if (auto* element = list_->builtWidget(q("structure-") + q(snapshot[outcome.row].key))) {
        openEntityMenu(outcome.row, ui::menu::mRectOf(element));
      }
      break;
    case ds::KeyEffect::clearSelection:
      selection_.clear();
      refresh();
      break;
    case ds::KeyEffect::extend:
      // Dereferences the cursor, so it relies on structureKey() returning `extend` only when there
      // is one.
      selection_.extend(snapshot, *cursor, outcome.row);
      scrollTo(outcome.row);
      refresh();
      break;
    case ds::KeyEffect::open:
      if (callbacks_.onOpen) callbacks_.onOpen(snapshot[outcome.row].id);
      break;
    case ds::KeyEffect::none:
    case ds::KeyEffect::ignored:
      break;
  }
}

bool DocumentListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == reviewDot_ && event->type() == QEvent::Paint) {
    QPainter painter(reviewDot_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::MTokens::of(this).accent());
    painter.drawEllipse(QRectF(0, 0, 7, 7));
    return true;
  }
  // The filter on `reviewDot_` is installed before the list exists, so events can arrive here
  // while build() is still running.
  if (!list_) return QWidget::eventFilter(watched, event);
  if (watched == list_ && structureMode()) {
    if (event->type() == QEvent::KeyPress) {
      applyKey(static_cast<QKeyEvent*>(event));
      // A key that applyKey() ignored is not filtered and reaches the list's own key handling.
      return event->isAccepted();
    }
    if (event->type() == QEvent::FocusIn) {
      // Gives the selection a chance to set a cursor, starting from the open document. The cursor
      // row looks different with and without focus, hence the new layout on both changes.
      selection_.focusGained(rows(), openDocumentId_);
      list_->relayout();
    } else if (event->type() == QEvent::FocusOut) {
      list_->relayout();
    }
  }
  if (watched == list_->viewport() && event->type() == QEvent::ContextMenu) {
    // Below the rows: the list's background menu.
    auto* menu = static_cast<QContextMenuEvent*>(event);
    if (callbacks_.onBackgroundMenu) {
      callbacks_.onBackgroundMenu(QRect(mapTo(window(), mapFromGlobal(menu->globalPos())), QSize(1, 1)));
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Brings a document's row into view. If it is already in the rows, cursor and scroll are enough.
// Otherwise the entries above it are expanded, the id is kept in `pendingReveal_`, and refresh()
// finishes the job once the row exists. Does nothing in the flat list or for a document without a
// summary.
void DocumentListView::reveal(const std::string& documentId) {
  if (!structureMode()) return;
  if (auto i = documentRow(rows(), documentId)) {
    selection_.setCursor(rows()[*i].key);
    list_->relayout();
    scheduleAfterFrame([this, i = *i] { scrollTo(i); });
    return;
  }
  auto contents = reader_.contents();
  if (!contents || !contents->graph) return;
  auto summary = reader_.entitySummary(documentId);
  if (!summary) return;
  auto structure = reader_.structure();
  std::unordered_set<std::string> entities;
  for (const auto& [id, kind] : structure->kinds)
    entities.insert(id);
  // Gathers what revealKeys() needs to find a path to the document. Its functions and pointers
  // refer to local data, which is fine because the call below ends before they go out of scope.
  ds::RevealInputs in;
  in.documentId = documentId;
  in.documents = &contents->documentIdsByEntity;
  in.isDone = [&](const std::string& id) { return structure->done.contains(id); };
  in.kindOf = [this](const std::string& id) { return reader_.kindOf(id); };
  in.parentOf = [this](const std::string& id) -> ds::MaybeId {
    auto s = reader_.entitySummary(id);
    return s ? s->parent : std::nullopt;
  };
  in.primaryProject = summary->project;
  in.entities = &entities;
  in.parents = &structure->parents;
  in.topics = summary->topics;
  auto keys = ds::revealKeys(in);
  // Set before the navigation update, since its listener may refresh at once and already find the
  // row.
  pendingReveal_ = documentId;
  container_.notifier(state::navigation_state::navigationProvider)
      .update([&keys](const state::NavigationState& nav) {
        auto expanded = nav.structureExpanded;
        auto collapsed = nav.structureCollapsedSections;
        if (keys) {
          expanded.insert(keys->begin(), keys->end());
          // Opens a collapsed section if one of the keys lies below it. The slash makes sure of
          // whole names: "s:a" matches "s:a/x" but not "s:ab/x".
          std::erase_if(collapsed, [&](const std::string& section) {
            return std::any_of(keys->begin(), keys->end(),
                               [&](const std::string& key) { return key.starts_with(section + "/"); });
          });
        } else {
          // Without a path through projects and topics the document is looked for among the
          // unfiled ones, so that section is opened.
          collapsed.erase("s:unfiled");
        }
        return nav.copyWith({.structureExpanded = expanded, .structureCollapsedSections = collapsed});
      });
  refresh();
}

// Answers an explicit request to show the open document, and so centres it, unlike the reveal
// after a mere change of document.
void DocumentListView::revealOpenRequested() {
  if (!openDocumentId_) return;
  const auto& nav = reader_.navigation();
  // A document that has left the inbox has no row under the inbox filter, so the filter is
  // switched off first. The mode is asked for only after that, because this step can turn the flat
  // list into the tree.
  if (nav.inboxOnly &&
      !container_.read(rm::documentCollectionsProvider).unfiled->contains(*openDocumentId_)) {
    setInboxOnly(false);
  }
  centerNext_ = true;
  if (structureMode()) {
    reveal(*openDocumentId_);
  } else {
    pendingFlatReveal_ = openDocumentId_;
    refresh();
  }
}

// Says what a drag of this row carries; section and other non-entity nodes cannot be dragged. A
// document takes the owner of its row along, so that the drop can tell which of its places it came
// from.
std::optional<Payload> DocumentListView::dragPayload(std::size_t index) const {
  if (operationBusy_ || !structureMode() || index >= rows().size()) return std::nullopt;
  const StructureRow& row = rows()[index];
  if (isEntity(row)) return Payload(ds::EntityDrag{row.id});
  if (row.kind == StructureKind::document) return Payload(ds::DocumentDrag{row.id, ownerOf(row)});
  return std::nullopt;
}

QPixmap DocumentListView::dragImage(std::size_t index, const QWidget* place) const {
  const StructureRow& row = rows()[index];
  const QString label =
      q(row.kind == StructureKind::document ? reader_.documentTitle(row.id) : reader_.entityName(row.id));
  const QFont font = ui::kitFont(place, 13);
  const auto tokens = ui::MTokens::of(place);
  // The pixmap is sized in device pixels. A label 100 wide gives 120 by 28, and at a pixel ratio
  // of 2 that is 240 by 56. With the ratio set on the image, painting below uses the logical size.
  QPixmap image(QSize(static_cast<int>(ui::textWidth(label, font)) + 20, 28) * place->devicePixelRatioF());
  image.setDevicePixelRatio(place->devicePixelRatioF());
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokens.line(), 1));
  painter.setBrush(tokens.surface());
  // width() counts device pixels and is divided back: 240 / 2 - 1 = 119. Starting at 0.5 puts the
  // one-pixel border on whole pixels.
  painter.drawRoundedRect(QRectF(0.5, 0.5, image.width() / place->devicePixelRatioF() - 1, 27), 6, 6);
  ui::drawElidedLine(painter, QRectF(10, 0, image.width(), 28), label, font, tokens.text());
  return image;
}

// The one rule for what may be dropped where. The drag asks it for the frame and drop() asks it
// again, so both agree. Entities are checked against the parent relations, documents by the target
// alone.
bool DocumentListView::admits(const StructureRow& row, const Payload& payload) const {
  if (operationBusy_) return false;
  auto target = ds::dropTargetOf(row);
  if (!target) return false;
  if (const auto* entity = std::get_if<ds::EntityDrag>(&payload)) {
    return ds::accepts(*target, *entity, reader_.structure()->parents);
  }
  return ds::accepts(*target, std::get<ds::DocumentDrag>(payload));
}

// Finds the row by its key and checks again, as rows and busy state may have changed since the
// last drag move. True means that the change was handed to the actions, not that it succeeded.
bool DocumentListView::drop(const std::string& key, const Payload& payload, bool keep) {
  auto index = ds::indexOfKey(rows(), key);
  if (!index || !admits(rows()[*index], payload)) return false;
  const auto target = *ds::dropTargetOf(rows()[*index]);
  if (const auto* entity = std::get_if<ds::EntityDrag>(&payload)) {
    // `entityId` may be empty for an entity and is passed on as it is. For a document it is
    // dereferenced below, so accepts() must admit documents only on targets that have one.
    callbacks_.actions.moveEntity(entity->entityId, target.entityId);
  } else {
    const auto& document = std::get<ds::DocumentDrag>(payload);
    callbacks_.actions.fileDocument(document.documentId, *target.entityId, document.fromOwnerId, keep);
  }
  return true;
}

}  // namespace qavro::document_list
