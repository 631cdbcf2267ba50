/*
 * Looks for application updates, tells the user about them and opens the download page; it does
 * not download or install anything itself. A check fetches the feed and its signature as a job,
 * judges them back in the updater, and then either shows a dialog (when the user asked) or marks
 * the update as pending in the menu and announces it to the library. `checking_` admits one check
 * at a time, and `pendingFeed_` and `pendingVersion_` describe the same pending update. Language,
 * the automatic setting and the last accepted feed live in an INI file. The timer for automatic
 * checks starts with windowShown().
 */
#include "desktop_host/app_updater.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::bridge::ChannelReply;
namespace channels = vardle::bridge::channels;

constexpr char kAutomaticKey[] = "Updates/automaticChecks";
constexpr char kSerialKey[] = "Updates/acceptedSerial";
constexpr char kVersionKey[] = "Updates/acceptedVersion";
constexpr char kLanguageKey[] = "Updates/language";

QString checkTitle(bool german, const std::optional<std::string>& pending) {
  if (pending) {
    const QString version = QString::fromStdString(*pending);
    return german ? "Update auf Version " + version + " verfügbar …"
                  : "Update to Version " + version + " Available…";
  }
  return german ? QStringLiteral("Nach Updates suchen …") : QStringLiteral("Check for Updates…");
}

QString automaticTitle(bool german) {
  return german ? QStringLiteral("Automatisch nach Updates suchen")
                : QStringLiteral("Check for Updates Automatically");
}

// The label has no parent yet; `place` only supplies the font. Plain text format matters because
// QLabel would otherwise detect markup by itself and render release notes as rich text.
QLabel* plainText(const QString& text, QWidget* place) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::kitFont(place, 14));
  return label;
}

}  // namespace

AppUpdater::AppUpdater(std::shared_ptr<vardle::bridge::InProcessHost> channels, QMenu* menu, QWidget* place,
                       vardle::worker::Executor loop, UpdaterSetup setup, QObject* parent)
    : QObject(parent),
      channels_(std::move(channels)),
      place_(place),
      loop_(std::move(loop)),
      setup_(std::move(setup)) {
  // Hooks the caller left empty get their real implementation here, so later code can call all
  // three without testing them.
  if (!setup_.fetch)
    setup_.fetch = [](const std::string& address) { return updates::fetchUpdateBytes(address); };
  if (!setup_.openPage)
    setup_.openPage = [](const std::string& address) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
  if (!setup_.systemLanguages) setup_.systemLanguages = [] { return QLocale::system().uiLanguages(); };
  const QSettings stored(setup_.settingsFile, QSettings::IniFormat);
  const QString language = stored.value(kLanguageKey).toString();
  // A stored "de" or "en" wins; anything else, including no entry, follows the system language.
  german_ = language == "de" ? true : language == "en" ? false : systemGerman();
  // Without update settings the second half is not evaluated. If this is false there are no menu
  // items, no checks and no timer.
  configured_ =
      setup_.settings && updates::isConfigured(setup_.settings->feedAddress, setup_.settings->publicKey);
  if (configured_ && menu != nullptr) installMenuItems(menu);
  QPointer<AppUpdater> self(this);
  // Registered even when updates are not configured, since the library may still ask for the state
  // or set the language. The host can hold the handler longer than the updater lives, so a late
  // call gets an empty answer and is not left waiting.
  channels_->setHostHandler(channels::kUpdates,
                            [self](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
                              if (!self) return answer(ChannelReply::answer());
                              self->handle(call, std::move(answer));
                            });
}

AppUpdater::~AppUpdater() {
  *alive_ = false;
  // Callbacks that share `alive_` see false from now on and leave `this` alone; cancelling the
  // timer also spares a pointless wake-up. The time source must be the one that started the timer.
  if (automaticTimer_ != 0) (setup_.timers ? *setup_.timers : ui::timeSource()).cancel(automaticTimer_);
}

bool AppUpdater::systemGerman() const {
  // Only the first language counts: "de-AT" becomes "de-at" and gives true, while "en-US" followed
  // by "de-DE" gives false. An empty list counts as German.
  const QStringList languages = setup_.systemLanguages();
  const QString first = languages.isEmpty() ? QStringLiteral("de") : languages.front().toLower();
  return first.startsWith("de");
}

// Read from the file on each call, so no copy can go stale. Automatic checks are off until the
// user turns them on.
bool AppUpdater::automaticChecks() const {
  return configured_ &&
         QSettings(setup_.settingsFile, QSettings::IniFormat).value(kAutomaticKey, false).toBool();
}

void AppUpdater::installMenuItems(QMenu* menu) {
  checkItem_ = new QAction(checkTitle(german_, pendingVersion_), menu);
  checkItem_->setObjectName("menu-check-updates");
  connect(checkItem_, &QAction::triggered, this, [this] {
    // While an update is pending the same item shows it directly and no new check runs.
    if (pendingFeed_) return showUpdate(*pendingFeed_);
    check(true);
  });
  automaticItem_ = new QAction(automaticTitle(german_), menu);
  automaticItem_->setObjectName("menu-automatic-updates");
  automaticItem_->setCheckable(true);
  // Inverts the stored value, not the action's own check mark, and refreshMenu() then sets the
  // mark to match. Connecting to `triggered` avoids a loop, because setChecked() does not emit it.
  connect(automaticItem_, &QAction::triggered, this, [this] { setAutomaticChecks(!automaticChecks()); });
  const QList<QAction*> items = menu->actions();
  // The items go behind the first existing entry: with three entries `at` is 1 and both are
  // inserted before the second. With one entry or none `before` is null, and insertAction() then
  // appends.
  const int at = std::min<int>(static_cast<int>(items.size()), 1);
  QAction* before = at < items.size() ? items[at] : nullptr;
  menu->insertAction(before, checkItem_);
  menu->insertAction(before, automaticItem_);
  refreshMenu();
}

void AppUpdater::refreshMenu() {
  if (automaticItem_) automaticItem_->setChecked(automaticChecks());
  if (checkItem_) checkItem_->setText(checkTitle(german_, pendingVersion_));
}

void AppUpdater::setAutomaticChecks(bool on) {
  if (!configured_) return;
  QSettings(setup_.settingsFile, QSettings::IniFormat).setValue(kAutomaticKey, on);
  refreshMenu();
  // Starts a timer only if none is running. Turning the setting off does not cancel a running
  // timer; its callback tests the setting and skips the check.
  if (on && windowShown_ && automaticTimer_ == 0) scheduleAutomatic(kAutomaticCheckInterval);
}

void AppUpdater::setLanguage(const std::optional<std::string>& language) {
  QSettings stored(setup_.settingsFile, QSettings::IniFormat);
  // Only these two are stored. Another value such as "fr", or none, removes the entry and returns
  // to the system language.
  if (language == "de" || language == "en") {
    german_ = *language == "de";
    stored.setValue(kLanguageKey, QString::fromStdString(*language));
  } else {
    stored.remove(kLanguageKey);
    german_ = systemGerman();
  }
  refreshMenu();
}

// Only the first call has an effect. The timer starts even when automatic checks are off, so
// turning them on later takes effect at the next tick.
void AppUpdater::windowShown() {
  if (!configured_ || windowShown_) return;
  windowShown_ = true;
  if (automaticChecks()) check(false);
  if (automaticTimer_ == 0) scheduleAutomatic(kAutomaticCheckInterval);
}

void AppUpdater::scheduleAutomatic(std::chrono::milliseconds delay) {
  ui::TimeSource& timers = setup_.timers ? *setup_.timers : ui::timeSource();
  // A single shot that arms itself again after each run. The shared flag is tested before `this`
  // is touched, and the id is cleared because that timer has fired.
  automaticTimer_ = timers.startSingleShot(delay, [this, alive = alive_] {
    if (!*alive) return;
    automaticTimer_ = 0;
    if (automaticChecks()) check(false);
    scheduleAutomatic(kAutomaticCheckInterval);
  });
}

void AppUpdater::check(bool userAsked) {
  // A request during a running check is dropped, even one from the user; the running check keeps
  // the `userAsked` value it began with.
  if (!configured_ || checking_) return;
  checking_ = true;
  const std::string address = setup_.settings->feedAddress;
  // The job works on copies of the fetch function and the address and never touches the updater.
  // The signature is expected beside the feed, so "feed.json" goes with "feed.json.sig", and it is
  // not requested if the feed failed.
  jobs::runJob(
      loop_,
      [fetch = setup_.fetch, address] {
        updates::Fetched feed = fetch(address);
        updates::Fetched signature = feed.ok() ? fetch(address + ".sig") : updates::Fetched{};
        return std::make_pair(std::move(feed), std::move(signature));
      },
      jobs::JobDone<std::pair<updates::Fetched, updates::Fetched>>(
          [self = QPointer<AppUpdater>(this), alive = alive_,
           userAsked](vardle::worker::Outcome<std::pair<updates::Fetched, updates::Fetched>> fetched) {
            // The result may arrive after the updater is destroyed. Otherwise `checking_` is
            // cleared before the result is handled, so the next check can start.
            if (!*alive || !self) return;
            self->checking_ = false;
            CheckResult result;
            if (fetched.ok())
              result = self->judge(std::move(fetched.get().first), std::move(fetched.get().second));
            self->finishCheck(userAsked, result);
          }));
}

// The order matters: the signature is verified over the bytes exactly as fetched before any of
// them is parsed, and version and serial are compared only for a feed that passed.
AppUpdater::CheckResult AppUpdater::judge(updates::Fetched feed, updates::Fetched signature) const {
  using Outcome = updates::Fetched::Outcome;
  if (feed.outcome == Outcome::tooLarge || signature.outcome == Outcome::tooLarge)
    return {Verdict::tooLarge, {}};
  if (!feed.ok() || !signature.ok()) return {Verdict::fetchFailed, {}};
  if (!updates::verifyFeedSignature(feed.body, signature.body, setup_.settings->publicKey))
    return {Verdict::badSignature, {}};
  std::optional<updates::UpdateFeed> read = updates::readUpdateFeed(feed.body);
  if (!read) return {Verdict::badFeed, {}};
  // A running version that cannot be parsed ends here as well. compareVersions() would read it as
  // zeros and find nearly every feed newer.
  if (!updates::versionNumbers(setup_.runningVersion) ||
      updates::compareVersions(read->version, setup_.runningVersion) <= 0)
    return {Verdict::notNewer, {}};
  const QSettings stored(setup_.settingsFile, QSettings::IniFormat);
  // With serial 12 and version 2.1.0 accepted, serial 11 is refused, and so is serial 12 with
  // version 2.2.0. Serial 12 with 2.1.0 passes again, so an update that was put off can be offered
  // once more, and 13 passes with any newer version.
  const std::int64_t accepted = stored.value(kSerialKey, 0).toLongLong();
  const std::string acceptedVersion = stored.value(kVersionKey).toString().toStdString();
  if (read->serial < accepted || (read->serial == accepted && read->version != acceptedVersion))
    return {Verdict::replay, {}};
  return {Verdict::update, std::move(read)};
}

void AppUpdater::finishCheck(bool userAsked, const CheckResult& result) {
  // Automatic checks end silently except for the log line. A user gets one text for a failed fetch
  // and another for all other verdicts, so the code in the log is what tells those apart.
  if (result.verdict != Verdict::update) {
    qWarning("Qavro update check aborted (code %d)", static_cast<int>(result.verdict));
    if (userAsked)
      showMessage(ui::trq(result.verdict == Verdict::fetchFailed ? "Updates konnten nicht geprüft werden."
                                                                 : "Kein Update verfügbar."));
    return;
  }
  const updates::UpdateFeed& feed = *result.feed;
  QSettings stored(setup_.settingsFile, QSettings::IniFormat);
  // The serial is remembered as soon as the update is found, whether or not the user installs it.
  // Later feeds are measured against it in judge().
  stored.setValue(kSerialKey, static_cast<qlonglong>(feed.serial));
  stored.setValue(kVersionKey, QString::fromStdString(feed.version));
  if (userAsked) return showUpdate(feed);
  // Set before announce(), which refreshes the menu and so makes the item lead to this feed.
  pendingFeed_ = feed;
  announce(feed.version);
}

// Passing no version withdraws the pending update: both members are cleared, the menu returns to
// its normal text and the library receives null. The library's reply is ignored.
void AppUpdater::announce(const std::optional<std::string>& version) {
  pendingVersion_ = version;
  if (!version) pendingFeed_.reset();
  refreshMenu();
  channels_->sendToLibrary(channels::kUpdates,
                           vardle::bridge::MethodCall{"availableVersion", version ? Json(*version) : Json()},
                           [](ChannelReply) {});
}

// The feed is taken by value for a reason: the menu passes `*pendingFeed_`, and announce() resets
// that member in the first line.
void AppUpdater::showUpdate(updates::UpdateFeed feed) {
  if (pendingVersion_) announce(std::nullopt);
  if (!place_) return;
  const std::string page = feed.page;
  ui::showMDialog(place_, [this, feed, page](ui::DialogRoute& route) {
    auto* notes = plainText(QString::fromStdString(feed.notes), &route);
    notes->setObjectName("update-notes");
    auto* later = new ui::MButton(ui::MButtonKind::plain, ui::trq("Später"));
    later->setObjectName("update-later");
    connect(later, &QAbstractButton::clicked, later, [&route] { route.requestClose(); });
    auto* open = new ui::MButton(ui::MButtonKind::primary, ui::trq("Download-Seite öffnen"));
    open->setObjectName("update-open-page");
    // The dialog can outlive the updater, so closing uses only the route, and `setup_` is touched
    // only while the flag is true.
    connect(open, &QAbstractButton::clicked, open, [this, &route, page, alive = alive_] {
      route.requestClose(true);
      if (*alive) setup_.openPage(page);
    });
    auto* dialog = new ui::MDialog({.title = ui::trq("Update auf Version {0} verfügbar", {feed.version}),
                                    .content = notes,
                                    .actions = {later, open},
                                    .width = 440},
                                   route);
    dialog->setObjectName("update-dialog");
    return dialog;
  });
}

void AppUpdater::showMessage(const QString& text) {
  if (!place_) return;
  // Captures only the text, so this dialog does not depend on the updater staying alive.
  ui::showMDialog(place_, [text](ui::DialogRoute& route) {
    auto* ok = new ui::MButton(ui::MButtonKind::primary, ui::trq("Schließen"));
    ok->setObjectName("update-ok");
    connect(ok, &QAbstractButton::clicked, ok, [&route] { route.requestClose(true); });
    auto* message = plainText(text, &route);
    message->setObjectName("update-message-text");
    auto* dialog = new ui::MDialog(
        {.title = ui::trq("Updates"), .content = message, .actions = {ok}, .width = 440}, route);
    dialog->setObjectName("update-message");
    return dialog;
  });
}

void AppUpdater::handle(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
  // Handled before the test for configuration, because the language is kept even when updates are
  // off. An argument that is not a string selects the system language.
  if (call.method == "language") {
    setLanguage(call.argument.isString() ? std::optional<std::string>(call.argument.asString())
                                         : std::nullopt);
    return answer(ChannelReply::answer());
  }
  // Without configuration every remaining method, known or not, gets an empty answer; only "state"
  // says why.
  if (!configured_) {
    if (call.method == "state") return answer(ChannelReply::answer(Json::object({{"configured", false}})));
    return answer(ChannelReply::answer());
  }
  if (call.method == "state") {
    return answer(ChannelReply::answer(
        Json::object({{"configured", true},
                      {"automaticChecks", automaticChecks()},
                      {"canCheck", !checking_},
                      {"availableVersion", pendingVersion_ ? Json(*pendingVersion_) : Json()}})));
  }
  if (call.method == "checkForUpdates") {
    // The reply goes out at once and does not carry the result, which the user sees later as a
    // dialog.
    check(true);
    return answer(ChannelReply::answer());
  }
  if (call.method == "setAutomaticChecks") {
    if (!call.argument.isBool()) return answer(ChannelReply::error("BAD_ARGS", ""));
    setAutomaticChecks(call.argument.asBool());
    return answer(ChannelReply::answer());
  }
  answer(ChannelReply::noHandler());
}

}  // namespace qavro::host
