#pragma once

// The application root: the one widget under the main window that everything
// the user sees lives in. It owns the state container of the user interface
// (created once, with two fixed overrides: the running environment and the
// vault command bus bound to the single vault worker client; plus the
// toolkit's focus tree when the host gives one), and it
// rebuilds the application frame from the preferences each time they change:
//   - interface language (preferences `language`, "system" resolved from the
//     machine's locale) and date style, set process-wide before anything of
//     the new frame is built; a language change sends QEvent::LanguageChange
//     to every widget below the root and the two menu titles to the host;
//   - the appearance: theme mode (system follows the desktop's colour
//     scheme), high contrast when the desktop asks for it, reduced motion
//     when the desktop or preferences `reduceMotion` asks for it;
//   - the text scale: the desktop's text scale times preferences
//     `textScale`, as one factor on the root's 13-pixel base font;
//   - the locale: English ("en") in the English interface, else German of
//     Germany.
// Every rebuild sends the host's quick-capture panel the frame's colours and
// text scale ("appearance" on "vardle/quick_capture").
//
// The home content is not the root's: the host passes a HomeFactory that
// builds it from the root's context (the lead wires the real home screen);
// without one a plain placeholder stands in. The root paints its canvas in
// the theme's page colour and reports its first painted frame once.
//
// Threads: user-interface thread. Preference changes from other threads are
// moved to it.

#include <QLocale>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_app/system_look.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/container.h"
#include "desktop_ui/tokens.h"
#include "vardle_worker/event_loop.h"

namespace vardle {
class FileSystem;
}

// Declared only, so that this header stays free of the JSON value (whose
// member names clash with Qt's keyword macros).
namespace qavro::device {
class AppPreferences;
class LocalDeviceStore;
class PreferencesController;
}  // namespace qavro::device
namespace qavro::vault_worker {
class VaultWorkerCalls;
}
namespace qavro::state {
class FocusTree;
}
namespace vardle::bridge {
class HostChannels;
}

namespace qavro::app {

// What the program was started with.
struct AppLaunch {
  // The first launch argument that starts with "vardle:", unvalidated.
  std::optional<std::string> initialLink;
  // A vault folder named on the command line, to open in place of the most
  // recent vault.
  std::optional<std::string> vaultFolder;
};

// The frame as the preferences and the desktop currently make it.
struct AppFrame {
  l10n::AppLanguage language = l10n::AppLanguage::de;  // never `system`
  ui::Appearance appearance;
  double textScale = 1.0;
  friend bool operator==(const AppFrame&, const AppFrame&) = default;
};

// The frame of `preferences` on a desktop that looks like `system`, in a
// machine whose locale is `systemLocale`.
AppFrame frameFor(const device::AppPreferences& preferences, const SystemLook& system,
                  std::string_view systemLocale);

// The root's 13-pixel base text size scaled by `textScale`, rounded.
int scaledBasePixelSize(double textScale);

// The locale of the frame: "en" for English, else "de_DE".
QLocale frameLocale(l10n::AppLanguage language);

// What the root needs from outside; the host makes the real ones, tests give
// their own. None may be null but the focus tree.
struct AppServices {
  std::shared_ptr<device::LocalDeviceStore> deviceStore;
  std::shared_ptr<device::PreferencesController> preferences;
  std::shared_ptr<SystemLookSource> systemLook;
  std::shared_ptr<vardle::bridge::HostChannels> hostChannels;
  std::shared_ptr<vault_worker::VaultWorkerCalls> vaultWorker;
  // The user-interface thread's loop, where the answers of workers and
  // one-shot jobs settle (the one the vault worker client answers on).
  vardle::worker::Executor uiExecutor;
  // That loop itself, for requests with a time limit on its clock; null in
  // tests that need none.
  vardle::worker::EventLoop* uiLoop = nullptr;
  // The toolkit's focus tree the home content routes focus through; when
  // given, the container overrides the focus coordinator's tree with it.
  // Optional: a home without focus routing (the placeholder) needs none.
  std::shared_ptr<state::FocusTree> focusTree;
  // Where the vault's writer, its lock and the window's graph loads read and
  // write; null: the real file system (tests hand a faulty one).
  std::shared_ptr<vardle::FileSystem> vaultFiles;
};

class AppRoot;

// What the home content is built from and lives with.
class AppContext {
 public:
  state::Container& container() const;
  const AppServices& services() const;
  const AppLaunch& launch() const;
  const AppFrame& frame() const;
  // The widget the home content is shown in.
  QWidget* root() const;

 private:
  friend class AppRoot;
  explicit AppContext(AppRoot& root) : root_(root) {}
  AppRoot& root_;
};

// Builds the home content as a child of `parent`; the root owns it.
using HomeFactory = std::function<QWidget*(AppContext& context, QWidget* parent)>;

// A plain placeholder of the home content: the program's name on a card
// (object names "home-placeholder", "home-placeholder-card").
QWidget* placeholderHome(AppContext& context, QWidget* parent);

class AppRoot final : public QWidget {
  Q_OBJECT

 public:
  // Builds the container and the frame at once. An empty `home` uses the
  // placeholder.
  AppRoot(AppServices services, AppLaunch launch, HomeFactory home = {}, QWidget* parent = nullptr);
  ~AppRoot() override;

  AppContext& context() { return context_; }
  const AppFrame& frame() const { return frame_; }
  state::Container& container() { return *container_; }
  QWidget* home() const { return home_; }
  // The number of frame builds so far (the first build counts).
  int frameBuilds() const { return frameBuilds_; }

 Q_SIGNALS:
  // Once, after the root's first frame was painted.
  void firstFramePainted();
  // After each rebuild of the frame.
  void frameChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class AppContext;
  void createContainer();
  void rebuildFrame();
  void applyFrame(const AppFrame& next, bool languageChanged);
  void sendMenuTitles() const;
  void sendCaptureAppearance(const AppFrame& frame) const;

  AppServices services_;
  AppLaunch launch_;
  AppContext context_;
  std::unique_ptr<state::Container> container_;
  AppFrame frame_;
  QWidget* home_ = nullptr;
  std::size_t preferencesWatch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int frameBuilds_ = 0;
  bool painted_ = false;
  QPalette previousPalette_;  // the application's, given back when the root ends
};

}  // namespace qavro::app
