/*
 * Shows details, outline, backlinks or history for the open note in a side panel with a tab row.
 * The owner pushes tab and document in through present(), which decides whether the current body
 * can stay, can refresh itself or must be rebuilt. Backlinks are drawn here from inputs fetched
 * through a hook, while the other tabs get their widget from the body hook. Clicks on tabs and the
 * close button only call hooks, so the panel changes when the owner presents again. Following a
 * backlink opens its source and may then close the panel.
 */
#include "desktop_document_area/info_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "area_parts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/fields.h"
#include "desktop_ui/list.h"
#include "desktop_ui/progress.h"

namespace qavro::document_area {

using parts::q;
using parts::trq;

// The order of the checks sets the priority. A closed index counts as refreshing only while it is
// running and not being swapped, otherwise as unavailable. Data is tested before the error, so a
// snapshot that has both still shows its rows.
BacklinkBody backlinkBody(const BacklinkInputs& in) {
  if (!in.documentOpen) return BacklinkBody::noDocument;
  if (!in.indexOpen && in.indexRunning && !in.indexSwapping) return BacklinkBody::refreshing;
  if (!in.indexOpen) return BacklinkBody::unavailable;
  const ui::AsyncSnapshot<std::vector<Backlink>> snapshot = ui::asyncSnapshot(in.snapshot);
  if (snapshot.hasData()) return snapshot.data->empty() ? BacklinkBody::empty : BacklinkBody::list;
  if (snapshot.hasError()) return BacklinkBody::failed;
  return BacklinkBody::loading;
}

// Loading and list give an empty text because rebuildBody() draws them as a spinner and as rows. A
// stored index failure takes the place of the general text for an unavailable index.
std::string backlinkBodyText(BacklinkBody body, const std::optional<std::string>& indexFailure) {
  switch (body) {
    case BacklinkBody::noDocument:
      return l10n::tr("Keine Notiz geöffnet.");
    case BacklinkBody::refreshing:
      return l10n::tr("Rückverweise werden aktualisiert…");
    case BacklinkBody::unavailable:
      return indexFailure ? *indexFailure : l10n::tr("Suchindex nicht verfügbar.");
    case BacklinkBody::failed:
      return l10n::tr("Rückverweise konnten nicht gelesen werden.");
    case BacklinkBody::empty:
      return l10n::tr("Noch keine Rückverweise.");
    case BacklinkBody::loading:
    case BacklinkBody::list:
      break;
  }
  return {};
}

std::string backlinkSubtitle(const Backlink& link) {
  return l10n::tr(link.isEmbed() ? "Eingebettet · {0}" : "Bestätigter Link · {0}", {link.sourceExcerpt});
}

// Maps any unknown tab name to "links", so the title, the tab control and the body agree on the
// same tab.
std::string shownTab(const std::string& tab) {
  return tab == "details" || tab == "outline" || tab == "history" ? tab : "links";
}

std::string tabTitle(const std::string& tab) {
  const std::string shown = shownTab(tab);
  if (shown == "details") return l10n::tr("Details");
  if (shown == "outline") return l10n::tr("Gliederung");
  if (shown == "history") return l10n::tr("Verlauf");
  return l10n::tr("Rückverweise");
}

namespace {

// The order here is the order of the tab segments. The icon list in the constructor is matched to
// it by position, so both must change together.
const std::vector<std::string>& tabValues() {
  static const std::vector<std::string> values{"details", "outline", "links", "history"};
  return values;
}

QWidget* centredText(const std::string& text, QWidget* parent) {
  auto* label = parts::mutedLabel(q(text), 13, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

Inspector::Inspector(InspectorHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName("links-inspector");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 10, 8, 6);
  auto* title = parts::textLabel(QString(), 15, 600, false, this);
  title->setObjectName("inspector-title");
  title_ = title;
  header->addWidget(title, 1);
  auto* close = new ui::MIconButton(ui::MIcon::outlined("close"), trq("Inspector schließen"), this);
  close->setObjectName("inspector-close");
  // Hooks may be unset, so they are tested at the time of the click.
  connect(close, &ui::MIconButton::clicked, this, [this] {
    if (hooks_.close) hooks_.close();
  });
  header->addWidget(close);
  column->addLayout(header);
  ui::MSegmented::Options tabs;
  for (const std::string& value : tabValues())
    tabs.items.push_back({q(value), q(tabTitle(value))});
  tabs.icons = {ui::MIcon::outlined("info"), ui::MIcon::outlined("format_list_bulleted"),
                ui::MIcon::outlined("call_received"), ui::MIcon::outlined("history")};
  tabs.value = QString("links");
  tabs.semanticLabel = trq("Inspektor");
  tabs.compact = true;
  tabs.keyFor = [](const QVariant& value) { return "inspector-tab-" + value.toString(); };
  // Reports the choice without touching tab_. That field is set in present(), which compares
  // against it to see what changed.
  tabs.onChanged = [this](const QVariant& value) {
    if (hooks_.chooseTab) hooks_.chooseTab(value.toString().toStdString());
  };
  tabs_ = new ui::MSegmented(std::move(tabs), this);
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(12, 0, 12, 8);
  tabRow->addWidget(tabs_);
  column->addLayout(tabRow);
  auto* divider = new parts::Fill(parts::Fill::Color::canvas, this);
  divider->setFixedHeight(1);
  divider->setObjectName("inspector-divider");
  column->addWidget(divider);
  body_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);
}

Inspector::~Inspector() = default;

void Inspector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ui::MTokens::of(this).listColor());
}

void Inspector::present(const std::string& tab, const std::optional<std::string>& documentId, bool) {
  // The tab control lays its segments out again on every value it is given.
  if (shownTab(tab) != tab_) {
    static_cast<QLabel*>(title_)->setText(q(tabTitle(tab)));
    tabs_->setValue(q(shownTab(tab)));
  }
  // Backlink inputs are fetched anew on every call for the links tab. Without the hook, default
  // inputs stand in, with the document marked as open.
  std::optional<BacklinkInputs> inputs;
  if (documentId && shownTab(tab) == "links") {
    inputs = hooks_.backlinks ? hooks_.backlinks(*documentId) : BacklinkInputs{};
    inputs->documentOpen = true;
  }
  std::string stamp;
  // The stamp stands for the content of a hook-made body. It stays empty for the links tab,
  // without a document or without the hook.
  if (documentId && !inputs && hooks_.bodyStamp) stamp = hooks_.bodyStamp(shownTab(tab), *documentId);
  // Must be worked out before the fields below are overwritten. Having inputs now, or having had
  // them last time, rules out reuse, so a links body is rebuilt on each call, and so is the first
  // body after leaving that tab.
  const bool sameBody = tab_ == shownTab(tab) && documentId_ == documentId && body_->layout()->count() > 0 &&
                        !inputs && !shown_;
  const bool same = sameBody && stamp == bodyStamp_;
  bodyStamp_ = std::move(stamp);
  tab_ = shownTab(tab);
  documentId_ = documentId;
  shown_ = inputs;
  // Example: outline of the same note with an equal stamp ends here. With a different stamp, the
  // body gets the chance to refresh itself, and a rebuild follows if it can't or returns false.
  if (same) return;
  // A body that follows its document in place keeps its widgets.
  if (auto* refreshable = sameBody ? dynamic_cast<RefreshableBody*>(hookBody_.data()) : nullptr;
      refreshable && refreshable->refresh())
    return;
  rebuildBody();
}

void Inspector::rebuildBody() {
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());
  parts::clearLayout(layout);
  // Cleared along with the old body, so that present() can't refresh a widget that is no longer
  // shown. It is set again only for a body from the hook.
  hookBody_ = nullptr;
  if (!documentId_) {
    layout->addWidget(centredText(l10n::tr("Keine Notiz geöffnet."), body_));
    return;
  }
  if (tab_ != "links") {
    if (QWidget* body = hooks_.body ? hooks_.body(tab_, *documentId_, body_) : nullptr) {
      hookBody_ = body;
      layout->addWidget(body);
    } else {
      // The stretch also counts as a layout item. Because of it, present() sees a filled body and
      // does not ask the hook again while the stamp is unchanged.
      layout->addStretch(1);
    }
    return;
  }
  BacklinkInputs inputs = shown_.value_or(BacklinkInputs{});
  inputs.documentOpen = true;
  const BacklinkBody kind = backlinkBody(inputs);
  if (kind == BacklinkBody::loading) {
    auto* spinner = new ui::MSpinner(16, body_);
    spinner->setObjectName("backlinks-spinner");
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return;
  }
  if (kind != BacklinkBody::list) {
    layout->addWidget(centredText(backlinkBodyText(kind, inputs.indexFailure), body_));
    return;
  }
  QVBoxLayout* rowLayout = parts::scrolledColumn(layout, body_, 6, 6);
  QWidget* rows = rowLayout->parentWidget();
  // The list kind is returned only for data that is present and not empty, which this unchecked
  // dereference relies on.
  const std::vector<Backlink>& links = *inputs.snapshot.value();
  // Caps the number of row widgets built for a note with very many backlinks.
  const std::size_t count = std::min(links.size(), kMaxBacklinks);
  for (std::size_t i = 0; i < count; ++i) {
    // Copied because the tap handler runs later, when the local inputs are gone.
    const Backlink link = links[i];
    ui::MListRow::Options row;
    row.title = q(link.sourceTitle);
    row.subtitle = q(backlinkSubtitle(link));
    row.trailingIcon = ui::MIcon::outlined("north_east");
    row.onTap = [this, link] { follow(link); };
    auto* widget = new ui::MListRow(std::move(row), rows);
    widget->setObjectName(q("backlink-" + link.referenceId));
    rowLayout->addWidget(widget);
  }
  rowLayout->addStretch(1);
}

// Notes which main editor is showing, opens the source, and closes the inspector only if the open
// succeeded and the main editor is a different one afterwards. A link that leaves the same editor
// in place therefore keeps the panel open. The pointer is compared, never dereferenced.
device::AsyncResult<void> Inspector::follow(const Backlink& link) {
  const void* before = hooks_.mainEditor ? hooks_.mainEditor() : nullptr;
  if (!hooks_.openDocument) return device::AsyncResult<void>::completed();
  device::AsyncResult<void> opened = hooks_.openDocument(link.sourceDocumentId, link.sourceBlockId);
  std::weak_ptr<bool> alive = alive_;
  device::AsyncPromise<void> done;
  opened.whenReady([this, alive, opened, before, done]() mutable {
    // The alive token is checked first, since hooks_ belongs to this widget and may be gone by
    // now. The result completes in either case, so a caller waiting on it is not left hanging.
    const bool mounted = alive.lock() && (!hooks_.mounted || hooks_.mounted());
    if (mounted && !opened.failure() && hooks_.mainEditor && hooks_.mainEditor() != before && hooks_.close)
      hooks_.close();
    done.complete();
  });
  return done.result();
}

}  // namespace qavro::document_area
