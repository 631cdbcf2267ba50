/*
 * Changes the type of a document and creates custom types that behave like one of the base types.
 * changeDocumentType saves, asks for a type and passes a real change to applyTypeChange, which
 * saves again, detaches the document if it is open, publishes the new type and opens it again.
 * createCustomType asks for name, icon, base type and default template, commits the new type,
 * reloads and yields its key. Both dialogs answer through futures in which an empty value means
 * cancelled, and each continuation checks the result before it before going on.
 */
#include "desktop_workflow/type_change.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_home/window_helpers.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/list.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_workflow/captions.h"
#include "vardle_domain/errors.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
namespace templates = vardle::document_templates;

QString typeText(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

// QString::trimmed also strips white space beyond ASCII, such as a no-break space. A blank name
// becomes empty, which createCustomType turns away.
std::string trimmedTypeName(const QString& text) { return text.trimmed().toStdString(); }

// A label above its field.
QWidget* labelledField(const QString& label, QWidget* field, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(mutedCaption(label, box));
  // The new box takes over the field from whatever parent it had, so callers may create the field
  // without one and Qt deletes it with the box.
  field->setParent(box);
  layout->addWidget(field);
  return box;
}

// Empty when the state names no type or one that is not a string; changeDocumentType then goes on
// with "note".
std::optional<std::string> currentTypeOf(const Json& state) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  const Json* type = data && data->isObject() ? data->find("documentType") : nullptr;
  if (!type || !type->isString()) return std::nullopt;
  return type->asString();
}

device::AsyncResult<void> typeDone() { return device::AsyncResult<void>::completed(); }

}  // namespace

// Base types come first in their fixed order, then custom ones as given. An id already in the list
// is skipped: base types x and y with custom ids a, x, a give x, y, a.
std::vector<std::string> documentTypeChoices(const ui::CustomDocumentTypes& custom) {
  std::vector<std::string> out(templates::kBaseTypes.begin(), templates::kBaseTypes.end());
  for (const ui::CustomDocumentType& type : custom)
    if (std::find(out.begin(), out.end(), type.id) == out.end()) out.push_back(type.id);
  return out;
}

// Yields what was entered, or no value if the dialog was cancelled or there is no place to show
// it. The name is trimmed but may be empty, so the caller has to check it.
device::AsyncResult<std::optional<CustomTypeAnswer>> askCustomType(
    QWidget* place, const std::vector<vardle::RevisionStatePtr>& templateHeads) {
  device::AsyncPromise<std::optional<CustomTypeAnswer>> promise;
  if (!place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  // Shared by the dialog's handlers and the final callback, since this function returns before the
  // user has answered. Its default values are also the starting choices that the icon buttons and
  // the base select show.
  auto answer = std::make_shared<CustomTypeAnswer>();
  // The field is created later, inside the builder, hence the shared holder. The QPointer becomes
  // null when Qt deletes the field, so the final callback can tell whether there is still text to
  // read.
  auto name = std::make_shared<QPointer<ui::MTextField>>();
  std::vector<std::pair<std::string, std::string>> choices;
  for (const auto& head : templateHeads) {
    const Json* id = head->state().find("id");
    // The choice is stored by id, so a template without a string id cannot be offered.
    if (id && id->isString()) choices.emplace_back(id->asString(), templateName(head->state()));
  }
  // The builder captures by reference and so relies on showMDialog running it before this function
  // returns. Handlers that fire later copy what they need, apart from the route.
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        // Enter in this field accepts the dialog just as the create button does.
        auto* field = new ui::MTextField({.hint = typeText("Name"),
                                          .label = typeText("Name"),
                                          .autofocus = true,
                                          .onSubmitted = [&route](const QString&) { route.accept(true); }},
                                         body);
        field->setObjectName("custom-type-name");
        *name = field;
        layout->addWidget(field);
        layout->addWidget(mutedCaption(typeText("Symbol"), body));
        auto* icons = new QWidget(body);
        auto* iconRow = new ui::EndFlowLayout(6, 6, icons, ui::EndFlowLayout::Rows::atStart);
        std::vector<ui::MIconButton*> buttons;
        for (std::string_view id : templates::kIconIds) {
          auto* button = new ui::MIconButton(ui::typeIconById(std::string(id)),
                                             QString::fromUtf8(id.data(), id.size()), icons);
          // The object name doubles as storage for the icon id: the click handler cuts off this
          // prefix to get the id back, so both places must use the same prefix.
          button->setObjectName(QStringLiteral("custom-type-icon-") +
                                QString::fromUtf8(id.data(), id.size()));
          button->setSize(kTypeIconBox);
          button->setIconSize(kTypeIconSize);
          button->setActive(id == answer->iconId);
          buttons.push_back(button);
          iconRow->addWidget(button);
        }
        // Connected in a second loop because each handler copies the whole list of buttons.
        // Connecting while the list was being filled would give the first handler a list of only
        // one button, and the others would stay active.
        for (ui::MIconButton* button : buttons)
          QObject::connect(button, &QAbstractButton::clicked, button, [answer, button, buttons] {
            // The prefix has 17 characters, so "custom-type-icon-star" leaves "star".
            answer->iconId =
                button->objectName().mid(int(std::string_view("custom-type-icon-").size())).toStdString();
            for (ui::MIconButton* other : buttons)
              other->setActive(other == button);
          });
        layout->addWidget(icons);
        std::vector<ui::MSelectItem> bases;
        for (std::string_view base : templates::kBaseTypes)
          bases.push_back(
              {.value = QString::fromUtf8(base.data(), base.size()),
               .label = ui::documentTypeLabel(std::string(base)),
               .key = QStringLiteral("custom-type-base-") + QString::fromUtf8(base.data(), base.size())});
        auto* base = new ui::MSelect(std::move(bases));
        base->setObjectName("custom-type-base");
        base->setSemanticLabel(typeText("Verhalten wie"));
        base->setValue(QString::fromStdString(answer->baseType));
        // Records the choice and sets it on the select as well, so that the answer and the display
        // agree.
        QObject::connect(base, &ui::MSelect::chosen, base, [answer, base](const QVariant& value) {
          answer->baseType = value.toString().toStdString();
          base->setValue(value);
        });
        layout->addWidget(labelledField(typeText("Verhalten wie"), base, body));
        // The first entry has an empty value, which the handler below turns into std::nullopt: no
        // default template, so the sections of the base type apply.
        std::vector<ui::MSelectItem> defaults{{.value = QString(),
                                               .label = typeText("Keine (Abschnitte des Grundtyps)"),
                                               .key = "custom-type-template-none"}};
        for (const auto& [id, label] : choices)
          defaults.push_back({.value = QString::fromStdString(id),
                              .label = QString::fromStdString(label),
                              .key = QStringLiteral("custom-type-template-") + QString::fromStdString(id)});
        auto* chosenTemplate = new ui::MSelect(std::move(defaults));
        chosenTemplate->setObjectName("custom-type-template");
        chosenTemplate->setSemanticLabel(typeText("Standardvorlage"));
        chosenTemplate->setValue(QString());
        QObject::connect(chosenTemplate, &ui::MSelect::chosen, chosenTemplate,
                         [answer, chosenTemplate](const QVariant& value) {
                           const std::string id = value.toString().toStdString();
                           answer->templateId = id.empty() ? std::nullopt : std::optional<std::string>(id);
                           chosenTemplate->setValue(value);
                         });
        layout->addWidget(labelledField(typeText("Standardvorlage"), chosenTemplate, body));
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, typeText("Abbrechen"));
        cancel->setObjectName("custom-type-cancel");
        // The route is also the context object of the connection, so Qt drops the connection when
        // the route is destroyed and the captured reference is not used after that.
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* create = new ui::MButton(ui::MButtonKind::primary, typeText("Anlegen"));
        create->setObjectName("custom-type-create");
        QObject::connect(create, &ui::MButton::clicked, &route, [&route] { route.accept(true); });
        auto* dialog = new ui::MDialog({.title = typeText("Eigenen Typ anlegen"),
                                        .content = body,
                                        .actions = {cancel, create},
                                        .width = kTypeDialogWidth},
                                       route);
        dialog->setObjectName("custom-type-dialog");
        return dialog;
      },
      {},
      [promise, answer, name](const QVariant& result) mutable {
        // Only accept(true) counts as an answer. An invalid or false result is a cancel, and the
        // choices collected so far are discarded.
        if (!result.isValid() || !result.toBool()) return promise.complete(std::nullopt);
        CustomTypeAnswer out = *answer;
        // The name is not tracked while typing but read once from the field, and stays empty if
        // the field is already gone. A copy of the shared answer is completed, not the answer
        // itself.
        out.name = *name ? trimmedTypeName((*name)->text()) : std::string();
        promise.complete(std::move(out));
      });
  return promise.result();
}

// Yields the id of the tapped type, or no value if the dialog was dismissed. Tapping the current
// type is an ordinary answer, so the caller must compare it.
device::AsyncResult<std::optional<std::string>> chooseDocumentType(QWidget* place, const std::string& current,
                                                                   const ui::CustomDocumentTypes& custom) {
  device::AsyncPromise<std::optional<std::string>> promise;
  if (!place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        std::vector<QWidget*> rows;
        for (const std::string& type : documentTypeChoices(custom)) {
          // Stays null for all other types, whose rows then have nothing at the end.
          QLabel* mark = nullptr;
          if (type == current) mark = mutedCaption(typeText("(aktuell)"), nullptr);
          // The handler copies the id, because `type` refers into a list that lives only as long
          // as this loop. The current type is both selected and focused when the dialog opens.
          auto* row =
              new ui::MListRow({.leading = ui::documentTypeIcon(type, custom),
                                .title = ui::documentTypeLabel(type, custom),
                                .trailing = mark,
                                .onTap = [&route, type] { route.accept(QString::fromStdString(type)); },
                                .selected = type == current,
                                .dense = true,
                                .autofocus = type == current});
          row->setObjectName(QString::fromStdString("type-option-" + type));
          rows.push_back(row);
        }
        auto* list = new ui::MArrowList(rows);
        list->setObjectName("type-options");
        auto* dialog = new ui::MDialog({.title = typeText("Dokumenttyp ändern"), .content = list}, route);
        dialog->setObjectName("type-change-dialog");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // Validity tells a dismissed dialog from an answer, since a tapped row passes its id as a
        // string.
        if (!result.isValid()) return promise.complete(std::nullopt);
        promise.complete(result.toString().toStdString());
      });
  return promise.result();
}

// Yields the key of the new type, or no value on the paths that end early, whether by cancel, an
// empty name or a failure.
device::AsyncResult<std::optional<std::string>> createCustomType(TemplateServicesPtr services) {
  device::AsyncPromise<std::optional<std::string>> promise;
  const auto graph = services->graph();
  // The user is not asked at all when the answer could not be stored or another operation is
  // running.
  if (!services->writer() || services->running() || services->readOnly() || !graph) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  // Passing false keeps the templates in graph order, without sorting them by name.
  const auto asked = askCustomType(services->place, liveTemplates(*graph, false));
  asked.whenReady([services, asked, promise]() mutable {
    if (asked.failure() || !asked.get() || !services->shown()) return promise.complete(std::nullopt);
    const CustomTypeAnswer answer = *asked.get();
    // The dialog accepts an empty name, so the rule that a type needs one is enforced here.
    if (answer.name.empty()) {
      services->error(l10n::tr("Ein Typ braucht einen Namen."));
      return promise.complete(std::nullopt);
    }
    // Reports the failure and completes the promise in one step, so a failing branch returns right
    // after it. The promise is completed even when the window has gone and no message is shown.
    auto failed = [services, promise](std::exception_ptr failure) mutable {
      if (services->shown())
        services->error(l10n::tr("Typ nicht angelegt: {0}", {services->describe(failure)}));
      promise.complete(std::nullopt);
    };
    const auto writer = services->writer();
    Json state;
    try {
      // The writer is fetched anew, since the one seen before the dialog may be gone. Throwing
      // sends this case down the same path as a state that cannot be built.
      if (!writer) throw vardle::StateError("No writer");
      state = templates::documentTypeState(services->clock->wallNow(), answer.baseType, answer.iconId,
                                           answer.name, answer.templateId, services->newId);
    } catch (...) {
      return failed(std::current_exception());
    }
    // Has to be read before the state is moved into the commit below.
    const std::string key = state["data"]["key"].asString();
    // Taken after the dialog and the building of the state, so neither a waiting user nor a
    // rejected state holds the mark.
    std::shared_ptr<void> mark = services->holdRunning();
    const auto committed = services->commit(*writer, std::move(state), {}, kCreateTypeOperation);
    committed.whenReady([services, committed, mark, failed, promise, key, name = answer.name]() mutable {
      if (committed.failure()) {
        mark.reset();
        return failed(committed.failure());
      }
      const auto reloaded = services->reload();
      reloaded.whenReady([services, reloaded, mark, failed, promise, key, name]() mutable {
        mark.reset();
        if (reloaded.failure()) return failed(reloaded.failure());
        if (services->schedulePack) services->schedulePack();
        if (services->shown()) services->error(l10n::tr("Typ „{0}“ angelegt.", {name}));
        // The key is delivered even if the window has gone, as the type has been stored by then.
        promise.complete(key);
      });
    });
  });
  return promise.result();
}

namespace {

// Steps after the choice: save what was typed meanwhile, close the document
// in the acting view, publish the new type, open it again and report.
device::AsyncResult<void> applyTypeChange(const TemplateServicesPtr& services,
                                          const home::ActingSession& acting, const std::string& documentId,
                                          const std::string& oldType, const std::string& newType) {
  device::AsyncPromise<void> promise;
  // Read once, so that the old and the new type are resolved against the same list.
  const ui::CustomDocumentTypes custom = services->customTypes();
  // Compares the base type, so a custom type built on "meeting" counts as well. This alone decides
  // which success message appears: leaving such a type tells the user that the meeting details
  // stay stored.
  const bool wasMeeting = home::baseTypeOf(oldType, custom) == "meeting";
  const std::string newBase = home::baseTypeOf(newType, custom);
  auto notChanged = [services] {
    if (services->shown()) services->error(l10n::tr("Typ nicht geändert."));
  };
  const auto saved = services->save();
  // Captured by value throughout, including the parameters passed by reference, because these
  // continuations can run long after this call has returned.
  saved.whenReady([=]() mutable {
    if (saved.failure() || !saved.get() || !services->shown()) {
      notChanged();
      return promise.complete();
    }
    // Asked after the save, because the view may have moved to another document by then. An empty
    // optional compares unequal to any id, so a view without a document counts as not open. Only
    // an open document is detached and later opened again.
    const bool wasOpen = services->actingDocument(acting) == documentId;
    const auto detached = wasOpen ? services->detach(acting) : device::AsyncResult<void>::completed();
    detached.whenReady([=]() mutable {
      // Date and zone are read once beforehand, so the change asks the services for nothing while
      // publish applies it.
      const std::string date = services->today();
      const std::string zone = services->workspaceZone();
      auto change = [newType, newBase, date, zone](const Json& state) {
        return templates::withDocumentType(state, newType, newBase, date, zone);
      };
      const auto published = services->publish(acting, documentId, change, kChangeTypeOperation);
      published.whenReady([=]() mutable {
        // Both a failure and a plain false from publish mean that the type was not changed.
        const bool applied = !published.failure() && published.get();
        if (!services->shown()) return promise.complete();
        // The document is opened again even if publishing did not go through, since it was
        // detached only for the change and the user should get it back.
        const auto reopened =
            wasOpen ? services->open(acting, documentId) : device::AsyncResult<void>::completed();
        reopened.whenReady([=]() mutable {
          if (wasOpen && services->shown()) services->focusEditor(acting);
          if (!applied) {
            notChanged();
          } else if (services->shown()) {
            services->error(l10n::tr(wasMeeting ? "Typ geändert. Meetingangaben bleiben gespeichert."
                                                : "Typ geändert; Inhalt unverändert."));
          }
          promise.complete();
        });
      });
    });
  });
  return promise.result();
}

}  // namespace

device::AsyncResult<void> changeDocumentType(TemplateServicesPtr services, const home::ActingSession& acting,
                                             const std::string& documentId) {
  // Turned away before the save, so a running operation is not joined by a second one.
  if (services->running()) return typeDone();
  device::AsyncPromise<void> promise;
  const auto saved = services->save();
  saved.whenReady([services, acting, documentId, saved, promise]() mutable {
    if (saved.failure() || !saved.get() || !services->shown()) return promise.complete();
    const auto graph = services->graph();
    const auto heads = graph ? graph->heads(documentId) : std::vector<vardle::RevisionStatePtr>{};
    // With no head there is no type to read, and with several there is no single one, so the
    // dialog is not shown.
    if (heads.size() != 1) return promise.complete();
    // A document without a type is treated as a note: the dialog marks "note" as current, and
    // choosing it changes nothing.
    const std::string current = currentTypeOf(heads.front()->state()).value_or("note");
    const auto chosen = chooseDocumentType(services->place, current, services->customTypes());
    chosen.whenReady([services, acting, documentId, current, chosen, promise]() mutable {
      // The order matters, as the chosen value is dereferenced only once it is known to exist.
      // Choosing the current type ends here without a new revision.
      if (chosen.failure() || !chosen.get() || *chosen.get() == current || !services->shown())
        return promise.complete();
      const auto applied = applyTypeChange(services, acting, documentId, current, *chosen.get());
      // applyTypeChange has already told the user how it went, so only its end is passed on.
      applied.whenReady([promise]() mutable { promise.complete(); });
    });
  });
  return promise.result();
}

}  // namespace qavro::workflow
