/*
 * Builds the vault lifecycle dialogs and turns the outcome of each into an asynchronous result. A
 * dialog function makes a promise, shows a route, translates the value the route closes with in a
 * result handler, and returns the promise's result without waiting for the user. A route destroyed
 * without an answer is covered by answerWhenGone. The schedule dialog also shares one settings
 * copy between its body, which edits it, and its result handler, which reads it. The wording of
 * the schedule result and of the integrity report is put together in plain string functions that
 * need no widget.
 */
#include "desktop_lifecycle/lifecycle_dialogs.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/shell_dialogs.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncPromise;
using device::AsyncResult;

// The 7 that shownKeep falls back to has to stay in this list, or the select would be given a
// value it has no item for.
constexpr std::array<std::int64_t, 5> kKeepChoices{1, 3, 7, 14, 30};
// Limits each list of the integrity report, so a badly damaged vault does not fill the dialog with
// thousands of lines.
constexpr std::size_t kListedIds = 50;

using ui::trq;

// A null `key` leaves the button without an object name. The button is also the context object of
// its connection, so the handler ends with it.
ui::MButton* button(ui::MButtonKind kind, const QString& label, const char* key,
                    std::function<void()> pressed) {
  auto* made = new ui::MButton(kind, label);
  if (key) made->setObjectName(key);
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(pressed));
  return made;
}

// A dialog that goes away unanswered (its window closes) answers `fallback`,
// so nothing waits for it forever.
template <typename T>
void answerWhenGone(ui::DialogRoute* route, AsyncPromise<T> promise, T fallback) {
  // The captured promise shares its state with the result the caller holds. After a normal close
  // that result is already ready, and the check keeps the fallback from answering a second time.
  QObject::connect(route, &QObject::destroyed, [promise, fallback]() mutable {
    if (!promise.result().ready()) promise.complete(std::move(fallback));
  });
}

// A separate overload, because a promise of void has no fallback value to pass.
void answerWhenGone(ui::DialogRoute* route, AsyncPromise<void> promise) {
  QObject::connect(route, &QObject::destroyed, [promise]() mutable {
    if (!promise.result().ready()) promise.complete();
  });
}

// The dialogs' texts carry names, titles and paths the user chose: never
// markup. A label taller than its lines keeps them at its top.
QLabel* wrapped(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  // Folder names, titles and reports are shown as written, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  // Lets the user copy a path or a report line out of the dialog.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A widget of the schedule dialog that shows the edited settings.
class ScheduleBody final : public QWidget {
 public:
  // The body edits the shared settings in place, so the dialog's result handler sees the changes
  // without asking this widget. The `now` button sits in the dialog's action row and is passed in
  // so that refresh can show or hide it.
  ScheduleBody(std::shared_ptr<device::BackupSchedule::Settings> settings, ScheduleQuestion question,
               ui::MButton* now)
      : settings_(std::move(settings)), question_(std::move(question)), now_(now) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(wrapped(trq(texts::kScheduleIntro), this));
    target_ = new QLabel(this);
    target_->setObjectName("schedule-target");
    target_->setWordWrap(true);
    QFont bold = target_->font();
    bold.setWeight(QFont::DemiBold);
    target_->setFont(bold);
    column->addWidget(target_);
    auto* choose = button(ui::MButtonKind::secondary, trq(texts::kScheduleChoose), "schedule-choose",
                          [this] { chooseTarget(); });
    column->addWidget(choose, 0, Qt::AlignLeft);
    // The switch starts with the stored value but without a handler; refresh attaches one when
    // there is a target.
    enable_ = new ui::MSwitch({.value = settings_->enabled, .title = trq(texts::kScheduleEnable)}, this);
    enable_->setObjectName("schedule-enable");
    column->addWidget(enable_);
    std::vector<ui::MSelectItem> items;
    for (const auto keep : kKeepChoices)
      items.push_back({QVariant::fromValue<qlonglong>(keep), QString::number(keep)});
    keep_ = new ui::MSelect(std::move(items), this);
    keep_->setObjectName("schedule-keep");
    keep_->setSemanticLabel(trq(texts::kScheduleKeep));
    keep_->setValue(QVariant::fromValue<qlonglong>(shownKeep(settings_->keep)));
    // Writes the shown number back, so saving returns what is on display even if the user never
    // touches the list. A stored 5 is shown as 7 and becomes 7 here, while a stored 14 stays 14.
    settings_->keep = shownKeep(settings_->keep);
    // The handler updates the settings and the select together, so the number on display is the
    // number that will be saved.
    QObject::connect(keep_, &ui::MSelect::chosen, this, [this](const QVariant& value) {
      settings_->keep = value.toLongLong();
      keep_->setValue(value);
    });
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(new QLabel(trq(texts::kScheduleKeep), this), 1);
    keepRow->addWidget(keep_);
    column->addLayout(keepRow);
    auto* note = wrapped(trq(texts::kSchedulePruneNote), this);
    QFont small = note->font();
    small.setPixelSize(11);
    note->setFont(small);
    note->setForegroundRole(QPalette::PlaceholderText);  // the muted colour
    column->addWidget(note);
    // Built once from the settings as they were on opening; choosing another target later leaves
    // this line as it is.
    auto* last = wrapped(ui::text(scheduleLastResult(*settings_)), this);
    last->setObjectName("schedule-last");
    column->addWidget(last);
    // Has to come last, since refresh uses the target label and the switch created above.
    refresh();
  }

 private:
  void chooseTarget() {
    // The chooser is an optional callback; without one the button does nothing.
    if (!question_.chooseTarget) return;
    const auto chosen = question_.chooseTarget();
    // The choice may arrive after the dialog has closed. The QPointer turns null when this widget
    // is destroyed, so a late answer is dropped instead of reaching a dead widget.
    QPointer<ScheduleBody> self(this);
    chosen.whenReady([self, chosen] {
      // The failure is tested before the value is read. A failed choice and an empty one both
      // leave the earlier target in place.
      if (!self || chosen.failure() || !chosen.get()) return;
      // Path and bookmark come from the same choice and are replaced together, so that one never
      // describes a different folder than the other.
      self->settings_->targetPath = chosen.get()->first;
      self->settings_->bookmark = chosen.get()->second;
      self->refresh();
    });
  }

  void refresh() {
    const bool hasTarget = settings_->targetPath.has_value();
    target_->setText(hasTarget ? ui::text(*settings_->targetPath) : trq(texts::kScheduleNoTarget));
    // Without a target the switch gets an empty handler, so flipping it cannot write to the
    // settings. With one, the handler stores the new state and sets it on the switch, which keeps
    // the two equal.
    enable_->setOnChanged(hasTarget ? std::function<void(bool)>([this](bool on) {
      settings_->enabled = on;
      enable_->setValue(on);
    })
                                    : std::function<void(bool)>());
    // An immediate backup needs a folder to write to, so its button stays hidden until a target is
    // set.
    now_->setVisible(hasTarget);
  }

  // Shared with the result handler in scheduleDialog. The handler's own reference keeps the edits
  // readable whether or not this widget still exists.
  std::shared_ptr<device::BackupSchedule::Settings> settings_;
  // Kept for its chooser callback. The settings inside it remain as they were on opening; the
  // edits go to settings_.
  ScheduleQuestion question_;
  ui::MButton* now_;
  QLabel* target_;
  ui::MSwitch* enable_;
  ui::MSelect* keep_;
};

}  // namespace

// Maps a stored count to one the select can show: 14 stays 14, while 5, 0 or a negative number
// becomes 7.
std::int64_t shownKeep(std::int64_t keep) {
  for (const auto choice : kKeepChoices)
    if (choice == keep) return keep;
  return 7;
}

// A missing result means no backup has run yet. Apart from "ok" and "unreachable", any stored text
// is shown as a failure, so a new result code needs its own branch here to read differently.
std::string scheduleLastResult(const device::BackupSchedule::Settings& settings) {
  if (!settings.lastResult) return l10n::tr(texts::kScheduleNever);
  if (*settings.lastResult == "ok") {
    // The question mark stays when the result is "ok" but no time of success was stored.
    std::string when = "?";
    if (settings.lastSuccess) {
      // Qt counts from the epoch in milliseconds, so finer parts of the time point are cut off.
      // The text shows the device's local time, not UTC.
      const auto millis =
          std::chrono::duration_cast<std::chrono::milliseconds>(settings.lastSuccess->time_since_epoch())
              .count();
      when = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString("yyyy-MM-dd HH:mm").toStdString();
    }
    return l10n::tr(texts::kScheduleLastOk, {when});
  }
  if (*settings.lastResult == "unreachable") return l10n::tr(texts::kScheduleLastUnreachable);
  return l10n::tr(texts::kScheduleLastFailed);
}

namespace {

// The separator goes in once there is text before it, so leading empty parts add none: "a" and "b"
// give "a, b", while an empty part followed by "b" gives just "b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts)
    text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

}  // namespace

// Collects the lines first and joins them with line breaks at the end. The counts read, the asset
// counts and the closing line are there in every summary, even when the counts are zero; the other
// lines appear when they have something to report.
std::string integritySummary(const IntegrityReport& report) {
  std::vector<std::string> lines;
  lines.push_back(l10n::tr(texts::kIntegrityRead, {report.revisions(), report.objects()}));
  lines.push_back(l10n::tr(texts::kIntegrityAssets, {report.assetsChecked(), report.assetsDamaged()}));
  if (report.pending() > 0) lines.push_back(l10n::tr(texts::kIntegrityPending, {report.pending()}));
  // Issues count the files behind them where those could be named; an issue
  // of states or owners names its code.
  if (!report.unreadableFiles().empty())
    lines.push_back(l10n::tr(texts::kIntegrityUnreadableFiles,
                             {static_cast<std::int64_t>(report.unreadableFiles().size())}));
  else if (!report.issues().empty())
    lines.push_back(l10n::tr(texts::kIntegrityUnnamedIssues, {joined(report.issues(), ", ")}));
  if (report.conflicts() > 0) lines.push_back(l10n::tr(texts::kIntegrityConflicts, {report.conflicts()}));
  if (!report.staleCopyObjectIds().empty())
    lines.push_back(
        l10n::tr(texts::kIntegrityStale, {static_cast<std::int64_t>(report.staleCopyObjectIds().size())}));
  if (!report.editedCopyObjectIds().empty())
    lines.push_back(
        l10n::tr(texts::kIntegrityEdited, {static_cast<std::int64_t>(report.editedCopyObjectIds().size())}));
  lines.push_back(l10n::tr(texts::kIntegrityNothingChanged));
  std::string text;
  for (const auto& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

// `label` turns an id into the text shown and is called for at most 50 ids, however long the list
// is. With 53 ids and countRest set, the result has 50 bullets and a last line counting 3 more;
// without countRest the other 3 are left out unmentioned. An empty list gives an empty text.
std::string integrityList(const std::vector<std::string>& ids,
                          const std::function<std::string(const std::string&)>& label, bool countRest) {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < kListedIds; ++i) {
    if (!text.empty()) text += '\n';
    text += "• ";
    text += label(ids[i]);
  }
  // The size test also keeps the unsigned subtraction below from wrapping around.
  if (countRest && ids.size() > kListedIds) {
    text += '\n';
    text += l10n::tr(texts::kIntegrityMore, {static_cast<std::int64_t>(ids.size() - kListedIds)});
  }
  return text;
}

AsyncResult<bool> confirmDialog(QWidget* place, const LifecycleServices::Confirmation& question) {
  AsyncPromise<bool> promise;
  auto* route = ui::showMDialog(
      place,
      [question](ui::DialogRoute& route) {
        // The handlers hold the route by reference, so the buttons must not outlive it. The same
        // holds for the other dialogs built here.
        auto* cancel = button(ui::MButtonKind::plain, ui::text(question.cancelLabel), nullptr,
                              [&route] { route.requestClose(false); });
        // An empty confirmKey is passed as null, so the button gets no object name. The pointer
        // otherwise leads into the captured question, which lives through this call.
        auto* yes = button(ui::MButtonKind::primary, ui::text(question.confirmLabel),
                           question.confirmKey.empty() ? nullptr : question.confirmKey.c_str(),
                           [&route] { route.requestClose(true); });
        auto* dialog = new ui::MDialog({.title = ui::text(question.title),
                                        .content = wrapped(ui::text(question.text)),
                                        .actions = {cancel, yes}},
                                       route);
        dialog->setObjectName(ui::text(question.key));
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable { promise.complete(result.isValid() && result.toBool()); });
  // Anything but the confirm button counts as a no: the cancel button, a close without a value and
  // a destroyed route all answer false.
  answerWhenGone(route, promise, false);
  return promise.result();
}

// The result tells the caller that the dialog is gone, not how it was closed.
AsyncResult<void> textDialog(QWidget* place, const std::string& title, const std::string& text) {
  AsyncPromise<void> promise;
  auto* route = ui::showMDialog(
      place,
      [title, text](ui::DialogRoute& route) {
        // "OK" is the same word in every language.
        auto* ok = button(ui::MButtonKind::plain, QStringLiteral("OK"), "text-dialog-ok",
                          [&route] { route.requestClose(); });
        return new ui::MDialog({.title = ui::text(title),
                                .content = wrapped(ui::text(text)),
                                .actions = {ok},
                                .width = 480,
                                .scrollable = true},
                               route);
      },
      {}, [promise](const QVariant&) mutable { promise.complete(); });
  answerWhenGone(route, promise);
  return promise.result();
}

AsyncResult<ScheduleAnswer> scheduleDialog(QWidget* place, const ScheduleQuestion& question) {
  AsyncPromise<ScheduleAnswer> promise;
  // This copy is what the dialog edits, so the caller's question stays unchanged whatever the user
  // does.
  auto settings = std::make_shared<device::BackupSchedule::Settings>(question.settings);
  auto* route = ui::showMDialog(
      place,
      [question, settings](ui::DialogRoute& route) {
        auto* cancel = button(ui::MButtonKind::plain, trq(texts::kCancel), "schedule-cancel",
                              [&route] { route.requestClose(); });
        // Closes with a text, as the save button does; the result handler tells the two apart by
        // it.
        auto* now = button(ui::MButtonKind::secondary, trq(texts::kScheduleNow), "schedule-now",
                           [&route] { route.requestClose(QStringLiteral("now")); });
        auto* save = button(ui::MButtonKind::primary, trq(texts::kSave), "schedule-save",
                            [&route] { route.requestClose(QStringLiteral("save")); });
        // The button has to exist before the body, which calls setVisible on it while it is being
        // constructed.
        auto* body = new ScheduleBody(settings, question, now);
        auto* dialog = new ui::MDialog({.title = trq(texts::kScheduleTitle),
                                        .content = body,
                                        .actions = {cancel, now, save},
                                        .width = 460},
                                       route);
        dialog->setObjectName("backup-schedule");
        return dialog;
      },
      {},
      [promise, settings](const QVariant& result) mutable {
        // Cancel is the starting point, and the texts "save" and "now" replace it. The settings
        // carry the user's edits even after a cancel, so the caller has to look at the kind before
        // using them.
        ScheduleAnswer answer{ScheduleAnswer::Kind::cancel, *settings};
        if (result.toString() == "save") answer.kind = ScheduleAnswer::Kind::save;
        if (result.toString() == "now") answer.kind = ScheduleAnswer::Kind::backupNow;
        promise.complete(std::move(answer));
      });
  // A route destroyed without a result answers with a default ScheduleAnswer, which does not carry
  // the edits made in the dialog.
  answerWhenGone(route, promise, ScheduleAnswer{});
  return promise.result();
}

// Answers "conflicts", "restore" or "repair" for the matching button and nothing otherwise. The
// dialog carries out none of these itself; that is left to the caller.
AsyncResult<std::optional<std::string>> integrityDialog(QWidget* place, const IntegrityQuestion& question) {
  AsyncPromise<std::optional<std::string>> promise;
  auto* route = ui::showMDialog(
      place,
      [question](ui::DialogRoute& route) {
        // Refers to the report inside the captured question, so it is used while the content is
        // built and not kept by a button handler.
        const auto& report = question.report;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* summary = wrapped(ui::text(integritySummary(report)));
        summary->setObjectName("integrity-summary");
        column->addWidget(summary);
        // Adds a heading with its text below it, while `note` adds a text alone. Both append to
        // the same column, so the order of the calls below is the order on screen.
        const auto list = [&](const char* heading, const char* key, const std::string& lines) {
          auto* title = new QLabel(trq(heading));
          QFont bold = title->font();
          bold.setWeight(QFont::Bold);
          title->setFont(bold);
          column->addWidget(title);
          auto* body = wrapped(ui::text(lines));
          body->setObjectName(key);
          column->addWidget(body);
        };
        const auto note = [&](const char* key, const std::string& text) {
          auto* body = wrapped(ui::text(text));
          body->setObjectName(key);
          column->addWidget(body);
        };
        if (!report.staleCopyObjectIds().empty())
          list(texts::kIntegrityStaleHeading, "integrity-stale",
               integrityList(report.staleCopyObjectIds(), question.label, true));
        if (!report.editedCopyObjectIds().empty())
          list(texts::kIntegrityEditedHeading, "integrity-edited",
               integrityList(report.editedCopyObjectIds(), question.label, true));
        // Tied to the repair offer: the folder of kept copies is named when repairing is possible
        // and the folder is known.
        if (question.offerRepair && !question.keptCopiesFolder.empty())
          note("integrity-kept-copies", l10n::tr(texts::kIntegrityKeptCopies, {question.keptCopiesFolder}));
        if (!report.conflictedObjectIds().empty())
          list(texts::kIntegrityConflictHeading, "integrity-conflicts",
               integrityList(report.conflictedObjectIds(), question.label, true));
        if (!report.unreadableFiles().empty()) {
          // Unreadable files are listed by path already, so they need no lookup through the
          // question's label function.
          const auto asIs = [](const std::string& path) { return path; };
          list(texts::kIntegrityUnreadableHeading, "integrity-unreadable",
               integrityList(report.unreadableFiles(), asIs, true));
          note("integrity-unreadable-note", l10n::tr(texts::kIntegrityUnreadableNote));
        }
        if (!report.damagedAssetHashes().empty()) {
          // Shows the first 12 characters: "abcdef0123456789" becomes "abcdef012345…". A shorter
          // hash is kept whole and still gets the ellipsis.
          const auto shortHash = [](const std::string& hash) { return hash.substr(0, 12) + "…"; };
          // Hashes past the limit are not counted here; the summary at the top already gives the
          // number of damaged assets.
          list(texts::kIntegrityDamagedHeading, "integrity-damaged",
               integrityList(report.damagedAssetHashes(), shortHash, false) + "\n" +
                   l10n::tr(texts::kIntegrityDamagedNote));
        }
        // The offers decide which buttons come first. OK is added in every case, so there is a way
        // out even when nothing is offered.
        std::vector<QWidget*> actions;
        if (question.offerConflicts)
          actions.push_back(button(ui::MButtonKind::plain, trq(texts::kIntegrityToConflicts),
                                   "integrity-conflicts-open",
                                   [&route] { route.requestClose(QStringLiteral("conflicts")); }));
        if (question.offerRestore)
          actions.push_back(button(ui::MButtonKind::plain, trq(texts::kRestoreButton), "integrity-restore",
                                   [&route] { route.requestClose(QStringLiteral("restore")); }));
        if (question.offerRepair)
          actions.push_back(button(ui::MButtonKind::secondary, trq(texts::kIntegrityRepair),
                                   "integrity-repair",
                                   [&route] { route.requestClose(QStringLiteral("repair")); }));
        // "OK" is the same word in every language.
        actions.push_back(button(ui::MButtonKind::primary, QStringLiteral("OK"), "integrity-ok",
                                 [&route] { route.requestClose(); }));
        auto* dialog = new ui::MDialog(
            {.title = trq(report.intact() ? texts::kIntegrityTitleIntact : texts::kIntegrityTitleProblems),
             .content = content,
             .actions = std::move(actions),
             .width = 520,
             .scrollable = true},
            route);
        dialog->setObjectName("integrity-report");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // The type tells an action from a dismissal: the action buttons close with a string, and
        // OK passes none.
        if (result.typeId() == QMetaType::QString)
          promise.complete(result.toString().toStdString());
        else
          promise.complete(std::nullopt);
      });
  // The empty optional is written with its full type because the template deduces T from the
  // promise and the fallback alike, and std::nullopt would not match.
  answerWhenGone(route, promise, std::optional<std::string>());
  return promise.result();
}

AsyncResult<std::optional<std::string>> nameDialog(QWidget* place,
                                                   const LifecycleServices::NameQuestion& question) {
  AsyncPromise<std::optional<std::string>> promise;
  auto* route =
      ui::showNameDialog(place,
                         {.title = ui::text(question.title),
                          .text = ui::text(question.text),
                          .confirmLabel = ui::text(question.confirmLabel),
                          .fieldKey = ui::text(question.fieldKey),
                          .note = ui::text(question.help)},
                         [promise](std::optional<QString> text) mutable {
                           // An empty name is still an answer and is passed on as an empty string;
                           // a missing text means the question was not answered.
                           promise.complete(text ? std::optional(text->toStdString()) : std::nullopt);
                         });
  answerWhenGone(route, promise, std::optional<std::string>());
  return promise.result();
}

AsyncResult<std::optional<std::string>> guideDialog(QWidget* place, const GuideOffer& offer) {
  AsyncPromise<std::optional<std::string>> promise;
  ui::GuideOptions options{offer.initialTopic, {}, true};
  // The labels are converted for display, while the topics stay as they are, since a topic is also
  // what the dialog answers with.
  for (const auto& [topic, label] : offer.actions)
    options.actions.emplace_back(topic, ui::text(label));
  auto* route = ui::showGettingStartedDialog(
      place, std::move(options),
      [promise](std::optional<std::string> topic) mutable { promise.complete(topic); });
  answerWhenGone(route, promise, std::optional<std::string>());
  return promise.result();
}

}  // namespace qavro::lifecycle
