/*
 * Creates a note or meeting in the vault and opens it if asked. newDocumentState turns the
 * request, a zone, an instant and an id source into the document's JSON, while createDocument
 * drives the asynchronous steps in a fixed order: save, build, commit, reload, open. One shared
 * Creation is passed through the callbacks and holds the promise, so each path after the save must
 * end in exactly one give or fail. Conditions are checked again after the save because the vault
 * or view may have changed while it ran.
 */
#include "desktop_document_pane/new_document.h"

#include "desktop_document_pane/meeting_draft.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_state/commit_landing.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"

namespace qavro::pane {

using vardle::JsonArray;
using vardle::JsonObject;

namespace {

// These are translation keys. newDocumentState translates each one as it builds the document, so
// the stored headings keep the language that was active at creation.
constexpr const char* kMeetingHeadings[] = {"Agenda", "Mitschrift", "Entscheidungen", "Aufgaben"};

// Collects blocks in two parts that must agree: a map from id to block, and the root ids in
// document order. An id in the roots without an entry in the map would point to nothing.
class BlockList {
 public:
  explicit BlockList(const std::function<std::string()>& newId) : newId_(newId) {}

  // Empty text still produces one run, so a blank paragraph has the same shape as a filled one.
  // `level` is written to attrs only when given.
  void add(const std::string& type, const std::string& text, std::optional<int> level = std::nullopt) {
    const std::string id = newId_();
    JsonObject attrs;
    if (level) attrs.set("level", Json(*level));
    JsonObject run{{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json(JsonObject{})}};
    JsonObject block{{"id", Json(id)},
                     {"type", Json(type)},
                     {"attrs", Json(std::move(attrs))},
                     {"runs", Json(JsonArray{Json(std::move(run))})},
                     {"children", Json(JsonArray{})},
                     {"extensions", Json(JsonObject{})}};
    roots_.push_back(Json(id));
    blocks_.set(id, Json(std::move(block)));
  }
  // A table's rows, cells and cell paragraphs, with the table as one root.
  void addStates(html_note_import::ImportedBlockStates states) {
    // Nested blocks go into the map alone; only the ids in rootIds join the document's top level.
    for (const auto& [blockId, state] : states.blocksById)
      blocks_.set(blockId, state);
    for (std::string& root : states.rootIds)
      roots_.push_back(Json(std::move(root)));
  }
  JsonArray roots() const { return roots_; }
  JsonObject blocks() const { return blocks_; }

 private:
  // Held by reference, so the id source must outlive the list.
  const std::function<std::string()>& newId_;
  JsonArray roots_;
  JsonObject blocks_;
};

}  // namespace

// The day depends on the zone: 23:30 UTC on 1 May is already 2 May in Berlin.
std::string todayIn(device::Instant now, const std::string& zone) {
  return vardle::iso8601::writeDate(dayOf(i18n::meetingLocalTime(now, zone)));
}

// The workspace's zone wins if knownMeetingZone accepts it, and systemZone is asked only
// otherwise. createAfterSave catches what this throws and turns it into a status message.
std::string chooseMeetingZone(const std::string& workspace,
                              const std::function<std::optional<std::string>()>& systemZone) {
  if (knownMeetingZone(workspace)) return workspace;
  const std::optional<std::string> system = systemZone ? systemZone() : std::nullopt;
  // The database's own failure names the zone that is missing.
  i18n::meetingLocation(system.value_or(""));
  return *system;
}

// `zone` and `now` set the meeting's date only when there is no capturedWhen, so other requests
// may pass an empty zone. `now` is also the aggregate's timestamp.
Json newDocumentState(const NewDocumentRequest& request, const std::string& zone, device::Instant now,
                      const std::function<std::string()>& newId) {
  const std::string id = newId();
  BlockList blocks(newId);
  // Content has one source, tried in this order: the meeting template, imported blocks, plain
  // paragraphs. The template gives eight blocks, each of the four headings followed by an empty
  // paragraph. A meeting with capturedWhen skips it and takes its content from the request.
  if (request.meeting && !request.capturedWhen) {
    for (const char* heading : kMeetingHeadings) {
      blocks.add("heading", l10n::tr(heading), 2);
      blocks.add("paragraph", "");
    }
  } else if (request.importedBlocks) {
    // A table expands into several linked blocks, so it needs the importer's own conversion; other
    // imported blocks become one block each.
    for (const html_note_import::ImportedBlock& block : *request.importedBlocks) {
      if (block.type == "table")
        blocks.addStates(html_note_import::importedBlockStates({block}, newId));
      else
        blocks.add(block.type, block.text, block.level);
    }
  } else {
    // Without a paragraph list the document gets one empty paragraph. A list that is present but
    // empty adds no block.
    for (const std::string& text : request.paragraphs.value_or(std::vector<std::string>{""}))
      blocks.add("paragraph", text);
  }
  // Stays null for a note, and is still written to the data below.
  Json meeting;
  if (request.meeting) {
    Json when =
        request.capturedWhen
            ? *request.capturedWhen
            : Json(JsonObject{
                  {"kind", Json("date")}, {"date", Json(todayIn(now, zone))}, {"timeZone", Json(zone)}});
    meeting = Json(JsonObject{{"when", std::move(when)},
                              {"participantIds", Json(JsonArray{})},
                              {"location", Json()},
                              {"url", Json()}});
  }
  // Gives a list of one id if the request's place is of this kind, else an empty list. A place
  // {"p7", "project"} yields projectIds ["p7"], topicIds [] and primaryProjectId "p7".
  const auto filed = [&](const char* kind) {
    return request.filedUnder && request.filedUnder->second == kind
               ? JsonArray{Json(request.filedUnder->first)}
               : JsonArray{};
  };
  const std::string title =
      request.title ? *request.title : l10n::tr(request.meeting ? "Neues Meeting" : "Neue Notiz");
  const JsonArray projects = filed("project");
  Json data = vardle::document_templates::newDocumentData(title, request.meeting ? "meeting" : "note",
                                                          Json(blocks.roots()), Json(blocks.blocks()));
  JsonObject& fields = data.mutableObject();
  if (!projects.empty()) fields.set("primaryProjectId", projects.front());
  fields.set("projectIds", Json(projects));
  fields.set("topicIds", Json(filed("topic")));
  fields.set("meeting", std::move(meeting));
  return vardle::document_templates::newAggregate(id, "document", vardle::iso8601::writeUtc(now),
                                                  std::move(data));
}

// --- The operation ----------------------------------------------------------------

namespace {

// Everything one creation needs across its callbacks. Each callback holds the shared pointer,
// which keeps the hooks, request and writer alive until the last step has run.
struct Creation {
  std::shared_ptr<const CreationHooks> hooks;
  NewDocumentRequest request;
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::shared_ptr<void> running;
  std::string documentId;
  device::AsyncPromise<bool> promise;

  // Compares the writer with the one taken at the start, so a creation begun in one vault never
  // commits after another has replaced it. It is asked only before the commit and before
  // beginOperation.
  bool stillCurrent() const { return hooks->shown() && hooks->writer() == writer && !hooks->busy(); }
  // Lets go of the running operation before completing the promise, so code waiting for the result
  // does not run while this creation still holds it.
  void give(bool created) {
    running.reset();
    promise.complete(created);
  }
  void fail(const std::exception_ptr& failure) {
    hooks->status(l10n::tr(kCreateFailed, {hooks->describe(failure)}));
    give(false);
  }
};

void openCreated(const std::shared_ptr<Creation>& run) {
  if (!run->request.openAfterCreate) return run->give(true);
  // The operation is released before the view changes and the document opens, so opening does not
  // happen inside it.
  run->running.reset();
  run->hooks->showDocuments();
  const device::AsyncResult<void> opened = run->hooks->open(run->documentId);
  opened.whenReady([run, opened] {
    if (const std::exception_ptr failure = opened.failure()) return run->fail(failure);
    // A title from the request is kept as it is; only the default title gets the focus, ready to
    // be replaced.
    if (!run->request.title && run->hooks->focusTitle) run->hooks->focusTitle();
    run->give(true);
  });
}

void commitCreated(const std::shared_ptr<Creation>& run, Json state, const char* operation) {
  // Taken only when the document will be opened afterwards, and held through commit and reload.
  if (run->request.openAfterCreate) run->running = run->hooks->beginOperation();
  run->hooks->commit(*run->writer, operation, Json(JsonObject{}), JsonArray{std::move(state)},
                     [run](vardle::worker::Outcome<std::string> committed) {
                       if (!committed.ok()) return run->fail(committed.error());
                       run->hooks->reload([run](vardle::worker::Outcome<vardle::worker::Nothing> reloaded) {
                         // Runs whether or not the reload succeeded, because the commit has
                         // already changed the vault.
                         if (run->hooks->schedulePack) run->hooks->schedulePack();
                         // The document is in the vault; only the views are behind,
                         // so it cannot be opened yet.
                         const state::Landing landing = state::landingOf(true, reloaded.ok());
                         // A notice ends the run with true: the document was created, even though
                         // it is not opened.
                         if (const auto notice = state::landingNotice(landing)) {
                           run->hooks->status(l10n::tr(*notice));
                           return run->give(true);
                         }
                         openCreated(run);
                       });
                     });
}

void createAfterSave(const std::shared_ptr<Creation>& run) {
  const CreationHooks& hooks = *run->hooks;
  if (hooks.readOnly()) {
    hooks.status(l10n::tr(kReadOnlyVault));
    return run->give(false);
  }
  std::string zone;
  // Only a meeting without capturedWhen needs a zone. The failure is caught here because an
  // exception leaving this callback would leave the promise without a result.
  if (run->request.meeting && !run->request.capturedWhen) {
    try {
      zone = chooseMeetingZone(hooks.workspaceZone(), hooks.systemZone);
    } catch (...) {
      hooks.status(l10n::tr(kZoneUnavailable, {hooks.describe(std::current_exception())}));
      return run->give(false);
    }
  }
  Json state = newDocumentState(run->request, zone, hooks.clock->wallNow(), hooks.newId);
  run->documentId = state["id"].asString();
  // Last check before anything is written; past this point the creation is no longer abandoned for
  // a changed view.
  if (!run->stillCurrent() || hooks.readOnly()) return run->give(false);
  commitCreated(run, std::move(state), run->request.meeting ? "create_meeting" : "create_document");
}

}  // namespace

// The result is true once the document is in the vault and, if requested, opened. It is false
// without any status message when another operation is busy, no writer exists, or the save fails.
device::AsyncResult<bool> createDocument(std::shared_ptr<const CreationHooks> hooks,
                                         NewDocumentRequest request) {
  auto run = std::make_shared<Creation>();
  run->hooks = std::move(hooks);
  run->request = std::move(request);
  const CreationHooks& h = *run->hooks;
  run->writer = h.writer();
  if (h.busy() || !run->writer) return device::AsyncResult<bool>::completed(false);
  if (run->request.filedUnder && !run->request.filedUnder->second.empty() && h.rememberPlace)
    h.rememberPlace(run->request.filedUnder->first);
  const device::AsyncResult<bool> saved = h.saveAll();
  saved.whenReady([run, saved] {
    // failure() is tested first, so get() is reached only for a save that did not fail.
    const bool ok = !saved.failure() && saved.get();
    if (!ok || !run->stillCurrent()) return run->give(false);
    createAfterSave(run);
  });
  return run->promise.result();
}

}  // namespace qavro::pane
