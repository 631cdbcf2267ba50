#pragma once

// The screens of the vault lifecycle: the start panel that fills the window
// body while no vault is open (introduction, first-run offer or help, create,
// open, recent vaults with their menus, restore, privacy link), and the
// banner above the body while the open vault is incomplete.
//
// The widgets hold no state of their own: `present` takes the lifecycle's
// state afresh and rebuilds what changed; a state equal to the one shown
// changes nothing (the rows stay the widgets they are, and an entrance under
// way takes no new image of the blocks for it). Their buttons call the actions they were
// built with; a failure escaping an action is caught at the widget (the
// exception boundary of every entry point) and handed to `onError`.
//
// Keys (object names): "start-panel", "start-create-vault",
// "start-open-vault", "start-restore-vault", "start-help", "start-tour",
// "start-skip-tour", "privacy-notice", "recent-vault-" + path,
// "recent-vault-menu-" + path; "incomplete-vault-banner",
// "incomplete-vault-help", "incomplete-vault-recheck".
//
// The panel lies on the window's canvas, centred, at most 900 px wide, and
// scrolls vertically; it is drawn with the kit's buttons, list rows and menu
// buttons. Each time it is shown its two blocks ("start-panel-blocks") come
// in together over the kit's motion length (none with reduced motion): from
// transparent to opaque on an ease-out cubic curve, settling from 10 px below
// their place. While they come in, a curtain ("start-panel-entrance") draws
// them from one image over the canvas, taken anew on every frame for the
// kit's fade length after `present`, a resize, or a control of the blocks
// meeting the pointer, the focus or a change of its state (the panel watches
// the application's events while they come in); the blocks stand in their
// place below it and take every pointer event.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "desktop_device/recent_vaults.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace qavro::ui {
class MButton;
enum class MButtonKind;
}  // namespace qavro::ui

namespace qavro::lifecycle {

class EntranceCurtain;

struct StartPanelActions {
  std::function<void()> createVault;
  std::function<void()> openVault;
  std::function<void()> restoreVault;
  std::function<void()> showPrivacyNotice;
  std::function<void()> showGettingStarted;
  std::function<void(bool start)> chooseGettingStarted;
  // The recent row and its menu: "open", "rename", "reveal", "remap",
  // "check", "forget".
  std::function<void(const device::RecentVault& entry, const std::string& action)> recent;
  // A failure that escaped an action.
  std::function<void(std::exception_ptr failure)> onError;
};

struct StartPanelState {
  bool busy = false;
  std::vector<device::RecentVault> recentVaults;
  bool offerGuide = false;
  bool operator==(const StartPanelState&) const = default;
};

// Runs `action`, handing a failure to `onError` instead of letting it leave
// the event handler.
void guardedCall(const std::function<void(std::exception_ptr)>& onError, const std::function<void()>& action);

class StartPanel final : public QWidget {
  Q_OBJECT
 public:
  // Rows shown at most; the rest stay in the list.
  static constexpr int kShownRecentVaults = 8;
  // From this width the two blocks stand side by side.
  static constexpr int kSideBySideWidth = 760;
  // The panel's widest, and the card's width beside the introduction.
  static constexpr int kMaximumWidth = 900;
  static constexpr int kCardWidth = 340;

  explicit StartPanel(StartPanelActions actions, QWidget* parent = nullptr);
  ~StartPanel() override;
  void present(const StartPanelState& state);
  bool sideBySide() const;
  // The entrance's eased progress, 1 once the blocks stand in their place.
  double entrance() const { return entrance_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ui::MButton* button(const char* key, ui::MButtonKind kind, const char* text, std::function<void()> action);
  QWidget* recentRow(const device::RecentVault& entry);
  void arrange(int width);
  void enter(double progress);
  void outdateEntrance();
  void watchControls(bool watch);

  StartPanelActions actions_;
  QWidget* page_ = nullptr;
  QVariantAnimation* entering_ = nullptr;
  EntranceCurtain* curtain_ = nullptr;
  // Until this time of the entrance each frame takes the blocks' image anew.
  int liveUntil_ = 0;
  // The application's events are watched for the blocks' controls.
  bool watching_ = false;
  double entrance_ = 1;
  StartPanelState state_;
  // Whether `state_` is shown (the constructor presents the empty state).
  bool presented_ = false;
  QBoxLayout* blocks_ = nullptr;
  QWidget* intro_ = nullptr;
  QWidget* card_ = nullptr;
  QLabel* tourLine_ = nullptr;
  QWidget* tourButtons_ = nullptr;
  ui::MButton* help_ = nullptr;
  ui::MButton* create_ = nullptr;
  ui::MButton* open_ = nullptr;
  ui::MButton* restore_ = nullptr;
  QLabel* recentHeading_ = nullptr;
  QVBoxLayout* recentRows_ = nullptr;
};

class IncompleteVaultBanner final : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> explain;
    std::function<void()> recheck;
    std::function<void(std::exception_ptr failure)> onError;
  };
  explicit IncompleteVaultBanner(Actions actions, QWidget* parent = nullptr);
  // Hidden for an empty text.
  void present(const std::string& text, bool busy);

 private:
  Actions actions_;
  QLabel* text_ = nullptr;
  ui::MButton* recheck_ = nullptr;
};

}  // namespace qavro::lifecycle
