/*
 * Creates, renames, duplicates, updates and deletes document templates, and lists the live ones.
 * New templates are committed directly as new objects and followed by a reload, while changes to
 * existing ones go through services->publish as a function from the current state to the next.
 * saveAsTemplate starts from a document, whereas manageTemplate starts from a template and hands
 * it to one action. Dialogs, saves and commits are futures joined by then(), whose result tells
 * only that the chain has ended, so each step tests and handles the failure of the one before it.
 */
#include "desktop_workflow/templates.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/shell_dialogs.h"
#include "desktop_workflow/document_trash.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::workflow {
namespace {

using vardle::Json;

// The key of the template list's order: the name in lower case (compared
// by its UTF-16 code units).
std::string nameOrderKey(const std::string& name) { return vardle::text::lowerCase(name); }

// Strips spaces, tabs and line breaks at both ends and keeps those inside. Text made of nothing
// else becomes empty, which callers take as no name given.
std::string trimmedName(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // The second search must succeed, because the first has already found a character to keep. For "
  // ab " first is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Asks the services for the graph on every call, so a call made after a save works with the graph
// of that moment. The result is empty without a graph and for any number of heads other than one.
std::optional<vardle::RevisionStatePtr> singleHead(const TemplateServices& services, const std::string& id) {
  const auto graph = services.graph();
  if (!graph) return std::nullopt;
  auto heads = graph->heads(id);
  if (heads.size() != 1) return std::nullopt;
  return heads.front();
}

device::AsyncResult<void> done() { return device::AsyncResult<void>::completed(); }

// Chains `next` after `result` on the user-interface thread.
template <typename T, typename Next>
device::AsyncResult<void> then(device::AsyncResult<T> result, Next next) {
  // `next` runs whether `result` succeeded or failed and receives it whole, so it must test
  // failure() before get(). The returned future completes plainly once the future from `next` is
  // ready and carries no failure.
  device::AsyncPromise<void> promise;
  result.whenReady([result, next, promise]() mutable {
    const device::AsyncResult<void> after = next(result);
    after.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

// Commits a new template and reloads; `failed` gets the failure.
device::AsyncResult<void> commitNewTemplate(const TemplateServicesPtr& services, Json state,
                                            std::function<void()> landed,
                                            std::function<void(std::exception_ptr)> failed) {
  const auto writer = services->writer();
  if (!writer) {
    // Told through the same callback as a failed commit, but already before this function returns.
    failed(std::make_exception_ptr(vardle::StateError("No writer")));
    return done();
  }
  // The empty list names no earlier revision, since the template is a new object.
  auto committed = services->commit(*writer, std::move(state), {}, kCreateTemplateOperation);
  return then(committed, [services, landed, failed](const device::AsyncResult<std::string>& commit) {
    if (commit.failure()) {
      failed(commit.failure());
      return done();
    }
    // Success is declared only after the reload. Once the commit future is ready, either `landed`
    // or `failed` is called, not both.
    return then(services->reload(), [services, landed, failed](const device::AsyncResult<void>& reload) {
      if (reload.failure()) {
        failed(reload.failure());
      } else {
        // An optional hook, hence the test before the call.
        if (services->schedulePack) services->schedulePack();
        landed();
      }
      return done();
    });
  });
}

device::AsyncResult<void> renameTemplate(const TemplateServicesPtr& services,
                                         const home::ActingSession& acting, const std::string& id,
                                         const std::string& oldName) {
  const auto answer =
      askName(services->place, l10n::tr("Vorlage umbenennen"), oldName, l10n::tr("Umbenennen"));
  return then(answer, [services, acting, id, oldName](const auto& asked) {
    if (asked.failure() || !asked.get() || !services->shown()) return done();
    const std::string name = trimmedName(*asked.get());
    // The trimmed name is compared, so answering "Plan " for a template called "Plan" adds no
    // revision. A blank answer is treated like a cancelled dialog.
    if (name.empty() || name == oldName) return done();
    // Works on the state that publish passes in, not on one captured here. The clock is captured
    // instead of a time, so updatedAt gives the moment of the change and not that of the dialog.
    auto change = [name, clock = services->clock](const Json& state) {
      Json next = state;
      next.mutableObject().set("updatedAt", Json(vardle::iso8601::writeUtc(clock->wallNow())));
      // data is copied out, altered and set back, so its other fields keep their values. The new
      // state differs from the old one only in name and updatedAt.
      Json data = next["data"];
      data.mutableObject().set("name", Json(name));
      next.mutableObject().set("data", std::move(data));
      return next;
    };
    return then(services->publish(acting, id, change, kRenameTemplateOperation),
                [](const device::AsyncResult<bool>&) { return done(); });
  });
}

device::AsyncResult<void> duplicateTemplate(const TemplateServicesPtr& services, const Json& current,
                                            const std::string& oldName) {
  // A template "Plan" yields "Plan (Kopie)" in German. The name is not compared with those of
  // other templates.
  const std::string name = l10n::tr("{0} (Kopie)", {oldName});
  auto report = [services](std::exception_ptr failure) {
    if (services->shown())
      services->error(l10n::tr("Vorlage konnte nicht dupliziert werden: {0}", {services->describe(failure)}));
  };
  Json copy;
  try {
    // The id is left as std::nullopt, where updateTemplate passes the template's own, so the copy
    // becomes an object of its own. Only the blueprint is taken from the original.
    copy = vardle::document_templates::templateState(services->clock->wallNow(), current["data"]["blueprint"],
                                                     name, std::nullopt, services->newId);
  } catch (...) {
    report(std::current_exception());
    return done();
  }
  // A finished copy is not announced; the empty callback leaves messages to the failures.
  return commitNewTemplate(
      services, std::move(copy), [] {}, report);
}

device::AsyncResult<void> updateTemplate(const TemplateServicesPtr& services,
                                         const home::ActingSession& acting, const std::string& id,
                                         const std::string& oldName) {
  // The id is fixed before the save, so the template is filled from the document that was acting
  // when the action was chosen, even if the view moves on meanwhile.
  const std::optional<std::string> documentId = services->actingDocument(acting);
  if (!documentId) return done();
  return then(services->save(), [services, acting, id, oldName, documentId](const auto& saved) {
    if (saved.failure() || !saved.get() || !services->shown()) return done();
    // Read after the save, so that the blueprint includes what the save has just stored.
    const auto document = singleHead(*services, *documentId);
    if (!document) return done();
    const Json blueprint = vardle::document_templates::blueprintFromDocument((*document)->state());
    auto change = [services, blueprint, oldName, id](const Json& state) {
      // Builds the state anew under the same id and the old name, so an update replaces the
      // contents and leaves identity and name alone.
      Json next = vardle::document_templates::templateState(services->clock->wallNow(), blueprint, oldName,
                                                            id, services->newId);
      // A newly built state does not know the template's past, so its creation time and extensions
      // are carried over from the existing state.
      next.mutableObject().set("createdAt", state["createdAt"]);
      next.mutableObject().set("extensions", state["extensions"]);
      return next;
    };
    return then(services->publish(acting, id, change, kUpdateTemplateOperation),
                [services, oldName](const device::AsyncResult<bool>& published) {
                  // publish can finish without a failure and still yield false, so both are tested
                  // before success is announced.
                  if (!published.failure() && published.get() && services->shown())
                    services->error(l10n::tr(
                        "Vorlage „{0}“ aktualisiert; bestehende Dokumente bleiben unverändert.", {oldName}));
                  return done();
                });
  });
}

device::AsyncResult<void> deleteTemplate(const TemplateServicesPtr& services,
                                         const home::ActingSession& acting, const std::string& id,
                                         const std::string& oldName) {
  const auto answer = askTrashQuestion(
      services->place,
      {.title = QString::fromStdString(l10n::tr("Vorlage löschen?")),
       .text = QString::fromStdString(
           l10n::tr("„{0}“ wird gelöscht. Dokumente aus dieser Vorlage bleiben unverändert.", {oldName})),
       .confirm = QString::fromStdString(l10n::tr("Löschen")),
       .cancelKey = "cancel-delete-template",
       .confirmKey = "confirm-delete-template"});
  return then(answer, [services, acting, id, oldName](const device::AsyncResult<bool>& confirmed) {
    if (confirmed.failure() || !confirmed.get() || !services->shown()) return done();
    // Deleting publishes a tombstone state in place of the template's current one instead of
    // taking the object out. liveTemplates leaves out objects whose summary says deleted.
    auto change = [clock = services->clock](const Json& state) {
      return vardle::document_history::tombstoneState(state, clock->wallNow());
    };
    return then(services->publish(acting, id, change, kDeleteTemplateOperation),
                [services, oldName](const device::AsyncResult<bool>& published) {
                  if (!services->shown()) return done();
                  const bool applied = !published.failure() && published.get();
                  services->error(applied ? l10n::tr("Vorlage „{0}“ gelöscht.", {oldName})
                                          : l10n::tr("Vorlage nicht gelöscht."));
                  return done();
                });
  });
}

}  // namespace

// Returns an empty string when data or name is absent or of another type, so the result does not
// tell an absent name from an empty one.
std::string templateName(const Json& state) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  const Json* name = data && data->isObject() ? data->find("name") : nullptr;
  return name && name->isString() ? name->asString() : std::string();
}

// Lists templates that are not deleted and have exactly one head; one with several heads is left
// out until it is down to one again. Unsorted, the order is that of graph.objectIds().
std::vector<vardle::RevisionStatePtr> liveTemplates(const vardle::VaultGraph& graph, bool sortedByName) {
  std::vector<vardle::RevisionStatePtr> out;
  for (const std::string& id : graph.objectIds()) {
    const vardle::ObjectSummary* attached = graph.attachedSummary(id);
    // An attached summary of another kind settles the matter without a call to graph.summary. No
    // attached summary settles nothing, so such an object goes on to the full test.
    if (attached != nullptr && attached->kind != "template") continue;
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary || summary->kind != "template" || summary->deleted) continue;
    auto heads = graph.heads(id);
    if (heads.size() == 1) out.push_back(heads.front());
  }
  if (sortedByName) {
    // The lower-case key is made once per template and not in each comparison: 100 templates need
    // 100 keys, but several hundred comparisons.
    std::vector<std::pair<std::string, vardle::RevisionStatePtr>> keyed;
    for (const auto& head : out)
      keyed.emplace_back(nameOrderKey(templateName(head->state())), head);
    // The sort is stable, so names that differ only in case, such as "Plan" and "plan", keep the
    // order in which the graph listed them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return vardle::utf16::less(a.first, b.first); });
    out.clear();
    for (auto& [key, head] : keyed)
      out.push_back(std::move(head));
  }
  return out;
}

// Yields the text as typed, or no value if the dialog was dismissed. Trimming and the test for an
// empty name are left to the callers.
device::AsyncResult<std::optional<std::string>> askName(QWidget* place, const std::string& title,
                                                        const std::string& text, const std::string& confirm,
                                                        const std::string& helper) {
  device::AsyncPromise<std::optional<std::string>> promise;
  // Without a widget to show the dialog on, the question counts as cancelled, so the caller's
  // continuation still runs.
  if (!place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  ui::showNameDialog(
      place,
      {.title = QString::fromStdString(title),
       .text = QString::fromStdString(text),
       .confirmLabel = QString::fromStdString(confirm),
       .note = QString::fromStdString(helper)},
      [promise](std::optional<QString> answer) mutable {
        promise.complete(answer ? std::optional<std::string>(answer->toStdString()) : std::nullopt);
      });
  return promise.result();
}

device::AsyncResult<void> saveAsTemplate(TemplateServicesPtr services, const home::ActingSession& acting,
                                         const std::string& documentId) {
  if (services->running()) return done();
  return then(services->save(), [services, acting, documentId](const device::AsyncResult<bool>& saved) {
    if (saved.failure() || !saved.get() || !services->shown()) return done();
    const auto head = singleHead(*services, documentId);
    // running() is asked a second time because another operation can have begun during the save.
    if (!head || !services->writer() || services->running() || services->readOnly()) {
      services->error(l10n::tr(kTemplateUnavailable));
      return done();
    }
    // The template is made from this copy, so edits that arrive while the name dialog is open do
    // not enter it.
    const Json document = (*head)->state();
    const Json* title =
        document.isObject() && document["data"].isObject() ? document["data"].find("title") : nullptr;
    const auto answer =
        askName(services->place, l10n::tr("Als Vorlage speichern"),
                title && title->isString() ? title->asString() : std::string(), l10n::tr("Speichern"),
                l10n::tr("Neue Dokumente aus dieser Vorlage erhalten eigene IDs."));
    return then(answer, [services, document](const device::AsyncResult<std::optional<std::string>>& asked) {
      if (asked.failure() || !asked.get() || !services->shown()) return done();
      const std::string name = trimmedName(*asked.get());
      if (name.empty()) return done();
      // The exception itself is not used: the user reads one fixed sentence whatever went wrong.
      auto failed = [services](std::exception_ptr) {
        if (services->shown()) services->error(l10n::tr(kTemplateNotSaved));
      };
      Json state;
      try {
        state = vardle::document_templates::templateState(
            services->clock->wallNow(), vardle::document_templates::blueprintFromDocument(document), name,
            std::nullopt, services->newId);
      } catch (...) {
        failed(std::current_exception());
        return done();
      }
      // Taken only after the name is known and the state is built, so the mark is not held while
      // the user thinks about a name.
      std::shared_ptr<void> mark = services->holdRunning();
      return commitNewTemplate(
          services, std::move(state),
          [services, name, mark]() mutable {
            mark.reset();
            if (services->shown()) services->error(l10n::tr("Vorlage „{0}“ gespeichert.", {name}));
          },
          [failed, mark](std::exception_ptr failure) mutable {
            mark.reset();
            failed(failure);
          });
    });
  });
}

// Needs a template with a single head and otherwise ends without a message. The state read here
// supplies the old name and the source of a duplicate; the other actions get the state to change
// from publish.
device::AsyncResult<void> manageTemplate(TemplateServicesPtr services, const home::ActingSession& acting,
                                         const std::string& templateId, TemplateAction action) {
  const auto head = singleHead(*services, templateId);
  if (!head) return done();
  const Json current = (*head)->state();
  const std::string oldName = templateName(current);
  switch (action) {
    case TemplateAction::rename:
      return renameTemplate(services, acting, templateId, oldName);
    case TemplateAction::duplicate:
      return duplicateTemplate(services, current, oldName);
    case TemplateAction::update:
      return updateTemplate(services, acting, templateId, oldName);
    case TemplateAction::remove:
      return deleteTemplate(services, acting, templateId, oldName);
  }
  // Reached only by an action that is not listed above, since each case returns.
  return done();
}

}  // namespace qavro::workflow
