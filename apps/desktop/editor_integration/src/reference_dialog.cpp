/*
 * Lets the user pick what a link or embedded reference points to, in a dialog with a search field
 * and a list. Typing starts a search whose index hits are combined with name hits; the rows are
 * described first and turned into widgets in portions. Choosing a hit either closes the dialog
 * with a ReferenceChoice or opens a second list with the blocks of that document. The choice
 * travels through the dialog route as a QVariant, which showReferenceDialog turns back for its
 * callback.
 */
#include "desktop_editor_integration/reference_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/list.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "vardle_domain/text_trim.h"

namespace qavro::editor_integration {
namespace {

QString pickText(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Rows are built in steps: the first ones at once, more when the list is
// scrolled near its end or the highlight moves past them.
constexpr int kFirstRows = 200;
constexpr int kMoreRows = 200;
// Space of the card around the picker: its header and padding.
constexpr int kCardChrome = 78;

// An excerpt of the index without its match markers.
QString plainExcerpt(const std::string& excerpt) {
  QString text;
  for (const ui::ExcerptPart& part : ui::excerptParts(fromUtf8(excerpt)))
    text += part.text;
  return text;
}

// The order of id, kind and label has to match choiceFrom, which reads the parts by position.
QVariant choiceVariant(const ReferenceChoice& choice) {
  return QStringList{fromUtf8(choice.targetId), fromUtf8(choice.targetKind), fromUtf8(choice.label)};
}

// A result of any other shape, such as that of a dialog closed without choosing, means no choice.
std::optional<ReferenceChoice> choiceFrom(const QVariant& result) {
  if (result.typeId() != QMetaType::QStringList) return std::nullopt;
  const QStringList parts = result.toStringList();
  if (parts.size() != 3) return std::nullopt;
  return ReferenceChoice{parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString()};
}

// One row of either list: what it shows and does.
struct PickerRow {
  // Becomes the object name of the row's widget.
  QString key;
  ui::MIcon icon;
  QString title;
  QString subtitle;
  // Shown above the row when set (search mode's group headers).
  std::optional<int> group;
  std::function<void()> activate;
  std::function<void()> preview;
};

// Has two modes, told apart by blockDocument_: unset it lists search hits, set it lists the blocks
// of that document. rows_ describes the whole list, while widgets_ holds the part built so far
// from its start, so widgets_[i] belongs to rows_[i].
class ReferencePicker final : public QWidget {
 public:
  ReferencePicker(ReferenceDialogSources sources, bool asBlock, ui::DialogRoute& route, int height)
      : sources_(std::move(sources)),
        catalog_(sources_.graph, sources_.typeLabel),
        asBlock_(asBlock),
        route_(&route) {
    setObjectName("link-picker");
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(std::max(120, height - kCardChrome));
    recent_ = catalog_.recentHits(sources_.documentIds);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    field_ = new ui::MTextField({.hint = pickText("Dokument, Person oder Text suchen"),
                                 .autofocus = true,
                                 .onChanged = [this](const QString& text) { queryChanged(text); },
                                 .prefixIcon = ui::MIcon::rounded("search")},
                                this);
    field_->setObjectName("link-query");
    // Lets the picker see the arrow and Enter keys before the line edit uses them.
    field_->editor()->installEventFilter(this);
    column->addWidget(field_);
    back_ = new ui::MButton(ui::MButtonKind::plain, pickText("Zurück zu den Ergebnissen"), this);
    back_->setObjectName("link-back");
    back_->setIcon(ui::MIcon::rounded("arrow_back"));
    back_->setFocusPolicy(Qt::NoFocus);
    back_->hide();
    connect(back_, &ui::MButton::clicked, this, [this] { leaveBlocks(); });
    column->addWidget(back_, 0, Qt::AlignLeft);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
      // Within 40 px of the end the next portion is built, so scrolling goes on without a visible
      // stop.
      if (value >= scroll_->verticalScrollBar()->maximum() - 40) buildMoreRows(kMoreRows);
    });
    column->addWidget(scroll_, 1);
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 0, 0, 0);
    // A web address can be linked from text but not inserted as a block, so the button is missing
    // in block mode. Its choice has no id or label; the kind "web" alone marks it.
    if (!asBlock_) {
      auto* web = new ui::MButton(ui::MButtonKind::plain, pickText("Webadresse eingeben…"), this);
      web->setObjectName("link-web-address");
      connect(web, &ui::MButton::clicked, this, [this] { close(ReferenceChoice{"", "web", ""}); });
      bottom->addWidget(web);
    }
    bottom->addStretch(1);
    auto* cancel = new ui::MButton(ui::MButtonKind::plain, pickText("Abbrechen"), this);
    cancel->setObjectName("link-cancel");
    connect(cancel, &ui::MButton::clicked, this, [this] {
      if (route_) route_->requestClose();
    });
    bottom->addWidget(cancel);
    column->addLayout(bottom);
    // Calls the picker's own show for a list of hits, not QWidget::show.
    show(recent_);
  }

  QString title() const {
    if (blockDocument_) return pickText("Block auswählen");
    return pickText(asBlock_ ? "Als Referenz einfügen" : "Internen Link einfügen");
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Once the dialog is on screen: the keys go to the field (or the picker).
    QPointer<ReferencePicker> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      // In block mode the field is hidden, so the picker itself has to hold the focus.
      if (self->blockDocument_)
        self->setFocus(Qt::OtherFocusReason);
      else
        self->field_->editor()->setFocus(Qt::OtherFocusReason);
    });
  }

  // Serves block mode, where the picker has the focus. Keys that are not handled go on to the
  // parents as usual.
  void keyPressEvent(QKeyEvent* event) override {
    if (!handleKey(event, false)) QWidget::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // In search mode a handled key stops here; for the others false lets the line edit work as
    // normal.
    if (event->type() == QEvent::KeyPress && watched == field_->editor())
      return handleKey(static_cast<QKeyEvent*>(event), true);
    return QWidget::eventFilter(watched, event);
  }

 private:
  int rowCount() const { return int(rows_.size()); }

  // The keys of the dialog; true when handled.
  bool handleKey(QKeyEvent* event, bool inField) {
    const int key = event->key();
    const bool moving = key == Qt::Key_Down || key == Qt::Key_Up;
    // Holding a key down repeats the movement of the highlight but does not choose or preview
    // again.
    if (event->isAutoRepeat() && !moving) return false;
    if (key == Qt::Key_Right) {
      if (inField) {
        auto* line = qobject_cast<QLineEdit*>(field_->editor());
        // Before the end of the text, the right arrow still moves the cursor. At the end it has
        // nowhere to go and opens the preview instead.
        if (line && line->cursorPosition() < line->text().size()) return false;
      }
      previewHighlighted();
      return true;
    }
    if (moving) {
      if (rowCount() == 0) return false;
      moveHighlight(key == Qt::Key_Down ? 1 : -1);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Taken here, also in the field: a line edit passes Enter on to its
      // parents, where it would choose again in the list it opened.
      if (rowCount() == 0) return inField;
      chooseHighlighted();
      return true;
    }
    return false;
  }

  // Starts the search for a changed query. Blank input shows the recent documents and needs no
  // search.
  void queryChanged(const QString& text) {
    highlight_ = 0;
    const std::string query(vardle::text::trimmed(text.toStdString()));
    // Raised for blank input too, so answers still under way become outdated. If "an" got number 5
    // and "ann" 6, a late answer for 5 is dropped in finish.
    const std::uint64_t generation = ++generation_;
    if (query.empty()) {
      current_.reset();
      pending_ = false;
      return show(recent_);
    }
    pending_ = true;
    // Hits of the previous query stay in place until the answer comes; just an empty list is
    // rebuilt, to show the spinner.
    if (visible_.empty()) rebuildRows();
    QPointer<ReferencePicker> self(this);
    // The answer may come after the picker is gone, so the guarded pointer is checked before the
    // generation.
    auto finish = [self, generation, query](std::vector<SearchHit> indexHits) {
      if (!self || self->generation_ != generation) return;
      self->finishSearch(query, std::move(indexHits));
    };
    if (sources_.indexSearch)
      sources_.indexSearch(query, std::move(finish));
    else
      finish({});
  }

  // Combines name hits and index hits and shows them. An exception on the way leaves an empty
  // list, for which rebuildRows shows the failure text instead of "no hits".
  void finishSearch(const std::string& query, std::vector<SearchHit> indexHits) {
    static const std::vector<LinkTargetEntry> noTargets;
    pending_ = false;
    failed_ = false;
    try {
      const std::vector<LinkTargetEntry>& targets = sources_.targets ? sources_.targets() : noTargets;
      current_ = catalog_.combine(catalog_.nameHits(targets, query), std::move(indexHits));
    } catch (const std::exception&) {
      failed_ = true;
      current_ = std::vector<SearchHit>{};
    }
    show(*current_);
  }

  // Hides QWidget::show within this class. In block mode the hits are merely stored, so a late
  // answer does not replace the block list; leaveBlocks shows them afterwards.
  void show(const std::vector<SearchHit>& hits) {
    visible_ = catalog_.grouped(hits);
    if (!blockDocument_) rebuildRows();
  }

  // The rows of the mode shown, built afresh.
  void rebuildRows() {
    rows_.clear();
    if (blockDocument_) {
      // A copy for the row actions, which run long after this function has returned.
      const std::string documentId = *blockDocument_;
      rows_.push_back({"link-target-document", ui::MIcon::rounded("description"), pickText("Ganzes Dokument"),
                       fromUtf8(catalog_.documentTitle(documentId)), std::nullopt,
                       [this, documentId] { close(catalog_.wholeDocument(documentId)); },
                       [this, documentId] { preview(documentId, std::nullopt); }});
      for (const ReferenceBlockRow& block : blockRows_) {
        const bool heading = block.type == "heading";
        rows_.push_back({fromUtf8("link-target-" + block.blockId),
                         ui::MIcon::rounded(heading ? "title" : "notes"), fromUtf8(block.label),
                         pickText(heading ? "Überschrift" : "Absatz"), std::nullopt,
                         [this, block] {
                           close(ReferenceChoice{block.blockId, block.type, block.label});
                         },
                         [this, block, documentId] { preview(block.blockId, documentId); }});
      }
    } else {
      int previousGroup = -1;
      for (const SearchHit& hit : visible_) {
        const int group = catalog_.groupOf(hit);
        PickerRow row{fromUtf8("link-result-" + hit.documentId + "-" + hit.blockId.value_or("doc")),
                      ui::MIcon::rounded(hit.blockId ? "notes" : "description"),
                      fromUtf8(hit.title),
                      {},
                      group != previousGroup ? std::optional(group) : std::nullopt,
                      [this, hit] { activateHit(hit); },
                      [this, hit] {
                        preview(hit.blockId.value_or(hit.documentId),
                                hit.blockId ? std::optional(hit.documentId) : std::nullopt);
                      }};
        // A hit inside a document shows its excerpt as title and moves the document's title to the
        // second line. Without an excerpt the document's title stands in both.
        if (hit.blockId) {
          if (hit.excerpt && !hit.excerpt->empty()) row.title = plainExcerpt(*hit.excerpt);
          row.subtitle = fromUtf8(hit.title);
          if (group == kTaskGroup) row.subtitle = pickText("Aufgabe") + " · " + row.subtitle;
        } else {
          row.subtitle = fromUtf8(catalog_.describeHit(hit));
        }
        previousGroup = group;
        rows_.push_back(std::move(row));
      }
    }
    // Keeps the highlight where it was if the new list is long enough, and otherwise moves it to
    // the last row.
    highlight_ = rows_.empty() ? 0 : std::clamp(highlight_, 0, rowCount() - 1);
    auto* list = new QWidget();
    list->setObjectName(blockDocument_ ? "link-block-list" : "link-result-list");
    listColumn_ = new QVBoxLayout(list);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(2);
    // Holds the rows at the top of a short list. It stays the last item, and everything else is
    // inserted before it.
    listColumn_->addStretch(1);
    widgets_.clear();
    if (rows_.empty()) {
      if (pending_) {
        auto* spinner = new ui::MSpinner(18, list);
        spinner->setObjectName("link-searching");
        listColumn_->insertWidget(0, spinner, 0, Qt::AlignHCenter);
      } else {
        auto* none = new QLabel(failed_ ? pickText("Suche fehlgeschlagen") : pickText("Keine Treffer"), list);
        none->setObjectName("link-empty");
        none->setTextFormat(Qt::PlainText);
        listColumn_->insertWidget(0, none, 0, Qt::AlignHCenter);
      }
    }
    // The old rows go after this event: the row whose tap rebuilt the list
    // may still be on the stack.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(list);
    // Reaches at least to the highlighted row, so that its widget exists.
    buildMoreRows(std::max(kFirstRows, highlight_ + 1));
  }

  // Continues after the last widget built and stops at the last row. With 450 rows and 200
  // widgets, a count of 200 builds up to 400, and the next call adds the remaining 50.
  void buildMoreRows(int count) {
    if (!listColumn_) return;
    QWidget* list = scroll_->widget();
    const int end = std::min(rowCount(), int(widgets_.size()) + count);
    for (int index = int(widgets_.size()); index < end; ++index) {
      const PickerRow& row = rows_[std::size_t(index)];
      const int at = listColumn_->count() - 1;  // before the stretch
      if (row.group) {
        auto* header = new QLabel(pickText(referenceGroupLabel(*row.group)).toUpper(), list);
        header->setObjectName(QString("link-group-%1").arg(*row.group));
        header->setTextFormat(Qt::PlainText);
        header->setFont(ui::kitFont(this, 11, 700));
        header->setAccessibleName(header->text());
        header->setContentsMargins(6, 8, 0, 2);
        listColumn_->insertWidget(at, header);
      }
      auto* eye = new ui::MIconButton(ui::MIcon::rounded("visibility"), pickText("Vorschau"));
      eye->setObjectName("link-preview-" + row.key);
      // The dialog takes the keys (the field in search mode, the picker in
      // block mode): a row with the focus would answer Enter a second time.
      eye->setFocusPolicy(Qt::NoFocus);
      // The action is copied, since rows_ may be rebuilt while this button still exists.
      connect(eye, &ui::MIconButton::clicked, this, [preview = row.preview] { preview(); });
      auto* shown = new ui::MListRow({.leading = row.icon,
                                      .title = row.title,
                                      .subtitle = row.subtitle,
                                      .trailing = eye,
                                      .onTap = row.activate,
                                      .selected = index == highlight_,
                                      .dense = true},
                                     list);
      shown->setObjectName(row.key);
      shown->setFocusPolicy(Qt::NoFocus);
      // Counted anew, because a header inserted above has moved the stretch by one.
      listColumn_->insertWidget(listColumn_->count() - 1, shown);
      widgets_.push_back(shown);
    }
  }

  void moveHighlight(int step) {
    const int count = rowCount();
    // Wraps round at both ends. With 5 rows, a step up from 0 gives ((-1) % 5 + 5) % 5 = 4. The
    // row count must not be 0, which handleKey checks.
    const int next = ((highlight_ + step) % count + count) % count;
    // Wrapping upwards can land far beyond the widgets built. With 1000 rows and 200 widgets, next
    // is 999 and the count 999 + 1 - 200 + 50 = 850, limited to the 800 still missing.
    if (next >= int(widgets_.size())) buildMoreRows(next + 1 - int(widgets_.size()) + kMoreRows / 4);
    if (highlight_ < int(widgets_.size())) widgets_[std::size_t(highlight_)]->setSelected(false);
    highlight_ = next;
    ui::MListRow* row = widgets_[std::size_t(highlight_)];
    row->setSelected(true);
    QPointer<QScrollArea> scroll(scroll_);
    QPointer<ui::MListRow> shown(row);
    // After the layout has placed any rows built just now.
    QTimer::singleShot(0, this, [scroll, shown] {
      if (scroll && shown) scroll->ensureWidgetVisible(shown, 0, 8);
    });
  }

  void chooseHighlighted() {
    if (rows_.empty()) return;
    const PickerRow& row = rows_[std::size_t(std::clamp(highlight_, 0, rowCount() - 1))];
    if (row.activate) row.activate();
  }

  void previewHighlighted() {
    if (rows_.empty()) return;
    const PickerRow& row = rows_[std::size_t(std::clamp(highlight_, 0, rowCount() - 1))];
    if (row.preview) row.preview();
  }

  // ownerId names the document that holds a previewed block, and is empty when the target is a
  // document itself.
  void preview(const std::string& targetId, const std::optional<std::string>& ownerId) {
    if (sources_.preview) sources_.preview(this, targetId, ownerId);
  }

  void activateHit(const SearchHit& hit) {
    if (catalog_.opensBlocks(hit)) return enterBlocks(hit.documentId);
    // If the catalog has no choice for the hit, the dialog stays open.
    if (const std::optional<ReferenceChoice> choice = catalog_.choiceOf(hit)) close(*choice);
  }

  void enterBlocks(const std::string& documentId) {
    blockDocument_ = documentId;
    blockRows_ = catalog_.blocksFor(documentId);
    // Starts on the entry for the whole document, so pressing Enter once more links the document
    // itself.
    highlight_ = 0;
    field_->hide();
    back_->show();
    rebuildRows();
    // The hidden field can no longer take keys, so the picker takes them through keyPressEvent.
    setFocus(Qt::OtherFocusReason);
    retitle();
  }

  void leaveBlocks() {
    blockDocument_.reset();
    blockRows_.clear();
    back_->hide();
    // Shown before it gets the focus below, since a hidden field cannot take it. The rows come
    // from visible_, so the earlier search is back without asking again.
    field_->show();
    rebuildRows();
    field_->editor()->setFocus(Qt::OtherFocusReason);
    retitle();
  }

  // The dialog took its title once, when it was made, so a change of mode has to write the label
  // directly. The object name changes along with it.
  void retitle() {
    if (!route_ || !route_->dialog()) return;
    ui::MDialog* dialog = route_->dialog();
    dialog->setObjectName(blockDocument_ ? "link-blocks" : "link-search");
    if (auto* label = dialog->findChild<QLabel*>("dialog-title")) {
      label->setText(title());
      label->setAccessibleName(title());
    }
  }

  void close(const ReferenceChoice& choice) {
    if (route_) route_->requestClose(choiceVariant(choice));
  }

  // Declared before catalog_, whose constructor arguments are read from it; members are
  // initialised in the order of declaration.
  ReferenceDialogSources sources_;
  ReferenceCatalog catalog_;
  bool asBlock_;
  // A guarded pointer that becomes null when the route is deleted, so a late click does nothing.
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  ui::MButton* back_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  std::vector<SearchHit> recent_;
  // The answer of the current search; none while the query is empty.
  std::optional<std::vector<SearchHit>> current_;
  std::vector<SearchHit> visible_;
  std::vector<PickerRow> rows_;
  std::vector<ui::MListRow*> widgets_;
  // An index into rows_, not into the widgets built so far.
  int highlight_ = 0;
  bool pending_ = false;
  bool failed_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::string> blockDocument_;
  std::vector<ReferenceBlockRow> blockRows_;
};

}  // namespace

// Leaves 130 px of the window free within fixed limits. A window 600 high gives 470, of which the
// picker takes 392 after the card's header and padding; one of 300 gives the minimum of 260.
int referenceDialogHeight(int windowHeight) { return std::clamp(windowHeight - 130, 260, 580); }

ui::DialogRoute* showReferenceDialog(QWidget* place, ReferenceDialogSources sources, bool asBlock,
                                     std::function<void(std::optional<ReferenceChoice>)> done) {
  // Without a place or a graph no dialog opens; the callback hears of it at once, before this
  // function returns nullptr.
  if (!place || !sources.graph) {
    if (done) done(std::nullopt);
    return nullptr;
  }
  const int height = referenceDialogHeight(place->window()->height());
  return ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        // The builder borrows the local variables and moves sources away, so it relies on running
        // once and before this function returns.
        auto* picker = new ReferencePicker(std::move(sources), asBlock, route, height);
        auto* dialog = new ui::MDialog(
            {.title = picker->title(), .content = picker, .width = kReferenceDialogWidth}, route);
        dialog->setObjectName("link-search");
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        // Closing without a choice also calls done, with nullopt.
        if (done) done(choiceFrom(result));
      });
}

}  // namespace qavro::editor_integration
