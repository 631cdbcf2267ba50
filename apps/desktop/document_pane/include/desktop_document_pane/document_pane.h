#pragma once

// The pane around one open document's block editor, in the main view or in
// the second view. Top to bottom: the find bar (main view only, lent by the
// document area), the document toolbar (breadcrumb, document-list and
// inspector toggles, the "Dokumentaktionen" menu, the assign control and the
// meeting-details toggle), the header lines of PaneServices::headerLines
// ("document-header-lines": the supersession banner first; hidden without
// any), the title field "document-title", the meeting
// header of meeting documents, and the block editor in one centred column
// at most 780 px wide with 120 px of room below the last block. The editor
// takes its delegate, texts, look and key map from the window's editor host:
// the main delegate in the main view, the second-view delegate bound to the
// pane's session in the second view; a change of the interface language or
// of the appearance (light, dark, high contrast) reaches the open editor at
// once. A default editor key whose window command is served runs that
// command instead of the editor's own edit; Escape with the caret in a task
// whose controls (the host's task accessory) are on screen moves the focus
// to them. The slash
// menu floats over the editor at the caret: "/" for block types and
// commands, "[[" for the vault's documents, projects, topics, people and
// terms, "@" for people; a chosen target becomes a reference in the text.
// The window's after-edit hooks open it (`openInlineMenu`) when such a
// trigger was typed; the pane itself reads no typing.
// While the note is empty and may be written, the examples
// ("empty-note-examples") show under the title. The meeting details open
// and fold over 160 ms. The editor's delegate opens references through
// `openReference` and web links only after the web-link check.
//
// Rebuilds: `update` with the same session and `reuseEditor` (a status-only
// rebuild of the window, as typing causes) touches nothing; any other update
// rebuilds the header and refreshes the editor's settings, but the editor
// widget itself is built once per session. `editorBuilds` and
// `editorWidgets` count both.
//
// Every operation acts with the pane's own session: the main view's pane as
// the main view, the second view's pane bound to its session.
//
// Read-only: while the window is busy or the vault is read-only, every
// control that changes the document is disabled, the fields are read-only,
// the editor's engine refuses edits and the placeholder is hidden.
//
// Ownership: the factory's pane is a child of its parent; the services must
// outlive every pane. User-interface thread only.

#include <QDate>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/meeting_draft.h"
#include "desktop_document_pane/slash_menu.h"
#include "desktop_document_pane/task_dialogs.h"
#include "desktop_document_pane/task_folding.h"
#include "desktop_document_pane/task_pill_line.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/document_views.h"
#include "desktop_home/pick_one.h"
#include "desktop_state/document_session.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/delegate.h"
#include "vardle_worker/clock.h"

namespace vardle::editor {
class EditorTimers;
}

class QKeyEvent;
class QLabel;
class QLineEdit;
class QVariantAnimation;

namespace qavro::ui {
class EmptyNoteExamples;
}

namespace qavro::pane {

inline constexpr int kColumnWidth = 780;
inline constexpr int kCompactBelow = 760;
inline constexpr int kSidePadding = 28;
inline constexpr int kBottomPadding = 120;

// One entry of the "Dokumentaktionen" menu.
struct DocumentAction {
  const char* value;
  const char* key;
  const char* label;
  const char* command;
  bool needsWritable;
  bool dividerBefore = false;
};
// The menu's entries in order; "collapseDone"'s label follows the folding.
const std::vector<DocumentAction>& documentActions();
// The command a chosen value runs; values not listed run "document.trash".
std::string documentActionCommand(const std::string& value);

// The block where writing continues after the title: the first writable
// text block, or the first empty non-heading after headings; none when the
// document has no such block. DocumentInvariantError "Unknown block <id>"
// for a root id without a block.
std::optional<std::string> bodyStartAfterTitle(const vardle::editor::EditorDocument& document);

// A person the participant picker offers.
struct PersonChoice {
  std::string id;
  std::string name;
  std::string role;  // empty: none
};

inline constexpr char kPersonGone[] = "Person ist nicht mehr verfügbar.";
inline constexpr std::chrono::milliseconds kMeetingDetailsMotion{160};

// One line of the document's header above the title (the supersession
// banner, the hierarchy line, the filing chips): built for the pane's session
// at every rebuild of the header, under `parent`; null for none.
using HeaderLine = std::function<QWidget*(const state::DocumentSessionPtr& session,
                                          const home::ActingSession& acting, QWidget* parent)>;

// What panes take from the window besides the home screen.
struct PaneServices {
  vardle::editor::EditorTimers* timers = nullptr;  // required
  // Delegate, texts, look and key map of the pane's editor; empty: an
  // editor without host services, with its own texts, `style` (required
  // then) and its default keys.
  std::shared_ptr<editor_integration::EditorHost> editorHost;
  const vardle::editor::EditorStyle* style = nullptr;
  std::function<void(const std::string& commandId)> run;  // the command table
  // The same for the pane's own session (the second view's, or the main one).
  std::function<void(const std::string& commandId, const home::ActingSession&)> runActing;
  // An edit of the acting session outside the editor (title, meeting).
  std::function<void(const home::ActingSession&)> markDirty;
  std::function<void(const std::string& message)> error;
  // The area's compact document list and inspector; empty: no toggles work.
  std::function<bool()> compactListShown;
  std::function<void()> toggleCompactList;
  std::function<void()> toggleInspector;
  // Slash menu items for the acting session.
  std::function<std::vector<SlashItem>(const home::ActingSession&)> slashCommands;
  // The format bar over the main view's editor, built once per editor under
  // `parent`; empty or null: none.
  std::function<QWidget*(const state::DocumentSessionPtr& session, const home::ActingSession&,
                         QWidget* parent)>
      formatBar;
  // The toolbar over the editor's selection, built once per editor in
  // `area`, the stacking area over the editor (both views); empty or null:
  // none.
  std::function<QWidget*(const state::DocumentSessionPtr& session, const home::ActingSession&,
                         vardle::editor::BlockEditorView* editor, QWidget* area)>
      selectionToolbar;
  // Every target of the "[[" and "@" menus in the open vault; the pane
  // matches them and inserts a reference to the chosen one.
  // The targets of the "[[" (all kinds) and "@" (people only) menus for a
  // typed query, at most 30, never the open document; empty: no vault, and
  // the menus stay empty.
  std::function<std::vector<LinkTarget>(const std::string& query, bool peopleOnly,
                                        const std::string& openDocumentId)>
      linkMatches;
  // A person's display name; default the id.
  std::function<std::string(const std::string& personId)> personName;
  // The vault's live people, for the participant picker; empty: none.
  std::function<std::vector<PersonChoice>()> people;
  // Opens the person editor and answers with the new person's id, or none;
  // empty: the picker offers no new person.
  std::function<void(std::function<void(std::optional<std::string>)>)> createPerson;
  // Asks which of the labelled UTC offsets (earlier, later) of a wall-clock
  // time that the zone shows twice is meant; none when cancelled.
  std::function<void(QWidget* near, const std::string& zone, std::vector<std::string> labels,
                     std::function<void(std::optional<int>)>)>
      chooseOffset;
  // Opens an address that passed the web-link check (the meeting header's
  // links; the editor's go through the editor host).
  std::function<void(const std::string& address)> openWebLink;
  // The built-in type a document type key behaves as (a custom type's base
  // type); empty: only "meeting" itself is a meeting.
  std::function<std::string(const std::string& documentType)> baseTypeOf;
  // The window's help page ("Alle Funktionen" under an empty note).
  std::function<void()> showHelp;
  // Its wall time is the current instant (meeting defaults).
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Whether the window's command table serves a command id; empty: none
  // (the context menu then offers only the pane's own editor commands).
  std::function<bool(const std::string& commandId)> available;
  // The device's IANA time zone, the zone of a new due date; empty or
  // none: due dates cannot be set.
  std::function<std::optional<std::string>()> systemZone;
  // The header's lines between the toolbar and the title, top to bottom.
  std::vector<HeaderLine> headerLines;
  // The date picker of due dates; default ui::pickDesktopDate.
  std::function<void(QWidget* place, std::optional<QDate> initial, std::function<void(std::optional<QDate>)>)>
      pickDate;
  // Told the time of a status change made inline (the edit until the next
  // turn of the event loop, after its repaint was asked for); the window
  // logs it while its timing switch is on. Empty: nothing is timed.
  std::function<void(std::chrono::microseconds took)> statusChangeTimed;
  // Answers whether system notices may show reminders (asking the user when
  // the system wants that); empty: they may not.
  std::function<void(std::function<void(bool allowed)>)> allowNativeReminders;
  // Files the result paragraphs of the task `taskId` of the document
  // `documentId` as knowledge (the pill line's "result" entry); empty: the
  // entry is shown disabled.
  std::function<void(const std::string& documentId, const std::string& taskId)> fileTaskResult;
  // The dialogs of the inline task edits; each empty one is the dialog of
  // task_dialogs.h itself (tests answer them directly).
  std::function<void(QWidget*, std::function<void(bool)>)> confirmCompleteWithChildren;
  std::function<void(QWidget*, std::function<void(std::optional<std::string>)>)> askSubtaskTitle;
  std::function<void(QWidget*, const std::string& zone, const i18n::WallClock& initial,
                     std::function<void(std::optional<i18n::Instant>)>)>
      askReminderInstant;
  std::function<void(QWidget*, RecurrenceDialogInput, std::function<void(std::optional<RecurrenceChoice>)>)>
      askRecurrence;
};

class MeetingHeader;

class DocumentPane final : public QWidget, public home::DocumentPaneView {
  Q_OBJECT
 public:
  DocumentPane(home::HomeScreen& home, std::shared_ptr<const PaneServices> services, home::PaneParts parts,
               QWidget* parent = nullptr);
  ~DocumentPane() override;

  // home::DocumentPaneView
  QWidget* widget() override { return this; }
  void update(const home::PaneSpec& spec) override;
  vardle::editor::BlockEditorView* editor() override;
  void focusTitle(bool selectAll) override;

  const state::DocumentSessionPtr& session() const { return session_; }
  home::ActingSession acting() const;

  // Closed-task folding ("view.toggleDoneTasks").
  void toggleDoneTasks();
  void unfoldTasks(const std::vector<std::string>& ids);
  const TaskFolding& folding() const { return folding_; }

  SlashMenu* slashMenu() { return slash_.get(); }
  // Opens the inline menu at (block, start) unless it is open already (the
  // after-edit hooks decide when); false without an editor.
  bool openInlineMenu(const std::string& blockId, std::int64_t start, InlineMenu kind);
  // Runs an editor command of this pane's editor (the table commands,
  // "task.setDue" and the task commands of `taskCommandIds`); false for any
  // other id. Nothing happens without an
  // editor, while an operation runs or when nothing may be written.
  bool runEditorCommand(const std::string& commandId);
  // The task field commands of `taskFieldCommandIds`: "task.setStatus" (the
  // picker "Status", then the task at the caret or the one selected, or all
  // of two or more selected in one transaction), "task.setPriority"
  // ("Priorität"), "task.assign" ("Zuständig" over the vault's people, "zuständig"
  // beside the assigned ones; a pick adds or removes that person),
  // "task.removeDue" (no picker; the due's zone is kept) and
  // "task.removeReminder" ("Erinnerung entfernen" over the task's
  // reminders). False for any other id; without a task, people or reminders
  // to offer nothing opens.
  bool runTaskFieldCommand(const std::string& commandId);
  void setSelectedTasksStatus(const std::vector<std::string>& taskIds, const std::string& status);
  // A task chip or status mark of the editor was clicked: the due chip
  // opens the date picker for that task, the recurrence chip the
  // recurrence edit, the reminders chip a new reminder; other fields do
  // nothing.
  void taskField(const std::string& blockId, vardle::editor::TaskField field);
  // "task.setDue": the date picker for the task at the caret (starting at
  // its due date), then the picked date as its due, keeping the due's time
  // zone (else the meeting's in a meeting, else the device's; a zone the
  // zone database does not know fails the edit). "Fälligkeit konnte nicht geändert werden: {0}"
  // in the status line when the edit fails, "Aufgabe ist nicht mehr in
  // diesem Dokument vorhanden." when the task went away meanwhile.
  void setSelectedTaskDue();

  // The pill line under a task block of this pane's editor
  // (task_pill_line.h), its edits bound to this pane, and the accessory it
  // is built from: without an editor, an empty task (one status pill).
  QWidget* taskAccessory(QWidget* parent, const vardle::editor::Block& block);
  TaskAccessory taskAccessoryFor(const std::string& taskId);
  // The inline task edits. Each does nothing without an editor, while an
  // operation runs or when nothing may be written, and checks that again
  // after any dialog (same session and editor); each change is one editor
  // transaction, undone by the editor's undo. Failures go to the status
  // line: "Aufgabe ist nicht mehr in diesem Dokument vorhanden." (or "...
  // im Dokument ..." for reminders and recurrence) for a task that went
  // away, else the edit's message with the described error.
  void setInlineTaskStatus(const std::string& taskId, const std::string& status);
  void setInlineTaskPriority(const std::string& taskId, const std::string& priority);
  // A date as YYYY-MM-DD (none clears) in `zone`, else the meeting's zone
  // in a meeting, else the workspace zone, else the device's.
  void setInlineTaskDueDate(const std::string& taskId, std::optional<std::string> date,
                            std::optional<std::string> zone);
  // Only people of the vault ("Person ist nicht mehr verfügbar."); sorted.
  void setInlineTaskAssignees(const std::string& taskId, std::vector<std::string> personIds);
  void completeTaskAndChildren(const std::string& taskId);
  void addInlineSubtask(const std::string& taskId);
  void addInlineTaskReminder(const std::string& taskId);
  void removeInlineTaskReminder(const std::string& taskId, const std::string& reminderId);
  void editInlineTaskRecurrence(const std::string& taskId);
  // "task.toggleComplete": one task (at the caret, or the one selected)
  // reopens as "todo" when done or cancelled and is completed otherwise;
  // two or more selected all become "todo" when every one is done or
  // cancelled, else all "done".
  void toggleSelectedTaskCompletion();
  // "block.toggleTask": the selected text blocks become tasks, or, when all
  // are tasks, paragraphs; when that drops task data, "Aufgabe in Text
  // umwandeln?" asks first. "Bitte den Cursor in einen Absatz oder eine
  // Aufgabe setzen." without a text block, "Aufgabe konnte nicht
  // umgewandelt werden: {0}" when the edit fails.
  void toggleSelectedTask();
  // The zone of a task: its recurrence's, else its due's, else the
  // workspace zone.
  std::string taskZone(const vardle::JsonObject& task) const;
  // The editor's context menu at a global position; a chosen table command
  // runs on this pane, any other through the window's command table.
  void showEditorContextMenu(QPoint globalPosition);
  // Runs the document actions menu's choice.
  void chooseAction(const std::string& value);
  // With the caret in a task whose controls are on screen: the focus goes
  // to the first of them that takes it; false otherwise.
  bool focusTaskControls();
  bool meetingDetailsOpen() const { return meetingOpen_; }
  // Opens or folds the meeting details; the header's height moves over
  // 160 ms (ease-out cubic), at once under reduced motion.
  void toggleMeetingDetails();

  // Meeting changes as the header's controls make them (tests drive them).
  void changeMeetingDate(Day day);
  void setMeetingStartTime(int hour, int minute);
  void setMeetingEndDate(Day day);
  void setMeetingEndTime(int hour, int minute);
  void removeMeetingEnd();
  // "Person hinzufügen": the picker "Teilnehmer hinzufügen" of the people
  // not taking part yet, and "Neue Person anlegen…".
  void chooseParticipant();
  // Appends a live person once; "Person ist nicht mehr verfügbar." for an id
  // that is no live person.
  void addMeetingParticipant(const std::string& personId);
  void removeMeetingParticipant(const std::string& personId);
  void changeMeetingZone(const std::string& zone);
  void changeMeetingField(const std::string& key, const std::string& text);
  void addStartTime();
  void addEnd();
  const std::optional<Day>& pendingEndDate() const { return pendingEndDate_; }

  int editorBuilds() const { return editorBuilds_; }
  int editorWidgets() const { return editorWidgets_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void openView();
  void closeView();
  void rebuild();
  void selfRebuild();
  void buildEditor();
  void buildEditorBars(vardle::editor::BlockEditorView& view);
  void buildToolbar();
  void buildMeetingHeader();
  void buildHeaderLines();
  void moveMeetingSlot(int from, int to, bool dropHeaderAtEnd);
  void refreshEditorSettings();
  void showPlaceholder();
  bool writable() const;
  bool isMeeting() const;
  bool hasCollections() const;
  void changeTitle(const QString& text);
  // Enter, Tab and Down in the title move the caret to the start of the
  // body, adding an empty first paragraph when it has no block to write in.
  void titleToBody();
  bool titleKey(const QKeyEvent& key);
  void editorChanged();
  void placeSlashMenu();
  std::vector<SlashItem> linkItems(vardle::editor::EditorController& control, const std::string& query,
                                   bool peopleOnly) const;
  QWidget* hiddenRunChip(QWidget* parent, const std::vector<std::string>& ids);
  void applyMeeting(const MeetingChange& change);
  void resolveThen(Day day, int hour, int minute, std::function<void(i18n::Instant)> then);
  vardle::editor::EditorController* controller() const;
  bool mayEdit() const;
  void focusEditor();
  std::vector<SlashItem> slashItems(vardle::editor::EditorController& control);
  // The host's texts and look for the editor, handed over when they changed.
  void applyEditorLook();
  std::string newDueZone() const;
  // Runs `edit` on this pane's editor for an editable task; false (and
  // `gone` in the status line) when the task is not there, `failed` with
  // the described error when the edit throws.
  bool runTaskEdit(const std::string& taskId,
                   const std::function<vardle::editor::TransactionPtr(vardle::editor::EditorEngine&)>& edit,
                   const char* gone, const char* failed);
  std::optional<vardle::JsonObject> editableTask(const std::string& taskId) const;
  // What an edit that waited for a dialog checks before it goes on: the
  // home screen, the vault's writer and this pane's session are the ones it
  // started with, an editor is open, and writing is allowed.
  struct Continuation {
    home::ContinuationGuard home;
    std::weak_ptr<state::DocumentSession> session;
  };
  bool continues(const Continuation& after);
  void pickForTask(const std::string& title, std::vector<home::PickItem<std::string>> items,
                   std::function<void(DocumentPane&, const std::string&)> apply);
  void refreshTaskLines();
  void report(const std::string& message) const;
  // A context menu entry's shortcut as the window shows it.
  std::string shortcutHint(const ContextEntry& entry) const;

  home::HomeScreen& home_;
  std::shared_ptr<const PaneServices> services_;
  home::PaneParts parts_;
  state::DocumentSessionPtr session_;
  bool compact_ = false;
  bool second_ = false;
  bool selfRebuild_ = false;
  bool builtCompact_ = false;

  QWidget* findBar_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* breadcrumb_ = nullptr;
  QWidget* headerLines_ = nullptr;
  QLineEdit* title_ = nullptr;
  QWidget* meetingSlot_ = nullptr;
  QPointer<QWidget> meetingHeader_;
  QPointer<QVariantAnimation> meetingMotion_;
  bool animateMeeting_ = false;
  ui::EmptyNoteExamples* examples_ = nullptr;
  QWidget* formatSlot_ = nullptr;
  QPointer<QWidget> formatBar_;
  QWidget* editorHost_ = nullptr;
  QPointer<QWidget> selectionToolbar_;
  QPointer<vardle::editor::BlockEditorView> editor_;
  QPointer<QLabel> placeholder_;
  QWidget* slashOverlay_ = nullptr;
  std::unique_ptr<SlashMenu> slash_;
  vardle::editor::EditorController::ListenerId editorListener_ = 0;

  bool meetingOpen_ = true;
  bool addingStartTime_ = false;
  bool addingEnd_ = false;
  std::optional<Day> pendingEndDate_;
  TaskFolding folding_;
  int editorBuilds_ = 0;
  int editorWidgets_ = 0;
  editor_integration::EditorLookHolder look_;  // what the editor was last handed
};

home::PaneFactory documentPaneFactory(std::shared_ptr<const PaneServices> services);

}  // namespace qavro::pane
