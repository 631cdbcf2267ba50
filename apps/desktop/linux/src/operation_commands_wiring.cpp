/*
 * Provides four commands around the vault and the app: open a recent vault, reveal the folder of
 * the current one, show the licenses and check for updates. The constructor fills one Parts object
 * and registers its methods with the command table. Handlers and asynchronous callbacks hold Parts
 * weakly and check the window again when they run, so an answer that comes too late is dropped.
 */
#include "desktop_host/operation_commands_wiring.h"

#include <QPointer>
#include <QVBoxLayout>

#include "desktop_app/native_licenses.h"
#include "desktop_home/pick_one.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/app_update_state.h"
#include "desktop_ui/dialog.h"
#include "vardle_domain/text_trim.h"

namespace qavro::host {
namespace {

QString operationText(const std::string& text) { return QString::fromStdString(text); }

void showLicenseDialog(QWidget* place) {
  ui::showMDialog(place, [](ui::DialogRoute& route) {
    QWidget* page = app::buildLicensePage();
    page->setMinimumHeight(360);
    auto* dialog = new ui::MDialog({.title = operationText(l10n::tr("Lizenzen und Hinweise")),
                                    .content = page,
                                    .actions = {},
                                    .width = 640},
                                   route);
    dialog->setObjectName("licenses-dialog");
    return dialog;
  });
}

}  // namespace

// Keeps the order and the count of recent, since openRecent uses an index into one list for the
// other. A name "  Work " becomes "Work", and a blank one gets the translated "Ohne Titel".
std::vector<RecentVaultChoice> recentVaultChoices(const std::vector<device::RecentVault>& recent) {
  std::vector<RecentVaultChoice> choices;
  choices.reserve(recent.size());
  for (const device::RecentVault& entry : recent) {
    const std::string_view name = vardle::text::trimmed(entry.displayName());
    choices.push_back(
        {.label = name.empty() ? l10n::tr("Ohne Titel") : std::string(name), .detail = entry.path()});
  }
  return choices;
}

OperationServices programOperationServices(app::AppContext& context) {
  // reveal captures the host channels and not the context, so the returned services hold no
  // reference to context.
  return OperationServices{
      .reveal =
          [channels = context.services().hostChannels](const std::string& path,
                                                       std::function<void(std::exception_ptr)> done) {
            revealThroughChannel(channels, path, std::move(done));
          },
      .showLicenses = showLicenseDialog,
  };
}

// State shared by the four commands. The constructor sets the fields after make_shared and before
// it registers a command, so a handler does not meet them unset.
struct OperationCommandsWiring::Parts : std::enable_shared_from_this<OperationCommandsWiring::Parts> {
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle;
  OperationServices services;

  // The null test comes first, because the QPointer empties itself when the screen is destroyed.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // The root of the vault the window shows now.
  std::optional<std::string> vaultNow() const { return shown() ? screen->root() : std::nullopt; }

  // The recent vaults in a picker; the chosen one opens unless the window
  // moved on while the picker was up.
  void openRecent() {
    const auto live = lifecycle.lock();
    if (!shown() || !live || screen->busy()) return;
    const std::vector<device::RecentVault> recent = live->recentVaults();
    if (recent.empty()) return;
    std::vector<home::PickItem<std::size_t>> items;
    const std::vector<RecentVaultChoice> choices = recentVaultChoices(recent);
    // The index is the picked value, not the path: choosing the third row gives 2, and
    // recent.at(2) is opened below.
    for (std::size_t i = 0; i < choices.size(); ++i)
      items.push_back({operationText(choices[i].detail), operationText(choices[i].label), i});
    const auto picked = home::pickInVault<std::size_t>(*screen, operationText(l10n::tr("Zuletzt verwendet")),
                                                       std::move(items));
    // recent is copied along, so the index still fits the list that was shown even if the stored
    // one changes meanwhile.
    picked.whenReady([weak = weak_from_this(), picked, recent] {
      const auto parts = weak.lock();
      // A failed pick and one without a choice end quietly. failure() has to be asked before
      // get().
      if (!parts || picked.failure() || !picked.get()) return;
      const auto owner = parts->lifecycle.lock();
      if (!owner || !parts->shown() || parts->screen->busy()) return;
      owner->openRecent(recent.at(*picked.get()), false);
    });
  }

  void revealVault() {
    const std::optional<std::string> folder = vaultNow();
    if (!shown() || !folder || !services.reveal) return;
    // Success stays silent; a failure is reported if the window is still shown by then.
    services.reveal(*folder, [weak = weak_from_this()](std::exception_ptr failure) {
      const auto parts = weak.lock();
      if (parts && failure && parts->shown())
        parts->screen->error(l10n::tr("Ordner konnte nicht angezeigt werden."));
    });
  }

  // Only with a working updater; the state is asked again afterwards.
  void checkForUpdates() {
    if (!shown() || !screen->mirror().read(state::app_update_state::appUpdateProvider).configured) return;
    screen->mirror()
        .notifier(state::app_update_state::appUpdateProvider)
        .checkNow([weak = weak_from_this()](vardle::bridge::Outcome<vardle::bridge::Nothing> asked) {
          const auto parts = weak.lock();
          if (!asked.ok() && parts && parts->shown())
            parts->screen->error(l10n::tr("Updates konnten nicht geprüft werden."));
        });
  }

  void showLicenses() {
    if (shown() && services.showLicenses) services.showLicenses(screen);
  }
};

OperationCommandsWiring::OperationCommandsWiring(
    home::HomeScreen& screen, home::CommandTable& table,
    std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle, OperationServices services,
    WiringCensus* census)
    : parts_(std::make_shared<Parts>()) {
  parts_->screen = &screen;
  parts_->lifecycle = lifecycle;
  parts_->services = std::move(services);
  // Reads the services from parts_, because the parameter has just been moved from.
  if (census)
    census->note("operations", {{"reveal", bool(parts_->services.reveal)},
                                {"showLicenses", bool(parts_->services.showLicenses)}});
  const std::weak_ptr<Parts> weak = parts_;
  // Turns a Parts method into a command handler. The locked pointer keeps Parts alive for the
  // length of the call; once the wiring is destroyed, the handler does nothing.
  auto run = [weak](void (Parts::*operation)()) {
    return [weak, operation] {
      if (const auto parts = weak.lock()) ((*parts).*operation)();
    };
  };
  registrations_.push_back(table.add("vault.openRecent", run(&Parts::openRecent)));
  registrations_.push_back(table.add("vault.reveal", run(&Parts::revealVault)));
  registrations_.push_back(table.add("app.licenses", run(&Parts::showLicenses)));
  registrations_.push_back(table.add("app.checkForUpdates", run(&Parts::checkForUpdates)));
}

OperationCommandsWiring::~OperationCommandsWiring() = default;

}  // namespace qavro::host
