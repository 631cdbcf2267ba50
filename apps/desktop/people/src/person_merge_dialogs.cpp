// The questions before a merge of two people: whom to keep, and whether to.

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_people/people_operations.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/texts.h"

namespace qavro::people {
namespace {

constexpr int kMergeDialogWidth = 440;
constexpr int kMergeListWidth = 420;
constexpr int kMergeListHeight = 320;

// The role in a person's data, "Person" without one.
QString roleLine(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  // With several heads there is no single state to take the role from, so the line falls back to
  // "Person", as it does for a missing or empty role.
  if (heads.size() == 1) {
    const vardle::Json state = heads.front()->state();
    const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
    const vardle::Json* role = data && data->isObject() ? data->find("role") : nullptr;
    if (role && role->isString() && !role->asString().empty())
      return QString::fromStdString(role->asString());
  }
  return ui::trq("Person");
}

}  // namespace

// Asks for the person to keep and then hands the same promise to confirmMerge. It completes with
// false when either dialog is cancelled or a precondition fails, and otherwise with the result of
// mergePersonInto.
device::AsyncResult<bool> PeopleOperations::mergePerson(QWidget* place, const std::string& personId) {
  const device::AsyncResult<bool> saved = savedFirst();
  device::AsyncPromise<bool> promise;
  QPointer<QWidget> where(place);
  // The widget and this object may be gone by the time savedFirst answers, so both are checked
  // here, and the contents are read only afterwards.
  saved.whenReady([self = weak_from_this(), saved, where, personId, promise]() mutable {
    const auto me = self.lock();
    if (!me || !where || !saved.get() || !me->writer()) return promise.complete(false);
    const auto current = me->contents();
    if (!current || !current->graph) return promise.complete(false);
    std::vector<std::string> candidates;
    // A person cannot be merged into itself, so it is left out of the list. If it is the only one,
    // the error below appears instead of an empty dialog.
    for (const std::string& id : current->people)
      if (id != personId) candidates.push_back(id);
    if (candidates.empty()) {
      me->error(l10n::tr("Es gibt keine andere Person, mit der zusammengeführt werden kann."));
      return promise.complete(false);
    }
    ui::showMDialog(
        where,
        [&](ui::DialogRoute& route) {
          auto* list = new QWidget;
          auto* rows = new QVBoxLayout(list);
          rows->setContentsMargins(0, 0, 0, 0);
          rows->setSpacing(0);
          bool first = true;
          for (const std::string& id : candidates) {
            // The tap handler copies the id: the loop variable refers into candidates, which no
            // longer exists when the user taps. The id becomes the dialog's result and names the
            // person to keep.
            auto* row =
                new ui::MListRow({.title = QString::fromStdString(me->personName(id)),
                                  .subtitle = roleLine(*current->graph, id),
                                  .onTap = [&route, id] { route.requestClose(QString::fromStdString(id)); },
                                  .autofocus = first});
            row->setObjectName(QString::fromStdString("merge-into-" + id));
            rows->addWidget(row);
            first = false;
          }
          // Takes up the spare room so that a few rows stay at the top of the fixed list height
          // instead of spreading out.
          rows->addStretch(1);
          auto* scroll = new QScrollArea;
          scroll->setObjectName("merge-person-list");
          // The scroll area takes ownership of the list. Qt wants the widget's layout in place
          // before this call, which is why the rows are built first.
          scroll->setWidget(list);
          scroll->setWidgetResizable(true);
          scroll->setFrameShape(QFrame::NoFrame);
          // At most 420 wide: the card's padding leaves a little less.
          scroll->setMaximumWidth(kMergeListWidth);
          scroll->setFixedHeight(kMergeListHeight);
          auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
          QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
          return new ui::MDialog({.title = ui::trq("„{0}“ zusammenführen mit …", {me->personName(personId)}),
                                  .content = scroll,
                                  .actions = {cancel},
                                  .width = kMergeDialogWidth},
                                 route);
        },
        {},
        [self, where, personId, promise](const QVariant& result) mutable {
          const auto me = self.lock();
          // An invalid result means nobody was chosen. The place is checked once more because it
          // may have been destroyed while the dialog was open, and the next dialog needs it.
          if (!me || !where || !result.isValid()) return promise.complete(false);
          me->confirmMerge(where, personId, result.toString().toStdString(), promise);
        });
  });
  return promise.result();
}

// Shows what the merge will do and starts it only on confirmation. personId is the duplicate that
// is absorbed and keptId the person that remains; swapping them would reverse the merge.
void PeopleOperations::confirmMerge(QWidget* place, const std::string& personId, const std::string& keptId,
                                    device::AsyncPromise<bool> promise) {
  const std::string merged = personName(personId);
  const std::string kept = personName(keptId);
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        // The kept name is passed twice, for {1} and {2}. Merging A into B reads "A wird in B
        // aufgenommen" and ends by pointing to B's page for undoing it.
        auto* text = new QLabel(ui::trq(
            "„{0}“ wird in „{1}“ aufgenommen. Alle Links auf die doppelte Person führen danach zur "
            "verbleibenden. Teilnahmen und Zuständigkeiten wandern mit. Nichts wird gelöscht; du kannst die "
            "Zusammenführung auf der Seite von „{2}“ zurücknehmen.",
            {merged, kept, kept}));
        // QLabel would otherwise guess the format, and a name containing something like <b> could
        // be rendered as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        auto* merge = new ui::MButton(ui::MButtonKind::primary, ui::trq("Zusammenführen"));
        merge->setObjectName("confirm-merge-person");
        QObject::connect(merge, &QAbstractButton::clicked, &route, [&route] { route.requestClose(true); });
        return new ui::MDialog({.title = ui::trq("Personen zusammenführen?"),
                                .content = text,
                                .actions = {cancel, merge},
                                .width = kMergeDialogWidth},
                               route);
      },
      {},
      [self = weak_from_this(), personId, keptId, promise](const QVariant& result) mutable {
        const auto me = self.lock();
        // Only the merge button closes with true; every other way out completes the promise with
        // false and changes nothing.
        if (!me || !result.isValid() || !result.toBool()) return promise.complete(false);
        // The caller's promise takes over the outcome of the merge itself, so confirming alone
        // does not yet mean true.
        device::forwardTo(me->mergePersonInto(personId, keptId), promise);
      });
}

}  // namespace qavro::people
