/*
 * Turns the preferences and the desktop's look into fonts, colours and language for the whole
 * window, and hosts the home content inside it. Both sources of change end in rebuildFrame, which
 * computes an AppFrame with frameFor and passes it to applyFrame, where it is written to the
 * process-wide settings, the widgets and the host. The container is made once and outlives the
 * rebuilds, so its state survives a change of language or theme. Construction goes container,
 * frame, home content, watchers; destruction stops the watchers first.
 */
#include "desktop_app/app_root.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>
#include <cmath>

#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_i18n/date_format.h"
#include "desktop_state/app_providers.h"
#include "desktop_state/focus_coordinator.h"
#include "desktop_state/vault_commands.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::app {

namespace {

// The root's text size before scaling, in logical pixels.
constexpr int kBasePixelSize = 13;

class PlaceholderHome final : public QWidget {
 public:
  explicit PlaceholderHome(QWidget* parent) : QWidget(parent) {
    setObjectName("home-placeholder");
    auto* layout = new QVBoxLayout(this);
    card_ = new QWidget(this);
    card_->setObjectName("home-placeholder-card");
    card_->setFixedSize(320, 120);
    card_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(card_, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp and inside
    // the card: 320 by 120 becomes a path of 319 by 119. The card widget itself only supplies the
    // geometry.
    const QRectF box = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    painter.fillPath(path, tokens.surface());
    painter.setPen(QPen(tokens.line(), 1));
    painter.drawPath(path);
    ui::drawElidedLine(painter, box, QStringLiteral("Qavro"), ui::kitFont(this, font().pixelSize() * 2, 600),
                       tokens.text(), Qt::AlignCenter);
  }

 private:
  QWidget* card_ = nullptr;
};

// Tells every widget below that the language changed, so that each one
// takes its texts again.
void sendLanguageChange(QWidget* below) {
  // The list is collected before the first event goes out, so widgets that a handler creates
  // meanwhile are not visited; they are built in the new language anyway.
  for (QWidget* widget : below->findChildren<QWidget*>()) {
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(widget, &change);
  }
}

}  // namespace

AppFrame frameFor(const device::AppPreferences& preferences, const SystemLook& system,
                  std::string_view systemLocale) {
  const auto& values = preferences.values();
  AppFrame frame;
  frame.language = l10n::resolveLanguage(values.language, systemLocale);
  // The desktop's scheme counts only in system mode; an explicit light or dark choice overrides
  // it.
  const bool dark = values.themeMode == device::ThemeMode::dark ||
                    (values.themeMode == device::ThemeMode::system && system.dark);
  frame.appearance = ui::Appearance{.dark = dark,
                                    .highContrast = system.highContrast,
                                    .reducedMotion = system.reducedMotion || values.reduceMotion};
  frame.textScale = system.textScale * values.textScale;
  return frame;
}

int scaledBasePixelSize(double textScale) {
  // Halves round away from zero: scale 1.5 gives 19.5, so 20 pixels. The lower bound of 1 is there
  // because QFont rejects a pixel size of zero or less.
  return std::max(1, static_cast<int>(std::lround(kBasePixelSize * textScale)));
}

QLocale frameLocale(l10n::AppLanguage language) {
  return language == l10n::AppLanguage::en ? QLocale(QLocale::English)
                                           : QLocale(QLocale::German, QLocale::Germany);
}

state::Container& AppContext::container() const { return *root_.container_; }
const AppServices& AppContext::services() const { return root_.services_; }
const AppLaunch& AppContext::launch() const { return root_.launch_; }
const AppFrame& AppContext::frame() const { return root_.frame_; }
QWidget* AppContext::root() const { return &root_; }

QWidget* placeholderHome(AppContext&, QWidget* parent) { return new PlaceholderHome(parent); }

// The application palette is saved in the initialiser list, before the first rebuildFrame replaces
// it; the destructor needs the untouched one.
AppRoot::AppRoot(AppServices services, AppLaunch launch, HomeFactory home, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      launch_(std::move(launch)),
      context_(*this),
      previousPalette_(QApplication::palette()) {
  setObjectName("app-root");
  // Qt no longer clears the background with this attribute, so paintEvent must fill the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  createContainer();
  // Runs before the home content is built, so that the factory already finds the language, font,
  // colours and context frame in place.
  rebuildFrame();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  home_ = home ? home(context_, this) : placeholderHome(context_, this);
  if (home_ != nullptr) layout->addWidget(home_);

  // The queued call below is bound to qApp, not to this widget, so Qt does not cancel it when the
  // root ends. The weak pointer to the flag lets a late call notice that and leave `this` alone.
  std::weak_ptr<bool> alive = alive_;
  preferencesWatch_ = services_.preferences->watch([this, alive](const device::AppPreferences&) {
    // Watchers run on the thread that changed the preferences.
    QMetaObject::invokeMethod(
        qApp,
        [this, alive] {
          if (const auto live = alive.lock(); live && *live) rebuildFrame();
        },
        Qt::AutoConnection);
  });
  services_.systemLook->onChange([this, alive] {
    if (const auto live = alive.lock(); live && *live) rebuildFrame();
  });
}

// The home content is deleted by hand because the QWidget base would delete its children only
// after the members, the container among them, are gone. Nothing else may delete `home_` earlier.
AppRoot::~AppRoot() {
  *alive_ = false;
  services_.preferences->unwatch(preferencesWatch_);
  services_.systemLook->onChange({});
  // The home content goes before the container its holders live in.
  delete home_;
  home_ = nullptr;
  container_->dispose();
  QApplication::setPalette(previousPalette_);
}

void AppRoot::createContainer() {
  if (container_) return;
  std::vector<state::Override> overrides;
  overrides.push_back(state::app_providers::appEnvironmentProvider.overrideWithValue(
      std::make_shared<const state::AppEnvironment>()));
  overrides.push_back(state::vault_commands::vaultCommandBusProvider.overrideWithValue(
      std::make_shared<state::VaultCommandBus>(services_.vaultWorker)));
  if (services_.focusTree)
    overrides.push_back(state::focus_coordinator::focusTreeProvider.overrideWithValue(services_.focusTree));
  container_ = std::make_unique<state::Container>(std::move(overrides));
}

void AppRoot::rebuildFrame() {
  const AppFrame next =
      frameFor(services_.preferences->state(), services_.systemLook->current(), l10n::systemLocaleName());
  // The first build counts as a change even if the language equals the default `de` of `frame_`;
  // otherwise a German start would install no Qt translations and send no menu titles. There is no
  // shortcut for an equal frame: the date style is not part of AppFrame, so comparing frames would
  // miss a change to it.
  const bool languageChanged = frameBuilds_ == 0 || next.language != frame_.language;
  ++frameBuilds_;
  applyFrame(next, languageChanged);
}

void AppRoot::applyFrame(const AppFrame& next, bool languageChanged) {
  // Language and date style first: everything built below uses them.
  l10n::setCurrentLanguage(next.language);
  i18n::setCurrentDateStyle(services_.preferences->state().values().dateStyle);
  frame_ = next;

  setLocale(frameLocale(next.language));
  // Starts from the current font and changes only its size; child widgets without a size of their
  // own inherit it.
  QFont base = font();
  base.setPixelSize(scaledBasePixelSize(next.textScale));
  setFont(base);
  // The kit's painted texts follow the scale (popups find it on the application).
  setProperty(ui::kTextScaleProperty, next.textScale);
  if (qApp) qApp->setProperty(ui::kTextScaleProperty, next.textScale);
  // The kit's default appearance also sets the application palette, so plain
  // Qt widgets take the theme's colours.
  ui::setDefaultAppearance(next.appearance);
  ui::setAppearance(this, next.appearance);
  // The main window around the root gets the same appearance; a root without a parent is its own
  // window and was served above.
  if (QWidget* window = this->window(); window != this) ui::setAppearance(window, next.appearance);
  // Must follow setAppearance, as the colours sent are read from this widget's tokens.
  sendCaptureAppearance(next);

  if (languageChanged) {
    // Qt's catalogue is switched before the widgets are told, so that handlers fetching texts
    // again get the new language from both sources.
    if (!ui::installQtTranslations(next.language))
      qWarning() << "Qavro shows Qt's own texts in English: its German catalogue is missing";
    sendLanguageChange(this);
    sendMenuTitles();
  }
  update();
  // Comes last, so listeners see the finished frame. The first emission happens inside the
  // constructor, before a caller can connect.
  Q_EMIT frameChanged();
}

// The host's quick-capture panel takes the window's colours and text size.
void AppRoot::sendCaptureAppearance(const AppFrame& frame) const {
  const ui::MTokens tokens = ui::MTokens::of(this);
  // QColor::rgba packs a colour as 0xAARRGGBB, so opaque red is sent as 0xffff0000.
  auto argb = [](const QColor& colour) { return static_cast<std::uint32_t>(colour.rgba()); };
  // The scale is taken from the rounded pixel size, not from the raw factor, so the panel matches
  // the window: 1.2 gives 15.6, rounded to 16, and 16 / 13 is about 1.23.
  vardle::bridge::QuickCaptureBridge(services_.hostChannels)
      .setAppearance({.dark = frame.appearance.dark,
                      .surface = argb(tokens.surface()),
                      .field = argb(tokens.field()),
                      .text = argb(tokens.text()),
                      .muted = argb(tokens.muted()),
                      .accent = argb(tokens.accent()),
                      .onAccent = argb(tokens.onAccent()),
                      .border = argb(tokens.line()),
                      .scale = scaledBasePixelSize(frame.textScale) / 13.0});
}

void AppRoot::sendMenuTitles() const {
  const vardle::bridge::AppMenuBridge menu(services_.hostChannels);
  menu.setHelpTitle(l10n::tr("Qavro-Hilfe"));
  menu.setSettingsTitle(l10n::tr("Einstellungen …"));
}

void AppRoot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ui::MTokens::of(this).canvas());
  if (painted_) return;
  // Set before the timer fires, so a second paint in between does not queue a second signal. The
  // timer is bound to the root and lapses if the root is destroyed first.
  painted_ = true;
  // Reported once this frame is complete, not from inside the paint.
  QTimer::singleShot(0, this, [this] { Q_EMIT firstFramePainted(); });
}

}  // namespace qavro::app
