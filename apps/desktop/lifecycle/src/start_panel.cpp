#include "desktop_lifecycle/start_panel.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVariantAnimation>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"

namespace qavro::lifecycle {

namespace {
// The page's margin above and below the blocks, and how far below their
// place they start their entrance.
constexpr int kPanelMargin = 40;
constexpr int kEntranceDrop = 10;
}  // namespace

namespace {

QString text(const char* source) { return QString::fromStdString(l10n::tr(source)); }

// The panel's texts in the kit's type scale: headings 22 px bold, the card's
// heading 17 px, body 13 px and the small lines 12 px, all in the window's family.
enum class Role { heading, cardHeading, body, small };

class PanelLabel final : public QLabel {
 public:
  PanelLabel(const QString& content, Role role, QWidget* parent) : QLabel(content, parent), role_(role) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    const bool heading = role == Role::heading || role == Role::cardHeading;
    const int pixels = role == Role::heading       ? 22
                       : role == Role::cardHeading ? 17
                       : role == Role::body        ? 13
                                                   : 12;
    setFont(ui::kitFont(parent, pixels, heading ? 700 : 400));
    if (heading) setAccessibleDescription(QStringLiteral("heading"));
    recolour();
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) recolour();
    QLabel::changeEvent(event);
  }

 private:
  void recolour() {
    if (recolouring_) return;
    recolouring_ = true;
    const ui::MTokens tokens = ui::MTokens::of(this);
    const bool heading = role_ == Role::heading || role_ == Role::cardHeading;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, heading || role_ == Role::body ? tokens.text() : tokens.muted());
    setPalette(colours);
    recolouring_ = false;
  }

  Role role_;
  bool recolouring_ = false;
};

// The vault card: the kit's surface with a 1 px line and rounded corners.
class PanelCard final : public QWidget {
 public:
  explicit PanelCard(QWidget* parent) : QWidget(parent) { setObjectName("start-vault-card"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(tokens.surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
};

// A 1 px line in the kit's line colour.
class PanelDivider final : public QWidget {
 public:
  explicit PanelDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::MTokens::of(this).line()); }
};

// The canvas under the panel, in the palette's canvas colour.
class PanelCanvas final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::MTokens::of(this).canvas()); }
};

}  // namespace

// What the entrance draws over the blocks while they come in: the canvas,
// and over it one image of the blocks as they stand, at the entrance's
// opacity and drop. The blocks themselves stay in their place and are not
// drawn again frame by frame; the image is taken anew when the panel
// changes. Lets every pointer event through to the blocks below.
class EntranceCurtain final : public QWidget {
 public:
  explicit EntranceCurtain(QWidget* parent) : QWidget(parent) {
    setObjectName("start-panel-entrance");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

  // Over `blocks` at opacity `opacity`, `drop` px below their place; the
  // image is taken from `blocks` when `live`, when there is none, when it is
  // out of date or when the blocks' size changed since, unless nothing of
  // them shows.
  void cover(QWidget* blocks, double opacity, int drop, bool live) {
    // Nothing of the blocks shows at opacity 0: the first frame, drawn
    // while the program starts, does not wait for their image.
    if (opacity > 0 && (live || stale_ || image_.deviceIndependentSize().toSize() != blocks->size()))
      take(blocks);
    opacity_ = opacity;
    drop_ = drop;
    setGeometry(blocks->geometry().adjusted(0, 0, 0, kEntranceDrop));
    if (isHidden()) show();
    raise();
    update();
  }
  // The image is drawn until the next frame takes it anew, so that no frame
  // goes without the blocks.
  void outdate() { stale_ = true; }
  void lift() {
    hide();
    image_ = QPixmap();
    stale_ = true;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), ui::MTokens::of(this).canvas());
    if (opacity_ <= 0) return;
    painter.setOpacity(opacity_);
    painter.drawPixmap(0, drop_, image_);
  }

 private:
  // The blocks and their children without a background of their own, as
  // they lie on the canvas.
  void take(QWidget* blocks) {
    const qreal ratio = devicePixelRatioF();
    image_ = QPixmap(blocks->size() * ratio);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
    blocks->render(&image_, QPoint(), QRegion(), QWidget::DrawChildren);
    stale_ = false;
  }

  QPixmap image_;
  bool stale_ = true;
  double opacity_ = 0;
  int drop_ = 0;
};

void guardedCall(const std::function<void(std::exception_ptr)>& onError,
                 const std::function<void()>& action) {
  if (!action) return;
  try {
    action();
  } catch (...) {
    if (onError) onError(std::current_exception());
  }
}

StartPanel::StartPanel(StartPanelActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("start-panel");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("start-panel-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* canvas = new PanelCanvas(scroll);
  scroll->setWidget(canvas);
  // Centred, at most 900 px wide.
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(24, kPanelMargin, 24, kPanelMargin);
  auto* page = new QWidget(canvas);
  page_ = page;
  page->setObjectName("start-panel-blocks");
  page->setMaximumWidth(kMaximumWidth);
  centring->addStretch(1);
  centring->addWidget(page, 100);
  centring->addStretch(1);
  curtain_ = new EntranceCurtain(canvas);
  entering_ = new QVariantAnimation(this);
  entering_->setStartValue(0.0);
  entering_->setEndValue(1.0);
  entering_->setEasingCurve(QEasingCurve::OutCubic);
  connect(entering_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { enter(value.toDouble()); });
  connect(entering_, &QVariantAnimation::finished, this, [this] { enter(1); });
  blocks_ = new QBoxLayout(QBoxLayout::TopToBottom, page);
  blocks_->setContentsMargins(0, 0, 0, 0);
  blocks_->setSpacing(32);

  intro_ = new QWidget(page);
  auto* intro = new QVBoxLayout(intro_);
  intro->setContentsMargins(0, 0, 0, 0);
  intro->setSpacing(10);
  auto* mark = new ui::BrandMark(44, intro_);
  mark->setObjectName("start-brand-mark");
  mark->setFixedSize(44, 44);
  intro->addWidget(mark);
  intro->addSpacing(6);
  intro->addWidget(new PanelLabel(text(texts::kHeading), Role::heading, intro_));
  intro->addWidget(new PanelLabel(text(texts::kTagline), Role::body, intro_));
  intro->addSpacing(6);
  tourLine_ = new PanelLabel(text(texts::kTourLine), Role::body, intro_);
  intro->addWidget(tourLine_);
  tourButtons_ = new QWidget(intro_);
  auto* tour = new QHBoxLayout(tourButtons_);
  tour->setContentsMargins(0, 0, 0, 0);
  tour->setSpacing(8);
  tour->addWidget(button("start-tour", ui::MButtonKind::secondary, texts::kStartTour,
                         [this] { actions_.chooseGettingStarted(true); }));
  tour->addWidget(button("start-skip-tour", ui::MButtonKind::plain, texts::kSkipTour,
                         [this] { actions_.chooseGettingStarted(false); }));
  tour->addStretch();
  intro->addWidget(tourButtons_);
  help_ =
      button("start-help", ui::MButtonKind::plain, texts::kHelp, [this] { actions_.showGettingStarted(); });
  intro->addWidget(help_, 0, Qt::AlignLeft);
  intro->addStretch();

  card_ = new PanelCard(page);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  column->addWidget(new PanelLabel(text(texts::kCardHeading), Role::cardHeading, card_));
  column->addWidget(new PanelLabel(text(texts::kCardText), Role::body, card_));
  column->addSpacing(4);
  create_ = button("start-create-vault", ui::MButtonKind::primary, texts::kCreateButton,
                   [this] { actions_.createVault(); });
  column->addWidget(create_);
  open_ = button("start-open-vault", ui::MButtonKind::secondary, texts::kOpenButton,
                 [this] { actions_.openVault(); });
  column->addWidget(open_);
  recentHeading_ = new PanelLabel(text(texts::kRecentHeading), Role::small, card_);
  column->addSpacing(4);
  column->addWidget(recentHeading_);
  recentRows_ = new QVBoxLayout();
  recentRows_->setSpacing(2);
  column->addLayout(recentRows_);
  column->addWidget(new PanelDivider(card_));
  restore_ = button("start-restore-vault", ui::MButtonKind::secondary, texts::kRestoreButton,
                    [this] { actions_.restoreVault(); });
  column->addWidget(restore_);
  auto* footer = new QHBoxLayout();
  footer->setSpacing(6);
  footer->addWidget(new PanelLabel(text(texts::kFooter), Role::small, card_), 1);
  auto* privacy = button("privacy-notice", ui::MButtonKind::plain, texts::kPrivacyTitle,
                         [this] { actions_.showPrivacyNotice(); });
  privacy->setCompact(true);
  footer->addWidget(privacy);
  column->addLayout(footer);

  blocks_->addWidget(intro_, 1, Qt::AlignTop);
  blocks_->addWidget(card_, 0, Qt::AlignTop);
  present({});
}

StartPanel::~StartPanel() { watchControls(false); }

ui::MButton* StartPanel::button(const char* key, ui::MButtonKind kind, const char* label,
                                std::function<void()> action) {
  auto* result = new ui::MButton(kind, text(label), this);
  result->setObjectName(key);
  connect(result, &QAbstractButton::clicked, this,
          [this, action = std::move(action)] { guardedCall(actions_.onError, action); });
  return result;
}

void StartPanel::present(const StartPanelState& state) {
  if (presented_ && state == state_) return;
  presented_ = true;
  state_ = state;
  // The blocks change under an entrance: its image is taken again.
  outdateEntrance();
  tourLine_->setVisible(state.offerGuide);
  tourButtons_->setVisible(state.offerGuide);
  help_->setVisible(!state.offerGuide);
  for (auto* pressable : {create_, open_, restore_})
    pressable->setEnabled(!state.busy);
  while (auto* item = recentRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const int shown = std::min<int>(kShownRecentVaults, static_cast<int>(state.recentVaults.size()));
  recentHeading_->setVisible(shown > 0);
  for (int i = 0; i < shown; ++i)
    recentRows_->addWidget(recentRow(state.recentVaults[i]));
}

QWidget* StartPanel::recentRow(const device::RecentVault& entry) {
  const QString path = QString::fromStdString(entry.path());
  auto* row = new QWidget(card_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* open = new ui::MListRow(
      {.leading = ui::MIcon::outlined("folder"),
       .title = QString::fromStdString(entry.displayName()),
       .subtitle = path,
       .onTap = [this, entry] { guardedCall(actions_.onError, [&] { actions_.recent(entry, "open"); }); },
       .dense = true,
       .enabled = !state_.busy},
      row);
  open->setObjectName("recent-vault-" + path);
  open->setEnabled(!state_.busy);
  open->setToolTip(path);
  layout->addWidget(open, 1);

  const auto menuEntries = [] {
    const auto item = [](const char* label, const char* action, bool destructive = false) {
      return ui::MMenuEntry(ui::MMenuItem{.value = QString::fromLatin1(action),
                                          .label = text(label),
                                          .destructive = destructive,
                                          .key = QStringLiteral("recent-action-%1").arg(action)});
    };
    return ui::MMenuEntries{item(texts::kRecentOpen, "open"),          item(texts::kRecentRename, "rename"),
                            item(texts::kRecentReveal, "reveal"),      item(texts::kRecentRemap, "remap"),
                            item(texts::kRecentCheck, "check"),        ui::MMenuDivider{},
                            item(texts::kRecentForget, "forget", true)};
  };
  auto* menuButton = new ui::MMenuButton(
      menuEntries, QString::fromStdString(l10n::tr(texts::kRecentActions, {entry.displayName()})),
      ui::MIcon::outlined("more_horiz"), row);
  menuButton->setObjectName("recent-vault-menu-" + path);
  connect(menuButton, &ui::MMenuButton::selected, this, [this, entry](const QVariant& value) {
    guardedCall(actions_.onError, [&] { actions_.recent(entry, value.toString().toStdString()); });
  });
  layout->addWidget(menuButton);
  return row;
}

bool StartPanel::sideBySide() const { return blocks_->direction() == QBoxLayout::LeftToRight; }

void StartPanel::arrange(int width) {
  if (std::min(width, kMaximumWidth) >= kSideBySideWidth) {
    blocks_->setDirection(QBoxLayout::LeftToRight);
    card_->setFixedWidth(kCardWidth);
  } else {
    blocks_->setDirection(QBoxLayout::TopToBottom);
    card_->setMinimumWidth(0);
    card_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void StartPanel::resizeEvent(QResizeEvent* event) {
  arrange(event->size().width());
  outdateEntrance();
  QWidget::resizeEvent(event);
}

void StartPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  entering_->stop();
  liveUntil_ = 0;
  watchControls(false);
  const std::chrono::milliseconds length = ui::motionDuration(this);
  if (length.count() <= 0) return enter(1);
  enter(0);
  entering_->setDuration(static_cast<int>(length.count()));
  entering_->start();
  watchControls(true);
}

// While the blocks come in, a control of theirs that the pointer, the
// keyboard or a change of its state sets fading is drawn anew on every frame.
void StartPanel::watchControls(bool watch) {
  if (watch == watching_) return;
  watching_ = watch;
  if (watch)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

bool StartPanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && page_->isAncestorOf(widget))
        outdateEntrance();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Opacity `progress`, (1 - progress) x 10 px below the place, drawn by the
// curtain from one image of the blocks; the curtain goes once they stand.
void StartPanel::enter(double progress) {
  entrance_ = std::clamp(progress, 0.0, 1.0);
  if (entrance_ >= 1) {
    watchControls(false);
    return curtain_->lift();
  }
  const int below = static_cast<int>(std::lround((1 - entrance_) * kEntranceDrop));
  const bool live =
      entering_->state() == QAbstractAnimation::Running && entering_->currentTime() < liveUntil_;
  curtain_->cover(page_, entrance_, below, live);
}

// The controls fade to what they now show over the kit's fade length from
// their next paint: for twice that length each frame draws them anew.
void StartPanel::outdateEntrance() {
  curtain_->outdate();
  if (entering_->state() == QAbstractAnimation::Running)
    liveUntil_ = entering_->currentTime() + 2 * ui::tokens::kFadeMs;
}

IncompleteVaultBanner::IncompleteVaultBanner(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("incomplete-vault-banner");
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xD6));
  colours.setColor(QPalette::WindowText, QColor(0x5C, 0x40, 0x00));
  setPalette(colours);
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel(QStringLiteral("☁"), this);
  layout->addWidget(icon);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  layout->addWidget(text_, 1);
  auto* help = new ui::MButton(ui::MButtonKind::plain, text(texts::kBannerHelp), this);
  help->setObjectName("incomplete-vault-help");
  connect(help, &QAbstractButton::clicked, this, [this] { guardedCall(actions_.onError, actions_.explain); });
  layout->addWidget(help);
  recheck_ = new ui::MButton(ui::MButtonKind::secondary, text(texts::kBannerRecheck), this);
  recheck_->setObjectName("incomplete-vault-recheck");
  connect(recheck_, &QAbstractButton::clicked, this,
          [this] { guardedCall(actions_.onError, actions_.recheck); });
  layout->addWidget(recheck_);
  present({}, false);
}

void IncompleteVaultBanner::present(const std::string& content, bool busy) {
  text_->setText(QString::fromStdString(content));
  recheck_->setEnabled(!busy);
  setVisible(!content.empty());
}

}  // namespace qavro::lifecycle
