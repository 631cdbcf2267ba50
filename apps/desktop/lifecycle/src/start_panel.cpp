#include "desktop_lifecycle/start_panel.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"

namespace qavro::lifecycle {

namespace {

QString text(const char* source) { return QString::fromStdString(l10n::tr(source)); }

QLabel* label(const QString& content, QWidget* parent, bool heading = false) {
  auto* result = new QLabel(content, parent);
  result->setWordWrap(true);
  if (heading) {
    QFont font = result->font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * 1.4);
    else
      font.setPixelSize(font.pixelSize() * 7 / 5);
    result->setFont(font);
  }
  return result;
}

}  // namespace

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
  setMaximumWidth(900);
  blocks_ = new QBoxLayout(QBoxLayout::TopToBottom, this);

  intro_ = new QWidget(this);
  auto* intro = new QVBoxLayout(intro_);
  intro->addWidget(label(text(texts::kHeading), intro_, true));
  intro->addWidget(label(text(texts::kTagline), intro_));
  tourLine_ = label(text(texts::kTourLine), intro_);
  intro->addWidget(tourLine_);
  tourButtons_ = new QWidget(intro_);
  auto* tour = new QHBoxLayout(tourButtons_);
  tour->setContentsMargins(0, 0, 0, 0);
  tour->addWidget(button("start-tour", texts::kStartTour, [this] { actions_.chooseGettingStarted(true); }));
  tour->addWidget(
      button("start-skip-tour", texts::kSkipTour, [this] { actions_.chooseGettingStarted(false); }));
  tour->addStretch();
  intro->addWidget(tourButtons_);
  help_ = button("start-help", texts::kHelp, [this] { actions_.showGettingStarted(); });
  intro->addWidget(help_, 0, Qt::AlignLeft);
  intro->addStretch();

  auto* card = new QFrame(this);
  card->setFrameShape(QFrame::StyledPanel);
  card_ = card;
  auto* column = new QVBoxLayout(card_);
  column->addWidget(label(text(texts::kCardHeading), card_, true));
  column->addWidget(label(text(texts::kCardText), card_));
  create_ = button("start-create-vault", texts::kCreateButton, [this] { actions_.createVault(); });
  create_->setDefault(true);
  column->addWidget(create_);
  open_ = button("start-open-vault", texts::kOpenButton, [this] { actions_.openVault(); });
  column->addWidget(open_);
  recentHeading_ = label(text(texts::kRecentHeading), card_);
  column->addWidget(recentHeading_);
  recentRows_ = new QVBoxLayout();
  column->addLayout(recentRows_);
  auto* divider = new QFrame(card_);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  restore_ = button("start-restore-vault", texts::kRestoreButton, [this] { actions_.restoreVault(); });
  column->addWidget(restore_);
  auto* footer = new QHBoxLayout();
  footer->addWidget(label(text(texts::kFooter), card_));
  footer->addWidget(button("privacy-notice", texts::kPrivacyTitle, [this] { actions_.showPrivacyNotice(); }));
  column->addLayout(footer);
  column->addStretch();

  blocks_->addWidget(intro_, 1, Qt::AlignTop);
  blocks_->addWidget(card_, 0, Qt::AlignTop);
  present({});
}

QPushButton* StartPanel::button(const char* key, const char* label, std::function<void()> action) {
  // "&" would mark a mnemonic; the labels mean it as a character.
  auto* result = new QPushButton(text(label).replace('&', "&&"), this);
  result->setObjectName(key);
  connect(result, &QPushButton::clicked, this,
          [this, action = std::move(action)] { guardedCall(actions_.onError, action); });
  return result;
}

void StartPanel::present(const StartPanelState& state) {
  state_ = state;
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
  auto* open = new QPushButton(card_);
  open->setObjectName("recent-vault-" + path);
  open->setFlat(true);
  open->setEnabled(!state_.busy);
  open->setToolTip(path);
  open->setText(QString::fromStdString(entry.displayName()) + "\n" + path);
  open->setStyleSheet("text-align: left");
  connect(open, &QPushButton::clicked, this,
          [this, entry] { guardedCall(actions_.onError, [&] { actions_.recent(entry, "open"); }); });
  layout->addWidget(open, 1);

  auto* menuButton = new QToolButton(row);
  menuButton->setObjectName("recent-vault-menu-" + path);
  menuButton->setText(QStringLiteral("⋯"));
  menuButton->setAccessibleName(
      QString::fromStdString(l10n::tr(texts::kRecentActions, {entry.displayName()})));
  menuButton->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(menuButton);
  const auto add = [&](const char* label, const char* action) {
    menu->addAction(text(label), this, [this, entry, action = std::string(action)] {
      guardedCall(actions_.onError, [&] { actions_.recent(entry, action); });
    });
  };
  add(texts::kRecentOpen, "open");
  add(texts::kRecentRename, "rename");
  add(texts::kRecentReveal, "reveal");
  add(texts::kRecentRemap, "remap");
  add(texts::kRecentCheck, "check");
  menu->addSeparator();
  add(texts::kRecentForget, "forget");
  menuButton->setMenu(menu);
  layout->addWidget(menuButton);
  return row;
}

bool StartPanel::sideBySide() const { return blocks_->direction() == QBoxLayout::LeftToRight; }

void StartPanel::arrange(int width) {
  if (width >= kSideBySideWidth) {
    blocks_->setDirection(QBoxLayout::LeftToRight);
    card_->setFixedWidth(340);
  } else {
    blocks_->setDirection(QBoxLayout::TopToBottom);
    card_->setMinimumWidth(0);
    card_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void StartPanel::resizeEvent(QResizeEvent* event) {
  arrange(event->size().width());
  QWidget::resizeEvent(event);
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
  auto* help = new QPushButton(text(texts::kBannerHelp), this);
  help->setObjectName("incomplete-vault-help");
  connect(help, &QPushButton::clicked, this, [this] { guardedCall(actions_.onError, actions_.explain); });
  layout->addWidget(help);
  recheck_ = new QPushButton(text(texts::kBannerRecheck), this);
  recheck_->setObjectName("incomplete-vault-recheck");
  connect(recheck_, &QPushButton::clicked, this, [this] { guardedCall(actions_.onError, actions_.recheck); });
  layout->addWidget(recheck_);
  present({}, false);
}

void IncompleteVaultBanner::present(const std::string& content, bool busy) {
  text_->setText(QString::fromStdString(content));
  recheck_->setEnabled(!busy);
  setVisible(!content.empty());
}

}  // namespace qavro::lifecycle
