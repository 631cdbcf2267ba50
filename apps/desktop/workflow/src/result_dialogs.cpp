/*
 * Builds three dialogs that end in a user's pick: which results to take, which document and
 * collections to file under, and which blocks to use. Each show function creates an answer slot
 * shared by the dialog's handlers and settleOnClose, and returns the promise's result while the
 * dialog is still open. A confirming handler has to fill the slot before it asks the route to
 * close with a value, because settleOnClose reads the slot when the route finishes. A close
 * without a value yields no answer. The choices live in ChooserState, TargetChoice or BlockChoice,
 * and the widgets mirror them.
 */
#include "desktop_workflow/result_dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <unordered_set>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/animation.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/text_trim.h"

namespace qavro::workflow {
namespace {

// The German wording at the call site is what goes to l10n::tr, and a placeholder such as {0}
// takes its value from the arguments. Titles and ids from user data go through plainQ instead, so
// they are shown as stored.
QString resultText(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}
QString plainQ(const std::string& text) { return QString::fromStdString(text); }

constexpr int kChooserWidth = 450;
constexpr int kChooserHeight = 300;
constexpr int kTargetWidth = 470;
constexpr int kTargetMinHeight = 320;
constexpr int kTargetMaxHeight = 500;
// Taken off the window's height to get the target dialog's height, which is then held between the
// minimum and maximum above. A 600 high window gives 450, and from 650 upwards the maximum of 500
// applies.
constexpr int kTargetWindowMargin = 150;
// What the card's header and buttons take of the target dialog's height.
constexpr int kTargetFrame = 130;
constexpr int kCollectionsHeight = 175;
constexpr int kBlocksWidth = 540;
constexpr int kBlocksHeight = 510;
// Subtracted from kBlocksHeight for the title and buttons, which leaves the body a fixed 360.
constexpr int kBlocksFrame = 150;

QLabel* dialogLine(const QString& text, QWidget* parent, int points = 0, bool muted = false) {
  auto* label = new QLabel(text, parent);
  // Labels carry user titles and block text, so markup in them has to appear literally and not be
  // rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Zero points keeps the font the label gets from its surroundings.
  if (points > 0) {
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
  }
  if (muted) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
    label->setPalette(colours);
  }
  return label;
}

QWidget* thinDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // A plain child widget does not paint its palette's window colour by itself; without this flag
  // the line would be invisible.
  line->setAutoFillBackground(true);
  QPalette colours = line->palette();
  colours.setColor(QPalette::Window, ui::MTokens::of(parent).line());
  line->setPalette(colours);
  return line;
}

QScrollArea* scrolledRows(QWidget* inner, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the inner widget follow the viewport's width, so word-wrapped labels wrap inside it. This
  // matters because the horizontal scroll bar is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes ownership of inner here. Install inner's layout before this call, as the
  // callers do, or the area cannot size it properly.
  scroll->setWidget(inner);
  return scroll;
}

// Removes the rows a body made before.
void dropRows(QLayout* layout) {
  // takeAt hands the item to the caller, so it is deleted here, while its widget goes through
  // deleteLater and lives until the event loop runs again. Stretch items are taken out too, which
  // is why the rebuild methods add a new one at the end.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

// A row that toggles on a click.
// A row that acts on a click; its highlight fades in and out over the
// window's motion length (at once under reduced motion).
class PressRow final : public QFrame {
 public:
  PressRow(std::function<void()> pressed, QWidget* parent) : QFrame(parent), pressed_(std::move(pressed)) {
    setCursor(Qt::PointingHandCursor);
    // Starts transparent with no duration, so a new row does not fade in from some other colour.
    highlight_.setTarget(Qt::transparent, std::chrono::milliseconds(0));
  }
  void setHighlight(const QColor& colour) { highlight_.setTarget(colour, ui::tokens::frameMotion(this)); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(rect(), highlight_.value());
    QFrame::paintEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and checks the position, so the user can press, drag off the row and let go
    // without triggering it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && pressed_)
      pressed_();
  }

 private:
  std::function<void()> pressed_;
  ui::ColorTween highlight_{this};
};

// --- Result chooser

struct ChooserState {
  std::vector<ResultRow> rows;
  // Holds ids without any order; it must only contain ids that occur in rows, since answer() looks
  // nowhere else.
  std::unordered_set<std::string> chosen;
  // Walks the rows and not the set, so the answer follows the order on screen however the boxes
  // were ticked. With rows a, b, c and b unticked then ticked again, the answer is still a, b, c.
  std::vector<std::string> answer() const {
    std::vector<std::string> ids;
    for (const ResultRow& row : rows)
      if (chosen.count(row.id) != 0) ids.push_back(row.id);
    return ids;
  }
};

// --- Target dialog

class TargetBody final : public QWidget {
 public:
  // Takes over the input and edits its choice in place while the dialog is open. The create button
  // is built by the caller because it sits among the dialog's actions, but its enabled state and
  // click are handled here.
  TargetBody(TargetDialogInput input, ui::DialogRoute& route, ui::MButton* create, int height,
             std::shared_ptr<std::optional<ResultDestination>> answer)
      : input_(std::move(input)), route_(&route), create_(create), answer_(std::move(answer)) {
    setFixedHeight(height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    explanation_ = dialogLine(QString(), this, 12, true);
    column->addWidget(explanation_);
    // Serves two purposes: the text filters the list of documents and is also the title of a new
    // note. Each change stores it trimmed in filter_, so a field holding only spaces counts as
    // empty.
    auto* query =
        new ui::MTextField({.hint = resultText("Neuer Titel oder bestehendes Dokument suchen"),
                            .autofocus = true,
                            .onChanged =
                                [this](const QString& text) {
                                  filter_ = std::string(vardle::text::trimmed(text.toStdString()));
                                  rebuild();
                                },
                            .onSubmitted = [this](const QString& text) { submit(text.toStdString()); },
                            .prefixIcon = ui::MIcon::outlined("search")},
                           this);
    query->setObjectName("extract-target-query");
    column->addWidget(query);
    // Without the offer there is no checkbox, and TargetChoice::destination ignores the flag in
    // that case as well.
    if (input_.choice.markDoneOffered()) {
      auto* markDone =
          new ui::MCheckbox({.value = false,
                             .onChanged = [](bool) {},
                             .title = resultText("Aufgabe danach als erledigt markieren"),
                             .description = resultText("Sonst bleibt sie mit Status und Termin offen")},
                            this);
      markDone->setObjectName("extract-mark-done");
      // The handler is attached after construction because it needs the pointer to its own
      // checkbox, which does not exist while the options are being filled in. It writes the value
      // back so that the box shows what the choice holds.
      markDone->setOnChanged([this, markDone](bool on) {
        input_.choice.setMarkDone(on);
        markDone->setValue(on);
      });
      column->addWidget(markDone);
    }
    auto* copy = new ui::MCheckbox({.value = false,
                                    .onChanged = [](bool) {},
                                    .title = resultText("Kopie erstellen"),
                                    .description = resultText("Originalblöcke bleiben im Dokument")},
                                   this);
    copy->setObjectName("extract-copy-mode");
    copy->setOnChanged([this, copy](bool on) {
      input_.choice.setCopy(on);
      copy->setValue(on);
      // The explanation text depends on the copy mode. A direct rebuild is fine here because this
      // checkbox is not in either of the layouts that get emptied.
      rebuild();
    });
    column->addWidget(copy);
    auto* toggle =
        new ui::MButton(ui::MButtonKind::plain, resultText("Projekt und Themen der neuen Notiz"), this);
    toggle->setObjectName("extract-collections");
    QObject::connect(toggle, &ui::MButton::clicked, this, [this] { toggleCollections(); });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    auto* collectionRows = new QWidget(this);
    collectionLayout_ = new QVBoxLayout(collectionRows);
    collectionLayout_->setContentsMargins(0, 0, 0, 0);
    collectionLayout_->setSpacing(2);
    collections_ = scrolledRows(collectionRows, this);
    collections_->setObjectName("extract-collection-list");
    // Starts closed in both senses: height zero as the animation's starting point, and hidden so
    // that its contents cannot take the keyboard focus.
    collections_->setFixedHeight(0);
    collections_->setVisible(false);
    opening_ = new QVariantAnimation(this);
    opening_->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(opening_, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& height) { collections_->setFixedHeight(height.toInt()); });
    // Runs at the natural end of an animation in either direction, hence the height check: after
    // opening the height is 175 and the list stays visible, after closing it is 0 and the list is
    // hidden. Stopping midway does not emit this signal.
    QObject::connect(opening_, &QVariantAnimation::finished, this, [this] {
      if (collections_->height() == 0) collections_->setVisible(false);
    });
    column->addWidget(collections_);
    auto* documentRows = new QWidget(this);
    documentLayout_ = new QVBoxLayout(documentRows);
    documentLayout_->setContentsMargins(0, 0, 0, 0);
    documentLayout_->setSpacing(2);
    column->addWidget(scrolledRows(documentRows, this), 1);
    // The button makes a new note from the text even if a document already has that title.
    // Pressing Enter goes through submit(), which prefers the existing document.
    QObject::connect(create_, &ui::MButton::clicked, this, [this] {
      if (!filter_.empty()) finish(std::nullopt, filter_);
    });
    // Has to come last, since it uses the explanation label, the create button and both row
    // layouts.
    rebuild();
  }

 private:
  // Opens or closes the collection list with an animated height.
  void toggleCollections() {
    const bool open = !collectionsOpen_;
    collectionsOpen_ = open;
    // Stopping first and then starting from the current height lets a second click reverse the
    // movement without a jump. If the list has grown to 80 when it is clicked again, it shrinks
    // from 80 to 0.
    opening_->stop();
    // The list must be visible before it grows; when closing, it stays visible until the finished
    // handler hides it.
    if (open) collections_->setVisible(true);
    const std::chrono::milliseconds length = ui::tokens::mMotion(this);
    // No motion means no animation signals, so the final height and visibility are both set here.
    if (length.count() == 0) {
      collections_->setFixedHeight(open ? kCollectionsHeight : 0);
      collections_->setVisible(open);
      return;
    }
    opening_->setDuration(static_cast<int>(length.count()));
    opening_->setStartValue(collections_->height());
    opening_->setEndValue(open ? kCollectionsHeight : 0);
    opening_->start();
  }

  // Brings the explanation, the create button, the collection rows and the document rows in line
  // with filter_ and the choice. The rows are thrown away and made anew, so nothing that must last
  // may be kept in them.
  void rebuild() {
    explanation_->setText(
        input_.choice.copy()
            ? resultText("Eine Kopie erhält neue IDs. Der Originalblock bleibt hier.")
            : resultText("Der Block wechselt ins Zieldokument. Hier bleibt ein Link zurück."));
    create_->setEnabled(!filter_.empty());
    rebuildCollections();
    dropRows(documentLayout_);
    // The matches are pointers into input_.candidates, so that vector must not change while they
    // are in use. The click handler below gets its own copies of id and title and does not depend
    // on them.
    for (const TargetCandidate* candidate : matchingTargets(input_.candidates, filter_)) {
      const std::string id = candidate->id;
      const std::string title = candidate->title;
      auto* row = new PressRow([this, id, title] { finish(id, title); }, documentLayout_->parentWidget());
      row->setObjectName(plainQ("extract-target-" + id));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(6, 4, 6, 4);
      line->addWidget(dialogLine(QStringLiteral("▤"), row, 0, true));
      QLabel* name = dialogLine(plainQ(title), row);
      name->setWordWrap(false);
      line->addWidget(name, 1);
      documentLayout_->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top and its rows are not stretched
    // apart.
    documentLayout_->addStretch(1);
  }

  // Without a graph there is nowhere to look up a name, so the id itself is shown.
  QString nameOf(const std::string& id) const {
    return plainQ(input_.graph ? collectionName(*input_.graph, id) : id);
  }

  void rebuildCollections() {
    dropRows(collectionLayout_);
    QWidget* parent = collectionLayout_->parentWidget();
    for (const CollectionRow& entry : input_.collections) {
      // The meaning of value depends on the kind: for a heading it is wording to translate, for a
      // project or topic it is an id.
      const std::string id = entry.value;
      if (entry.kind == CollectionRow::Kind::heading) {
        QLabel* heading = dialogLine(resultText(entry.value), parent);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        collectionLayout_->addWidget(heading);
        continue;
      }
      const bool project = entry.kind == CollectionRow::Kind::project;
      auto* row = new QWidget(parent);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      // Read from the choice each time, which is how ticks survive the rows being deleted and
      // recreated.
      const bool chosen = project ? input_.choice.hasProject(id) : input_.choice.hasTopic(id);
      auto* check = new ui::MCheckbox({.value = chosen,
                                       .onChanged =
                                           [this, id, project](bool on) {
                                             if (project)
                                               input_.choice.setProject(id, on);
                                             else
                                               input_.choice.setTopic(id, on);
                                             // One tick can alter other rows: unticking the
                                             // primary project passes that role to another one,
                                             // and ticking a project adds its button.
                                             rebuildLater();
                                           },
                                       .title = nameOf(id),
                                       .label = nameOf(id)},
                                      row);
      check->setObjectName(plainQ((project ? "extract-project-" : "extract-topic-") + id));
      line->addWidget(check, 1);
      // Only a chosen project can be primary. TargetChoice::makePrimary ignores other ids, so a
      // button next to an unticked project would do nothing.
      if (project && chosen) {
        const bool primary = input_.choice.primary() == id;
        auto* button = new ui::MButton(ui::MButtonKind::plain,
                                       primary ? resultText("Primär ✓") : resultText("Als primär"), row);
        button->setObjectName(plainQ("extract-primary-" + id));
        QObject::connect(button, &ui::MButton::clicked, this, [this, id] {
          input_.choice.makePrimary(id);
          rebuildLater();
        });
        line->addWidget(button);
      }
      collectionLayout_->addWidget(row);
    }
    collectionLayout_->addStretch(1);
  }

  // A row's own handler must not delete the row under it.
  void rebuildLater() {
    // Queued on this object, so the rebuild runs after the current handler has returned, and it is
    // dropped if the body is destroyed before then.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
  }

  // Handles Enter in the query field. Blank text leaves the dialog open. With a document called
  // "Plan", typing "plan " is trimmed, matches regardless of case and files into that document
  // under its stored title "Plan"; text that matches no title becomes a new note.
  void submit(const std::string& text) {
    const std::string trimmed(vardle::text::trimmed(text));
    if (trimmed.empty()) return;
    if (const TargetCandidate* match = exactTitleMatch(input_.candidates, trimmed))
      return finish(match->id, match->title);
    finish(std::nullopt, trimmed);
  }

  // The single way to confirm this dialog. No document id means a new note with the given title.
  // The answer is written before the close request, because closing may settle the promise right
  // away.
  void finish(std::optional<std::string> documentId, std::string title) {
    *answer_ = input_.choice.destination(std::move(documentId), std::move(title));
    if (route_) route_->requestClose(true);
  }

  TargetDialogInput input_;
  // Becomes null by itself when the route is destroyed, which is what the check in finish() relies
  // on.
  QPointer<ui::DialogRoute> route_;
  ui::MButton* create_;
  std::shared_ptr<std::optional<ResultDestination>> answer_;
  // The trimmed query text, used both as the filter and as the title for the create button.
  std::string filter_;
  QLabel* explanation_ = nullptr;
  QScrollArea* collections_ = nullptr;
  QVariantAnimation* opening_ = nullptr;
  // The state the user asked for last. During an animation the list's height and visibility lag
  // behind it.
  bool collectionsOpen_ = false;
  QVBoxLayout* collectionLayout_ = nullptr;
  QVBoxLayout* documentLayout_ = nullptr;
};

// --- Block chooser

class BlocksBody final : public QWidget {
 public:
  // Makes the rows once and afterwards only restyles them, unlike TargetBody. The choice is shared
  // with the dialog's confirm handler, so both see the same selection.
  BlocksBody(std::shared_ptr<BlockChoice> choice, ui::MButton* next)
      : choice_(std::move(choice)), next_(next) {
    setFixedHeight(kBlocksHeight - kBlocksFrame);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        dialogLine(resultText("Wähle die Absätze oder Aufgaben für die Wissensnotiz."), this, 12, true));
    column->addWidget(thinDivider(this));
    auto* inner = new QWidget(this);
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    for (const BlockRow& block : choice_->rows()) {
      const std::string id = block.id;
      auto* row = new PressRow([this, id] { toggle(id); }, inner);
      row->setObjectName(plainQ("extract-block-" + id));
      auto* line = new QHBoxLayout(row);
      // Deeper blocks start further right, which shows the outline although the rows form a flat
      // list.
      line->setContentsMargins(6 + blockIndent(block.depth), 4, 6, 4);
      QLabel* text = dialogLine(plainQ(block.label), row, 13);
      // Caps a label at two lines plus 2 pixels; with a line spacing of 20 that is 42. Longer text
      // is cut off and the row does not grow.
      text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
      line->addWidget(text, 1);
      auto* mark = dialogLine(QString(), row, 13);
      mark->setObjectName(plainQ("extract-block-mark-" + id));
      line->addWidget(mark);
      rows->addWidget(row);
      // Keeps the widgets that refresh() updates. The pointers hold because rows are not removed
      // while the body exists.
      rows_.push_back({id, row, mark});
    }
    rows->addStretch(1);
    column->addWidget(scrolledRows(inner, this), 1);
    column->addWidget(thinDivider(this));
    count_ = dialogLine(QString(), this, 12, true);
    count_->setObjectName("extract-blocks-count");
    column->addWidget(count_);
    refresh();
  }

 private:
  struct Row {
    std::string id;
    PressRow* row;
    QLabel* mark;
  };

  // Choosing one block can drop its ancestors or descendants from the choice, so every row is
  // refreshed and not just the clicked one.
  void toggle(const std::string& id) {
    choice_->toggle(id);
    refresh();
  }

  void refresh() {
    const ui::MTokens tokens = ui::MTokens::of(this);
    for (const Row& row : rows_) {
      const bool chosen = choice_->isChosen(row.id);
      row.mark->setText(chosen ? QStringLiteral("✔") : QStringLiteral("○"));
      row.row->setHighlight(chosen ? tokens.selection() : QColor(Qt::transparent));
      row.row->setAccessibleDescription(chosen ? resultText("Ausgewählt") : QString());
      // Together with the accessible description this exposes the state in a form that does not
      // depend on colour or symbol.
      row.row->setProperty("selected", chosen);
    }
    count_->setText(resultText("{0} ausgewählt", {static_cast<std::int64_t>(choice_->count())}));
    // Nothing chosen means there is nothing to continue with; the click handler in
    // showBlockChooser checks the same condition again.
    next_->setEnabled(choice_->count() > 0);
  }

  std::shared_ptr<BlockChoice> choice_;
  ui::MButton* next_;
  std::vector<Row> rows_;
  QLabel* count_ = nullptr;
};

// Connects a dialog's end to the promise. The slot is read only when the route finishes, so it may
// still be empty at the time of this call. A valid result means the user confirmed; an invalid one
// gives no answer, even if the slot has been filled.
template <typename T>
void settleOnClose(ui::DialogRoute* route, std::shared_ptr<std::optional<T>> answer,
                   device::AsyncPromise<std::optional<T>> promise) {
  // With no route no finished signal would ever come, and the caller would wait forever, so the
  // promise is completed at once.
  if (route == nullptr) return promise.complete(std::nullopt);
  QObject::connect(route, &ui::DialogRoute::finished, route,
                   [answer, promise](const QVariant& result) mutable {
                     promise.complete(result.isValid() ? *answer : std::nullopt);
                   });
}

}  // namespace

// Asks which results to take and starts with all of them ticked. The future yields the ids in row
// order, or nothing if the dialog is cancelled.
device::AsyncResult<std::optional<std::vector<std::string>>> showResultChooser(QWidget* place,
                                                                               std::vector<ResultRow> rows) {
  device::AsyncPromise<std::optional<std::vector<std::string>>> promise;
  auto state = std::make_shared<ChooserState>();
  state->rows = std::move(rows);
  for (const ResultRow& row : state->rows)
    state->chosen.insert(row.id);
  auto answer = std::make_shared<std::optional<std::vector<std::string>>>();
  ui::DialogRoute* route = ui::showMDialog(place, [state, answer](ui::DialogRoute& route) {
    auto* cancel = new ui::MButton(ui::MButtonKind::plain, resultText("Abbrechen"));
    cancel->setObjectName("result-choice-cancel");
    QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
    auto* next = new ui::MButton(ui::MButtonKind::primary, resultText("Weiter"));
    next->setObjectName("result-choice-next");
    // The state and the answer are captured as shared pointers, because this handler runs long
    // after showResultChooser has returned.
    QObject::connect(next, &ui::MButton::clicked, next, [&route, state, answer] {
      if (state->chosen.empty()) return;
      *answer = state->answer();
      route.requestClose(true);
    });
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    for (const ResultRow& row : state->rows) {
      const std::string id = row.id;
      auto* check = new ui::MCheckbox(
          {.value = true, .onChanged = [](bool) {}, .title = plainQ(row.label), .label = plainQ(row.label)},
          inner);
      check->setObjectName(plainQ("result-choice-" + id));
      // Updates the set first and then the button, so unticking the last box disables it at once
      // and ticking one enables it again.
      check->setOnChanged([state, id, next, check](bool on) {
        if (on)
          state->chosen.insert(id);
        else
          state->chosen.erase(id);
        check->setValue(on);
        next->setEnabled(!state->chosen.empty());
      });
      check->setMaximumHeight(check->fontMetrics().lineSpacing() * 2 + 16);
      column->addWidget(check);
    }
    column->addStretch(1);
    // Created without a parent; it gets its place when it is passed to the dialog as content.
    auto* body = scrolledRows(inner, nullptr);
    body->setFixedSize(kChooserWidth, kChooserHeight);
    auto* dialog = new ui::MDialog({.title = resultText("Ergebnisse auswählen"),
                                    .content = body,
                                    .actions = {cancel, next},
                                    .width = kChooserWidth + 44},
                                   route);
    dialog->setObjectName("result-choice-dialog");
    return dialog;
  });
  settleOnClose(route, answer, promise);
  return promise.result();
}

device::AsyncResult<std::optional<ResultDestination>> showTargetDialog(QWidget* place,
                                                                       TargetDialogInput input) {
  device::AsyncPromise<std::optional<ResultDestination>> promise;
  auto answer = std::make_shared<std::optional<ResultDestination>>();
  // Without a window the maximum of 500 stands in for its height, which gives a dialog height of
  // 350 and a body of 220.
  const int windowHeight = place && place->window() ? place->window()->height() : kTargetMaxHeight;
  const int height = std::clamp(windowHeight - kTargetWindowMargin, kTargetMinHeight, kTargetMaxHeight);
  // Copied out before input is moved from on the next line; the title still needs it.
  const bool rootBlocks = input.rootBlocks;
  auto shared = std::make_shared<TargetDialogInput>(std::move(input));
  ui::DialogRoute* route =
      ui::showMDialog(place, [shared, answer, height, rootBlocks](ui::DialogRoute& route) {
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, resultText("Abbrechen"));
        cancel->setObjectName("extract-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* create = new ui::MButton(ui::MButtonKind::primary, resultText("Neue Notiz"));
        create->setObjectName("extract-create-note");
        // Moves the input out of the shared holder, so this builder must not run a second time:
        // the next body would get an emptied input.
        auto* body = new TargetBody(std::move(*shared), route, create, height - kTargetFrame, answer);
        auto* dialog = new ui::MDialog({.title = rootBlocks ? resultText("Auswahl als Wissen ablegen")
                                                            : resultText("Ergebnis als Wissen ablegen"),
                                        .content = body,
                                        .actions = {cancel, create},
                                        .width = kTargetWidth},
                                       route);
        dialog->setObjectName("extract-dialog");
        return dialog;
      });
  settleOnClose(route, answer, promise);
  return promise.result();
}

// Asks for blocks of a document. The confirmed ids come back in document order, and no block is
// returned together with one of its own ancestors, because BlockChoice keeps such pairs apart.
device::AsyncResult<std::optional<std::vector<std::string>>> showBlockChooser(QWidget* place,
                                                                              std::vector<BlockRow> rows) {
  device::AsyncPromise<std::optional<std::vector<std::string>>> promise;
  auto choice = std::make_shared<BlockChoice>(std::move(rows));
  auto answer = std::make_shared<std::optional<std::vector<std::string>>>();
  ui::DialogRoute* route = ui::showMDialog(place, [choice, answer](ui::DialogRoute& route) {
    auto* cancel = new ui::MButton(ui::MButtonKind::plain, resultText("Abbrechen"));
    cancel->setObjectName("extract-blocks-cancel");
    QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
    auto* next = new ui::MButton(ui::MButtonKind::primary, resultText("Weiter"));
    next->setObjectName("extract-blocks-next");
    QObject::connect(next, &ui::MButton::clicked, next, [&route, choice, answer] {
      if (choice->count() == 0) return;
      *answer = choice->chosen();
      route.requestClose(true);
    });
    auto* body = new BlocksBody(choice, next);
    auto* dialog = new ui::MDialog({.title = resultText("Inhalte auswählen"),
                                    .content = body,
                                    .actions = {cancel, next},
                                    .width = kBlocksWidth},
                                   route);
    dialog->setObjectName("extract-blocks-dialog");
    return dialog;
  });
  settleOnClose(route, answer, promise);
  return promise.result();
}

}  // namespace qavro::workflow
