/*
 * Creates people, projects and topics, either through an editor, from a bare name or from a
 * project template. The object in road_ does the saving: it reports whether it is busy, read-only
 * or without a writer, hands out ids and timestamps, and commits. The template path runs in two
 * halves: createProjectFromTemplate waits for pending saves and asks for a name, then
 * commitTemplate builds the states, commits them and reloads. Callbacks that need this object
 * again hold a weak_ptr to it, and they still complete their promise when it is gone.
 */
#include "desktop_people/collection_operations.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_state/read_models.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/text_trim.h"

namespace qavro::people {
namespace {

using vardle::merges::MergeWrite;

constexpr int kTemplateDialogWidth = 440;

}  // namespace

// Ownership by a shared_ptr is a precondition of the methods below: weak_from_this gives an
// expired pointer for an object held any other way, and the callbacks would then end without
// showing the entity or committing the template.
std::shared_ptr<CollectionOperations> CollectionOperations::create(state::Container& container,
                                                                   std::shared_ptr<PeopleOperations> road,
                                                                   CollectionHooks hooks) {
  return std::shared_ptr<CollectionOperations>(
      new CollectionOperations(container, std::move(road), std::move(hooks)));
}

CollectionOperations::CollectionOperations(state::Container& container,
                                           std::shared_ptr<PeopleOperations> road, CollectionHooks hooks)
    : container_(container), road_(std::move(road)), hooks_(std::move(hooks)) {}

bool CollectionOperations::aliasesAsLinks() const { return hooks_.aliasesAsLinks && hooks_.aliasesAsLinks(); }

// Before the structure has been built this is an empty snapshot rather than an error, so a lookup
// in it can miss an entity that exists. commitTemplate therefore has a second source for the
// parent's kind.
StructureSnapshot CollectionOperations::structureSnapshot() const {
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  if (!structure) return {};
  return {.kinds = structure->kinds, .parents = structure->parents};
}

// The result completes once the editor is done, whether the entity was saved, cancelled or failed;
// the caller learns of a new entity only through the showEntity hook.
device::AsyncResult<void> CollectionOperations::createEntity(QWidget* place, const std::string& kind) {
  if (road_->busy() || road_->readOnly()) return device::AsyncResult<void>::completed();
  QPointer<QWidget> where(place);
  device::AsyncPromise<void> promise;
  // Shared ending of both branches. The promise completes outside the condition, so a caller
  // waiting on it is released even when this object is gone or no id came back.
  auto shown = [self = weak_from_this(), kind, promise](std::optional<std::string> id) mutable {
    const auto me = self.lock();
    if (me && id && me->hooks_.showEntity) me->hooks_.showEntity(kind, *id);
    promise.complete();
  };
  if (kind == "person") {
    const auto saved = road_->editPerson(place);
    // The failure is tested before get, and a failed save is treated like a cancelled one: no id,
    // hence no navigation.
    saved.whenReady([saved, shown]() mutable { shown(saved.failure() ? std::nullopt : saved.get()); });
  } else {
    const auto saved = editCollectionEntity(place, kind);
    // Here the id is also dropped when the widget that asked has been destroyed meanwhile. The
    // saved entity stays; only the jump to it is skipped.
    saved.whenReady(
        [saved, where, shown]() mutable { shown(saved.failure() || !where ? std::nullopt : saved.get()); });
  }
  return promise.result();
}

// Creates without a dialog. A refused request (busy, read-only, no writer, blank name, other kind)
// completes with nullopt, whereas a failed commit fails the promise, so callers have to handle
// both.
device::AsyncResult<std::optional<std::string>> CollectionOperations::createCollectionNamed(
    const std::string& kind, const std::string& name) {
  using Result = std::optional<std::string>;
  const std::string trimmed(vardle::text::trimmed(name));
  if (!road_->writer() || road_->busy() || road_->readOnly() || trimmed.empty() ||
      (kind != "project" && kind != "topic"))
    return device::AsyncResult<Result>::completed(std::nullopt);
  const vardle::Json state = newCollectionEntity(kind, road_->newId(), road_->nowText(), trimmed);
  const std::string id = state["id"].asString();
  const auto committed = road_->commitWrites({MergeWrite(state, {})}, "create_" + kind);
  device::AsyncPromise<Result> promise;
  // The id was known before the commit, but it is handed out only after success, so no caller can
  // link to an entity that was never stored.
  committed.whenReady([committed, id, promise]() mutable {
    if (committed.failure()) return promise.fail(committed.failure());
    promise.complete(id);
  });
  return promise.result();
}

// --- The project template ---------------------------------------------------

device::AsyncResult<std::optional<std::string>> CollectionOperations::createProjectFromTemplate(
    QWidget* place, std::optional<std::string> parentId) {
  using Result = std::optional<std::string>;
  if (road_->busy() || road_->readOnly() || !road_->writer())
    return device::AsyncResult<Result>::completed(std::nullopt);
  // Pending edits are settled before the dialog opens. If that save fails or answers false, the
  // whole request ends with nullopt and no dialog appears.
  const device::AsyncResult<bool> saved = road_->savedFirst();
  device::AsyncPromise<Result> promise;
  QPointer<QWidget> where(place);
  saved.whenReady([self = weak_from_this(), saved, where, parentId, promise]() mutable {
    const auto me = self.lock();
    if (!me || !where || saved.failure() || !saved.get()) return promise.complete(std::nullopt);
    // confirm is built before the text field exists, so both share this holder and the dialog
    // builder fills it in. The inner QPointer turns null with the field, and confirm then sees an
    // empty name.
    auto field = std::make_shared<QPointer<ui::MTextField>>();
    // Serves both Enter and the create button. A blank name is ignored and leaves the dialog open,
    // so a string result from here is never empty.
    auto confirm = [field](ui::DialogRoute& route) {
      const QString name = *field ? (*field)->text().trimmed() : QString();
      const std::string trimmed(vardle::text::trimmed(name.toStdString()));
      if (!trimmed.empty()) route.requestClose(QString::fromStdString(trimmed));
    };
    ui::showMDialog(
        where,
        [&](ui::DialogRoute& route) {
          auto* content = new QWidget;
          auto* column = new QVBoxLayout(content);
          column->setContentsMargins(0, 0, 0, 0);
          column->setSpacing(10);
          auto* hint = new QLabel(
              ui::trq("Legt die Themen Planung und Umsetzung und die Notizen Kickoff, Entscheidungen und "
                      "Lessons learned an."));
          hint->setTextFormat(Qt::PlainText);
          hint->setWordWrap(true);
          QFont font = hint->font();
          font.setPixelSize(12);
          hint->setFont(font);
          QPalette palette = hint->palette();
          palette.setColor(QPalette::WindowText, ui::MTokens::of(where).muted());
          hint->setPalette(palette);
          column->addWidget(hint);
          *field = new ui::MTextField({.hint = ui::trq("Name des Projekts"),
                                       .autofocus = true,
                                       .onSubmitted = [confirm, &route](const QString&) { confirm(route); }});
          (*field)->setObjectName("template-name");
          column->addWidget(*field);
          auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
          cancel->setObjectName("template-cancel");
          // The route is also the context object of the connection, so the slot, which holds a
          // reference to it, is disconnected when the route is destroyed.
          QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
          auto* create = new ui::MButton(ui::MButtonKind::secondary, ui::trq("Anlegen"));
          create->setObjectName("template-create");
          QObject::connect(create, &QAbstractButton::clicked, &route, [confirm, &route] { confirm(route); });
          auto* card = new ui::MDialog({.title = ui::trq("Projekt aus Vorlage"),
                                        .content = content,
                                        .actions = {cancel, create},
                                        .width = kTemplateDialogWidth,
                                        .padding = QMargins(22, 20, 22, 18)},
                                       route);
          card->setObjectName("template-dialog");
          return card;
        },
        {},
        [self, parentId, promise](const QVariant& result) mutable {
          // The dialog can stay open for long, so the object is looked up anew. A dismissed dialog
          // brings no string and ends as nullopt.
          const auto me = self.lock();
          if (!me || !result.isValid() || !result.canConvert<QString>())
            return promise.complete(std::nullopt);
          me->commitTemplate(result.toString().toStdString(), parentId, promise);
        });
  });
  return promise.result();
}

// Takes over the promise and must complete it on each path: with nullopt when the commit fails or
// the object is gone, otherwise with the project's id.
void CollectionOperations::commitTemplate(const std::string& name, std::optional<std::string> parentId,
                                          device::AsyncPromise<std::optional<std::string>> promise) {
  // The structure is asked first and the graph only if the parent is missing there. If neither
  // knows it, the kind stays unset while the parent id is still passed on.
  std::optional<std::string> parentKind;
  if (parentId) {
    const StructureSnapshot snapshot = structureSnapshot();
    if (const auto found = snapshot.kinds.find(*parentId); found != snapshot.kinds.end()) {
      parentKind = found->second;
    } else if (const auto current = road_->contents(); current && current->graph) {
      if (const auto summary = current->graph->summary(*parentId)) parentKind = summary->kind;
    }
  }
  const std::vector<vardle::Json> states = projectTemplateStates(
      name, parentId, parentKind, road_->nowText(), [this] { return road_->newId(); },
      [](const char* text) { return l10n::tr(text); });
  std::vector<MergeWrite> writes;
  for (const vardle::Json& state : states)
    writes.emplace_back(state, std::vector<std::string>{});
  // Relies on the template returning at least one state with the project in front, since this id
  // is what gets remembered and returned.
  const std::string projectId = states.front()["id"].asString();
  // All objects go into one commit call. The reload is a separate step below, so its failure can
  // be told apart from a failed write.
  const auto committed = road_->commitOnly(writes, "create_project_template");
  committed.whenReady([self = weak_from_this(), committed, projectId, promise]() mutable {
    const auto me = self.lock();
    if (!me) return promise.complete(std::nullopt);
    if (committed.failure()) {
      me->road_->error(
          l10n::tr("Änderung nicht gespeichert: {0}", {me->road_->describe(committed.failure())}));
      return promise.complete(std::nullopt);
    }
    if (me->hooks_.rememberPlace) me->hooks_.rememberPlace(projectId);
    const auto reloaded = me->road_->reload();
    reloaded.whenReady([self, reloaded, projectId, promise]() mutable {
      // The six objects landed: a failed reload must not invite a retry
      // that would make a second project.
      if (const auto me = self.lock(); me && reloaded.failure()) me->road_->status(l10n::tr(kSavedViewStale));
      promise.complete(projectId);
    });
  });
}

}  // namespace qavro::people
