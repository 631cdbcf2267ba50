/*
 * Lets the user change how one alias of a term is matched and expanded, and commits the change as
 * a new revision of the term. Opening waits for the pending save, reads the term's single head and
 * copies it, with the alias, into an AliasDialog shared by the controls' slots. Saving checks the
 * trigger, rewrites that alias in a copy of the opening state and commits it against the opening
 * head. The commit's outcome either closes the route or frees the form for another try. The route
 * pointer is set while the dialog is built and cleared on close, so later steps use it to tell
 * whether the dialog is still open.
 */
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_people/collection_entities.h"
#include "desktop_people/term_operations.h"
#include "desktop_state/vault_session.h"
#include "desktop_typing/term_expansion.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "dialog_commit.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"
#include "view_widgets.h"

namespace qavro::people {

namespace {

constexpr int kAliasDialogWidth = 440;
constexpr int kAliasDialogMotionMs = 160;
constexpr std::size_t kMinTrigger = 2;
constexpr std::size_t kMaxTrigger = 32;
constexpr char kTriggerProblem[] = "Trigger: 2–32 Zeichen ohne Leerraum.";
constexpr char kAliasNotSaved[] = "Änderung nicht gespeichert. Eingaben bleiben erhalten.";

// Compares UTF-16 units, which is enough because each listed space fits in one unit and no half of
// a surrogate pair equals one. The range from tab to carriage return takes in line breaks; the
// range ending at U+200A leaves the zero-width space U+200B out, so that one does not count as
// white space here.
bool hasWhiteSpace(const std::string& text) {
  for (char16_t unit : vardle::utf16::fromUtf8(text))
    if (unit == u' ' || (unit >= u'\t' && unit <= u'\r') || unit == u'\u00A0' || unit == u'\u3000' ||
        (unit >= u'\u2000' && unit <= u'\u200A') || unit == u'\u2028' || unit == u'\u2029' ||
        unit == u'\u202F' || unit == u'\u205F' || unit == u'\u1680' || unit == u'\u0085')
      return true;
  return false;
}

// The trimmed trigger when it may be stored, none otherwise.
std::optional<std::string> acceptedTrigger(const std::string& text) {
  // Trimming comes first, so outer spaces neither count nor refuse the entry: " ;cm " becomes
  // ";cm" with 3 units and passes, while "; cm" keeps its inner space and is refused. A lone ";"
  // has 1 unit and fails the minimum. Units are UTF-16, so one emoji outside the basic plane
  // counts as 2.
  const std::string trimmed(vardle::text::trimmed(text));
  const std::size_t units = vardle::utf16::length(trimmed);
  if (units < kMinTrigger || units > kMaxTrigger || hasWhiteSpace(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace

// State of one open dialog, shared by the slots and the commit callbacks. It holds the controls
// through QPointer only, so the slots may own it without forming an ownership cycle, and a control
// that is gone reads as null.
class TermOperations::AliasDialog {
 public:
  std::string termId;
  std::string aliasId;
  // The revision read at opening. Its hash is what the commit expects as the current head, so it
  // must stay paired with `term`, which is that revision's state.
  vardle::RevisionStatePtr head;
  vardle::Json term;
  vardle::Json alias;
  std::string matchPolicy;
  std::string trigger;
  bool expands = true;
  bool reference = false;
  bool busy = false;

  // Set by the builder and null again once the dialog has closed; the submit and both commit
  // callbacks check it before they touch the dialog.
  ui::DialogRoute* route = nullptr;
  QPointer<ui::MSelect> policy;
  QPointer<ui::MTextField> triggerField;
  QPointer<ui::MCheckbox> expandsBox, referenceBox;
  QPointer<ui::MButton> cancel, save;
  QPointer<QLabel> error;

  // The trigger field is not in this list and stays enabled during a save; an Enter pressed in it
  // then ends at the busy check of submitAlias.
  void refresh() {
    for (QWidget* control : std::initializer_list<QWidget*>{policy, expandsBox, referenceBox, cancel, save})
      if (control) control->setEnabled(!busy);
    if (save) save->setLabel(ui::trq(busy ? "Speichern…" : "Speichern"));
  }
  void showError(const std::string& text) {
    if (!error) return;
    error->setText(ui::text(text));
    error->setVisible(!text.empty());
  }
};

// The returned future tells only that the dialog has closed or never opened, not whether anything
// was saved. Each early return below therefore completes the promise, or the caller would wait for
// ever.
device::AsyncResult<void> TermOperations::editAliasExpansion(QWidget* place, const std::string& termId,
                                                             const std::string& aliasId) {
  device::AsyncPromise<void> promise;
  const auto saved = road_->savedFirst();
  saved.whenReady([self = weak_from_this(), saved, where = QPointer<QWidget>(place), termId, aliasId,
                   promise]() mutable {
    const auto me = self.lock();
    if (!me || saved.failure() || !saved.get() || !where || !me->road_->writer()) return promise.complete();
    const auto contents = me->road_->contents();
    const auto heads = contents && contents->graph ? contents->graph->heads(termId)
                                                   : std::vector<vardle::RevisionStatePtr>{};
    // No head means the term is unknown, several mean unmerged revisions; in both cases there is
    // no single state to edit or to name as the expected head.
    if (heads.size() != 1) return promise.complete();
    auto dialog = std::make_shared<AliasDialog>();
    dialog->termId = termId;
    dialog->aliasId = aliasId;
    dialog->head = heads.front();
    dialog->term = dialog->head->state();
    // The state is read defensively: a missing or misshapen `data` or `aliases` leaves `alias`
    // without an object, which ends the opening just below like an unknown alias id.
    const vardle::Json* data = dialog->term.find("data");
    const vardle::Json* aliases = data && data->isObject() ? data->find("aliases") : nullptr;
    if (aliases && aliases->isArray())
      for (const vardle::Json& alias : aliases->asArray())
        if (alias.isObject() && alias["id"] == vardle::Json(aliasId)) {
          dialog->alias = alias;
          break;
        }
    if (!dialog->alias.isObject()) return promise.complete();
    const bool links = me->aliasesAsLinks();
    const typing::term_expansion::AliasExpansion current =
        typing::term_expansion::aliasExpansion(dialog->term, dialog->alias, links);
    const std::string text =
        dialog->alias["text"].isString() ? dialog->alias["text"].asString() : std::string();
    // Without a trigger in effect the field proposes a semicolon and the alias in lower case: the
    // alias "CM" opens with ";cm".
    if (current.trigger) {
      dialog->trigger = *current.trigger;
    } else {
      dialog->trigger = ";";
      dialog->trigger += vardle::text::lowerCase(text);
    }
    const vardle::Json* own = dialog->alias.find("expansion");
    const vardle::Json* enabled = own && own->isObject() ? own->find("enabled") : nullptr;
    // An alias without an `expansion` object opens ticked. With one, the box is ticked only when
    // `enabled` is the boolean true, so an object lacking that member opens unticked.
    dialog->expands = own && own->isObject() ? (enabled && enabled->isBool() && enabled->asBool()) : true;
    dialog->reference = current.reference;
    // Any stored value other than "folded", a missing one included, opens as "exact", and saving
    // writes that word into the alias.
    dialog->matchPolicy = dialog->alias["matchPolicy"] == vardle::Json("folded") ? "folded" : "exact";
    const bool termOff = !typing::term_expansion::termExpansion(dialog->term, links).enabled;

    // The builder captures this callback's locals by reference and so has to run before the
    // callback returns. The slots it creates live longer and therefore capture `dialog` by value.
    ui::showMDialog(
        where,
        [&](ui::DialogRoute& route) {
          dialog->route = &route;
          AliasDialog& d = *dialog;
          const ui::MTokens tokens = ui::MTokens::of(where);
          auto* content = new QWidget;
          auto* column = new QVBoxLayout(content);
          column->setContentsMargins(0, 0, 0, 0);
          column->setSpacing(6);
          column->addWidget(view_widgets::plainLabel(
              ui::trq(
                  termOff
                      ? "Für diesen Begriff ist die Erweiterung ausgeschaltet; seine Aliasse werden nicht "
                        "erweitert."
                      : "Ohne eigene Einstellung folgt der Alias seinem Begriff und den App-Einstellungen."),
              12, 400, content, true));
          column->addWidget(
              view_widgets::plainLabel(ui::trq("Groß-/Kleinschreibung"), 12, 400, content, true));
          d.policy = new ui::MSelect({{QString("exact"), ui::trq("Exakt · CM ist nicht cm")},
                                      {QString("folded"), ui::trq("Ohne Groß-/Kleinschreibung")}},
                                     content);
          d.policy->setObjectName("term-alias-match-policy");
          d.policy->setSemanticLabel(ui::trq("Groß-/Kleinschreibung"));
          d.policy->setValue(QString::fromStdString(d.matchPolicy));
          // submitAlias reads the policy and both boxes from the dialog's members, not from the
          // controls, so the slot has to store the choice there.
          QObject::connect(d.policy, &ui::MSelect::chosen, d.policy, [dialog](const QVariant& value) {
            dialog->matchPolicy = value.toString().toStdString();
            if (dialog->policy) dialog->policy->setValue(value);
          });
          column->addWidget(d.policy);
          column->addWidget(view_widgets::plainLabel(ui::trq("Trigger"), 12, 400, content, true));
          // Held weakly, so that an open dialog does not keep the operations alive; once they are
          // gone, Enter and the save button do nothing.
          const std::weak_ptr<TermOperations> weak = self;
          auto submitNow = [weak, dialog] {
            if (const auto live = weak.lock()) live->submitAlias(dialog);
          };
          d.triggerField = new ui::MTextField({.text = ui::text(d.trigger),
                                               .hint = QStringLiteral(";cm"),
                                               .label = ui::trq("Trigger"),
                                               .autofocus = true,
                                               .onSubmitted = [submitNow](const QString&) { submitNow(); }});
          d.triggerField->setObjectName("term-expansion-trigger");
          column->addWidget(d.triggerField);
          // The pointer to member lets one slot serve both boxes: each box writes its own flag in
          // the shared dialog and then shows it.
          auto checkbox = [&](const char* key, const QString& title, bool value, bool AliasDialog::*field) {
            auto* box = new ui::MCheckbox({.value = value, .title = title});
            QPointer<ui::MCheckbox> shown(box);
            box->setOnChanged([shown, dialog, field](bool on) {
              (*dialog).*field = on;
              if (shown) shown->setValue(on);
            });
            box->setObjectName(key);
            column->addWidget(box);
            return box;
          };
          d.expandsBox = checkbox("term-expansion-enabled", ui::trq("Diesen Alias erweitern"), d.expands,
                                  &AliasDialog::expands);
          d.referenceBox = checkbox("term-expansion-reference", ui::trq("Als verlinkten Begriff einfügen"),
                                    d.reference, &AliasDialog::reference);
          d.error = view_widgets::plainLabel({}, 12, 400, content);
          d.error->setObjectName("alias-expansion-error");
          QPalette palette = d.error->palette();
          palette.setColor(QPalette::WindowText, tokens.error());
          d.error->setPalette(palette);
          d.error->hide();
          column->addWidget(d.error);
          d.cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
          d.cancel->setObjectName("alias-expansion-cancel");
          QObject::connect(d.cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
          d.save = new ui::MButton(ui::MButtonKind::primary, ui::trq("Speichern"));
          d.save->setObjectName("alias-expansion-save");
          QObject::connect(d.save, &QAbstractButton::clicked, &route, submitNow);
          auto* card = new ui::MDialog({.title = ui::trq("Alias · {0}", {text}),
                                        .content = content,
                                        .actions = {d.cancel, d.save},
                                        .width = kAliasDialogWidth},
                                       route);
          card->setObjectName("alias-expansion-dialog");
          d.refresh();
          return card;
        },
        {.transition = ui::tokens::mMotion(where, kAliasDialogMotionMs)},
        [promise, dialog](const QVariant&) mutable {
          dialog->route = nullptr;
          promise.complete();
        });
  });
  return promise.result();
}

// Does nothing while a save runs or after the dialog has closed, so a double click or a repeated
// Enter commits once.
void TermOperations::submitAlias(const std::shared_ptr<AliasDialog>& dialog) {
  if (dialog->busy || !dialog->route) return;
  // The field is read only here. The member keeps the text as typed; the trimmed form exists only
  // in the accepted trigger that is stored.
  if (dialog->triggerField) dialog->trigger = dialog->triggerField->text().toStdString();
  const std::optional<std::string> trigger = acceptedTrigger(dialog->trigger);
  if (!trigger) return dialog->showError(l10n::tr(kTriggerProblem));
  dialog->showError({});
  dialog->busy = true;
  dialog->refresh();
  // The new state starts from the one read at opening, so the term's other members and its other
  // aliases are carried over unchanged.
  vardle::Json state = dialog->term;
  vardle::Json data = state["data"];
  vardle::JsonArray aliases = data["aliases"].asArray();
  for (vardle::Json& alias : aliases) {
    // Entries that are no objects are passed over but stay in the list. The loop stops at the
    // first match, as the search at opening does, so both work on the same alias.
    if (!alias.isObject() || alias["id"] != vardle::Json(dialog->aliasId)) continue;
    alias.mutableObject().set("matchPolicy", vardle::Json(dialog->matchPolicy));
    alias.mutableObject().set("expansion", typing::term_expansion::aliasExpansionValue(
                                               dialog->term, dialog->alias, aliasesAsLinks(), dialog->expands,
                                               dialog->reference, trigger));
    break;
  }
  data.mutableObject().set("aliases", vardle::Json(std::move(aliases)));
  state.mutableObject().set("data", std::move(data));
  state.mutableObject().set("updatedAt", vardle::Json(road_->nowText()));
  // Naming the opening head as the expected one keeps a revision written in the meantime from
  // being silently replaced by this older copy.
  const auto committed = road_->commitOnly(
      {vardle::merges::MergeWrite(state, {dialog->head->revisionHash()})}, "edit_alias_expansion");
  afterDialogCommit(
      road_, committed, dialog->termId, state,
      [dialog] {
        if (dialog->route) dialog->route->requestClose(QString::fromStdString(dialog->termId));
      },
      [dialog](std::exception_ptr) {
        // The outcome can arrive after the dialog was cancelled; then there is no form left to
        // free. Otherwise the controls come back with the entries still in them, and Save can be
        // pressed again.
        if (!dialog->route) return;
        dialog->busy = false;
        dialog->refresh();
        dialog->showError(l10n::tr(kAliasNotSaved));
      });
}

}  // namespace qavro::people
