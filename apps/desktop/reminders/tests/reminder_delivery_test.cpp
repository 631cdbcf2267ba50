/*
 * Runs reminder delivery against a clock moved by hand and a worker whose answers the test
 * releases, then checks the notices, status lines and links that come out. A Device records what
 * the delivery asks of its host; several can share one list of occurrences, and reusing a ledger
 * folder plays a restart. The usual path is refresh(), which sends a request and answers it, then
 * an advance of the timers so that the scheduled check runs. Tests that need an exact instant set
 * the clock and call checkDueReminders() themselves.
 */
#include "desktop_reminders/reminder_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "manual_timers.h"
#include "reminder_fixtures.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::reminders {
namespace {

using namespace test;
using namespace std::chrono_literals;

OccurrencePtr occurrenceAt(const std::string& id, const std::string& when,
                           const std::string& title = "Anrufen") {
  return std::make_shared<const ReminderOccurrence>(ReminderOccurrence{
      .at = when, .id = id, .instant = at(when), .meeting = false, .target = "task-" + id, .title = title});
}

// One device with the vault open: its own ledger folder, the shared list of
// occurrences the worker would answer, and what the window was asked to do.
class Device {
 public:
  // The callbacks capture `this` and read the public fields when called. A test therefore changes
  // the vault's state by assigning a field, and a Device must stay at its address once built.
  Device(const std::string& stateFolder, ManualTimers& timers, std::shared_ptr<SharedOccurrences> worker)
      : timers_(timers), worker_(std::move(worker)) {
    DeliveryHost host{
        .alive = [] { return true; },
        .openVault = [this]() -> std::optional<OpenVault> {
          if (!open) return std::nullopt;
          return OpenVault{.root = root, .vaultId = "vault-1", .graph = graph, .writable = writable};
        },
        .dirty = [this] { return dirty; },
        .workspaceZone = [] { return std::string("UTC"); },
        .meetingTypes = [] { return std::vector<std::string>{"meeting"}; },
        .systemNotifications = [this] { return notifications; },
        .showNotice = [this](ReminderNotice notice) { notices.push_back(std::move(notice)); },
        .status = [this](const std::string& message) { statuses.push_back(message); },
        .describeError =
            [](const std::exception_ptr& failure) {
              try {
                std::rethrow_exception(failure);
              } catch (const std::exception& error) {
                return std::string(error.what());
              }
            },
        .openLink = [this](const std::string& link) { links.push_back(link); },
        .request =
            [this](const ReminderRequest& request, std::function<void(std::optional<ReminderAnswer>)> done) {
              // Nothing is answered here, so a test can send a second request or change the graph
              // before the first answer arrives.
              requests.push_back(request);
              replies.push_back(std::move(done));
            },
        .now = [this] { return timers_.now(); },
        .syncNotifications = [this] { ++syncs; },
    };
    delivery = std::make_unique<ReminderDelivery>(std::move(host), timers_);
    ledger = std::make_shared<DeviceReminderLedger>(vardle::FileSystem::posix(), stateFolder,
                                                    [this] { return "id" + std::to_string(++ids_); });
    delivery->activate(ledger);
  }

  // Answers every waiting request as the worker would.
  void answerAll(bool fail = false) {
    // The waiting callbacks are taken out first, so a request made while they run lands in the
    // emptied list and waits for the next call.
    auto waiting = std::exchange(replies, {});
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (fail) {
        waiting[i](std::nullopt);
        continue;
      }
      const std::string signature = std::to_string(reinterpret_cast<std::uintptr_t>(worker_->get()));
      // The waiting callbacks belong to the newest requests, whose entries sit at the end of the
      // list. With 20 requests made and one callback waiting, the index is 20 - 1 + 0 = 19.
      const bool same = requests[requests.size() - waiting.size() + i].signature == signature;
      // A null list beside the signature says that the list the delivery already holds is still
      // current.
      waiting[i](ReminderAnswer{signature, same ? nullptr : *worker_});
    }
  }
  void refresh() {
    delivery->scheduleRefresh();
    answerAll();
  }

  std::unique_ptr<ReminderDelivery> delivery;
  std::shared_ptr<DeviceReminderLedger> ledger;
  std::vector<ReminderNotice> notices;
  std::vector<std::string> statuses, links;
  std::vector<ReminderRequest> requests;
  std::vector<std::function<void(std::optional<ReminderAnswer>)>> replies;
  int syncs = 0;
  bool open = true, dirty = false, writable = true, notifications = true;
  std::string root = "/vaults/one";
  // Stands for the open graph by its address; a test points it at another int to play a graph that
  // was replaced.
  const void* graph = &graphToken;
  int graphToken = 0;

 private:
  ManualTimers& timers_;
  std::shared_ptr<SharedOccurrences> worker_;
  int ids_ = 0;
};

class DeliveryTest : public ::testing::Test {
 protected:
  // Swaps the list behind the shared pointer, so devices built earlier see it too. The worker's
  // signature is the list's address, so it changes with the swap.
  void setOccurrences(Occurrences list) { *worker_ = std::make_shared<const Occurrences>(std::move(list)); }

  vardle::testkit::ScratchDirectory scratch_;
  ManualTimers timers_{at("2024-05-10T10:00:00Z")};
  std::shared_ptr<SharedOccurrences> worker_ =
      std::make_shared<SharedOccurrences>(std::make_shared<const Occurrences>());
};

TEST_F(DeliveryTest, TwoDevicesOfOneVaultEachDeliverOnceAndASnoozeStaysOnItsDevice) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device laptop(scratch_.path() + "/laptop", timers_, worker_);
  Device desktop(scratch_.path() + "/desktop", timers_, worker_);
  laptop.refresh();
  desktop.refresh();
  timers_.advance(1s);
  ASSERT_EQ(laptop.notices.size(), 1u);
  ASSERT_EQ(desktop.notices.size(), 1u);
  EXPECT_EQ(laptop.notices[0].title, "Erinnerung");
  EXPECT_EQ(laptop.notices[0].text, "Anrufen");
  EXPECT_EQ(laptop.notices[0].id, "vault-1|r-1|2024-05-10T10:00:00.000Z");
  EXPECT_EQ(laptop.syncs, 2);  // after the notice, and after the refresh's check
  laptop.notices[0].snooze();
  // The 25 steps of 30 seconds cover 12.5 minutes. The snooze pressed at 10:00:01 ends at
  // 10:10:01, which is the 20th step; the five checks after it must not show the notice again.
  for (int i = 0; i < 25; ++i) {
    timers_.advance(30s);
    laptop.delivery->checkDueReminders();
    desktop.delivery->checkDueReminders();
  }
  EXPECT_EQ(laptop.notices.size(), 2u);
  EXPECT_EQ(desktop.notices.size(), 1u);
  // A restart of the desktop finds its receipt.
  Device restarted(scratch_.path() + "/desktop", timers_, worker_);
  restarted.refresh();
  timers_.advance(1s);
  EXPECT_TRUE(restarted.notices.empty());
  desktop.notices[0].open();
  EXPECT_EQ(desktop.links, (std::vector<std::string>{"vardle://vault/vault-1/object/task-r-1"}));
}

// The ten minutes count from the press, not from the time of the occurrence: pressed at 10:00:30,
// the snooze ends at 10:10:30 rather than 10:10:00.
TEST_F(DeliveryTest, ASnoozeAtHalfPastComesBackAtTheFirstCheckTenMinutesLaterUnderANewReceipt) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  device.refresh();
  timers_.advance(30s);  // 10:00:30
  ASSERT_EQ(device.notices.size(), 1u);
  device.notices[0].snooze();
  EXPECT_EQ(device.statuses.back(), "Erinnerung auf diesem Gerät um 10 Minuten verschoben.");
  EXPECT_EQ(device.ledger->latestSnooze("r-1", "2024-05-10T10:00:00.000Z"), at("2024-05-10T10:10:30Z"));
  timers_.setNow(at("2024-05-10T10:10:29.999Z"));
  device.delivery->checkDueReminders();
  EXPECT_EQ(device.notices.size(), 1u);
  timers_.setNow(at("2024-05-10T10:10:30Z"));
  device.delivery->checkDueReminders();
  EXPECT_EQ(device.notices.size(), 2u);
  EXPECT_TRUE(device.ledger->wasDelivered("r-1", "2024-05-10T10:00:00.000Z"));
  // The repeated notice has its own receipt, with the end of the snooze as its time. The receipt
  // under the original time exists already and could not tell the two deliveries apart.
  EXPECT_TRUE(device.ledger->wasDelivered("r-1", "2024-05-10T10:10:30.000Z"));
  // A second snooze is counted on; its end counts.
  device.notices[1].snooze();
  const std::string folder = device.ledger->snoozeFolder("r-1", "2024-05-10T10:00:00.000Z");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("000000000002-")) << names[1];
  EXPECT_EQ(device.ledger->latestSnooze("r-1", "2024-05-10T10:00:00.000Z"), at("2024-05-10T10:20:30Z"));
}

TEST_F(DeliveryTest, UnsavedEditsRetryEveryTwoSecondsAndNothingShowsUntilSaved) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  device.dirty = true;
  device.refresh();
  timers_.advance(1s);
  // Counting from here leaves out the timers of the refresh and the first check. If that check ran
  // at 0.5 s, the retries of the next ten seconds fall at 2.5, 4.5, 6.5, 8.5 and 10.5 s, which
  // makes five new timers.
  const int started = timers_.started();
  timers_.advance(10s);
  EXPECT_TRUE(device.notices.empty());
  EXPECT_EQ(timers_.started() - started, 5);
  EXPECT_EQ(timers_.pending(), 1u);
  device.dirty = false;
  timers_.advance(2s);
  EXPECT_EQ(device.notices.size(), 1u);
  EXPECT_EQ(timers_.pending(), 0u);
}

TEST_F(DeliveryTest, TwentyRefreshesInASecondGiveOneCheckAndAConfirmingRefreshNone) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  for (int i = 0; i < 20; ++i) {
    device.refresh();
    timers_.advance(40ms);
  }
  EXPECT_EQ(device.requests.size(), 20u);
  EXPECT_FALSE(device.requests[0].signature);
  EXPECT_TRUE(device.requests[1].signature);
  timers_.advance(1s);
  EXPECT_EQ(device.syncs, 2);  // one check (with its notice) and one sync after it
  EXPECT_EQ(device.notices.size(), 1u);
  device.refresh();
  EXPECT_EQ(timers_.pending(), 0u);
  // The preference is part of what the check depends on.
  device.notifications = false;
  // The list and its signature are unchanged here, so the waiting check comes from the changed
  // preference alone.
  device.refresh();
  EXPECT_EQ(timers_.pending(), 1u);
}

// Three answers must be dropped: one overtaken by a later request, a failed one, and one for a
// graph that is no longer open. None of them may fill the list or schedule a check.
TEST_F(DeliveryTest, StaleAndFailedRepliesChangeNothing) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  device.delivery->scheduleRefresh();
  device.delivery->scheduleRefresh();  // a newer generation
  auto first = std::move(device.replies[0]);
  device.replies.erase(device.replies.begin());
  first(ReminderAnswer{"sig", *worker_});
  EXPECT_TRUE(device.delivery->occurrences().empty());
  device.answerAll(true);
  EXPECT_TRUE(device.delivery->occurrences().empty());
  // A reply for a graph that has been replaced meanwhile.
  device.delivery->scheduleRefresh();
  int otherGraph = 0;
  device.graph = &otherGraph;
  device.answerAll();
  EXPECT_TRUE(device.delivery->occurrences().empty());
  EXPECT_EQ(timers_.pending(), 0u);
}

// At 10:00:00.000 the occurrence at .001 is still ahead, though it is only a millisecond away. By
// 10:00:30 it is shown as well, and a total of two means that r-now was not repeated.
TEST_F(DeliveryTest, DueAtExactlyNowIsDeliveredAndAMillisecondLaterWaits) {
  setOccurrences({occurrenceAt("r-now", "2024-05-10T10:00:00.000Z"),
                  occurrenceAt("r-later", "2024-05-10T10:00:00.001Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  device.refresh();
  timers_.setNow(at("2024-05-10T10:00:00Z"));
  device.delivery->checkDueReminders();
  ASSERT_EQ(device.notices.size(), 1u);
  EXPECT_EQ(device.notices[0].id, "vault-1|r-now|2024-05-10T10:00:00.000Z");
  timers_.setNow(at("2024-05-10T10:00:30Z"));
  device.delivery->checkDueReminders();
  EXPECT_EQ(device.notices.size(), 2u);
}

// Two reasons are tried in turn: a vault that cannot be written, then a writable one whose
// delivery has no ledger. The two seconds after each refresh give a check time to run.
TEST_F(DeliveryTest, AReadOnlyVaultShowsNoNotices) {
  setOccurrences({occurrenceAt("r-1", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  device.writable = false;
  device.refresh();
  timers_.advance(2s);
  device.delivery->activate(nullptr);
  device.writable = true;
  device.refresh();
  timers_.advance(2s);
  EXPECT_TRUE(device.notices.empty());
}

// A ledger error ends the whole check: two occurrences are due, yet one status line appears. The
// failure is not remembered, so the next check tries again and reports again.
TEST_F(DeliveryTest, AFailingLedgerEndsTheCheckWithTheStatusLineEveryTime) {
  setOccurrences(
      {occurrenceAt("r-1", "2024-05-10T10:00:00.000Z"), occurrenceAt("r-2", "2024-05-10T10:00:00.000Z")});
  Device device(scratch_.path() + "/one", timers_, worker_);
  // A folder where the first receipt goes: it cannot be written.
  std::filesystem::create_directories(device.ledger->receiptPath("r-1", "2024-05-10T10:00:00.000Z"));
  device.refresh();
  timers_.advance(1s);
  ASSERT_EQ(device.statuses.size(), 1u);
  EXPECT_TRUE(device.statuses[0].starts_with("Lokaler Erinnerungszustand konnte nicht geprüft werden: "));
  EXPECT_FALSE(device.delivery->checking());
  device.delivery->checkDueReminders();
  EXPECT_EQ(device.statuses.size(), 2u);
  // A damaged receipt file, by contrast, no longer stops the rest.
  std::filesystem::remove(device.ledger->receiptPath("r-1", "2024-05-10T10:00:00.000Z"));
  std::filesystem::create_directories(scratch_.path() + "/one/reminders");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // check looks at it. Afterwards r-1 counts as delivered and r-2 has been reached.
  std::ofstream(device.ledger->receiptPath("r-1", "2024-05-10T10:00:00.000Z")) << std::string(4097, ' ');
  device.delivery->checkDueReminders();
  EXPECT_EQ(device.statuses.size(), 2u);
  EXPECT_TRUE(device.ledger->wasDelivered("r-1", "2024-05-10T10:00:00.000Z"));
  EXPECT_TRUE(device.ledger->wasDelivered("r-2", "2024-05-10T10:00:00.000Z"));
}

}  // namespace
}  // namespace qavro::reminders
