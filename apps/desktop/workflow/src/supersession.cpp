/*
 * Marks one document as superseding another, takes such marks back, and builds the banner of chips
 * that shows these relations. Marking and unmarking share one path: save, read the acting
 * document's single head, commit a new state on it, reload, open the document again.
 * SupersededByIndex answers the reverse question, which documents supersede a given one, from the
 * read models or from a relation map kept for the last graph. The steps are futures chained over
 * shared services, and continuations ask shown() again because the window may have gone meanwhile.
 * Outcomes reach the user through services->error; the returned future signals only the end.
 */
#include "desktop_workflow/supersession.h"

#include <QLabel>
#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/toggles.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_messages.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
namespace relations = vardle::document_relations;
using SupersessionServicesPtr = std::shared_ptr<const SupersessionServices>;

QString supersessionText(std::string_view text) { return QString::fromStdString(l10n::tr(text)); }

// The message of a format error; none for any other failure.
std::optional<std::string> formatMessage(const std::exception_ptr& failure) {
  try {
    // An exception_ptr can only be examined by throwing it again, so the catch clauses do the
    // sorting by type. The pointer must not be null, as rethrow_exception requires one that holds
    // an exception.
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError& error) {
    return std::string(error.what());
  } catch (...) {
    return std::nullopt;
  }
}

// Picks the sentence by comparing the message text with two known vault messages. Other format
// errors read as "not possible", and everything else as "failed". The comparison is exact, so a
// message that carries more than the constant gets the general wording.
std::string markFailure(const SupersessionServices& services, const std::exception_ptr& failure) {
  const std::optional<std::string> format = formatMessage(failure);
  if (format && *format == vardle::vault_messages::kSupersessionCycle)
    return l10n::tr(
        "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits von dem gewählten ersetzt.");
  if (format && *format == vardle::vault_messages::kAlreadySuperseded)
    return l10n::tr("Dieses Dokument ist schon als überholt markiert.");
  if (format) return l10n::tr("Markieren nicht möglich: {0}", {services.describe(failure)});
  return l10n::tr("Markieren fehlgeschlagen: {0}", {services.describe(failure)});
}

// The acting document's single head, with the writer and graph it was read from.
struct ActingHead {
  // Shared ownership keeps this writer and graph alive as long as the struct exists, whatever the
  // services hand out later.
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::string documentId;
  // Named in the commit as the revision that the new state builds on.
  std::string revision;
  Json state;
};

std::optional<ActingHead> actingHead(const SupersessionServices& services,
                                     const home::ActingSession& acting) {
  ActingHead head{.writer = services.writer(), .graph = services.graph()};
  const std::optional<std::string> id = services.actingDocument(acting);
  if (!head.writer || !head.graph || !id) return std::nullopt;
  const auto heads = head.graph->heads(*id);
  // A commit here names exactly one earlier revision, so a document with no head or with several
  // gives nothing to build on. The same empty result stands for an absent writer, graph or acting
  // document.
  if (heads.size() != 1) return std::nullopt;
  head.documentId = *id;
  head.revision = heads.front()->revisionHash();
  head.state = heads.front()->state();
  return head;
}

// The first checks of marking and unmarking: not while refused, and only
// after a good save.
device::AsyncResult<bool> savedFirst(const SupersessionServicesPtr& services) {
  // Refusal is answered before the save is even started.
  if (services->refused()) return device::AsyncResult<bool>::completed(false);
  device::AsyncPromise<bool> promise;
  const device::AsyncResult<bool> saved = services->save();
  saved.whenReady([services, saved, promise]() mutable {
    // A failed save, a save that yields false and a window that has gone all become the same
    // false, so callers need not tell them apart. failure() is asked first so that get() is read
    // only after success.
    promise.complete(!saved.failure() && saved.get() && services->shown());
  });
  return promise.result();
}

// The common start of marking and unmarking: after a good save, `act` with
// the acting document's single head; else the future completes.
device::AsyncResult<void> onSavedHead(const SupersessionServicesPtr& services,
                                      const home::ActingSession& acting,
                                      std::function<void(ActingHead, device::AsyncPromise<void>)> act) {
  device::AsyncPromise<void> promise;
  const device::AsyncResult<bool> ready = savedFirst(services);
  ready.whenReady([services, acting, ready, promise, act = std::move(act)]() mutable {
    if (ready.failure() || !ready.get()) return promise.complete();
    // The head is read after the save, because the save can add a revision and the change has to
    // build on that one.
    std::optional<ActingHead> head = actingHead(*services, acting);
    if (!head) return promise.complete();
    // From here on `act` owns the outcome: it must complete the promise itself, while this
    // function completes it only where `act` is not reached.
    act(std::move(*head), promise);
  });
  return promise.result();
}

// Commits `state` on the head under the running mark, reloads, lets the
// mark go and opens the document again; `done` gets the failure, if any.
void commitAndReopen(const SupersessionServicesPtr& services, const home::ActingSession& acting,
                     const ActingHead& head, Json state, const char* operation,
                     std::function<void(std::exception_ptr)> done) {
  // The mark is a token held through a shared pointer. It is taken before the commit starts and
  // moved from one continuation to the next, so no gap opens between commit and reload.
  std::shared_ptr<void> running = services->holdRunning();
  // commit may throw before it returns a future. The lambda turns such a throw into a failed
  // future, so both kinds of failure reach `done` through the same branch below.
  const device::AsyncResult<std::string> committed = [&] {
    try {
      return services->commit(*head.writer, std::move(state), {head.revision}, operation);
    } catch (...) {
      return device::AsyncResult<std::string>::failed(std::current_exception());
    }
  }();
  // The document id is copied out of `head`, which is only a reference and may be gone when the
  // commit ends.
  committed.whenReady([services, acting, documentId = head.documentId, committed,
                       running = std::move(running), done]() mutable {
    if (const std::exception_ptr failure = committed.failure()) return done(failure);
    const device::AsyncResult<void> reloaded = services->reload();
    // The mark goes with the reload's continuation only.
    reloaded.whenReady(
        [services, acting, documentId, reloaded, running = std::move(running), done]() mutable {
          // Released by hand before the report and the reopening, so that neither runs while this
          // continuation still holds the mark.
          running.reset();
          if (const std::exception_ptr failure = reloaded.failure()) return done(failure);
          if (!services->shown()) return;
          const device::AsyncResult<void> opened = services->open(acting, documentId);
          // `done` gets a null pointer when the reopening has succeeded too, which its callers
          // read as success.
          opened.whenReady([opened, done] { done(opened.failure()); });
        });
  });
}

void markChosen(const SupersessionServicesPtr& services, const home::ActingSession& acting,
                const std::string& chosen, device::AsyncPromise<void> promise) {
  // The head is read a second time, since the picker was open in between and the one found before
  // it may no longer be current.
  const std::optional<ActingHead> head = actingHead(*services, acting);
  if (!head) return promise.complete();
  Json state;
  try {
    // A throw at this point is reported before anything is committed, so the vault keeps its
    // state.
    state = relations::withSupersedes(*head->graph, head->state, chosen, services->newId);
  } catch (...) {
    services->error(markFailure(*services, std::current_exception()));
    return promise.complete();
  }
  commitAndReopen(
      services, acting, *head, std::move(state), kSupersedeOperation,
      [services, chosen, promise](std::exception_ptr failure) mutable {
        // Only the message depends on the window. The promise is completed in either case, so that
        // the caller's chain goes on.
        if (services->shown()) {
          if (failure)
            services->error(markFailure(*services, failure));
          else
            services->error(l10n::tr("„{0}“ ist jetzt als überholt markiert.", {services->title(chosen)}));
        }
        promise.complete();
      });
}

}  // namespace

// Prefers the prepared read models and falls back to the map derived from the graph. Models that
// are null, the shared empty instance or without a supersededBy table are passed over, because an
// empty table would wrongly say that nothing is superseded. Without a graph the answer is empty
// even if read models exist.
std::vector<std::string> SupersededByIndex::of(const vault_worker::SharedReadModels& models,
                                               const std::shared_ptr<const vardle::VaultGraph>& graph,
                                               const std::string& documentId) {
  if (!graph) return {};
  if (models && models != vault_worker::VaultReadModels::empty() && models->supersededBy) {
    const auto found = models->supersededBy->find(documentId);
    return found == models->supersededBy->end() ? std::vector<std::string>{} : found->second;
  }
  const relations::IncomingRelationsPtr incoming = map(graph);
  const auto found = incoming->find(documentId);
  // The values of this map are pointers to lists, hence the second dereference. The list is copied
  // out, so the result does not depend on the map being kept.
  return found == incoming->end() ? std::vector<std::string>{} : *found->second;
}

// Keeps one map, for the graph it was last asked about. Another graph first tries to patch the old
// map, and only a null patch leads to a full build. Asked for graphs A, A, B, it builds once,
// returns the same map, then patches; if that works, full_ stays at 1.
relations::IncomingRelationsPtr SupersededByIndex::map(
    const std::shared_ptr<const vardle::VaultGraph>& graph) {
  if (!graph) return nullptr;
  // Graphs are compared by address. graph_ shares ownership, so the address of the old graph
  // cannot be taken by a new one while it is remembered here.
  if (graph == graph_ && map_) return map_;
  relations::IncomingRelationsPtr next =
      graph_ && map_ ? relations::patchedIncomingRelations(map_, *graph_, *graph) : nullptr;
  if (!next) {
    next = relations::incomingRelations(*graph);
    ++full_;
  }
  // Graph and map are replaced together and only after the new map exists: the next patch takes
  // map_ to be the relations of exactly *graph_, and a throw above leaves the old pair intact.
  graph_ = graph;
  map_ = std::move(next);
  return map_;
}

// Tolerates a state of any shape: absent or mistyped parts just yield fewer targets. A
// "supersedes" relation to a and one of another kind to b give [a]. The order follows the state,
// and a target listed twice is returned twice.
std::vector<std::string> supersededTargets(const Json& state) {
  std::vector<std::string> targets;
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  const Json* list = data && data->isObject() ? data->find("relations") : nullptr;
  if (!list || !list->isArray()) return targets;
  for (const Json& relation : list->asArray()) {
    if (!relation.isObject()) continue;
    const Json* kind = relation.find("kind");
    const Json* target = relation.find("targetId");
    if (kind && kind->isString() && kind->asString() == "supersedes" && target && target->isString())
      targets.push_back(target->asString());
  }
  return targets;
}

// Each id gets a row, in the given order. The type stays empty when the document has no single
// head or no readable summary, and typeLabel must therefore accept an empty optional.
std::vector<document_area::PickerCandidate> supersedeCandidates(
    const vardle::VaultGraph& graph, const std::vector<std::string>& ids,
    const std::function<std::string(const std::string& id)>& title,
    const std::function<QString(const std::optional<std::string>& type)>& typeLabel) {
  std::vector<document_area::PickerCandidate> candidates;
  candidates.reserve(ids.size());
  for (const std::string& id : ids) {
    std::optional<std::string> type;
    if (graph.heads(id).size() == 1) {
      try {
        if (const std::optional<vardle::ObjectSummary> summary = graph.summary(id)) type = summary->type;
      } catch (const std::exception&) {
        // A summary that cannot be read labels the row as a note.
      }
    }
    candidates.push_back({.id = id, .title = QString::fromStdString(title(id)), .subtitle = typeLabel(type)});
  }
  return candidates;
}

device::AsyncResult<void> markSuperseded(SupersessionServicesPtr services,
                                         const home::ActingSession& acting) {
  return onSavedHead(
      services, acting, [services, acting](ActingHead head, device::AsyncPromise<void> promise) {
        std::vector<std::string> candidates = services->liveDocuments();
        // A document cannot replace itself, so it leaves the list before the emptiness test. If it
        // is the only live document, the list becomes empty and the message below appears.
        std::erase(candidates, head.documentId);
        if (candidates.empty()) {
          services->error(l10n::tr("Es gibt kein weiteres Dokument, das ersetzt werden könnte."));
          return promise.complete();
        }
        const device::AsyncResult<std::optional<std::string>> picked =
            services->pick(supersessionText("Welches Dokument wird überholt?"), std::move(candidates));
        picked.whenReady([services, acting, picked, promise]() mutable {
          // A cancelled picker ends quietly. These tests must stay ahead of the next line, which
          // dereferences the picked value.
          if (picked.failure() || !picked.get() || !services->shown()) return promise.complete();
          markChosen(services, acting, *picked.get(), promise);
        });
      });
}

// Takes back all supersedes relations of the acting document in one commit. With targets a and b,
// the loop removes a, then removes b from that result, and only the final state is committed.
device::AsyncResult<void> unmarkSuperseded(SupersessionServicesPtr services,
                                           const home::ActingSession& acting) {
  return onSavedHead(
      services, acting, [services, acting](ActingHead head, device::AsyncPromise<void> promise) {
        const std::vector<std::string> targets = supersededTargets(head.state);
        if (targets.empty()) {
          services->error(l10n::tr("Dieses Dokument ersetzt kein anderes."));
          return promise.complete();
        }
        // Shared by the handler below and the commit callback, so a failure to build the state
        // reads the same as a failure to store it.
        auto unmarkFailed = [services](const std::exception_ptr& failure) {
          services->error(l10n::tr("Zurücknehmen fehlgeschlagen: {0}", {services->describe(failure)}));
        };
        vardle::Json state = head.state;
        try {
          for (const std::string& target : targets)
            state = relations::withoutSupersedes(state, target);
        } catch (...) {
          unmarkFailed(std::current_exception());
          return promise.complete();
        }
        // The head from the start is still used here, as no dialog has stood between reading it
        // and this commit.
        commitAndReopen(services, acting, head, std::move(state), kUnsupersedeOperation,
                        [services, unmarkFailed, promise](std::exception_ptr failure) mutable {
                          if (services->shown()) {
                            if (failure)
                              unmarkFailed(failure);
                            else
                              services->error(l10n::tr("Markierung zurückgenommen."));
                          }
                          promise.complete();
                        });
      });
}

// Returns null when both lists are empty, so the caller must allow for no banner. Otherwise the
// widget belongs to `parent` by Qt's ownership.
QWidget* supersessionBanner(const BannerServices& services, const std::vector<std::string>& supersededBy,
                            const std::vector<std::string>& supersedes, QWidget* parent) {
  if (supersededBy.empty() && supersedes.empty()) return nullptr;
  auto* banner = new QWidget(parent);
  banner->setObjectName("supersession-banner");
  // One line that wraps when the chips do not fit.
  auto* row = new ui::EndFlowLayout(6, 4, banner, ui::EndFlowLayout::Rows::atStart);
  auto group = [&](const char* label, const std::vector<std::string>& ids, bool outdated) {
    // Without ids there is no heading either, so a document with one kind of relation shows a
    // single group.
    if (ids.empty()) return;
    auto* heading = new QLabel(supersessionText(label), banner);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSizeF(12);
    if (outdated) font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText,
                     outdated ? QColor(kSupersededColor) : palette.color(QPalette::PlaceholderText));
    heading->setPalette(palette);
    row->addWidget(heading);
    for (const std::string& id : ids) {
      // Asked while the chip is built, not when it is pressed: a chip made during a running
      // operation has no press action until the banner is built anew. An unset `running` counts as
      // not running.
      const bool active = !services.running || !services.running();
      const QString title = QString::fromStdString(services.title(id));
      std::function<void()> press;
      // Copies the callback and the id rather than the services reference, which may be gone by
      // the time the chip is pressed.
      if (active && services.open) press = [open = services.open, id] { open(id); };
      auto* chip = new ui::MChip(
          {.label = title, .onPressed = std::move(press), .icon = ui::MIcon::outlined("history")}, banner);
      chip->setObjectName(QString::fromStdString("supersession-" + id));
      chip->setAccessibleName(title);
      row->addWidget(chip);
      // The label sits level with its chips (the line lays items out from the top).
      heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      heading->setMinimumHeight(chip->sizeHint().height());
    }
  };
  group("Überholt durch", supersededBy, true);
  group("Ersetzt", supersedes, false);
  return banner;
}

}  // namespace qavro::workflow
