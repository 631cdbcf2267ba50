/*
 * Checks how upcoming occurrences become scheduled system notifications, from the sync through the
 * local adapter to a fake bus. A sync reads the vault, preference and occurrences through the
 * host's callbacks, compares them with what the adapter has pending, and cancels or schedules the
 * difference. Advancing the manual timers makes the adapter show what has come due, and a click on
 * the bus travels back to the host as a link. Permission and errors are tested with a second fake
 * that takes the adapter's place.
 */
#include "desktop_reminders/reminder_notifications.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop_reminders/local_reminder_notifications.h"
#include "manual_timers.h"
#include "reminder_fixtures.h"

namespace qavro::reminders {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A notification service on a bus: it may be absent, silent or failing, and
// it records what it was asked to show.
class FakeBus final : public NotificationBus {
 public:
  // The first two modes answer a probe within the call. A silent bus stores the callback in
  // `late`, where a test can still call it after the wait is over.
  enum class Mode { present, absent, silent };
  Mode mode = Mode::present;
  bool failNotify = false;
  struct Shown {
    std::string title, body;
    Instant when;
    std::uint32_t id;
  };
  std::vector<Shown> shown;
  std::function<Instant()> clock;

  void probe(std::function<void(bool)> done) override {
    ++probes;
    if (mode == Mode::present) done(true);
    if (mode == Mode::absent) done(false);
    if (mode == Mode::silent) late.push_back(std::move(done));
  }
  void notify(const std::string& title, const std::string& body,
              std::function<void(std::optional<std::uint32_t>)> done) override {
    if (failNotify) return done(std::nullopt);
    // The record gets the same id that `done` receives, so a test can click a notification by its
    // recorded id. The first is 100, the next 101.
    shown.push_back({title, body, clock(), next});
    done(next++);
  }
  void onEvent(std::function<void(std::uint32_t, const std::string&)> handler) override {
    events = std::move(handler);
  }
  void click(std::uint32_t id) { events(id, "default"); }

  int probes = 0;
  std::vector<std::function<void(bool)>> late;
  std::function<void(std::uint32_t, const std::string&)> events;
  std::uint32_t next = 100;
};

class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() {
    bus_->clock = [this] { return timers_.now(); };
    // The sync keeps using the adapter, and its callbacks read members declared further down.
    // Building it in the constructor body means these already exist.
    sync_ = std::make_unique<ReminderNotificationSync>(host(), *adapter_);
  }

  SyncHost host() {
    return SyncHost{
        .alive = [] { return true; },
        .openVault = [this]() -> std::optional<OpenVault> {
          return OpenVault{.root = "/v", .vaultId = vaultId_, .graph = &graph_, .writable = true};
        },
        .dirty = [this] { return dirty_; },
        .systemNotifications = [this] { return preference_; },
        .occurrences = [this]() -> const Occurrences& { return occurrences_; },
        .now = [this] { return timers_.now(); },
        .status = [this](const std::string& message) { statuses_.push_back(message); },
        .logOperation = [this](const std::string& op,
                               const std::string& outcome) { logged_.push_back(op + " " + outcome); },
        .openReminderLink = [this](const std::string& link) { opened_.push_back(link); },
    };
  }

  // Times follow the length of the list, ten minutes apart, so repeated calls continue the row:
  // with the clock at 10:00, two calls for one occurrence each give 10:10 and 10:20. The number in
  // id and target is the index in the list.
  void addOccurrences(int count, const std::string& kindPrefix = "r-", bool meeting = false) {
    for (int i = 0; i < count; ++i) {
      const Instant when =
          timers_.now() + std::chrono::minutes(10 * (static_cast<int>(occurrences_.size()) + 1));
      occurrences_.push_back(std::make_shared<const ReminderOccurrence>(
          ReminderOccurrence{.at = utcText(when),
                             .id = kindPrefix + std::to_string(occurrences_.size()),
                             .instant = when,
                             .meeting = meeting,
                             .target = "obj-" + std::to_string(occurrences_.size()),
                             .title = "Geheimer Titel"}));
    }
  }
  // Picks this vault's notifications by the start of their link. The slash after the id matters:
  // without it, `vault-1` would also match links of `vault-10`.
  std::vector<ScheduledNotice> ours() {
    std::vector<ScheduledNotice> out;
    for (const auto& notice : adapter_->pending())
      if (notice.payload && notice.payload->starts_with("vardle://vault/" + vaultId_ + "/"))
        out.push_back(notice);
    return out;
  }

  ManualTimers timers_{at("2024-05-10T10:00:00Z")};
  std::shared_ptr<FakeBus> bus_ = std::make_shared<FakeBus>();
  std::unique_ptr<LocalReminderNotifications> adapter_ =
      std::make_unique<LocalReminderNotifications>(bus_, timers_, [this] { return timers_.now(); });
  std::unique_ptr<ReminderNotificationSync> sync_;
  std::string vaultId_ = "vault-1";
  int graph_ = 0;
  bool dirty_ = false, preference_ = true;
  Occurrences occurrences_;
  std::vector<std::string> statuses_, logged_, opened_;
};

TEST(NotificationPlanTest, IdsKindsAndBodies) {
  const ReminderOccurrence task{.at = "2024-05-10T10:00:00.000Z", .id = "r-1", .target = "t"};
  const int id = notificationId("vault-1", task);
  EXPECT_GE(id, 0);
  const std::string hash =
      vardle::canonical::jsonHash(Json::array({"vault-1", "r-1", "2024-05-10T10:00:00.000Z"}));
  // The first eight hex digits of the hash make the id, with the top bit cleared so that it fits a
  // non-negative int. A hash starting with ffffffff would give 2147483647.
  EXPECT_EQ(static_cast<unsigned>(id), std::stoul(hash.substr(0, 8), nullptr, 16) & 0x7fffffffU);
  EXPECT_EQ(notificationKind(task), "task");
  EXPECT_EQ(notificationKind({.id = "birthday:p"}), "birthday");
  EXPECT_EQ(notificationKind({.id = "automatic:m", .meeting = true}), "meeting");
  EXPECT_EQ(notificationBody("meeting"), "Ein Termin steht an.");
  EXPECT_EQ(notificationBody("birthday"), "Ein Geburtstag steht an.");
  EXPECT_EQ(notificationBody("task"), "Eine Aufgabe benötigt deine Aufmerksamkeit.");
}

// The limit of 60 counts the notifications of other vaults too: 15 foreign ones leave room for 45
// of the 70. When the foreign ones have fired, the next sync adds 15 more.
TEST_F(NotificationTest, SeventyOccurrencesBesideFifteenForeignFillTheBudgetOfSixty) {
  bool ready = false;
  adapter_->initialize([](const std::string&) {}, [&](bool ok) { ready = ok; });
  ASSERT_TRUE(ready);
  for (int i = 0; i < 15; ++i)
    adapter_->schedule(900'000 + i, kProductName, "x", timers_.now() + 5min + std::chrono::seconds(i),
                       "vardle://vault/other/object/o" + std::to_string(i));
  addOccurrences(70);
  sync_->syncNativeReminderSchedule();
  EXPECT_EQ(ours().size(), 45u);
  EXPECT_EQ(adapter_->pending().size(), 60u);
  // The earliest 45 are the ones scheduled.
  EXPECT_EQ(ours().back().payload, "vardle://vault/vault-1/object/obj-44");
  // The other vault's notifications fire; the next sync fills up to 60.
  timers_.advance(6min);
  // At 10:06 the foreign notifications, due from 10:05:00 to 10:05:14, have fired, while the first
  // of this vault is not due until 10:10.
  EXPECT_EQ(bus_->shown.size(), 15u);
  sync_->syncNativeReminderSchedule();
  EXPECT_EQ(ours().size(), 60u);
  EXPECT_FALSE(sync_->syncing());
}

TEST_F(NotificationTest, MissingOnesAreShownAtTheirTimeWithGenericTextsAndAClickOpensTheLink) {
  addOccurrences(1, "birthday:");
  addOccurrences(1, "automatic:", true);
  sync_->syncNativeReminderSchedule();
  ASSERT_EQ(ours().size(), 2u);
  timers_.advance(9min);
  EXPECT_TRUE(bus_->shown.empty());
  timers_.advance(1min);
  ASSERT_EQ(bus_->shown.size(), 1u);
  EXPECT_EQ(bus_->shown[0].title, "Qavro");
  EXPECT_EQ(bus_->shown[0].body, "Ein Geburtstag steht an.");
  EXPECT_EQ(bus_->shown[0].when, occurrences_[0]->instant);
  timers_.advance(10min);
  ASSERT_EQ(bus_->shown.size(), 2u);
  EXPECT_EQ(bus_->shown[1].body, "Ein Termin steht an.");
  EXPECT_TRUE(adapter_->pending().empty());
  bus_->click(bus_->shown[1].id);
  EXPECT_EQ(opened_, (std::vector<std::string>{"vardle://vault/vault-1/object/obj-1"}));
  bus_->click(bus_->shown[1].id);  // a second click of the same one is not a new response
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_FALSE(adapter_->launchPayload());
}

TEST_F(NotificationTest, StaleOnesAreCancelledAndAMovedReminderGetsANewNotification) {
  addOccurrences(3);
  sync_->syncNativeReminderSchedule();
  ASSERT_EQ(ours().size(), 3u);
  const int movedId = notificationId(vaultId_, *occurrences_[1]);
  // The second reminder moves; the third is gone.
  auto moved = *occurrences_[1];
  // The text and the instant have to move together, here from 10:20 to 10:25. The id is hashed
  // from the text, so the moved reminder gets another id and the old notification must be
  // cancelled.
  moved.at = utcText(moved.instant + 5min);
  moved.instant += 5min;
  occurrences_ = {occurrences_[0], std::make_shared<const ReminderOccurrence>(moved)};
  sync_->syncNativeReminderSchedule();
  const auto now = ours();
  ASSERT_EQ(now.size(), 2u);
  for (const auto& notice : now)
    EXPECT_NE(notice.id, movedId);
  EXPECT_EQ(now[1].id, notificationId(vaultId_, moved));
}

TEST_F(NotificationTest, APendingOneWithAnotherPayloadIsScheduledAnew) {
  addOccurrences(1);
  const int id = notificationId(vaultId_, *occurrences_[0]);
  adapter_->initialize([](const std::string&) {}, [](bool) {});
  // This one has the right id and time but an old link. A sync that compared ids alone would keep
  // it, and a click would open the wrong object.
  adapter_->schedule(id, kProductName, "x", occurrences_[0]->instant, "vardle://vault/vault-1/object/old");
  sync_->syncNativeReminderSchedule();
  ASSERT_EQ(ours().size(), 1u);
  EXPECT_EQ(ours()[0].payload, "vardle://vault/vault-1/object/obj-0");
}

TEST_F(NotificationTest, ThePreferenceOffCancelsThisVaultsNotificationsWithoutAPrompt) {
  addOccurrences(4);
  sync_->syncNativeReminderSchedule();
  adapter_->schedule(7, kProductName, "x", timers_.now() + 1h, "vardle://vault/other/object/x");
  preference_ = false;
  sync_->syncNativeReminderSchedule();
  EXPECT_TRUE(ours().empty());
  // The one left belongs to the other vault, which this vault's preference must not touch.
  EXPECT_EQ(adapter_->pending().size(), 1u);
}

TEST_F(NotificationTest, AnAbsentOrSilentServiceSchedulesNothingAndBlocksNothing) {
  bus_->mode = FakeBus::Mode::absent;
  addOccurrences(2);
  sync_->syncNativeReminderSchedule();
  EXPECT_FALSE(sync_->syncing());
  EXPECT_TRUE(adapter_->pending().empty());
  EXPECT_TRUE(statuses_.empty());
  bus_->mode = FakeBus::Mode::silent;
  sync_->syncNativeReminderSchedule();
  EXPECT_TRUE(sync_->syncing());
  // A call during a running sync is remembered and not started alongside it. The first run gives
  // up after two seconds, then the further run probes again and waits two seconds of its own, so
  // syncing ends after four.
  sync_->syncNativeReminderSchedule();  // asked again while waiting
  timers_.advance(2s);                  // the service's time is up
  EXPECT_TRUE(sync_->syncing());        // the one further run
  timers_.advance(2s);
  EXPECT_FALSE(sync_->syncing());
  EXPECT_TRUE(adapter_->pending().empty());
  // The late answer changes nothing; the service coming back does.
  bus_->late.front()(true);
  // The answer belongs to the first probe, whose wait ended long ago, so it must not make the
  // adapter ready.
  EXPECT_FALSE(adapter_->ready());
  bus_->mode = FakeBus::Mode::present;
  sync_->syncNativeReminderSchedule();
  EXPECT_EQ(ours().size(), 2u);
}

TEST_F(NotificationTest, ADirtyDocumentSkipsTheSync) {
  addOccurrences(2);
  dirty_ = true;
  sync_->syncNativeReminderSchedule();
  EXPECT_TRUE(adapter_->pending().empty());
  // No probe means that the sync stopped before it turned to the notification service at all.
  EXPECT_EQ(bus_->probes, 0);
}

// A facility that refuses permission, fails on demand and counts prompts.
class RefusingFacility final : public NotificationFacility {
 public:
  void initialize(std::function<void(const std::string&)>, std::function<void(bool)> done) override {
    done(true);
  }
  std::optional<std::string> launchPayload() override { return launch; }
  std::vector<ScheduledNotice> pending() override {
    // The exception has to be caught inside the sync, which reports it as a status line and ends
    // its run.
    if (failPending) throw std::runtime_error("bus gone");
    return {};
  }
  void cancel(int) override {}
  void schedule(int, const std::string&, const std::string&, Instant, const std::string&) override {
    ++scheduled;
  }
  void requestPermission(std::function<void(bool)> done) override {
    ++prompts;
    done(grant);
  }
  bool grant = false, failPending = false;
  int prompts = 0, scheduled = 0;
  std::optional<std::string> launch;
};

// Two syncs with the same object lead to one prompt, one log entry and one status line, so the
// denial is kept between runs. The link that launched the program is likewise opened once.
TEST_F(NotificationTest, PermissionIsAskedOnceAndADenialIsReportedOnce) {
  preference_ = true;
  RefusingFacility facility;
  facility.launch = "vardle://vault/vault-1/object/launched";
  ReminderNotificationSync sync(host(), facility);
  addOccurrences(2);
  sync.syncNativeReminderSchedule();
  sync.syncNativeReminderSchedule();
  EXPECT_EQ(facility.prompts, 1);
  EXPECT_EQ(facility.scheduled, 0);
  EXPECT_EQ(logged_, (std::vector<std::string>{"notification_permission denied"}));
  EXPECT_EQ(statuses_, (std::vector<std::string>{
                           "Systembenachrichtigungen sind nicht erlaubt. Erinnerungen erscheinen nur "
                           "in der App, solange sie läuft."}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"vardle://vault/vault-1/object/launched"}));

  RefusingFacility failing;
  // With permission granted, the sync gets past the prompt and reaches the call that throws.
  failing.grant = true;
  failing.failPending = true;
  ReminderNotificationSync other(host(), failing);
  other.syncNativeReminderSchedule();
  EXPECT_EQ(statuses_.back(),
            "Systemerinnerungen konnten nicht geplant werden; die In-App-Prüfung bleibt aktiv.");
  EXPECT_FALSE(other.syncing());
}

TEST_F(NotificationTest, CollidingIdsKeepTheEarlierOccurrence) {
  addOccurrences(3);
  // The same id and at under a second target collide by construction.
  auto twin = *occurrences_[0];
  twin.target = "obj-twin";
  twin.instant += 1min;
  // The twin is due at 10:11 and goes between 10:10 and 10:20, which keeps the list in order of
  // time. Its target and instant are not part of the hash, so four occurrences give three
  // notifications, and the first keeps its own link.
  occurrences_.insert(occurrences_.begin() + 1, std::make_shared<const ReminderOccurrence>(twin));
  const auto planned = plannedNotifications(occurrences_, vaultId_, timers_.now());
  ASSERT_EQ(planned.size(), 3u);
  EXPECT_EQ(planned[0].payload, "vardle://vault/vault-1/object/obj-0");
}

}  // namespace
}  // namespace qavro::reminders
