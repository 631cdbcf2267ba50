/*
 * Shows a search layer over the home screen and opens the hit the user picks. A typed text goes
 * through query() into a loop that runs one search at a time; while one runs, the newest runnable
 * text waits in pending_, and the loop ends once that slot is empty. Each query and each closing
 * raises generation_, and an answer is shown only if its number is still current. The panel gets
 * the index, ranking and scopes from its hooks, which the wiring at the end fills before it
 * registers the opening command.
 */
#include "desktop_host/quick_open_wiring.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <unordered_map>

#include "desktop_home/home_screen.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/search_hits.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/person_names.h"
#include "desktop_search/semantic_home.h"
#include "desktop_search_views/hit_icon.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/structure_lookups.h"
#include "desktop_ui/animation.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using vardle::search_index::SearchHit;

namespace {

constexpr int kQuickHitLimit = 20;
constexpr int kQuickPanelTop = 58;
constexpr int kQuickPanelLowest = 170;
// The panel slides down this far into its place while it fades in.
constexpr int kQuickPanelSlide = 10;
constexpr std::chrono::milliseconds kPointerAfterKeys{400};
constexpr int kQuickBackdropAlpha = 107;  // 42 % of 255

bool quickTextBlank(const std::string& text) { return vardle::text::trimmed(text).empty(); }

// "Ähnlich: …" for the typo-tolerant stages, else where the hit matched.
QString quickHitSide(const SearchHit& hit) {
  // The fuzzy stages win over the place of the match: a titleFuzzy hit with the detail "Haus"
  // gives "Ähnlich: Haus", whether or not it has a block id. Semantic hits fall through to the
  // last line and get their explanation as a tooltip in quickHitRow.
  if (hit.reason == vardle::search_index::reasons::bodyFuzzy ||
      hit.reason == vardle::search_index::reasons::titleFuzzy)
    return ui::trq("Ähnlich: {0}", {hit.detail.value_or("")});
  return hit.blockId ? ui::trq("Inhalt") : ui::trq("Titel");
}

// QLabel guesses the format by default and could render a title as rich text; plain text shows
// every character as it was written.
QLabel* quickPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One row of the hit list: icon, title, meta line, excerpt, and where it matched.
QWidget* quickHitRow(const SearchHit& hit, int row, const std::string& meta, std::optional<QColor> tint) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(8, 4, 8, 4);
  auto* icon = new search_views::HitIcon(search_views::hitIconOf(hit), 16, tint, widget);
  icon->setObjectName(QStringLiteral("quick-icon-%1").arg(row));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  QLabel* title = quickPlainLabel(QString::fromStdString(hit.title), widget);
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  texts->addWidget(title);
  if (!meta.empty()) {
    QLabel* metaLine = quickPlainLabel(QString::fromStdString(meta), widget);
    metaLine->setObjectName(QStringLiteral("quick-meta-%1").arg(row));
    texts->addWidget(metaLine);
  }
  if (hit.excerpt && !hit.excerpt->empty())
    texts->addWidget(new ui::ExcerptText(QString::fromStdString(*hit.excerpt), 1, 12, widget));
  layout->addLayout(texts, 1);
  QLabel* side = quickPlainLabel(quickHitSide(hit), widget);
  side->setObjectName(QStringLiteral("quick-side-%1").arg(row));
  // A passage close in meaning says so, with its similarity, to the pointer and the screen reader.
  if (hit.reason == search::kSemanticReason) {
    const QString similar = ui::trq("Inhaltlich ähnlich (Vorschlag) · {0}", {hit.detail.value_or("")});
    side->setToolTip(similar);
    side->setAccessibleName(side->text() + QStringLiteral(" · ") + similar);
  }
  layout->addWidget(side, 0, Qt::AlignTop);
  return widget;
}

}  // namespace

// The parent must not be null: the layer covers it and follows its size through eventFilter. The
// widgets are built once here and stay hidden; each opening only resets their contents.
QuickOpenPanel::QuickOpenPanel(QuickOpenHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("quick-open-layer"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(20, kQuickPanelTop, 20, 42);
  auto* outer = outer_;
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("quick-open-panel"));
  panel_->setAutoFillBackground(true);
  panel_->setAccessibleName(ui::trq("Schnellöffnen"));
  outer->addWidget(panel_, 0, Qt::AlignHCenter | Qt::AlignTop);
  outer->addStretch(1);

  auto* column = new QVBoxLayout(panel_);
  auto* header = new ui::MDialogHeader(ui::trq("Schnellöffnen"), panel_);
  connect(header->closeButton(), &QAbstractButton::clicked, this, [this] { closePanel(); });
  column->addWidget(header);
  field_ = new QLineEdit(panel_);
  field_->setObjectName(QStringLiteral("quick-query"));
  field_->setPlaceholderText(ui::trq("Dokument oder Text suchen"));
  field_->setFrame(false);
  field_->installEventFilter(this);
  // textEdited fires for the user's edits alone, so the clear() in openPanel empties the field
  // without starting a query.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { query(text.toStdString()); });
  column->addWidget(field_);
  scopeLine_ = quickPlainLabel({}, panel_);
  scopeLine_->setObjectName(QStringLiteral("quick-scope"));
  column->addWidget(scopeLine_);
  state_ = quickPlainLabel({}, panel_);
  state_->setObjectName(QStringLiteral("quick-state"));
  state_->setAlignment(Qt::AlignCenter);
  state_->setWordWrap(true);
  column->addWidget(state_, 1);
  list_ = new QListWidget(panel_);
  list_->setObjectName(QStringLiteral("quick-results"));
  list_->setFocusPolicy(Qt::NoFocus);
  // A click sets the selection directly and not through pointAt, so it opens the clicked row even
  // within the 400 ms in which a resting pointer is ignored.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    selected_ = list_->row(item);
    openSelected();
  });
  // The pointer selects the row it rests on, but not within 400 ms of a key
  // move: a row that scrolls under a still pointer keeps the keys' choice.
  list_->setMouseTracking(true);
  connect(list_, &QListWidget::itemEntered, this,
          [this](QListWidgetItem* item) { pointAt(list_->row(item)); });
  column->addWidget(list_, 1);
  column->addWidget(quickPlainLabel(ui::trq("↑↓ auswählen  ·  Enter öffnen  ·  Esc schließen"), panel_));

  entrance_ = new QVariantAnimation(this);
  entrance_->setStartValue(0.0);
  entrance_->setEndValue(1.0);
  connect(entrance_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { showEntrance(ui::easeOut(value.toDouble())); });
  // Blends the fixed height from growthFrom_ to tallest_: from 200 to 300, an eased value of 0.5
  // gives 250. Both ends are read at each step, so keepTallest has to set them before it starts
  // the animation.
  growth_ = new QVariantAnimation(this);
  connect(growth_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double t = ui::easeOut(value.toDouble());
    panel_->setFixedHeight(growthFrom_ + static_cast<int>(std::lround((tallest_ - growthFrom_) * t)));
  });
  growth_->setStartValue(0.0);
  growth_->setEndValue(1.0);

  parent->installEventFilter(this);
  hide();
}

// `t` of the opening, eased: the panel's opacity and how far it has slid
// down into its place. At 1 the opacity effect goes (it would only cost
// every later paint).
void QuickOpenPanel::showEntrance(double t) {
  // The top margin gives up what the bottom one gains, so their sum stays 100 and the panel moves
  // without a change in its room. At t = 0 the margins are 48 and 52, at 0.5 they are 53 and 47,
  // at 1 they are 58 and 42.
  const int slid = static_cast<int>(std::lround(kQuickPanelSlide * (1.0 - t)));
  outer_->setContentsMargins(20, kQuickPanelTop - slid, 20, 42 + slid);
  if (t >= 1.0) {
    panel_->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(panel_);
    panel_->setGraphicsEffect(effect);
  }
  effect->setOpacity(t);
}

QuickOpenPanel::~QuickOpenPanel() { *alive_ = false; }

// tallest_ is zeroed before fitToParent and rebuild, so that the first height is taken at once
// instead of growing, and the entrance stands at its first step before the panel is shown. With a
// motion length of zero it goes straight to the end state. searching_ is not reset: a search left
// over from before the last closing still comes back and ends its loop itself.
void QuickOpenPanel::openPanel() {
  const std::chrono::milliseconds called = ui::timeSource().now();
  field_->clear();
  pending_.reset();
  visible_ = true;
  query_.clear();
  error_.reset();
  scope_.reset();
  hits_.clear();
  stale_ = false;
  selected_ = 0;
  lastKeyMove_.reset();
  tallest_ = 0;
  growth_->stop();
  fitToParent();
  const std::chrono::milliseconds motion = ui::tokens::frameMotion(this);
  entrance_->stop();
  showEntrance(motion.count() > 0 ? 0.0 : 1.0);
  show();
  raise();
  rebuild();
  if (motion.count() > 0) {
    entrance_->setDuration(static_cast<int>(motion.count()));
    entrance_->start();
  }
  std::weak_ptr<bool> alive = alive_;
  // The focus is asked for once more after a turn of the event loop, in case events still queued
  // from the opening move it elsewhere.
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive.expired() && visible_) field_->setFocus(Qt::OtherFocusReason);
  });
  field_->setFocus(Qt::OtherFocusReason);
  logAfterFrame("quick_open", called);
}

// Reports only after a turn of the event loop, so that work already queued can count too. `since`
// is a start time, not a length.
void QuickOpenPanel::logAfterFrame(const std::string& operation, std::chrono::milliseconds since) {
  if (!hooks_.timing) return;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive, operation, since] {
    if (!alive.expired() && hooks_.timing)
      hooks_.timing(operation, std::nullopt, ui::timeSource().now() - since);
  });
}

// Raising generation_ outdates the answer of a running search and a late list from the similar
// hook. The loop itself is not stopped, so a text typed after a quick reopening waits in pending_
// until the old search has answered.
void QuickOpenPanel::closePanel(bool restoreFocus) {
  if (!visible_) return;
  ++generation_;
  // A text typed before the close never runs into the next opening.
  pending_.reset();
  openWhenReady_ = false;
  visible_ = false;
  entrance_->stop();
  growth_->stop();
  showEntrance(1.0);
  // The parent takes the focus before hide(), because Qt passes the focus of a widget being hidden
  // along the tab order, which could end in an unrelated control.
  if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
  hide();
  if (!restoreFocus || !hooks_.restoreFocus) return;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive.expired() && !visible_ && hooks_.restoreFocus) hooks_.restoreFocus();
  });
}

// After typing, the old hits stay on screen but count as stale, so Enter does not open a hit of
// the previous text. A refresh runs the same text on a new index and leaves the hits, the
// selection and a waiting Enter alone. A blank text or a missing index starts no search, yet the
// raised generation still outdates the one that runs.
void QuickOpenPanel::query(const std::string& text, bool refresh) {
  if (hooks_.signalBusy) hooks_.signalBusy();
  const std::uint64_t generation = ++generation_;
  queryStarted_ = ui::timeSource().now();
  if (!refresh) openWhenReady_ = false;
  query_ = text;
  const bool runnable = hooks_.index && hooks_.index() && !quickTextBlank(text);
  if (!refresh) {
    if (!runnable) {
      hits_.clear();
      scope_.reset();
      stale_ = false;
    } else {
      stale_ = !hits_.empty();
    }
    selected_ = 0;
    error_.reset();
    rebuild();
  }
  if (!runnable) return;
  if (searching_) {
    pending_ = text;
    return;
  }
  searching_ = true;
  runLoop(text, generation);
}

void QuickOpenPanel::refresh() {
  if (visible_ && !quickTextBlank(query_)) query(query_, true);
}

// The index is fetched once and carried along to the answer, which compares it with the current
// one to notice a swap. The 0 given to finish is no real generation; finish looks at that number
// only for a failure.
void QuickOpenPanel::runLoop(std::string text, std::uint64_t loopGeneration) {
  const search::SharedSearchIndex index = hooks_.index ? hooks_.index() : nullptr;
  if (!index) {
    pending_.reset();
    return finish(false, 0);
  }
  // One turn of the event loop first: the keys already queued reach the pending slot.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive, index, text = std::move(text), loopGeneration] {
    if (!alive.expired()) searchOnce(index, text, loopGeneration);
  });
}

void QuickOpenPanel::searchOnce(const search::SharedSearchIndex& index, const std::string& text,
                                std::uint64_t loopGeneration) {
  ++searchesStarted_;
  // Declared outside the try so that the catch can pass it on. A throw from the scope hook or from
  // the start of the search takes the path of a failed answer; otherwise searching_ would stay
  // true and no later query could start.
  std::optional<QuickScope> scope;
  try {
    if (hooks_.scope) scope = hooks_.scope(text);
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, index, text, loopGeneration,
                 scope](vardle::worker::Outcome<std::vector<SearchHit>> outcome) {
      if (alive.expired()) return;
      answered(index, text, loopGeneration, outcome.error(),
               outcome.ok() ? std::move(outcome.get()) : std::vector<SearchHit>{}, scope);
    };
    // A scope with no text left lists its contents by the filter alone. Otherwise just the rest is
    // searched within the filter, or the whole text if there is no scope.
    if (scope && scope->rest.empty()) return index->browse(scope->filter, done, kQuickHitLimit);
    vardle::search_index::SearchOptions options;
    options.limit = kQuickHitLimit;
    if (scope) options.filter = scope->filter;
    index->search(scope ? scope->rest : text, std::move(options), done);
  } catch (...) {
    answered(index, text, loopGeneration, std::current_exception(), {}, scope);
  }
}

// Each path through here ends in next, finish or a new runLoop, which is what keeps the loop from
// hanging. Hits are shown only if the panel is open, no newer query was made and the index is
// still the one searched; otherwise they are dropped.
void QuickOpenPanel::answered(const search::SharedSearchIndex& index, const std::string& text,
                              std::uint64_t loopGeneration, std::exception_ptr failure,
                              std::vector<SearchHit> hits, const std::optional<QuickScope>& scope) {
  try {
    const bool sameIndex = hooks_.index && hooks_.index() == index;
    if (failure) {
      // A newer text waiting runs; else the failure shows if this text is still the latest.
      if (sameIndex) return pending_ ? next() : finish(true, loopGeneration);
      // The index was swapped during the search: run again on the new one.
      if (pending_) {
        std::string newest = std::move(*pending_);
        pending_.reset();
        return runLoop(std::move(newest), generation_);
      }
      return runLoop(text, loopGeneration);
    }
    // A scope's listing keeps its order (newest change first).
    const std::chrono::milliseconds returned = ui::timeSource().now();
    const bool listing = scope && scope->rest.empty();
    if (hooks_.rank && !listing) hits = hooks_.rank(std::move(hits));
    if (hooks_.timing) {
      const std::chrono::milliseconds now = ui::timeSource().now();
      hooks_.timing("quick_search_parts",
                    "idx" + std::to_string((returned - queryStarted_).count()) + "_rank" +
                        std::to_string((now - returned).count()),
                    now - queryStarted_);
    }
    if (visible_ && generation_ == loopGeneration && sameIndex) {
      hits_ = std::move(hits);
      scope_ = scope;
      stale_ = false;
      // After a refresh the chosen row may lie beyond the new list: with row 7 chosen and 5 hits
      // it goes back to 0, while a row that still exists stays chosen.
      if (selected_ >= static_cast<int>(hits_.size())) selected_ = 0;
      rebuild();
      logAfterFrame("quick_search", queryStarted_);
      // The first list is on screen before this hook runs, and the loop does not wait for it. Its
      // list replaces the hits only while the same query is still open.
      if (hooks_.similar) {
        std::weak_ptr<bool> alive = alive_;
        hooks_.similar(text, hits_, [this, alive, loopGeneration](std::vector<SearchHit> completed) {
          if (alive.expired() || !visible_ || generation_ != loopGeneration) return;
          hits_ = std::move(completed);
          rebuild();
        });
      }
      // Makes good an Enter pressed before these hits were there. openSelected hides the panel,
      // and the next() below still ends the loop.
      if (openWhenReady_ && !hits_.empty()) {
        openWhenReady_ = false;
        openSelected();
      }
    }
  } catch (...) {
    if (!pending_) return finish(true, loopGeneration);
  }
  next();
}

void QuickOpenPanel::next() {
  if (!pending_) return finish(false, 0);
  std::string newest = std::move(*pending_);
  pending_.reset();
  runLoop(std::move(newest), generation_);
}

// The one place where searching_ goes back to false. That happens for a closed panel too, or its
// next opening could not search. A failure shows only if its generation is still current.
void QuickOpenPanel::finish(bool failed, std::uint64_t generation) {
  searching_ = false;
  if (!visible_) return;
  if (failed && generation_ == generation) error_ = ui::trq("Suche fehlgeschlagen").toStdString();
  rebuild();  // "Keine Treffer" once the loop is over
}

// With stale hits or none, Enter is remembered and answered() opens the selected hit when the list
// arrives; the next typed text cancels it.
void QuickOpenPanel::submit() {
  if (!hits_.empty() && !stale_) return openSelected();
  if (!quickTextBlank(query_)) openWhenReady_ = true;
}

// Wraps around at both ends. The remainder of a negative number is negative in C++, hence the
// added count: with 5 hits, up from row 0 gives -1 and then 4, and down from row 4 ends at 0.
void QuickOpenPanel::move(int step) {
  if (hits_.empty()) return;
  const int count = static_cast<int>(hits_.size());
  selected_ = ((selected_ + step) % count + count) % count;
  lastKeyMove_ = ui::timeSource().now();
  list_->setCurrentRow(selected_);
  ui::revealListEntry(list_, selected_);
}

void QuickOpenPanel::pointAt(int row) {
  if (row < 0 || row >= static_cast<int>(hits_.size()) || row == selected_) return;
  if (lastKeyMove_ && ui::timeSource().now() - *lastKeyMove_ < kPointerAfterKeys) return;
  selected_ = row;
  list_->setCurrentRow(selected_);
}

// The hit is copied because the hook may lead to changes in hits_, and the clamp covers a list
// that got shorter than the selection. Unlike closePanel, this does not call restoreFocus, which
// would compete with the opened hit for the focus.
void QuickOpenPanel::openSelected() {
  if (hits_.empty()) return;
  const SearchHit hit = hits_.at(static_cast<std::size_t>(std::clamp(selected_, 0, int(hits_.size()) - 1)));
  if (!visible_) return;
  ++generation_;
  openWhenReady_ = false;
  visible_ = false;
  // The focus waits on the home screen, not on whatever follows the field.
  if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
  hide();
  if (hooks_.openHit) hooks_.openHit(hit);
}

// Draws everything anew from the fields. The text goes by rank: failure, missing index, blank
// query, no hits; while a search runs without hits the line stays empty instead of claiming there
// are none. Rows are added in the order of hits_, so a row number serves as an index into it.
void QuickOpenPanel::rebuild() {
  ++rebuilds_;
  list_->clear();
  const std::optional<std::string> noIndex = hooks_.index && hooks_.index()
                                                 ? std::nullopt
                                                 : (hooks_.noIndexText ? hooks_.noIndexText() : std::nullopt);
  QString text;
  if (error_) {
    text = QString::fromStdString(*error_);
  } else if (!hooks_.index || !hooks_.index()) {
    text = QString::fromStdString(noIndex.value_or(""));
  } else if (quickTextBlank(query_)) {
    text = ui::trq("Titel und Dokumentinhalte durchsuchen") + "\n" +
           ui::trq("„Projekt: Begriff“ sucht nur in einem Projekt oder Thema");
  } else if (hits_.empty() && !searching_) {
    text = ui::trq("Keine Treffer");
  }
  const bool showList = !error_ && !hits_.empty() && !quickTextBlank(query_);
  for (std::size_t i = 0; showList && i < hits_.size(); ++i) {
    auto* item = new QListWidgetItem(list_);
    QWidget* row = quickHitRow(hits_[i], static_cast<int>(i), hooks_.meta ? hooks_.meta(hits_[i]) : "",
                               hooks_.tint ? hooks_.tint(hits_[i]) : std::nullopt);
    // The list sees the pointer itself: hover and clicks reach its rows.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The list does not measure a widget set on an item, so the item needs the row's size as its
    // hint.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
  if (showList) {
    // The chosen row stands on a faint accent, so that its tinted icon and
    // its texts keep their colours.
    const ui::MTokens tokens = ui::MTokens::of(list_);
    QPalette colours = list_->palette();
    QColor chosen = tokens.accent();
    chosen.setAlphaF(0.16);
    colours.setColor(QPalette::Highlight, chosen);
    colours.setColor(QPalette::HighlightedText, tokens.text());
    list_->setPalette(colours);
    list_->setCurrentRow(selected_);
  }
  list_->setVisible(showList);
  scopeLine_->setVisible(scope_.has_value());
  if (scope_) scopeLine_->setText(QStringLiteral("📁 ") + ui::trq("Nur in {0}", {scope_->place}));
  state_->setText(text);
  state_->setVisible(!showList);
  keepTallest();
}

// The 100 matches the outer margins, 58 above and 42 below. A parent 400 high allows 300; one of
// 700 gives 600, held to 470; one of 250 gives 150, lifted to 170.
int QuickOpenPanel::tallestAllowed() const {
  return std::clamp(parentWidget() ? parentWidget()->height() - 100 : 470, kQuickPanelLowest, 470);
}

// While it is open the panel never gets shorter: fewer hits, or a line of
// text in place of the list, keep the tallest height it has had, within its
// bounds; each opening starts from its content's own height.
void QuickOpenPanel::keepTallest() {
  // Pending layout changes are applied first, or the size hint could still describe the content
  // before the rebuild.
  panel_->layout()->activate();
  const int highest = tallestAllowed();
  const int before = tallest_;
  tallest_ = std::clamp(std::max(tallest_, panel_->sizeHint().height()), kQuickPanelLowest, highest);
  if (tallest_ == before) return;
  // A growth while open takes the window's motion length; the opening's
  // first height is there at once (the entrance shows it).
  const std::chrono::milliseconds motion = ui::tokens::frameMotion(this);
  growth_->stop();
  if (before == 0 || motion.count() == 0) {
    panel_->setFixedHeight(tallest_);
    return;
  }
  // Starts from the height on screen and not from `before`, since a growth stopped halfway leaves
  // the panel in between.
  growthFrom_ = panel_->height();
  growth_->setDuration(static_cast<int>(motion.count()));
  growth_->start();
}

// Runs at each opening and each resize of the parent. The width is the parent's less the two side
// margins, within bounds: 500 gives 460, 1000 gives 620, 320 gives 300. A tallest_ of 0 means no
// height yet and stays 0, so that keepTallest sets the first one without animation; any other is
// fitted to the new parent and may shrink.
void QuickOpenPanel::fitToParent() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  setGeometry(parent->rect());
  panel_->setFixedWidth(std::clamp(parent->width() - 40, 300, 620));
  growth_->stop();
  tallest_ = tallest_ == 0 ? 0 : std::clamp(tallest_, kQuickPanelLowest, tallestAllowed());
  panel_->setFixedHeight(std::max(tallest_, kQuickPanelLowest));
}

bool QuickOpenPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) fitToParent();
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    switch (key) {
      case Qt::Key_Escape:
        closePanel();
        return true;
      case Qt::Key_Up:
        move(-1);
        return true;
      case Qt::Key_Down:
        move(1);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        submit();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void QuickOpenPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, kQuickBackdropAlpha));
}

// Presses that no widget inside the panel takes are passed up to this layer, so the position is
// tested: only a press beside the panel closes it.
void QuickOpenPanel::mousePressEvent(QMouseEvent* event) {
  if (!panel_->geometry().contains(event->pos())) closePanel();
}

// --- The window's wiring ---------------------------------------------------------

vardle::search_query::SearchFilterPtr quickWithinFilter(
    const std::string& entityId, const state::read_models::EntityStructure& structure) {
  // The filter matches through any one project or topic of the subtree. An id not known as a
  // project, even one without a kind, counts as a topic. An empty side adds no part to the group,
  // and sorting makes the lists independent of the order in which the tree was walked.
  std::vector<std::string> projects;
  std::vector<std::string> topics;
  for (const std::string& id : document_structure::subtreeOf(entityId, structure.forest)) {
    const auto kind = structure.kinds.find(id);
    (kind != structure.kinds.end() && kind->second == "project" ? projects : topics).push_back(id);
  }
  std::sort(projects.begin(), projects.end());
  std::sort(topics.begin(), topics.end());
  using vardle::search_query::SearchCollectionKind;
  std::vector<vardle::search_query::SearchFilterPtr> any;
  if (!projects.empty())
    any.push_back(std::make_shared<vardle::search_query::SearchMemberships>(SearchCollectionKind::project,
                                                                            std::move(projects)));
  if (!topics.empty())
    any.push_back(std::make_shared<vardle::search_query::SearchMemberships>(SearchCollectionKind::topic,
                                                                            std::move(topics)));
  return std::make_shared<vardle::search_query::SearchFilterGroup>(vardle::search_query::SearchGroupMode::any,
                                                                   std::move(any));
}

namespace {

// The unique names of the projects and topics, built again only when the
// structure is another object.
struct QuickScopeNames {
  // Holding the pointer keeps the old structure alive, so a new one can never get its address and
  // pass for the same object.
  state::read_models::SharedEntityStructure builtFrom;
  std::unordered_map<std::string, std::string> byLowerName;
};

std::optional<QuickScope> quickScopeOf(const std::string& text, state::Container& container,
                                       QuickScopeNames& names) {
  const state::read_models::SharedEntityStructure structure =
      container.read(state::read_models::entityStructureProvider);
  if (!structure) return std::nullopt;
  const std::shared_ptr<const state::VaultContents> contents =
      container.read(state::read_models::vaultContentsProvider);
  const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
  if (names.builtFrom != structure) {
    std::vector<std::string> ids;
    for (const auto& [id, kind] : structure->kinds)
      ids.push_back(id);
    names.byLowerName = document_structure::uniqueEntityNames(
        ids, [graph](const std::string& id) { return people::entityName(graph, id); });
    names.builtFrom = structure;
  }
  const auto scoped = document_structure::scopedQuery(text, names.byLowerName);
  if (!scoped) return std::nullopt;
  QuickScope scope;
  scope.rest = scoped->first;
  scope.entityId = scoped->second;
  scope.filter = quickWithinFilter(scope.entityId, *structure);
  scope.place =
      document_structure::entityPath(scope.entityId, structure->parents, [graph](const std::string& id) {
        return people::entityName(graph, id).value_or(l10n::tr("Ohne Namen"));
      });
  return scope;
}

}  // namespace

// The hooks hold the container by reference, so it has to outlive the panel. The screen is held by
// a QPointer, which turns null when it is destroyed, hence the tests of `shown`. The panel is made
// before the command and the watch, because both copy the pointer to it.
QuickOpenWiring::QuickOpenWiring(home::HomeScreen& screen, state::Container& container,
                                 std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands,
                                 std::function<std::optional<std::string>()> noIndexText,
                                 std::function<std::vector<SearchHit>(std::vector<SearchHit>)> rank,
                                 std::function<void()> signalBusy,
                                 decltype(QuickOpenHooks::similar) similar) {
  QPointer<home::HomeScreen> shown(&screen);
  QuickOpenHooks hooks;
  hooks.index = [&container] { return container.read(search::search_index_state::searchIndexProvider); };
  hooks.noIndexText = std::move(noIndexText);
  hooks.rank = std::move(rank);
  hooks.signalBusy = std::move(signalBusy);
  hooks.similar = std::move(similar);
  // Leaves the focus alone if something else has claimed it; else it goes to the document's text,
  // or failing that to the main view's editor if visible. The weak pointer keeps this hook from
  // holding the document wiring alive.
  hooks.restoreFocus = [shown, weak = std::weak_ptr<DocumentWiring>(documents)] {
    if (!shown || shown->disposed() || !shown->focusUnclaimed()) return;
    if (const auto live = weak.lock(); live && live->focusDocumentText()) return;
    if (QWidget* editor = shown->editorFocus(home::ActingSession::mainView()); editor && editor->isVisible())
      editor->setFocus(Qt::OtherFocusReason);
  };
  if (qEnvironmentVariable("VD_OPEN_TIMING") == QLatin1String("1"))
    hooks.timing = [shown](const std::string& operation, const std::optional<std::string>& code,
                           std::chrono::milliseconds took) {
      if (shown)
        shown->operationLog().record(device::LogEvent{
            operation, "ok", code, std::chrono::duration_cast<std::chrono::microseconds>(took), {}});
    };
  // The names sit behind a shared pointer so that copies of the hook use one cache.
  hooks.scope = [&container, names = std::make_shared<QuickScopeNames>()](const std::string& text) {
    return quickScopeOf(text, container, *names);
  };
  hooks.meta = [&container](const SearchHit& hit) { return windowHitMeta(container, hit); };
  hooks.tint = [&container](const SearchHit& hit) { return windowHitTint(container, hit); };
  hooks.openHit = searchHitOpener(shown, documents);
  panel_ = new QuickOpenPanel(std::move(hooks), &screen);
  registrations_.push_back(commands.add("navigation.quickOpen", [shown, panel = panel_, &container] {
    if (!shown || !panel || !container.read(state::vault_session::vaultSessionProvider)) return;
    panel->openPanel();
  }));
  // A vault closed while the panel is open takes the panel with it.
  vaultWatch_ = container.listen(state::vault_session::vaultSessionProvider,
                                 [panel = panel_](const state::VaultSessionPtr& session) {
                                   if (panel && !session) panel->closePanel(false);
                                 });
}

// The screen, as the parent, may have deleted the panel already; the pointer is null then and the
// delete does nothing.
QuickOpenWiring::~QuickOpenWiring() { delete panel_.data(); }

void QuickOpenWiring::indexReplaced() {
  if (panel_) panel_->refresh();
}

}  // namespace qavro::host
