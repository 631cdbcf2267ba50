/*
 * Lets the user file a document under projects, topics and a parent document, and commits the
 * result as a new state of that document. assignDocumentCollections() first saves, then
 * openWhenSaved() takes the document's single head as a working copy, and the dialog opens once
 * the suggestions have been answered. A shared FilingRun holds the state of one opening;
 * FilingBody changes it in its handlers and then remakes its rows from it. submit() puts the
 * selection into the working copy, commits and reloads; landed() closes the dialog, while judge()
 * decides after an error whether the content arrived anyway. Callbacks of asynchronous calls may
 * come after the widget is gone, so they hold the body through a QPointer.
 */
#include "desktop_workflow/filing_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/shell_dialogs.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_workflow/document_hierarchy.h"
#include "desktop_workflow/filing_selection.h"
#include "desktop_workflow/parent_picker.h"

namespace qavro::workflow {
namespace {

QString trq(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

constexpr std::size_t kQuickPlaces = 6;
constexpr std::chrono::milliseconds kOpening{160};
constexpr int kDialogWidth = 470;
constexpr int kContentHeight = 420;

// A project's or topic's name from its single head (its summary's `name`);
// "Konflikt" and not choosable with several heads.
FilingEntry entryOf(const vardle::VaultGraph& graph, const std::string& id) {
  // An id with no head at all takes this path too, since anything but exactly one head leaves no
  // single name to show.
  if (graph.heads(id).size() != 1) return filingEntry(id, l10n::tr(kConflictName), false);
  // The attached summary is read in place: a vault has thousands of these.
  if (const vardle::ObjectSummary* attached = graph.attachedSummary(id))
    return filingEntry(id, attached->name.value_or(std::string()));
  // Without an attached summary the name comes from summaryOf(), and a missing summary or name
  // ends as an empty string.
  const std::optional<vardle::ObjectSummary> summary = summaryOf(graph, id);
  return filingEntry(id, summary && summary->name ? *summary->name : std::string());
}

std::vector<FilingEntry> entriesOf(const vardle::VaultGraph& graph, const std::vector<std::string>& ids) {
  std::vector<FilingEntry> entries;
  entries.reserve(ids.size());
  for (const std::string& id : ids)
    entries.push_back(entryOf(graph, id));
  return entries;
}

std::optional<std::string> kindOf(const vardle::VaultGraph& graph, const std::string& id) {
  const std::optional<vardle::ObjectSummary> summary = summaryOf(graph, id);
  return summary ? std::optional<std::string>(summary->kind) : std::nullopt;
}

// Everything one opening of the dialog works on.
struct FilingRun {
  // The run is held by shared_ptr from the body, the pending callbacks and the dialog's close
  // handler, so it outlives the widgets if a commit is still under way.
  std::shared_ptr<const FilingServices> services;
  std::shared_ptr<const vardle::VaultWriter> writer;
  // Replaced together with projects and topics when a new entity has been created, so names and
  // lists come from the same graph.
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::string documentId;
  // Hash of the head the working copy was taken from. It is not renewed when createNamed() swaps
  // the graph, so the commit still refers to the state the user started from.
  std::string revision;
  // Full document state, not just the filing. submit() overwrites the filing in it, and judge()
  // later compares it with the head.
  vardle::Json workingCopy;
  FilingSelection selection;
  std::vector<FilingEntry> projects;
  std::vector<FilingEntry> topics;
  // Worked out once before the dialog is shown, and not renewed when an entity is created.
  std::vector<std::string> quickPlaces;
  // Lock for both a commit and the creation of an entity. While it is set the handlers return
  // early and rebuild() disables the controls, so two writes can't overlap from here.
  bool saving = false;
  // Stays visible through rebuilds until submit() or createNamed() starts a new attempt and clears
  // it.
  std::optional<std::string> errorText;
  // Text as typed. Users of it trim it first or hand it to helpers as it is, so a query of spaces
  // counts as blank wherever trimmedQuery() is asked.
  std::string query;
  // Completed when the dialog closes, whether saved or cancelled, or earlier if it is never shown.
  device::AsyncPromise<void> closed;
};

// The parts of the dialog that are made again after every change (all but
// the search field, which keeps its text and focus).
class FilingBody final : public QWidget {
 public:
  FilingBody(std::shared_ptr<FilingRun> run, ui::DialogRoute& route, ui::MButton* save, ui::MButton* cancel)
      : run_(std::move(run)), route_(&route), save_(save), cancel_(cancel) {
    setMinimumHeight(kContentHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The field sits outside rows_, so the rebuild that each keystroke causes leaves it alone.
    // Submitting it runs quickAdd(), which changes the selection and does not save the dialog.
    search_ = new ui::MTextField({.hint = trq("Projekt oder Thema suchen oder neu anlegen"),
                                  .autofocus = true,
                                  .onChanged =
                                      [this](const QString& text) {
                                        run_->query = text.toStdString();
                                        rebuild();
                                      },
                                  .onSubmitted = [this](const QString&) { quickAdd(); },
                                  .prefixIcon = ui::MIcon::outlined("search")},
                                 this);
    search_->setObjectName("assign-search");
    column->addWidget(search_);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);
    // Must come last: rebuild() uses rowsLayout_, rows_ and both buttons without checking them.
    rebuild();
  }

  // Draws everything below the search field from the run. Handlers change the run first and then
  // call this, instead of updating single widgets, so the rows can't drift from the selection.
  void rebuild() {
    // rebuild() is often called from a signal or callback of one of the widgets it removes, so
    // they are freed with deleteLater() once control is back in the event loop. Deleting them here
    // would destroy the sender during its own call. The layout item is separate and, after
    // takeAt(), belongs to this loop; spacers and stretches have no widget.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
      if (QWidget* widget = item->widget()) widget->deleteLater();
      delete item;
    }
    FilingRun& run = *run_;
    const bool enabled = !run.saving;
    const std::string trimmed = trimmedQuery(run.query);
    // Quick places give way as soon as something is typed, leaving the room to the matches.
    if (!run.quickPlaces.empty() && trimmed.empty()) addQuickPlaces(enabled);
    // createCollection may be unset; then neither this row nor the buttons for new entities in the
    // sections appear.
    if (run.services->createCollection) addCreateRow(trimmed, enabled);
    addSection(trq("Projekte"), run.projects, true, enabled);
    addDivider();
    addSection(trq("Themen"), run.topics, false, enabled);
    addDivider();
    addHeading(trq("Übergeordnetes Dokument"));
    const QString parentTitle =
        run.selection.parent()
            ? QString::fromStdString(ui::titleFromSummary(*run.graph, *run.selection.parent()))
            : trq("Kein übergeordnetes Dokument");
    // A parent whose title is empty is shown by its id, so the button still has a label.
    auto* parent = new ui::MButton(
        ui::MButtonKind::secondary,
        parentTitle.isEmpty() ? QString::fromStdString(*run.selection.parent()) : parentTitle, rows_);
    parent->setObjectName("document-parent");
    parent->setEnabled(enabled);
    // The button itself is the context object, so the connection ends with it when the next
    // rebuild removes it. The other row buttons do the same.
    QObject::connect(parent, &ui::MButton::clicked, parent, [this] { chooseParent(); });
    rowsLayout_->addWidget(parent, 0, Qt::AlignLeft);
    if (run.errorText) {
      auto* error = plainLabel(QString::fromStdString(*run.errorText));
      error->setObjectName("assign-error");
      QPalette colours = error->palette();
      colours.setColor(QPalette::WindowText, ui::MTokens::of(this).error());
      error->setPalette(colours);
    }
    // Takes up the spare height, so that short lists stay at the top instead of spreading out.
    rowsLayout_->addStretch(1);
    // The buttons live outside rows_ and are therefore updated instead of remade. The busy label
    // also shows while a project or topic is being created, because that uses the same flag, and
    // cancelling is disabled meanwhile.
    save_->setLabel(run.saving ? trq("Speichern…") : trq("Speichern"));
    save_->setEnabled(enabled);
    cancel_->setEnabled(enabled);
  }

  void submit();

 private:
  // Adds the label to the rows as well as making it, so the order of calls is the order on screen.
  // PlainText is needed because QLabel would otherwise guess the format and render markup found in
  // a name or an error message.
  QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text, rows_);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    rowsLayout_->addWidget(label);
    return label;
  }
  void addHeading(const QString& text) {
    QLabel* heading = plainLabel(text);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
  }
  void addDivider() {
    auto* line = new QWidget(rows_);
    line->setFixedHeight(1);
    // A bare child QWidget does not paint its palette's Window colour unless this is set, and the
    // line would be invisible.
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, ui::MTokens::of(this).line());
    line->setPalette(colours);
    rowsLayout_->addSpacing(4);
    rowsLayout_->addWidget(line);
    rowsLayout_->addSpacing(4);
  }

  void addQuickPlaces(bool enabled) {
    auto* strip = new QWidget(rows_);
    auto* chips = new QHBoxLayout(strip);
    chips->setContentsMargins(0, 0, 0, 0);
    for (const std::string& id : run_->quickPlaces) {
      const FilingEntry entry = entryOf(*run_->graph, id);
      // An id without a summary, or of another kind than "project", is toggled as a topic.
      const bool project = kindOf(*run_->graph, id) == std::optional<std::string>("project");
      auto* chip = new ui::MChip({.label = QString::fromStdString(entry.name),
                                  .onPressed =
                                      [this, id, project] {
                                        // Checked again in the handler although the chip is
                                        // disabled while saving, so the selection can't change
                                        // under a running commit.
                                        if (run_->saving) return;
                                        run_->selection.toggleQuick(id, project);
                                        rebuild();
                                      },
                                  .selected = run_->selection.isSelected(id)},
                                 strip);
      chip->setObjectName(QString::fromStdString("assign-quick-" + id));
      chip->setEnabled(enabled && entry.choosable);
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    rowsLayout_->addWidget(strip);
  }

  void addSection(const QString& heading, const std::vector<FilingEntry>& entries, bool projects,
                  bool enabled) {
    addHeading(heading);
    // Depends on the full list and not on the matches: a query that matches nothing leaves the
    // section without this text.
    if (entries.empty())
      plainLabel(projects ? trq("Noch keine Projekte angelegt.") : trq("Noch keine Themen angelegt."));
    // With a query typed, addCreateRow() offers creation under that name, so the button that asks
    // for a name is left out.
    if (run_->services->createCollection && trimmedQuery(run_->query).empty()) {
      const std::string kind = projects ? "project" : "topic";
      auto* create = new ui::MButton(ui::MButtonKind::plain,
                                     projects ? trq("Neues Projekt…") : trq("Neues Thema…"), rows_);
      create->setObjectName(projects ? "assign-new-project" : "assign-new-topic");
      create->setEnabled(enabled);
      QObject::connect(create, &ui::MButton::clicked, create, [this, kind] { createAndAssign(kind); });
      rowsLayout_->addWidget(create, 0, Qt::AlignLeft);
    }
    // The pointers lead into run.projects or run.topics and hold only until those vectors are
    // replaced, as createNamed() does. Use them during this build and don't keep them in a
    // handler.
    const std::vector<const FilingEntry*> shown = matchingEntries(entries, run_->selection, run_->query);
    for (std::size_t i = 0; i < shown.size() && i < kListedPerKind; ++i)
      addCheck(*shown[i], projects, enabled);
    // Counts what was left out: with three matches more than kListedPerKind the line reads "… und
    // 3 weitere".
    if (shown.size() > kListedPerKind)
      plainLabel(trq("… und {0} weitere", {static_cast<std::int64_t>(shown.size() - kListedPerKind)}));
  }

  void addCheck(const FilingEntry& entry, bool project, bool enabled) {
    // Copied because the handlers below outlive the entry, whose list may be replaced before they
    // run.
    const std::string id = entry.id;
    auto* row = new QWidget(rows_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* check = new ui::MCheckbox({.value = run_->selection.isSelected(id),
                                     .onChanged = {},
                                     .title = QString::fromStdString(entry.name)},
                                    row);
    check->setObjectName(QString::fromStdString("assign-" + id));
    // A row that can't be chosen, for example a conflicted entry, gets no handler, so clicking it
    // never reaches the selection.
    if (enabled && entry.choosable)
      check->setOnChanged([this, id, project](bool on) {
        if (run_->saving) return;
        if (project)
          run_->selection.setProject(id, on);
        else
          run_->selection.setTopic(id, on);
        rebuild();
      });
    line->addWidget(check, 1);
    // Only a selected project can be made primary; topics and unselected projects have no such
    // button.
    if (project && run_->selection.isSelected(id)) {
      const bool primary = run_->selection.primary() == id;
      auto* button =
          new ui::MButton(ui::MButtonKind::plain, primary ? trq("Primär ✓") : trq("Als primär"), row);
      button->setObjectName(QString::fromStdString("assign-primary-" + id));
      button->setEnabled(enabled);
      QObject::connect(button, &ui::MButton::clicked, button, [this, id] {
        if (run_->saving) return;
        run_->selection.makePrimary(id);
        rebuild();
      });
      line->addWidget(button);
    }
    rowsLayout_->addWidget(row);
  }

  void quickAdd() {
    if (run_->saving) return;
    // The helper decides what the query means given the lists and the selection, and
    // applyQuickAdd() returns true if it has dealt with that. Only otherwise is creation
    // considered, and from here just for projects; a topic has to be created with its button.
    const QuickAdd add = quickAddFor(run_->projects, run_->topics, run_->selection, run_->query);
    if (applyQuickAdd(run_->selection, add)) return rebuild();
    if (add.step == QuickAdd::Step::createProject && run_->services->createCollection)
      createAndAssign("project");
  }

  // "Projekt „{0}“ anlegen" and "Thema „{0}“ anlegen" for a query no entry
  // of that kind is named.
  void addCreateRow(const std::string& trimmed, bool enabled) {
    // Uses the full lists, not the matches shown, so an entry hidden behind the listing limit
    // still counts as existing.
    const CreateOffers offers = createOffers(run_->projects, run_->topics, run_->query);
    if (!offers.project && !offers.topic) return;
    auto* strip = new QWidget(rows_);
    auto* line = new QHBoxLayout(strip);
    line->setContentsMargins(0, 0, 0, 0);
    // Called at once, so capturing the locals by reference is fine here. The click handler runs
    // later and thus copies kind.
    auto offer = [&](bool shown, const char* text, const char* key, const std::string& kind) {
      if (!shown) return;
      auto* button = new ui::MButton(ui::MButtonKind::secondary, trq(text, {trimmed}), strip);
      button->setObjectName(key);
      button->setEnabled(enabled);
      QObject::connect(button, &ui::MButton::clicked, button, [this, kind] { createAndAssign(kind); });
      line->addWidget(button);
    };
    offer(offers.project, "Projekt „{0}“ anlegen", "assign-create-project", "project");
    offer(offers.topic, "Thema „{0}“ anlegen", "assign-create-topic", "topic");
    line->addStretch(1);
    rowsLayout_->addWidget(strip);
  }

  // Creates a project or topic named by the query (asked for when the query
  // is blank) and selects it. It stays in the vault whether the dialog is
  // then saved or cancelled.
  void createAndAssign(const std::string& kind) {
    if (run_->saving) return;
    const std::string name = trimmedQuery(run_->query);
    if (!name.empty()) return createNamed(kind, name);
    ui::showNameDialog(this,
                       {.title = kind == "project" ? trq("Neues Projekt") : trq("Neues Thema"),
                        .text = {},
                        .confirmLabel = trq("Anlegen")},
                       [body = QPointer<FilingBody>(this), kind](std::optional<QString> answer) {
                         // The answer arrives after the user has had time to do other things: the
                         // body may be gone, the prompt cancelled or the place no longer shown. A
                         // name of blanks creates nothing.
                         if (!body || !answer || !body->run_->services->shown()) return;
                         const std::string asked = trimmedQuery(answer->toStdString());
                         if (!asked.empty()) body->createNamed(kind, asked);
                       });
  }

  void createNamed(const std::string& kind, const std::string& name) {
    // Takes the same lock as a commit. rebuild() has to follow before the call so that the
    // controls are disabled while it runs.
    run_->saving = true;
    run_->errorText.reset();
    rebuild();
    const device::AsyncResult<std::optional<std::string>> created =
        run_->services->createCollection(kind, name);
    created.whenReady([created, body = QPointer<FilingBody>(this), kind] {
      if (!body) return;
      FilingRun& run = *body->run_;
      // Released before either outcome is handled, so the rebuild at the end of both paths enables
      // the controls again.
      run.saving = false;
      if (const std::exception_ptr failure = created.failure()) {
        run.errorText = l10n::tr("Anlegen fehlgeschlagen: {0}", {run.services->describe(failure)});
        return body->rebuild();
      }
      // The reloaded vault lists the new entity.
      if (const auto contents = run.services->contents(); contents && contents->graph) {
        // Graph and lists are renewed before the new id is selected, so that its row can be found
        // with its name. The working copy and the selection made so far are kept.
        run.graph = contents->graph;
        run.projects = entriesOf(*contents->graph, contents->projects);
        run.topics = entriesOf(*contents->graph, contents->topics);
      }
      // Without an id nothing is selected and no error appears; the rows are just rebuilt.
      if (const std::optional<std::string> id = created.get()) {
        if (kind == "project")
          run.selection.setProject(*id, true);
        else
          run.selection.setTopic(*id, true);
      }
      body->rebuild();
    });
  }

  void chooseParent() {
    if (run_->saving) return;
    FilingRun& run = *run_;
    // Excluded are the document itself and its descendants, since choosing one would make a cycle.
    // If A holds B and B holds C, filing A offers none of the three. The current parent stays in
    // the list even if it is excluded, so that the picker can still show it.
    std::vector<std::string> candidates;
    for (const std::string& id : run.services->liveDocuments())
      if (!run.selection.isExcluded(id) || run.selection.parent() == id) candidates.push_back(id);
    const device::AsyncResult<std::optional<std::string>> picked =
        pickParentDocument(this, run.graph, std::move(candidates), run.selection.parent());
    picked.whenReady([picked, body = QPointer<FilingBody>(this)] {
      // A failed pick leaves the parent as it was.
      if (!body || picked.failure()) return;
      body->run_->selection.choose(picked.get());
      body->rebuild();
    });
  }

  // Ends an attempt with a message: releases the lock first, so that the rebuild makes the dialog
  // usable for another try with the selection intact.
  void failed(const std::string& text) {
    run_->saving = false;
    run_->errorText = text;
    rebuild();
  }
  void landed();
  void judge(std::exception_ptr failure);

  std::shared_ptr<FilingRun> run_;
  // Guarded because the route may be gone when a late callback reaches landed().
  QPointer<ui::DialogRoute> route_;
  // Both buttons are made in showFilingDialog() and placed among the dialog's actions; here they
  // are only relabelled and enabled.
  ui::MButton* save_;
  ui::MButton* cancel_;
  ui::MTextField* search_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
};

void FilingBody::submit() {
  FilingRun& run = *run_;
  if (run.saving) return;
  run.saving = true;
  run.errorText.reset();
  // This runs before the parent check and the commit, so it does not depend on how they end.
  for (const std::string& id : run.selection.newlyAdded())
    run.services->rememberPlace(id);
  // Stops before the working copy is touched; failed() releases the lock taken above.
  if (run.selection.parentBlocked()) return failed(l10n::tr(kSelfParentError));
  // The selection's full outcome is written on each attempt, so a retry can start from the copy
  // that an earlier attempt already changed.
  run.workingCopy = withFiling(run.workingCopy, run.selection.outcome());
  rebuild();
  const device::AsyncResult<std::string> committed =
      run.services->commit(*run.writer, run.workingCopy, {run.revision}, kAssignOperation);
  // The run is captured beside the body so that the vault is reloaded after a successful commit
  // even if the dialog has gone by then. Only the steps that touch the dialog need the body.
  committed.whenReady([committed, body = QPointer<FilingBody>(this), run = run_] {
    if (const std::exception_ptr failure = committed.failure()) {
      if (body) body->judge(failure);
      return;
    }
    const device::AsyncResult<void> reloaded = run->services->reload();
    reloaded.whenReady([reloaded, body] {
      if (!body) return;
      if (reloaded.failure()) return body->judge(reloaded.failure());
      body->landed();
    });
  });
}

// A failed commit or reload: the content may have landed all the same.
void FilingBody::judge(std::exception_ptr) {
  // Reloads to see what the vault really holds, since an error may also come from the reload after
  // a successful commit. The filing counts as saved if the document has one head with the same
  // draft content as the working copy. Otherwise the dialog stays open with an error.
  const device::AsyncResult<void> reloaded = run_->services->reload();
  reloaded.whenReady([reloaded, body = QPointer<FilingBody>(this)] {
    if (!body) return;
    FilingRun& run = *body->run_;
    const auto contents = run.services->contents();
    const auto heads = contents && contents->graph ? contents->graph->heads(run.documentId)
                                                   : std::vector<vardle::RevisionStatePtr>{};
    bool same = false;
    try {
      // The size test comes first, as front() on an empty list is undefined; several heads mean a
      // conflict and don't count as saved.
      same = heads.size() == 1 && jobs::sameDraftContent(run.workingCopy, heads.front()->state());
    } catch (const std::exception&) {
      same = false;
    }
    if (same) return body->landed();
    body->failed(l10n::tr(kSaveFailed));
  });
}

void FilingBody::landed() {
  // This copy keeps the run usable after the close request. From there on only the local is used,
  // so the rest works even if closing destroys the body.
  const std::shared_ptr<FilingRun> run = run_;
  if (route_) route_->requestClose(true);
  if (!run->services->shown()) return;
  // Only the document still being worked on is shown anew.
  if (run->services->actingDocument() != run->documentId) return;
  run->services->openDocument(run->documentId);
}

void showFilingDialog(const std::shared_ptr<FilingRun>& run) {
  const QWidget* place = run->services->place;
  ui::DialogOptions options;
  // With reduced motion the opening takes 0 ms instead of 160.
  options.transition = ui::appearanceAt(place).reducedMotion ? std::chrono::milliseconds(0) : kOpening;
  // The last argument runs when the dialog closes and completes the promise the caller is waiting
  // on, with no word on whether it was saved.
  ui::showMDialog(
      run->services->place,
      [run](ui::DialogRoute& route) {
        // Closing runs no transition of its own.
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, trq("Abbrechen"));
        cancel->setObjectName("assign-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* save = new ui::MButton(ui::MButtonKind::primary, trq("Speichern"));
        save->setObjectName("assign-save");
        // Both buttons must exist by now, because the body's constructor ends in rebuild(), which
        // sets their state.
        auto* body = new FilingBody(run, route, save, cancel);
        QObject::connect(save, &ui::MButton::clicked, body, [body] { body->submit(); });
        auto* dialog = new ui::MDialog({.title = trq("Dokument zuordnen"),
                                        .content = body,
                                        .actions = {cancel, save},
                                        .width = kDialogWidth},
                                       route);
        dialog->setObjectName("assign-dialog");
        return dialog;
      },
      options, [run](const QVariant&) mutable { run->closed.complete(); });
}

// The quick places: the suggestions, then the recent places not among them.
std::vector<std::string> quickPlacesOf(std::vector<std::string> suggestions,
                                       const std::vector<std::string>& recent) {
  // Suggestions keep their order and come first, so the cut drops recent places before them. With
  // 4 suggestions and 5 recent places, one of them already suggested, 8 ids are cut to 6: the 4
  // suggestions and the first 2 other recent places.
  for (const std::string& id : recent)
    if (std::find(suggestions.begin(), suggestions.end(), id) == suggestions.end()) suggestions.push_back(id);
  if (suggestions.size() > kQuickPlaces) suggestions.resize(kQuickPlaces);
  return suggestions;
}

void openWhenSaved(const std::shared_ptr<const FilingServices>& services, device::AsyncPromise<void> closed) {
  // Each way out without a dialog has to complete the promise, or the caller would wait forever.
  auto stop = [closed]() mutable { closed.complete(); };
  const auto writer = services->writer();
  const auto documentId = services->actingDocument();
  const auto contents = services->contents();
  if (!writer || !documentId || !contents || !contents->graph) return stop();
  const auto heads = contents->graph->heads(*documentId);
  // Without a head there is nothing to edit, and with several there is no single state to base the
  // commit on.
  if (heads.size() != 1) return stop();
  // The working copy the commit sends with the filing replaced. Values copy
  // on write, so changing it never touches the head's state.
  vardle::Json workingCopy = heads.front()->state();
  std::unordered_set<std::string> excluded =
      descendantDocuments(*contents->graph, services->liveDocuments(), *documentId);
  excluded.insert(*documentId);
  // Reads the stored filing from the working copy, so it must stand before that copy is moved into
  // the run.
  FilingSelection selection(storedFilingOf(workingCopy), std::move(excluded));
  auto run = std::make_shared<FilingRun>(FilingRun{
      .services = services,
      .writer = writer,
      .graph = contents->graph,
      .documentId = *documentId,
      .revision = heads.front()->revisionHash(),
      .workingCopy = std::move(workingCopy),
      .selection = std::move(selection),
      .projects = entriesOf(*contents->graph, contents->projects),
      .topics = entriesOf(*contents->graph, contents->topics),
      .closed = closed,
  });
  const device::AsyncResult<std::vector<std::string>> suggested = services->suggestions(*documentId);
  // The dialog waits for this answer, and the place may have been left meanwhile. A failed lookup
  // is no obstacle: the quick places then consist of recent ones.
  suggested.whenReady([suggested, run] {
    if (!run->services->shown()) return run->closed.complete();
    run->quickPlaces = quickPlacesOf(suggested.failure() ? std::vector<std::string>{} : suggested.get(),
                                     run->services->recentPlaces());
    showFilingDialog(run);
  });
}

}  // namespace

// The returned result completes when the dialog has closed, or without one if filing is refused or
// the save fails. Saving comes first because the working copy is taken from the vault's head,
// which would otherwise lack unsaved edits.
device::AsyncResult<void> assignDocumentCollections(std::shared_ptr<const FilingServices> services) {
  device::AsyncPromise<void> closed;
  if (!services || services->refused()) {
    closed.complete();
    return closed.result();
  }
  const device::AsyncResult<bool> saved = services->save();
  saved.whenReady([saved, services, closed]() mutable {
    if (saved.failure() || !saved.get() || !services->shown()) return closed.complete();
    openWhenSaved(services, closed);
  });
  return closed.result();
}

}  // namespace qavro::workflow
