/*
 * Shows the search index state as a small toolbar widget that is rebuilt only when the kind of
 * state changes. `present` stores the indicator, swaps the content through `rebuild` if needed,
 * then updates label and progress in place while a run is active. Click handlers read the stored
 * indicator, so they report the latest progress and not that of the moment the widget was built.
 * The home screen and search objects are held by reference and must outlive the slot.
 */
#include "index_status_slot.h"

#include <QHBoxLayout>
#include <cmath>

#include "desktop_home/home_screen.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/texts.h"

namespace qavro::frame {

namespace {

using Shown = home::IndexIndicator::Shown;

// " · 42 %" for a known fraction, else nothing.
QString indexPercentText(const std::optional<double>& progress) {
  // An unknown fraction adds nothing, so the result can be appended to a label without a check.
  // Flooring shows 0.999 as 99 %.
  if (!progress) return {};
  return QStringLiteral(" · %1 %").arg(static_cast<int>(std::floor(std::clamp(*progress, 0.0, 1.0) * 100)));
}

}  // namespace

QString indexRunningLabel(const home::IndexIndicator& indicator) {
  // Semantic states are tested first because `published` only chooses between the two full-text
  // wordings: an update of an existing index, or a first build with limited search.
  if (indicator.shown == Shown::semanticRunning || indicator.shown == Shown::semanticWaiting)
    return ui::trq("Ähnliche Inhalte werden indexiert") + indexPercentText(indicator.progress);
  return (indicator.published ? ui::trq("Volltextindex wird aktualisiert · Treffer können veraltet sein")
                              : ui::trq("Volltextindex wird aufgebaut · Suche eingeschränkt")) +
         indexPercentText(indicator.progress);
}

IndexStatusSlot::IndexStatusSlot(home::HomeScreen& home, home::Search& search, QWidget* parent)
    : QWidget(parent), home_(home), search_(search) {
  setObjectName("index-status-slot");
  // The fixed size keeps the slot's place in the toolbar even when it is empty, so neighbours do
  // not shift as states change.
  setFixedSize(36, 36);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignCenter);
}

void IndexStatusSlot::present(const home::IndexIndicator& indicator) {
  // Stored before anything else, since the click handler reads it later, also after calls that
  // rebuild nothing.
  indicator_ = indicator;
  // `shown_` is empty until the first call, so that call always builds. Later progress updates of
  // the same state keep the existing spinner.
  if (shown_ != indicator.shown) rebuild(indicator.shown);
  if ((indicator.shown != Shown::running && indicator.shown != Shown::semanticRunning) || !status_) return;
  const QString label = indexRunningLabel(indicator);
  status_->setTooltip(label);
  status_->setSemanticLabel(label);
  spinner_->setValue(indicator.progress);
}

void IndexStatusSlot::rebuild(Shown shown) {
  shown_ = shown;
  // `status_` and `spinner_` live inside `content_` and are destroyed with it, so all three
  // pointers are cleared before any return below; `present` tests `status_` before using it.
  delete content_;
  content_ = nullptr;
  status_ = nullptr;
  spinner_ = nullptr;
  if (shown == Shown::nothing) return;
  if (shown == Shown::failed) {
    auto* retry = new ui::MIconButton(ui::MIcon::outlined("error"),
                                      ui::trq("Volltextindex fehlgeschlagen · erneut versuchen"), this);
    retry->setObjectName("index-status");
    retry->setSize(30);
    retry->setIconSize(18);
    QObject::connect(retry, &QAbstractButton::clicked, this, [this] { search_.scheduleIndex(false); });
    content_ = retry;
  } else {
    // The waiting and placeholder states get only the empty 30 x 30 box; the pressable and spinner
    // are added just for the two running states.
    const bool semantic = shown == Shown::semanticWaiting || shown == Shown::semanticRunning;
    content_ = new QWidget(this);
    content_->setObjectName(semantic ? "semantic-busy" : "index-busy");
    content_->setFixedSize(30, 30);
    if (shown == Shown::running || shown == Shown::semanticRunning) {
      auto* column = new QHBoxLayout(content_);
      column->setContentsMargins(0, 0, 0, 0);
      status_ = new ui::MPressable(content_);
      status_->setObjectName(semantic ? "semantic-status" : "index-status");
      status_->setRadius(6);
      status_->setFixedSize(30, 30);
      auto* inner = new QHBoxLayout(status_);
      inner->setContentsMargins(0, 0, 0, 0);
      inner->setAlignment(Qt::AlignCenter);
      spinner_ = new ui::MSpinner(16, status_);
      inner->addWidget(spinner_);
      column->addWidget(status_);
      // Captures `this` instead of the text: a click at 40 % reports 40 % even if the widget was
      // built at 5 %.
      QObject::connect(status_, &QAbstractButton::clicked, this, [this] {
        const bool semanticShown = indicator_.shown == Shown::semanticRunning;
        const QString text =
            (semanticShown
                 ? ui::trq("Ähnliche Inhalte werden indexiert. Die wörtliche Suche ist vollständig; "
                           "Ähnlichkeitstreffer fehlen noch für einen Teil der Dokumente.")
             : indicator_.published
                 ? ui::trq("Volltextindex wird aktualisiert. Treffer können veraltet sein.")
                 : ui::trq("Volltextindex wird aufgebaut. Suche ist vorübergehend eingeschränkt.")) +
            indexPercentText(indicator_.progress);
        home_.error(text.toStdString());
      });
    }
  }
  layout()->addWidget(content_);
}

}  // namespace qavro::frame
