/*
 * Shows the dialog for a new document and turns its answer into a committed and opened one. The
 * dialog body writes each pick into a shared state object, with the chosen type or template held
 * as one prefixed string; after the dialog is accepted, that state is read, not the widgets. The
 * choice is then resolved to a blueprint, given its project and title, instantiated, committed,
 * reloaded and opened, in that order, through callbacks. Pending work is saved before the dialog
 * appears.
 */
#include "desktop_workflow/new_document_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <set>
#include <unordered_set>

#include "desktop_home/window_helpers.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_workflow/captions.h"
#include "desktop_workflow/type_change.h"
#include "vardle_domain/errors.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
using vardle::JsonObject;
namespace templates = vardle::document_templates;

// An option is prefix plus id in one string, so a type and a template with the same id stay
// distinct. For "type:note", dropping the five characters of the prefix leaves "note".
constexpr std::string_view kTypePrefix = "type:";
constexpr std::string_view kTemplatePrefix = "template:";
// The project select's "Neues Projekt…": no id starts with a NUL character.
const QString kNewProjectValue = QString(QChar(0)) + QStringLiteral("new-project");

QString newDocText(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

// Null covers each way the path from data to blueprint can break, including a value of the wrong
// kind. The pointer leads into the given state, which must therefore outlive its use.
const Json* blueprintOf(const Json& state) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  const Json* blueprint = data && data->isObject() ? data->find("blueprint") : nullptr;
  return blueprint && blueprint->isObject() ? blueprint : nullptr;
}

std::optional<Json> templateBlueprint(const vardle::VaultGraph& graph, const std::string& templateId) {
  const auto heads = graph.heads(templateId);
  // With no head there is nothing to read, and with two or more there is no single state to copy
  // from.
  if (heads.size() != 1) return std::nullopt;
  const Json state = heads.front()->state();
  // A deletedAt that is present but null counts as not deleted.
  const Json* deleted = state.isObject() ? state.find("deletedAt") : nullptr;
  if (deleted && !deleted->isNull()) return std::nullopt;
  const Json* blueprint = blueprintOf(state);
  if (!blueprint) return std::nullopt;
  // Copied out, because the pointer leads into the local state, which ends with this function.
  return *blueprint;
}

// A missing key, a value that is no string and a map that is no object all give the empty string,
// just like a stored empty text, so callers need a single empty() test.
std::string nonEmptyText(const Json& map, const char* key) {
  const Json* value = map.isObject() ? map.find(key) : nullptr;
  return value && value->isString() ? value->asString() : std::string();
}

// Wraps an answer known at once, so the early exits of createFromChoice fit its asynchronous
// return type.
device::AsyncResult<bool> created(bool value) { return device::AsyncResult<bool>::completed(value); }

// Whether some block id is listed twice among the roots and the children
// lists of the blocks reached from them (read only, without recursion).
bool listsABlockTwice(const Json& roots, const JsonObject& blocks) {
  // The views point into the strings of roots and blocks, which stay unchanged during the walk.
  // Loops end it too: with roots [a] and a listing itself as a child, the second a is already in
  // seen and the answer is true.
  std::unordered_set<std::string_view> seen;
  std::vector<const Json*> pending{&roots};
  while (!pending.empty()) {
    const Json* ids = pending.back();
    pending.pop_back();
    if (!ids->isArray()) continue;
    for (const Json& id : ids->asArray()) {
      if (!id.isString()) continue;
      if (!seen.insert(id.asString()).second) return true;
      // An id without a block still counts as listed; it just adds no children to visit.
      const Json* block = blocks.find(id.asString());
      const Json* children = block && block->isObject() ? block->find("children") : nullptr;
      if (children) pending.push_back(children);
    }
  }
  return false;
}

// The blueprint with every block listed once: a block named again in the
// roots or under another parent (a blueprint of another replica may do so)
// keeps only its first place, so the new document never shows one block
// twice or loops. Anything but id lists is left as it is; a blueprint
// without repeats is handed back untouched.
Json withBlocksListedOnce(Json blueprint) {
  if (!blueprint.isObject()) return blueprint;
  const Json* blocksValue = blueprint.find("blocksById");
  const Json* rootsValue = blueprint.find("rootBlockIds");
  if (!blocksValue || !blocksValue->isObject() || !rootsValue) return blueprint;
  // Roots that are not an array hold no repeat for this test, so they leave here too and the
  // rewrite below starts from a real list.
  if (!listsABlockTwice(*rootsValue, blocksValue->asObject())) return blueprint;
  // The child lists are rewritten in this copy, while the blueprint that rootsValue points into
  // stays intact until the end.
  Json blocks = *blocksValue;
  // Depth first as the document shows them, without recursion: a list is
  // finished (and written back) once the lists below its blocks are.
  struct Pending {
    std::optional<std::string> owner;  // none: the roots
    vardle::JsonArray source;
    // Index of the next entry to look at in source; the list is finished once it equals the size.
    std::size_t next = 0;
    vardle::JsonArray kept;
  };
  std::set<std::string> seen;
  std::vector<Pending> stack;
  stack.push_back({std::nullopt, rootsValue->isArray() ? rootsValue->asArray() : vardle::JsonArray(), 0, {}});
  Json keptRoots = *rootsValue;
  while (!stack.empty()) {
    // Valid only until the stack changes, so in each round the pop or push has to come after the
    // last use of this reference.
    Pending& top = stack.back();
    if (top.next == top.source.size()) {
      Json kept(std::move(top.kept));
      const std::optional<std::string> owner = std::move(top.owner);
      stack.pop_back();
      // An owner is pushed only after its block was found to be an object, so findMutable has an
      // entry to write to.
      if (!owner)
        keptRoots = std::move(kept);
      else
        blocks.mutableObject().findMutable(*owner)->mutableObject().set("children", std::move(kept));
      continue;
    }
    const Json id = top.source[top.next++];
    // Example: roots [a, b], where a has the children [b, c]. The walk keeps a, goes down into its
    // list at once and keeps b and c there; back in the roots, b is already seen and is dropped.
    // The result is roots [a], with a's children still [b, c].
    if (id.isString() && !seen.insert(id.asString()).second) continue;
    top.kept.push_back(id);
    // Entries that are no strings stay in the list but name no block to go down into.
    if (!id.isString()) continue;
    const Json* block = blocks.asObject().find(id.asString());
    const Json* children = block && block->isObject() ? block->find("children") : nullptr;
    // The child list is copied into the stack entry, so writing finished lists back to blocks
    // cannot disturb one that is still being walked.
    if (children && children->isArray()) stack.push_back({id.asString(), children->asArray(), 0, {}});
  }
  blueprint.mutableObject().set("rootBlockIds", std::move(keptRoots));
  blueprint.mutableObject().set("blocksById", std::move(blocks));
  return blueprint;
}

// One open dialog's choices; they outlive the body so the answer can be read
// once it closed.
struct NewDocumentState {
  TemplateServicesPtr services;
  home::ActingSession acting;
  NewDocumentChoice choice;
};

// Draws the choices from the shared state and writes each pick back to it. Callbacks of
// asynchronous work hold the body through a QPointer, because the dialog may close before they are
// answered.
class NewDocumentBody final : public QWidget {
 public:
  NewDocumentBody(std::shared_ptr<NewDocumentState> state, ui::DialogRoute& route, QWidget* parent = nullptr)
      : QWidget(parent), state_(std::move(state)) {
    setObjectName("new-doc-body");
    setFixedHeight(kNewDocumentHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The field lies outside what rebuild replaces, so typed text survives a pick in the rows
    // below. Its callbacks hold the shared state and not the body.
    auto* title = new ui::MTextField(
        {.hint = newDocText("Titel (optional)"),
         .label = newDocText("Titel (optional)"),
         .autofocus = true,
         .onChanged =
             [state = state_](const QString& text) { state->choice.title = text.trimmed().toStdString(); },
         // Enter in the title creates, as "Erstellen" does.
         .onSubmitted = [state = state_, &route](
                            const QString&) { route.accept(QString::fromStdString(state->choice.option)); }},
        this);
    title->setObjectName("new-doc-title");
    layout->addWidget(title);
    project_ = new ui::MSelect({}, this);
    project_->setObjectName("new-doc-project");
    project_->setSemanticLabel(newDocText("Projekt"));
    connect(project_, &ui::MSelect::chosen, this, [this](const QVariant& value) { chooseProject(value); });
    layout->addWidget(project_);
    layout->addWidget(mutedCaption(newDocText("Typ"), this));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("new-doc-options");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    // Has to come last, since it fills project_ and scroll_.
    rebuild();
  }

  // The rows and the projects as the vault holds them now.
  void rebuild() {
    // Runs at construction and again after picks and changes. The project select is refilled in
    // place, while the rows are built anew each time, so the tick follows from state_ and needs no
    // updating of its own.
    const TemplateServices& services = *state_->services;
    // The empty value means that no project was picked here: chooseProject turns it into nullopt,
    // and createFromChoice then leaves the blueprint's project fields as they are.
    std::vector<ui::MSelectItem> projects{
        {.value = QString(), .label = newDocText("Projekt: wie in der Vorlage")}};
    for (const std::string& id : services.projects())
      projects.push_back({.value = QString::fromStdString(id),
                          .label = newDocText("Projekt: {0}", {services.displayName(id)}),
                          .key = QString::fromStdString("new-doc-project-" + id)});
    // The callback may be empty; the entry is offered only where a project can be created.
    if (services.createProject)
      projects.push_back(
          {.value = kNewProjectValue, .label = newDocText("Neues Projekt…"), .key = "new-doc-new-project"});
    project_->setItems(std::move(projects));
    // Reading the value back from state_ also moves the select off "Neues Projekt…" when the
    // question for the name was cancelled.
    project_->setValue(QString::fromStdString(state_->choice.projectId.value_or(std::string())));
    // Assistive technology reads the chosen project with the field.
    project_->setAccessibleDescription(project_->currentLabel());

    auto* rows = new ui::MArrowList({});
    rows->setObjectName("new-doc-rows");
    const ui::CustomDocumentTypes custom = services.customTypes();
    for (std::string_view base : templates::kBaseTypes)
      rows->addEntry(option(std::string(kTypePrefix) + std::string(base),
                            ui::documentTypeIcon(std::string(base)),
                            ui::documentTypeLabel(std::string(base))));
    for (const ui::CustomDocumentType& type : custom)
      rows->addEntry(option(
          std::string(kTypePrefix) + type.id, ui::documentTypeIcon(type.id, custom),
          QString::fromStdString(type.name) + QStringLiteral(" · ") + ui::documentTypeLabel(type.baseType)));
    if (!services.running() && !services.readOnly()) {
      auto* add = new ui::MListRow({.leading = ui::MIcon::outlined("add"),
                                    .title = newDocText("Eigenen Typ anlegen…"),
                                    .onTap = [this] { addCustomType(); },
                                    .dense = true});
      add->setObjectName("new-custom-type");
      rows->addEntry(add);
    }
    // Without a graph the section shows the same caption as a vault without templates.
    const auto graph = services.graph();
    const std::vector<vardle::RevisionStatePtr> heads =
        graph ? liveTemplates(*graph) : std::vector<vardle::RevisionStatePtr>{};
    rows->addEntry(mutedCaption(
        heads.empty()
            ? newDocText("Eigene Vorlagen: noch keine. „⋯ → Als Vorlage speichern…“ in einem Dokument "
                         "legt eine an.")
            : newDocText("Eigene Vorlagen"),
        nullptr));
    for (const auto& head : heads) {
      const Json templateState = head->state();
      const std::string id = nonEmptyText(templateState, "id");
      // A row needs the id both for its option key and for its menu.
      if (id.empty()) continue;
      const Json* base = templateState["data"].isObject() ? templateState["data"].find("baseType") : nullptr;
      // A template without a usable baseType falls back to the note icon.
      rows->addEntry(
          option(std::string(kTemplatePrefix) + id,
                 ui::documentTypeIcon(base && base->isString() ? base->asString() : "note", custom),
                 QString::fromStdString(templateName(templateState)), templateMenu(id)));
    }
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(rows);
    // The stretch takes up the spare height, so a short list stays at the top.
    columnLayout->addStretch(1);
    // The scroll area takes ownership of the new column and deletes the one it held before, so no
    // rows of an earlier build remain.
    scroll_->setWidget(column);
  }

 private:
  // Builds one row that can be chosen. The key, prefix included, is what a tap stores in the
  // state, and it also forms the object name: "type:note" gives "new-doc-type:note".
  QWidget* option(const std::string& key, const ui::MIcon& icon, const QString& label,
                  QWidget* trailing = nullptr) {
    const bool selected = key == state_->choice.option;
    QWidget* end = nullptr;
    // The row has a single trailing slot, so the tick and the menu share one widget, which is made
    // only if there is something to put in it.
    if (selected || trailing) {
      end = new QWidget;
      auto* endLayout = new QHBoxLayout(end);
      endLayout->setContentsMargins(0, 0, 0, 0);
      endLayout->setSpacing(4);
      if (selected) {
        auto* check = new QLabel(QStringLiteral("✓"), end);
        check->setTextFormat(Qt::PlainText);
        check->setObjectName("new-doc-selected");
        check->setAccessibleName(newDocText("Ausgewählt"));
        endLayout->addWidget(check);
      }
      if (trailing) {
        trailing->setParent(end);
        endLayout->addWidget(trailing);
      }
    }
    auto* row = new ui::MListRow({.leading = icon,
                                  .title = label,
                                  .trailing = end,
                                  .onTap =
                                      [this, key] {
                                        state_->choice.option = key;
                                        rebuild();
                                      },
                                  .selected = selected,
                                  .dense = true});
    row->setObjectName(QString::fromStdString("new-doc-" + key));
    return row;
  }

  QWidget* templateMenu(const std::string& id) {
    // Read when the row is built, not when the menu opens, so the entry for replacing the template
    // depends on whether a document was open at the last rebuild.
    const bool documentOpen = state_->services->actingDocument(state_->acting).has_value();
    auto* menu = new ui::MMenuButton(
        [documentOpen] {
          ui::MMenuEntries entries;
          entries.emplace_back(ui::MMenuItem{.value = int(TemplateAction::rename),
                                             .label = newDocText("Umbenennen…"),
                                             .key = "template-rename"});
          entries.emplace_back(ui::MMenuItem{.value = int(TemplateAction::duplicate),
                                             .label = newDocText("Duplizieren"),
                                             .key = "template-duplicate"});
          if (documentOpen)
            entries.emplace_back(ui::MMenuItem{.value = int(TemplateAction::update),
                                               .label = newDocText("Durch geöffnetes Dokument ersetzen"),
                                               .key = "template-update"});
          entries.emplace_back(ui::MMenuItem{.value = int(TemplateAction::remove),
                                             .label = newDocText("Löschen…"),
                                             .destructive = true,
                                             .key = "template-delete"});
          return entries;
        },
        newDocText("Vorlage verwalten"), ui::MIcon::outlined("more_horiz"));
    menu->setObjectName(QString::fromStdString("new-doc-template-menu-" + id));
    // The picked entry arrives as the integer of its TemplateAction and is cast back here, so the
    // values set above must come from that enum.
    connect(menu, &ui::MMenuButton::selected, this, [this, id](const QVariant& value) {
      const auto done = manageTemplate(state_->services, state_->acting, id, TemplateAction(value.toInt()));
      // The rows are rebuilt whatever the outcome was. The choice itself is not touched, even if
      // the managed template is the chosen one.
      done.whenReady([body = QPointer<NewDocumentBody>(this)] {
        if (body) body->rebuild();
      });
    });
    return menu;
  }

  void addCustomType() {
    const auto made = createCustomType(state_->services);
    made.whenReady([made, body = QPointer<NewDocumentBody>(this)] {
      if (!body) return;
      // A new type becomes the chosen option at once; after a failure or without a result, the
      // earlier choice stands.
      if (!made.failure() && made.get()) body->state_->choice.option = std::string(kTypePrefix) + *made.get();
      body->rebuild();
    });
  }

  void chooseProject(const QVariant& value) {
    const QString chosen = value.toString();
    // Values other than the marker are real answers and are stored directly; the marker itself
    // must not end up in projectId.
    if (chosen != kNewProjectValue) {
      state_->choice.projectId =
          chosen.isEmpty() ? std::nullopt : std::optional<std::string>(chosen.toStdString());
      return rebuild();
    }
    const auto asked = askName(this, l10n::tr("Neues Projekt"), "", l10n::tr("Anlegen"));
    asked.whenReady([asked, body = QPointer<NewDocumentBody>(this)] {
      // If the dialog is gone there is nothing to do. If the question failed or was cancelled, the
      // rebuild puts the select back on the earlier project.
      if (!body || asked.failure() || !asked.get()) return body ? body->rebuild() : void();
      // Trimmed before the test, so " Haus " becomes "Haus" and a name made of spaces ends like a
      // cancel.
      const std::string name = QString::fromStdString(*asked.get()).trimmed().toStdString();
      if (name.empty() || !body->state_->services->createProject) return body->rebuild();
      const auto made = body->state_->services->createProject(name);
      made.whenReady([made, body] {
        if (!body) return;
        // projectId changes only if creating the project returned an id.
        if (!made.failure() && made.get()) body->state_->choice.projectId = *made.get();
        body->rebuild();
      });
    });
  }

  std::shared_ptr<NewDocumentState> state_;
  ui::MSelect* project_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace

// Turns an option into a blueprint. Nullopt means an unknown prefix or a template that cannot be
// used; a type option does not fail that way, because it can fall back to the built-in blueprint.
std::optional<Json> blueprintForOption(const std::string& option, const vardle::VaultGraph& graph,
                                       const ui::CustomDocumentTypes& custom,
                                       const templates::IdSource& newId) {
  if (option.starts_with(kTemplatePrefix))
    return templateBlueprint(graph, option.substr(kTemplatePrefix.size()));
  if (!option.starts_with(kTypePrefix)) return std::nullopt;
  const std::string key = option.substr(kTypePrefix.size());
  std::optional<Json> blueprint;
  for (const ui::CustomDocumentType& type : custom)
    if (type.id == key && type.templateId) blueprint = templateBlueprint(graph, *type.templateId);
  // Reached for base types, for custom types without a template, and for custom types whose
  // template is deleted or lacks a single head. The built-in blueprint of the base type then takes
  // its place.
  if (!blueprint) blueprint = templates::builtInBlueprint(home::baseTypeOf(key, custom), newId);
  // Set in both cases, so the document carries the chosen type. With a custom type "t7" the key is
  // "t7", whatever type its template or the built-in blueprint names.
  blueprint->mutableObject().set("documentType", Json(key));
  return blueprint;
}

// Creates the document for a choice and opens it. The result is true once commit and reload have
// succeeded; the early exits and reported failures give false.
device::AsyncResult<bool> createFromChoice(TemplateServicesPtr services, const home::ActingSession& acting,
                                           NewDocumentChoice choice) {
  const auto graph = services->graph();
  const ui::CustomDocumentTypes custom = services->customTypes();
  std::optional<Json> blueprint =
      graph ? blueprintForOption(choice.option, *graph, custom, services->newId) : std::nullopt;
  if (!blueprint) {
    // The template may have gone since it was chosen, for instance through the menu in its own
    // row, which leaves the choice in place.
    if (choice.option.starts_with(kTemplatePrefix)) services->error(l10n::tr(kTemplateGone));
    return created(false);
  }
  // A picked project replaces both fields together, so the primary project is also the one in the
  // list. Without a pick, those of the blueprint stay.
  if (choice.projectId) {
    blueprint->mutableObject().set("primaryProjectId", Json(*choice.projectId));
    blueprint->mutableObject().set("projectIds", Json::array({Json(*choice.projectId)}));
  }
  const Json* typeValue = blueprint->find("documentType");
  const std::string type = typeValue && typeValue->isString() ? typeValue->asString() : std::string("note");
  // The typed title wins, then the blueprint's own, then one made from the label of the type.
  std::string title = choice.title;
  if (title.empty()) title = nonEmptyText(*blueprint, "title");
  if (title.empty())
    title = l10n::tr("Neues Dokument: {0}", {ui::documentTypeLabel(type, custom).toStdString()});
  // Read after the override above, so the name belongs to the project the document will really
  // have. Name and type are copied out here because the blueprint is moved away below.
  const Json* project = blueprint->find("primaryProjectId");
  const std::optional<std::string> projectName =
      project && project->isString() ? std::optional<std::string>(services->displayName(project->asString()))
                                     : std::nullopt;
  // Shared by the failure paths below; it stays silent when the services are no longer shown.
  auto failed = [services](std::exception_ptr failure) {
    if (services->shown()) services->error(l10n::tr(kNewDocumentFailed, {services->describe(failure)}));
  };
  templates::InstantiatedTemplate made;
  try {
    made = templates::instantiateBlueprint(
        withBlocksListedOnce(std::move(*blueprint)), home::baseTypeOf(type, custom), services->today(),
        services->clock->wallNow(), projectName, services->workspaceZone(), title, services->newId);
  } catch (...) {
    failed(std::current_exception());
    return created(false);
  }
  // Up to here everything happened in memory, so leaving now writes nothing.
  const auto writer = services->writer();
  if (!writer || services->running() || services->readOnly()) {
    services->error(l10n::tr("Schreibgeschützt: kein neues Dokument möglich."));
    return created(false);
  }
  // Id and count are taken now, because the state is moved into the commit and the callbacks need
  // both later.
  const std::string id = nonEmptyText(made.state, "id");
  const std::int64_t dropped = made.droppedSchedules;
  // The callbacks share this mark, so it outlives the return of this function and spans the commit
  // and the reload after it.
  std::shared_ptr<void> mark = services->holdRunning();
  device::AsyncPromise<bool> promise;
  const auto committed = services->commit(*writer, std::move(made.state), {}, kNewDocumentOperation);
  // Captured by value, since this function has returned by the time a later answer comes; mutable,
  // because the mark is reset and the promise completed inside.
  committed.whenReady([=]() mutable {
    if (committed.failure()) {
      mark.reset();
      failed(committed.failure());
      return promise.complete(false);
    }
    // The reload comes between commit and open, so that the new document is looked up in the
    // refreshed data.
    const auto reloaded = services->reload();
    reloaded.whenReady([=]() mutable {
      mark.reset();
      if (reloaded.failure()) {
        failed(reloaded.failure());
        return promise.complete(false);
      }
      if (services->schedulePack) services->schedulePack();
      // The document exists by now, so the answer is true even if there is no view left to open it
      // in.
      if (!services->shown()) return promise.complete(true);
      services->showDocumentSection();
      const auto opened = services->open(acting, id);
      opened.whenReady([=]() mutable {
        // Told only after opening, and only if instantiating left out schedules; with a count of 0
        // no message appears.
        if (dropped > 0 && services->shown())
          services->error(l10n::tr(
              "{0} Termine/Erinnerungen aus der Vorlage nicht übernommen. Bitte bei Bedarf neu setzen.",
              {std::to_string(dropped)}));
        promise.complete(true);
      });
    });
  });
  return promise.result();
}

// Saves, asks and creates. The result carries no value: it completes just the same after a cancel,
// a refused start or a failed creation.
device::AsyncResult<void> newDocumentDialog(TemplateServicesPtr services, const home::ActingSession& acting) {
  device::AsyncPromise<void> promise;
  if (services->running()) {
    promise.complete();
    return promise.result();
  }
  const auto saved = services->save();
  saved.whenReady([services, acting, saved, promise]() mutable {
    // The dialog opens only if the save succeeded and returned true, and if there is still a place
    // to show it.
    if (saved.failure() || !saved.get() || !services->shown() || !services->place) return promise.complete();
    // Shared by the body, the button and the result callback, so the choice can still be read
    // after the dialog and its widgets are gone.
    auto state = std::make_shared<NewDocumentState>(NewDocumentState{services, acting, {}});
    ui::showMDialog(
        services->place,
        [state](ui::DialogRoute& route) {
          auto* body = new NewDocumentBody(state, route);
          auto* cancel = new ui::MButton(ui::MButtonKind::plain, newDocText("Abbrechen"));
          cancel->setObjectName("new-doc-cancel");
          QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
          auto* create = new ui::MButton(ui::MButtonKind::primary, newDocText("Erstellen"));
          create->setObjectName("new-doc-create");
          // The value passed on mainly makes the result valid; title, project and option are read
          // from the state afterwards.
          QObject::connect(create, &ui::MButton::clicked, &route,
                           [&route, state] { route.accept(QString::fromStdString(state->choice.option)); });
          auto* dialog = new ui::MDialog({.title = newDocText("Neues Dokument"),
                                          .content = body,
                                          .actions = {cancel, create},
                                          .width = kNewDocumentWidth},
                                         route);
          dialog->setObjectName("new-doc-dialog");
          return dialog;
        },
        {},
        [services, acting, state, promise](const QVariant& result) mutable {
          // An invalid result means the dialog ended without being accepted.
          if (!result.isValid() || !services->shown()) return promise.complete();
          const auto made = createFromChoice(services, acting, state->choice);
          made.whenReady([promise]() mutable { promise.complete(); });
        });
  });
  return promise.result();
}

}  // namespace qavro::workflow
