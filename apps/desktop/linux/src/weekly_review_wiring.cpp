/*
 * Connects the weekly review to the home window. wireWeeklyReview gathers closures over the state
 * container, the list callbacks and the worker into one set of inputs, and the review opens from
 * that set whether it is reached through the list callback or the command table. The week's
 * figures are asked of the vault worker first; without a worker, or when the worker answers with
 * an empty report, they are computed from the graph and task rows the window already holds. Each
 * time a date is needed, it is taken from the system clock in the system's local zone.
 */
#include "desktop_host/weekly_review_wiring.h"

#include <QPointer>
#include <map>
#include <utility>

#include "desktop_document_list/list_reader.h"
#include "desktop_document_list/weekly_review.h"
#include "desktop_host/custom_types.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/week_review.h"
#include "desktop_vault_worker/week_review_command.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace qavro::host {
namespace {

using week_review::WeekReport;
using ReportResult = device::AsyncResult<std::optional<WeekReport>>;

i18n::DateTime reviewNow() { return i18n::localNow(*vardle::worker::systemClock(), i18n::systemLocalZone()); }

// "meeting" and every custom type of the vault based on it.
std::vector<std::string> reviewMeetingTypes(const state::VaultContents& contents) {
  std::vector<std::string> types{"meeting"};
  // Custom types are read from the graph, so without one only the built-in type counts as a
  // meeting.
  if (!contents.graph) return types;
  for (const ui::CustomDocumentType& type : vaultDocumentTypes(*contents.graph))
    if (type.baseType == "meeting") types.push_back(type.id);
  return types;
}

document_structure::ReviewData listReviewData(state::Container& container) {
  const document_list::ListReader reader(container);
  const auto structure = reader.structure();
  const auto activity = reader.activity();
  const auto& collections = container.read(state::read_models::documentCollectionsProvider);
  // The inputs below take addresses inside the structure, so a missing one has to end here with
  // empty review data.
  if (!structure) return {};
  // The inputs borrow rather than own: three pointers lead into structure, one is the raw pointer
  // of activity, and both lambdas refer to reader. These locals must therefore stay alive until
  // reviewData has returned.
  document_structure::ReviewInputs inputs{
      .kinds = &structure->kinds,
      .done = &structure->done,
      .paused = &structure->paused,
      .dueOf = [&reader](const std::string& id) -> std::optional<std::string> {
        // An unknown entity and an entity without a due date give the same answer, no date.
        const auto summary = reader.entitySummary(id);
        return summary ? summary->due : std::nullopt;
      },
      .activity = activity.get(),
      .name = [&reader](const std::string& id) { return reader.entityName(id); },
      .unfiled = collections.unfiled ? collections.unfiled->size() : 0,
  };
  return document_structure::reviewData(inputs, reviewNow());
}

// The report from the window's own copy of the vault, for a worker that
// holds none of it: the live documents' summaries and task rows, bodies read
// for this week's meetings only.
std::optional<WeekReport> weekReportHere(state::Container& container, const state::VaultContents& contents,
                                         const week_review::WeekBounds& week,
                                         const std::vector<std::string>& meetingTypes) {
  if (!contents.graph) return std::nullopt;
  const vardle::VaultGraph& graph = *contents.graph;
  const auto& collections = container.read(state::read_models::documentCollectionsProvider);
  std::map<std::string, std::vector<vardle::TaskProjection>> rowsByDocument;
  // Groups the task rows once, so that each document finds its rows by id; a row whose documentId
  // is not a string belongs to no document and is left out.
  for (const vardle::TaskProjection& row : contents.tasks)
    if (row.documentId.isString()) rowsByDocument[row.documentId.asString()].push_back(row);
  static const std::vector<vardle::TaskProjection> kNoRows;
  std::vector<std::string> ids = collections.ids ? *collections.ids : std::vector<std::string>{};
  std::vector<vardle::ObjectSummary> summaries;
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    // Both vectors grow only past this check, which keeps their indexes in step: for ids a, b, c
    // with b deleted, kept is a, c and index 1 means c in both.
    if (!summary || summary->deleted || summary->kind != "document") continue;
    summaries.push_back(std::move(*summary));
    kept.push_back(id);
  }
  // Each item stores addresses of elements in kept and summaries, so this loop runs only after
  // both are complete. Adding to either vector later could move its elements and leave the items
  // pointing at freed memory. kNoRows is static to give documents without tasks a lasting empty
  // list to point to.
  std::vector<week_review::WeekItem> items;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto rows = rowsByDocument.find(kept[i]);
    items.push_back({&kept[i], &summaries[i], rows == rowsByDocument.end() ? &kNoRows : &rows->second});
  }
  const auto measure = [&graph](const std::string& id) -> std::size_t {
    const auto heads = graph.heads(id);
    // A document with no head or with several has no single body to measure and counts as one
    // character; no body is read for it.
    if (heads.size() != 1) return 1;
    // Asked before state() is read, because that read may load the body. Only a head that was not
    // loaded beforehand is released again, and only after its characters are counted.
    const bool loaded = heads.front()->isLoaded();
    const std::size_t chars = week_review::bodyCharsOf(heads.front()->state());
    if (!loaded) heads.front()->release();
    return chars;
  };
  return week_review::computeWeekReport(measure, items, {meetingTypes.begin(), meetingTypes.end()},
                                        contents.taskInboxId, week, i18n::systemLocalZone());
}

// The result is already completed when there is no open vault or no worker, and is completed later
// by the callback otherwise. The callback keeps container by reference, so the container must
// outlive the worker's answer.
ReportResult requestWeekReport(state::Container& container, vault_worker::VaultWorkerCalls* worker) {
  const auto contents = container.read(state::read_models::vaultContentsProvider);
  const auto root = container.read(state::vault_session::vaultIdentityProvider);
  if (!contents || !root) return ReportResult::completed(std::nullopt);
  const week_review::ReviewWeek reviewWeek = week_review::reviewWeekOf(reviewNow(), i18n::systemLocalZone());
  // The range ends today and not at the end of the week: asked on a Wednesday, lastDay is that
  // Wednesday.
  const week_review::WeekBounds week{.firstDay = reviewWeek.weekStart,
                                     .since = reviewWeek.weekStartInstant,
                                     .lastDay = reviewWeek.todayDate};
  const std::vector<std::string> meetingTypes = reviewMeetingTypes(*contents);
  if (!worker) return ReportResult::completed(weekReportHere(container, *contents, week, meetingTypes));
  device::AsyncPromise<std::optional<WeekReport>> promise;
  vault_worker::weekReviewInWorker(
      *worker, vault_worker::weekReviewArguments(*root, week, meetingTypes, contents->taskInboxId),
      [promise, &container, contents, week,
       meetingTypes](vardle::worker::Outcome<std::optional<WeekReport>> outcome) mutable {
        // An error from the worker is passed on as it is; only a successful but empty answer goes
        // on to the local computation, which uses the week and meeting types captured with the
        // request.
        if (!outcome.ok()) return promise.fail(outcome.error());
        if (outcome.get()) return promise.complete(outcome.get());
        // The worker holds no state of this vault: the window's own copy is read here.
        try {
          promise.complete(weekReportHere(container, *contents, week, meetingTypes));
        } catch (...) {
          // An exception thrown here has no caller waiting for it, so it is turned into a failure
          // of the promise and reaches whoever holds the result.
          promise.fail(std::current_exception());
        }
      });
  return promise.result();
}

void storeReviewedWeek(const std::shared_ptr<device::PreferencesController>& preferences) {
  if (!preferences) return;
  // The key is taken when this runs, not when the review was opened, so a review that spans the
  // turn of the week is stored under the new week.
  const std::string week = week_review::reviewWeekKey(reviewNow(), i18n::systemLocalZone());
  // Repeating the review within the same week changes nothing and skips the preferences update.
  if (preferences->state().values().reviewedWeek == week) return;
  preferences->update(
      preferences->state().copyWith([&week](device::AppPreferences::Values& v) { v.reviewedWeek = week; }));
}

}  // namespace

// onOpen and onOpenAt are copied into the closures during this call, so they must be set
// beforehand; assigning them afterwards does not reach the review.
void wireWeeklyReview(document_list::ListCallbacks& callbacks, home::HomeScreen& home,
                      WeeklyReviewServices services) {
  state::Container* container = services.container;
  // Becomes null once the home screen is destroyed, which lets the closures that outlive it test
  // for that before they use it.
  QPointer<home::HomeScreen> screen(&home);
  document_list::WeeklyReviewInputs inputs{
      .actions = callbacks.actions,
      .reviewData =
          [container] { return container ? listReviewData(*container) : document_structure::ReviewData{}; },
      .kindOf =
          [container](const std::string& id) { return document_list::ListReader(*container).kindOf(id); },
      .entityName =
          [container](const std::string& id) { return document_list::ListReader(*container).entityName(id); },
      .documentTitle =
          [container](const std::string& id) {
            return document_list::ListReader(*container).documentTitle(id);
          },
      .triageInbox = callbacks.onTriageInbox,
      .openDocument =
          [openAt = callbacks.onOpenAt, open = callbacks.onOpen](const std::string& documentId,
                                                                 const std::optional<std::string>& blockId) {
            // A block is opened directly when both a block id and onOpenAt exist; otherwise the
            // document itself is opened, and without onOpen nothing happens.
            if (blockId && openAt) return openAt(documentId, *blockId);
            if (open) open(documentId);
          },
      .weekReport = [container, worker = services.worker]() -> ReportResult {
        if (!container) return ReportResult::completed(std::nullopt);
        return requestWeekReport(*container, worker.get());
      },
      .reportFailed =
          [screen](const std::string& message) {
            if (screen) screen->error(l10n::tr("Die Woche konnte nicht ausgewertet werden: {0}", {message}));
          },
  };
  auto openReview = [screen, inputs, preferences = services.preferences] {
    if (!screen) return;
    document_list::showWeeklyReview(screen, inputs, [preferences] { storeReviewedWeek(preferences); });
  };
  callbacks.onOpenReview = openReview;
  // If the command table is already gone, the review stays reachable through onOpenReview alone.
  if (const auto table = services.commands.lock()) {
    // The registration lasts as long as the home screen.
    auto registration =
        std::make_shared<home::CommandTable::Registration>(table->add("tasks.weeklyReview", openReview));
    // The empty body is intended: the capture is what holds the registration. Qt drops the
    // connection together with its sender, which frees the lambda and with it the last reference.
    QObject::connect(&home, &QObject::destroyed, &home, [registration] { (void)registration; });
  }
}

}  // namespace qavro::host
