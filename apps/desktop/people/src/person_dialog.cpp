// The dialog that creates and edits a person.

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/person_entries.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_storage/vault_messages.h"

namespace qavro::people {
namespace {

using vardle::merges::MergeWrite;

constexpr int kPersonDialogWidth = 470;
// This is the card's minimum height, while the width above is passed to the card as its width.
constexpr int kPersonDialogHeight = 580;
constexpr int kPersonDialogMotionMs = 160;

QString q(const std::string& text) { return QString::fromStdString(text); }

// The first value of each item is the number of days before the birthday, and it travels unchanged
// through PersonDialog::reminder into PersonEntries. Choosing "1 Woche vorher" gives 7, which
// withEntries stores as seven days. kNoReminder is the one value that is not a day count and has
// to be tested for before the number is used.
std::vector<ui::MSelectItem> reminderItems() {
  return {{0, ui::trq("Am Tag erinnern"), "person-reminder-0"},
          {1, ui::trq("1 Tag vorher"), "person-reminder-1"},
          {3, ui::trq("3 Tage vorher"), "person-reminder-3"},
          {7, ui::trq("1 Woche vorher"), "person-reminder-7"},
          {kNoReminder, ui::trq("Keine Erinnerung"), "person-reminder-none"}};
}

}  // namespace

// What the open dialog holds: the working copy and its expected heads, the
// fields, and whether a save is under way.
class PeopleOperations::PersonDialog {
 public:
  // submitPerson writes the entries into this state before it commits, so after a failed commit it
  // still holds what was sent and can be compared with the reloaded vault.
  vardle::Json working;
  // Empty for a new person, otherwise the single head the dialog was opened on. The dialog's title
  // is chosen by this too.
  std::vector<std::string> expectedHeads;
  std::string operation;
  int reminder = 0;
  // Blocks a second submit while a commit runs. Disabling the save button is not enough, because
  // Enter in a text field reaches submitPerson as well.
  bool saving = false;
  // The callbacks share this object and can outlive the widgets, so it refers to them through
  // QPointer, which turns null when the widget is destroyed.
  QPointer<ui::DialogRoute> route;
  QPointer<ui::MTextField> name, role, company, team, email, birthday;
  QPointer<ui::MButton> cancel, save;
  QPointer<QLabel> problem;

  std::string id() const { return working["id"].asString(); }

  // Reads the fields as typed; trimming is left to entriesProblem and withEntries. A field that no
  // longer exists reads as empty text.
  PersonEntries entries() const {
    auto text = [](const QPointer<ui::MTextField>& field) {
      return field ? field->text().toStdString() : std::string();
    };
    return {.name = text(name),
            .role = text(role),
            .company = text(company),
            .team = text(team),
            .email = text(email),
            .birthday = text(birthday),
            .reminder = reminder};
  }

  void showSaving(bool on) {
    saving = on;
    if (cancel) cancel->setEnabled(!on);
    if (save) {
      save->setEnabled(!on);
      save->setLabel(ui::trq(on ? "Speichern…" : "Speichern"));
    }
  }

  // An empty text hides the label, which is how submitPerson clears the last problem before a new
  // attempt.
  void showProblem(const std::string& text) {
    if (!problem) return;
    problem->setText(q(text));
    problem->setVisible(!text.empty());
  }
};

// Completes with the person's id once the save is done, and with nullopt when the dialog is
// cancelled or cannot open. The working copy is prepared here, showPersonDialog builds the form,
// and submitPerson commits it.
device::AsyncResult<std::optional<std::string>> PeopleOperations::editPerson(
    QWidget* place, std::optional<std::string> personId) {
  using Result = std::optional<std::string>;
  const device::AsyncResult<bool> saved = savedFirst();
  device::AsyncPromise<Result> promise;
  QPointer<QWidget> where(place);
  // The wait may outlast both this object and the widget, so the callback holds them weakly and
  // checks them again. The heads are read only in here, after savedFirst has finished.
  saved.whenReady([self = weak_from_this(), saved, where, personId, promise]() mutable {
    const auto me = self.lock();
    if (!me || !where || !saved.get() || !me->writer()) return promise.complete(std::nullopt);
    auto dialog = std::make_shared<PersonDialog>();
    if (personId) {
      const auto current = me->contents();
      const auto heads = current && current->graph ? current->graph->heads(*personId)
                                                   : std::vector<vardle::RevisionStatePtr>{};
      // Editing needs exactly one head. With none or several, state stays a null Json, no kind is
      // found and the person is refused below; that check is also what makes heads.front() valid
      // further down.
      const vardle::Json state = heads.size() == 1 ? heads.front()->state() : vardle::Json();
      const vardle::Json* kind = state.isObject() ? state.find("kind") : nullptr;
      if (!kind || !kind->isString() || kind->asString() != "person") {
        me->error(l10n::tr(kPersonRefused));
        return promise.complete(std::nullopt);
      }
      dialog->working = state;  // copy-on-write: the edits below never reach the head
      dialog->expectedHeads = {heads.front()->revisionHash()};
      dialog->operation = "edit_person";
    } else {
      // The id is made once, before the dialog opens, so a second attempt after a failed save
      // writes the same person instead of adding another.
      dialog->working = newPersonState(me->newId(), me->nowText());
      dialog->operation = "create_person";
    }
    me->showPersonDialog(where, dialog, promise);
  });
  return promise.result();
}

// year_month_day is built from whole days, hence the floor. No time zone conversion is done here.
std::chrono::year PeopleOperations::currentYear() const {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(hooks_.clock->wallNow())).year();
}

void PeopleOperations::showPersonDialog(QWidget* place, std::shared_ptr<PersonDialog> dialog,
                                        device::AsyncPromise<std::optional<std::string>> promise) {
  const PersonEntries initial = entriesOf(dialog->working);
  dialog->reminder = initial.reminder;
  const bool creating = dialog->expectedHeads.empty();
  const std::weak_ptr<PeopleOperations> self = weak_from_this();
  // The text passed by a field is ignored, since submitPerson reads all fields itself. That lets
  // Enter in a field and the save button share this path.
  auto submit = [self, dialog](const QString&) {
    if (const auto me = self.lock()) me->submitPerson(dialog);
  };
  // The builder captures this function's locals by reference and so must run before the function
  // returns. Handlers that run later, such as submit and the close callback, hold their own copies
  // of what they need.
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        dialog->route = &route;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto field = [&](const char* label, const char* key, const std::string& text, bool focus,
                         const QString& hint = {}) {
          // "E-Mail" is shown as it stands, without a lookup in the translations.
          auto* caption = new QLabel(label == std::string("E-Mail") ? QString(label) : ui::trq(label));
          caption->setTextFormat(Qt::PlainText);
          column->addWidget(caption);
          auto* entry = new ui::MTextField({.text = q(text),
                                            .hint = hint,
                                            .label = caption->text(),
                                            .autofocus = focus,
                                            .onSubmitted = submit});
          entry->setObjectName(key);
          column->addWidget(entry);
          return entry;
        };
        dialog->name = field("Name", "person-name", initial.name, true);
        dialog->role = field("Rolle", "person-role", initial.role, false);
        dialog->company = field("Firma", "person-company", initial.company, false);
        dialog->team = field("Team", "person-team", initial.team, false);
        dialog->email = field("E-Mail", "person-email", initial.email, false);

        auto* row = new QHBoxLayout;
        auto* birthdayColumn = new QVBoxLayout;
        auto* birthdayCaption = new QLabel(ui::trq("Geburtstag"));
        birthdayCaption->setTextFormat(Qt::PlainText);
        birthdayColumn->addWidget(birthdayCaption);
        const bool english = l10n::currentLanguage() == l10n::AppLanguage::en;
        // The hint follows the language's order of day and month: 17 May 1990 is 5/17/1990 in
        // English and 17.05.1990 otherwise. Both hints also show a form without the year.
        dialog->birthday = new ui::MTextField(
            {.text = q(initial.birthday),
             .hint = english ? ui::trq("z. B. 5/17/1990 oder 5/17") : ui::trq("z. B. 17.05.1990 oder 17.05."),
             .label = birthdayCaption->text(),
             .onSubmitted = submit});
        dialog->birthday->setObjectName("person-birthday");
        birthdayColumn->addWidget(dialog->birthday);
        row->addLayout(birthdayColumn, 3);
        auto* reminderColumn = new QVBoxLayout;
        auto* reminderCaption = new QLabel(ui::trq("Erinnerung"));
        reminderCaption->setTextFormat(Qt::PlainText);
        reminderColumn->addWidget(reminderCaption);
        auto* reminder = new ui::MSelect(reminderItems());
        reminder->setObjectName("person-birthday-reminder");
        reminder->setSemanticLabel(ui::trq("Erinnerung"));
        reminder->setValue(dialog->reminder);
        // An invalid value leaves the earlier choice in place. The lambda keeps the dialog object
        // alive as long as the select exists; no ownership cycle arises, because the dialog points
        // back only through QPointers.
        QObject::connect(reminder, &ui::MSelect::chosen, reminder, [dialog, reminder](const QVariant& value) {
          if (!value.isValid()) return;
          dialog->reminder = value.toInt();
          reminder->setValue(value);
        });
        reminderColumn->addWidget(reminder);
        row->addLayout(reminderColumn, 2);
        column->addLayout(row);

        dialog->problem = new QLabel;
        dialog->problem->setObjectName("person-problem");
        dialog->problem->setTextFormat(Qt::PlainText);
        dialog->problem->setWordWrap(true);
        QPalette palette = dialog->problem->palette();
        palette.setColor(QPalette::WindowText, ui::MTokens::of(place).error());
        dialog->problem->setPalette(palette);
        dialog->problem->setVisible(false);
        column->addWidget(dialog->problem);
        column->addStretch(1);

        dialog->cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        dialog->cancel->setObjectName("person-cancel");
        // With the route as context object, Qt drops this connection when the route is destroyed,
        // so the captured reference is not used after that.
        QObject::connect(dialog->cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        dialog->save = new ui::MButton(ui::MButtonKind::primary, ui::trq("Speichern"));
        dialog->save->setObjectName("person-save");
        QObject::connect(dialog->save, &QAbstractButton::clicked, &route, [submit] { submit({}); });
        auto* card = new ui::MDialog({.title = ui::trq(creating ? "Person hinzufügen" : "Person bearbeiten"),
                                      .content = content,
                                      .actions = {dialog->cancel, dialog->save},
                                      .width = kPersonDialogWidth,
                                      .scrollable = true},
                                     route);
        card->setObjectName("person-dialog");
        card->setMinimumHeight(kPersonDialogHeight);
        return card;
      },
      {.transition = ui::tokens::mMotion(place, kPersonDialogMotionMs)},
      [promise, dialog](const QVariant& result) mutable {
        // Cleared at closing rather than when the route is destroyed, so a commit that answers
        // later finds no route and leaves the dialog alone.
        dialog->route = nullptr;
        // submitPerson closes the route with the id as a string; any result that is not
        // convertible to one counts as cancelled.
        if (result.isValid() && result.canConvert<QString>())
          return promise.complete(result.toString().toStdString());
        promise.complete(std::nullopt);
      });
}

// Checks the entries, commits them and closes the dialog with the person's id. On failure the
// vault is reloaded first, and only if it does not hold the entries does the dialog return to
// editing with a message.
void PeopleOperations::submitPerson(const std::shared_ptr<PersonDialog>& dialog) {
  if (dialog->saving || !dialog->route) return;
  const PersonEntries entries = dialog->entries();
  // Checked before showSaving, so a refused entry leaves the buttons enabled and nothing is
  // committed.
  if (const auto problem = entriesProblem(entries, currentYear()))
    return dialog->showProblem(l10n::tr(*problem));
  dialog->showProblem({});
  dialog->showSaving(true);
  // A retry starts from the already changed working copy, which works because withEntries sets
  // every edited field anew.
  dialog->working = withEntries(dialog->working, entries, currentYear());
  const auto committed =
      commitWrites({MergeWrite(dialog->working, dialog->expectedHeads)}, dialog->operation);
  committed.whenReady([self = weak_from_this(), committed, dialog] {
    const auto me = self.lock();
    if (!me) return;
    if (!committed.failure()) {
      if (dialog->route) dialog->route->requestClose(q(dialog->id()));
      return;
    }
    // The commit may have landed although its answer says otherwise: the
    // reloaded vault tells.
    const auto reloaded = me->reload();
    // The failure is copied into the callback because the message is chosen only after the reload.
    reloaded.whenReady([self, failure = committed.failure(), dialog] {
      const auto me = self.lock();
      if (!me || !dialog->route) return;
      const auto current = me->contents();
      const auto heads = current && current->graph ? current->graph->heads(dialog->id())
                                                   : std::vector<vardle::RevisionStatePtr>{};
      // Compares content instead of revision hashes. If the write landed but its answer was an
      // error, the single head matches the working copy and the dialog closes as after a normal
      // save.
      if (heads.size() == 1 && jobs::sameDraftContent(dialog->working, heads.front()->state())) {
        dialog->route->requestClose(q(dialog->id()));
        return;
      }
      // The fields keep their text for another attempt. expectedHeads stays unchanged, so that
      // attempt still names the head the dialog was opened on.
      dialog->showSaving(false);
      dialog->showProblem(l10n::tr(isStaleFailure(failure) ? kStaleEntries : kSaveFailedEntriesKept));
    });
  });
}

}  // namespace qavro::people
