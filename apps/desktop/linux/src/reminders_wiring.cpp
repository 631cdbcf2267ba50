/*
 * Connects one home window to reminder collection, delivery and desktop notifications. A change of
 * the vault session gives the delivery a ledger and schedules a refresh; requests for occurrences
 * are answered by the vault worker or, without its help, from the window's own loaded contents.
 * The notification sync reads the occurrences held by the delivery, and clicked reminders come
 * back as links that open a block, a person or a general deep link. Construction builds the
 * callbacks, attach() supplies the window and the watches, and detach() takes them away again.
 * Callbacks ask alive() before they use the window, because they can arrive when it is gone.
 */
#include "desktop_host/reminders_wiring.h"

#include <QPointer>
#include <set>

#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/after_pending_paint.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/notification_bus.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_reminders/device_reminder_ledger.h"
#include "desktop_reminders/local_reminder_notifications.h"
#include "desktop_reminders/reminder_delivery.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "desktop_vault_worker/reminder_command.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace qavro::host {

namespace {

// The kit's time source as the reminders' timers.
class KitTimers final : public reminders::ReminderTimers {
 public:
  std::uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    return ui::timeSource().startSingleShot(delay, std::move(fire));
  }
  void cancel(std::uint64_t id) override { ui::timeSource().cancel(id); }
};

// One instance serves the whole process, so an id from start() is cancelled through the same
// object whichever window asked for it.
KitTimers& kitTimers() {
  static KitTimers timers;
  return timers;
}

reminders::Instant wallNow() { return vardle::worker::systemClock()->wallNow(); }

// "meeting" and every custom type of the vault based on it.
std::vector<std::string> meetingTypesOf(const std::shared_ptr<const state::VaultContents>& contents) {
  // The list starts with the built-in type and is therefore never empty, even without a vault or a
  // loaded graph. A custom type "standup" with base "meeting" gives {"meeting", "standup"}; only
  // the direct base is compared.
  std::vector<std::string> types{"meeting"};
  if (!contents || !contents->graph) return types;
  for (const ui::CustomDocumentType& type : vaultDocumentTypes(*contents->graph))
    if (type.baseType == "meeting") types.push_back(type.id);
  return types;
}

}  // namespace

reminders::NotificationFacility& reminderNotifications() {
  // Created on the first call and kept until the process ends, so every caller shares one adapter
  // and one bus object.
  static reminders::LocalReminderNotifications adapter(std::make_shared<FreedesktopNotificationBus>(),
                                                       kitTimers(), wallNow);
  return adapter;
}

// The callbacks made in build() capture this object's plain address, so build() may run only once
// the struct sits in its final shared allocation. Members are destroyed in reverse order: sync
// goes before delivery, whose occurrences it reads.
struct WindowReminders::Parts {
  app::AppContext& context;
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  reminders::NotificationFacility& facility;
  OpenAt openAt;
  QPointer<home::HomeScreen> screen;
  // Only the lifetime of this pointer matters, not the bool: weak copies expire together with the
  // struct and tell late callbacks that its address is no longer valid.
  std::shared_ptr<bool> token = std::make_shared<bool>(true);
  // A stand-by with an empty log until build() replaces it, since the real log callback needs the
  // final address.
  reminders::ReminderCollector localCollector{reminders::ReminderCollector::Log{}};
  std::unique_ptr<reminders::ReminderDelivery> delivery;
  std::unique_ptr<reminders::ReminderNotificationSync> sync;
  state::Subscription vaultWatch;
  // Holds a value only while a preference watch is registered, which lets detach() unregister it
  // at most once.
  std::optional<std::size_t> preferenceWatch;
  // The last value acted on; a preference save that leaves it unchanged causes no refresh.
  bool notificationsPreference = true;
  // The vault the ledger belongs to: its folder and whether its writer is open.
  std::optional<std::pair<std::string, bool>> activeVault;

  // The guarded pointer turns null when the window object is destroyed, and detach() clears it
  // too. A window that exists but is unmounted or disposed also counts as gone.
  bool alive() const { return screen && screen->mounted() && !screen->disposed(); }

  // A reminder's link: a task's target is its block, opened in its document
  // of the open vault; a person opens in the people section; anything else
  // goes the way of every deep link.
  void openReminderLink(const std::string& link) {
    if (!alive()) return;
    if (const std::optional<reminders::OpenVault> vault = openVault(); vault && openAt) {
      // A link built with an empty target is the part shared by this vault's links, so what
      // follows it in a matching link is the target id. Links of another vault do not match and
      // fall through to the lifecycle controller.
      const std::string prefix = reminders::reminderDeepLink(vault->vaultId, "");
      if (link.starts_with(prefix)) {
        const std::string target = link.substr(prefix.size());
        // openVault() returned a value, so the graph is loaded and the summary lookup below can
        // dereference it.
        const state::VaultContents& contents = screen->vaultSession()->contents();
        // A task without a document id in string form has no document to open, so the loop passes
        // over it.
        for (const vardle::TaskProjection& row : contents.tasks)
          if (row.taskId == target && row.documentId.isString())
            return openAt(row.documentId.asString(), target);
        // A birthday opens its person in the people section.
        if (const auto summary = contents.graph->summary(target); summary && summary->kind == "person") {
          screen->setSelectedPersonId(target);
          screen->goToSection(state::section::kPeople);
          return;
        }
      }
    }
    // Reached when no vault is open, the link belongs elsewhere, the target is neither a placed
    // task nor a person, or no openAt was supplied.
    if (lifecycle) lifecycle->openDeepLinkFrom(link, true);
  }

  // The occurrences of the open vault's loaded contents, collected on this
  // thread with the window's own collector (its caches carry over between
  // loads like the worker's).
  std::optional<reminders::ReminderAnswer> collectHere(const reminders::ReminderRequest& request) {
    if (!alive()) return std::nullopt;
    const state::VaultSessionPtr vault = screen->vaultSession();
    // The vault may have changed since the request was made. A request for another folder gets no
    // answer instead of the occurrences of the wrong vault.
    if (!vault || vault->directory() != request.root || !vault->contents().graph) return std::nullopt;
    const std::set<std::string> types(request.meetingTypes.begin(), request.meetingTypes.end());
    // The rows live as long as the contents they belong to.
    const reminders::ReminderCollector::SharedTaskRows rows(vault->sharedContents(),
                                                            &vault->contents().tasks);
    reminders::ReminderCollection collection =
        localCollector.collect(*vault->contents().graph, rows, request.zone, wallNow(), types);
    // A null list means that nothing changed since the signature the request carried; the
    // occurrences are handed over only when the signature differs.
    if (collection.signature == request.signature)
      return reminders::ReminderAnswer{collection.signature, nullptr};
    return reminders::ReminderAnswer{collection.signature, std::move(collection.occurrences)};
  }

  // The graph is passed as a plain pointer that the vault's contents own. The result is meant for
  // immediate use and has to be fetched again after a vault change.
  std::optional<reminders::OpenVault> openVault() const {
    if (!alive()) return std::nullopt;
    const state::VaultSessionPtr vault = screen->vaultSession();
    if (!vault || !vault->contents().graph) return std::nullopt;
    return reminders::OpenVault{.root = vault->directory(),
                                .vaultId = vault->contents().graph->vaultId(),
                                .graph = vault->contents().graph.get(),
                                .writable = vault->writer() != nullptr};
  }

  // Reads the services and not the window, so it works before attach() as well.
  bool systemNotifications() const {
    return context.services().preferences->state().values().systemNotifications;
  }

  // Delivery and sync refer to each other through this object at call time, which resolves their
  // circular need. The delivery's syncNotifications dereferences sync, so it may be called only
  // once this method has finished.
  void build() {
    // Occurrences dropped for an unreadable instant go to the diagnostic log.
    localCollector = reminders::ReminderCollector([this](const std::string& line) {
      if (alive()) screen->operationLog().log("reminder_collection", "dropped", line);
    });
    // The services keep ownership. A null worker makes each request collect on the window's side.
    auto* worker = context.services().vaultWorker.get();
    // Without a live window the answers fall back to neutral values: not dirty, zone "UTC", only
    // the "meeting" type and an empty error text.
    reminders::DeliveryHost host{
        .alive = [this] { return alive(); },
        .openVault = [this] { return openVault(); },
        .dirty = [this] { return alive() && screen->anyDirty(); },
        .workspaceZone = [this] { return alive() ? screen->workspaceTimeZone() : std::string("UTC"); },
        .meetingTypes = [this] { return meetingTypesOf(alive() ? screen->contents() : nullptr); },
        .systemNotifications = [this] { return systemNotifications(); },
        .showNotice =
            [this](reminders::ReminderNotice notice) {
              if (!alive()) return;
              screen->showNotice(
                  home::Notice{.id = notice.id,
                               .title = notice.title,
                               .text = notice.text,
                               .actions = {{"Öffnen", notice.open}, {"In 10 Minuten", notice.snooze}}});
            },
        .status =
            [this](const std::string& message) {
              if (alive()) screen->error(message);
            },
        .describeError =
            [this](const std::exception_ptr& failure) {
              return alive() ? screen->describeError(failure) : std::string();
            },
        .openLink = [this](const std::string& link) { openReminderLink(link); },
        .request =
            [this, worker](const reminders::ReminderRequest& request,
                           std::function<void(std::optional<reminders::ReminderAnswer>)> done) {
              if (!worker) return done(collectHere(request));
              // The worker can answer after this object is gone. The weak token lets the callback
              // find out without touching the captured address.
              std::weak_ptr<bool> alive = token;
              vault_worker::remindersInWorker(
                  *worker,
                  vault_worker::reminderArguments(request.root, request.zone, request.meetingTypes,
                                                  request.signature),
                  [this, alive, request,
                   done = std::move(done)](vardle::worker::Outcome<reminders::ReminderAnswer> outcome) {
                    // A failed job ends as no answer; it does not lead to a second attempt in the
                    // window.
                    if (!outcome.ok()) return done(std::nullopt);
                    // An answer with a signature is passed on as it is. So is one without a
                    // signature when this object has expired, because collectHere() can no longer
                    // be called, yet done still has to run.
                    if (outcome.get().signature || alive.expired()) return done(outcome.get());
                    // The worker holds no graph of this vault: the window's own copy is collected here.
                    done(collectHere(request));
                  });
            },
        .now = wallNow,
        .syncNotifications = [this] { sync->syncNativeReminderSchedule(); },
    };
    delivery = std::make_unique<reminders::ReminderDelivery>(std::move(host), kitTimers());
    reminders::SyncHost syncHost{
        .alive = [this] { return alive(); },
        .openVault = [this] { return openVault(); },
        .dirty = [this] { return alive() && screen->anyDirty(); },
        .systemNotifications = [this] { return systemNotifications(); },
        .occurrences = [this]() -> const reminders::Occurrences& { return delivery->occurrences(); },
        .now = wallNow,
        .status =
            [this](const std::string& message) {
              if (alive()) screen->error(message);
            },
        .logOperation =
            [this](const std::string& operation, const std::string& outcome) {
              if (alive()) screen->operationLog().log(operation, outcome);
            },
        .openReminderLink = [this](const std::string& link) { openReminderLink(link); },
    };
    sync = std::make_unique<reminders::ReminderNotificationSync>(std::move(syncHost), facility);
  }

  // A new vault (or the same one with or without its writer) gets its own
  // ledger; every load asks for the occurrences again.
  void vaultChanged(const state::VaultSessionPtr& vault) {
    if (!vault) {
      // Forgetting the identity makes a later opening of the same folder count as a new vault with
      // a fresh ledger.
      activeVault.reset();
      delivery->activate(nullptr);
      return;
    }
    // Opening "/v" read-only gives {"/v", false}; when the writer appears the pair becomes {"/v",
    // true}, which differs and leads to a ledger.
    const std::pair<std::string, bool> identity{vault->directory(), vault->writer() != nullptr};
    // A vault whose graph is not loaded yet leaves activeVault alone, so the load that brings the
    // graph still enters this branch.
    if (activeVault != identity && vault->contents().graph) {
      // Recorded before the ledger is attempted, so a failure is not repeated on every load but
      // only after the folder or the writer state changes.
      activeVault = identity;
      std::shared_ptr<reminders::DeviceReminderLedger> ledger;
      if (identity.second) {
        try {
          ledger = std::make_shared<reminders::DeviceReminderLedger>(
              vardle::FileSystem::posix(),
              context.services().deviceStore->vaultState(vault->contents().graph->vaultId(),
                                                         vault->directory()),
              [] { return vardle::ids::newVaultId(); },
              [this](const std::string& line) {
                if (alive()) screen->operationLog().log("reminder_ledger", "damaged", line);
              });
        } catch (const std::exception&) {
          // Without its device folder the vault delivers nothing.
        }
      }
      // The ledger is null for a vault without a writer and after a failed creation. Activating it
      // anyway detaches the delivery from the previous vault's ledger.
      delivery->activate(std::move(ledger));
      // The window shows the vault first: collecting its occurrences on
      // this thread would hold back the list's first paint.
      if (!screen) return delivery->scheduleRefresh();
      // The paint callback may run after this object is destroyed, hence the check of the token
      // before delivery is used.
      const std::weak_ptr<bool> live = token;
      afterPendingPaint(screen.data(), [this, live] {
        if (!live.expired()) delivery->scheduleRefresh();
      });
      return;
    }
    // Same vault and writer state as before: the ledger stays and only the occurrences are asked
    // for again.
    delivery->scheduleRefresh();
  }
};

// Context and facility are kept as references and must outlive this object. Until attach()
// supplies a window, alive() is false and most callbacks give their fallback answers.
WindowReminders::WindowReminders(app::AppContext& context,
                                 std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                 OpenAt openAt, reminders::NotificationFacility& facility)
    : parts_(std::make_shared<Parts>(Parts{.context = context,
                                           .lifecycle = std::move(lifecycle),
                                           .facility = facility,
                                           .openAt = std::move(openAt)})) {
  parts_->build();
}

WindowReminders::~WindowReminders() { detach(); }

void WindowReminders::attach(home::HomeScreen& screen) {
  // Set before the watches start, so a vault change they report finds a window to work with.
  parts_->screen = &screen;
  Parts* parts = parts_.get();
  // Read before the watch is registered, to give its first report a current value to compare with.
  parts->notificationsPreference = parts->systemNotifications();
  parts->vaultWatch = parts->context.container().listen(
      state::vault_session::vaultSessionProvider,
      [parts](const state::VaultSessionPtr& vault) { parts->vaultChanged(vault); });
  // A step posted to the loop can still be queued when this object is destroyed, so it holds a
  // weak reference. The executor is copied into the watcher, which then needs nothing from Parts
  // on the saving thread.
  const std::weak_ptr<Parts> weak = parts_;
  const vardle::worker::Executor loop = parts->context.services().uiExecutor;
  parts->preferenceWatch =
      parts->context.services().preferences->watch([weak, loop](const device::AppPreferences& preferences) {
        const bool on = preferences.values().systemNotifications;
        // The watcher may run on the saving thread: the refresh goes to the window's loop.
        loop.post([weak, on] {
          const auto live = weak.lock();
          // Compared here and not in the watcher, which keeps the saving thread away from the
          // field.
          if (!live || on == live->notificationsPreference) return;
          live->notificationsPreference = on;
          live->delivery->scheduleRefresh();
        });
      });
}

// The sources of new refreshes are cut first, then the pending timers, and the window last, after
// which alive() is false for callbacks still under way. The destructor runs this again after an
// explicit detach.
void WindowReminders::detach() {
  parts_->vaultWatch.cancel();
  if (parts_->preferenceWatch)
    parts_->context.services().preferences->unwatch(*std::exchange(parts_->preferenceWatch, std::nullopt));
  parts_->delivery->cancelTimers();
  parts_->screen = nullptr;
}

void WindowReminders::refreshReminders() { parts_->delivery->scheduleRefresh(); }

void WindowReminders::allowNativeReminders(std::function<void(bool allowed)> done) {
  if (!parts_->sync) return done(false);
  parts_->sync->allowNativeReminders(std::move(done));
}

void WindowReminders::checkDueReminders() { parts_->delivery->checkDueReminders(); }

device::AsyncResult<void> WindowReminders::initializeNotifications() {
  // The start does not wait on the bus: the adapter answers later.
  parts_->sync->initializeNotifications([](bool) {});
  return device::AsyncResult<void>::completed();
}

// Unlike detach() this leaves the watches in place, so a later vault or preference change can
// schedule work again.
void WindowReminders::cancelTimers() { parts_->delivery->cancelTimers(); }

void WindowReminders::handleQuickCapture(const vardle::bridge::MethodCall& call,
                                         vardle::bridge::Answer answer) {
  // Without a handler the call is still answered, so the caller is not left waiting.
  if (!captureHandler_) return answer(vardle::bridge::ChannelReply::noHandler());
  captureHandler_(call, std::move(answer));
}

// The reference is valid only as long as this object lives.
const reminders::ReminderDelivery& WindowReminders::delivery() const { return *parts_->delivery; }

}  // namespace qavro::host
