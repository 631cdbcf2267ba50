/*
 * Shows one open document: a toolbar, header lines, an editable title, a collapsible meeting
 * header and the block editor with its "/" menu and folded tasks. `update()` is the way in: a new
 * session goes through `closeView()` and `openView()`, while the same session at most gets a
 * `rebuild()`, which renews the header and the settings but keeps the editor widget. Title edits
 * go straight into the session, and meeting edits become a changed draft that is stored there;
 * both mark the session dirty. Closures given to menus and dialogs may answer late, so they check
 * that the pane and the draft are still the ones they were made for. What the surrounding window
 * provides comes through `PaneServices`, whose callbacks are mostly optional and tested before
 * use.
 */
#include "desktop_document_pane/document_pane.h"

#include "desktop_editor_integration/link_targets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "meeting_header.h"
#include "pane_text.h"
#include "slash_overlay.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/typing_shortcuts.h"
#include "vardle_editor_core/web_link.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::pane {

using vardle::editor::BlockEditorView;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorDocument;

namespace {

// The block types the caret may go to when it leaves the title. A root block of another type is
// passed over by `bodyStartAfterTitle`.
const char* const kBodyTypes[] = {"paragraph", "heading", "bullet_item", "numbered_item",
                                  "task",      "quote",   "callout",     "code"};

bool bodyType(const std::string& type) {
  return std::find(std::begin(kBodyTypes), std::end(kBodyTypes), type) != std::end(kBodyTypes);
}

// True only for an object that holds a non-empty array under `key`. Data that is not an object, a
// missing key and a value of another type all count as an empty list.
bool nonEmptyList(const vardle::Json& data, std::string_view key) {
  const vardle::Json* list = data.isObject() ? data.find(key) : nullptr;
  return list != nullptr && list->isArray() && list->size() > 0;
}

// The clock of the services decides what "now" is; without one the system clock does.
i18n::Instant nowOf(const PaneServices& services) {
  return (services.clock ? services.clock : vardle::worker::systemClock())->wallNow();
}

// `key` becomes the object name, by which the button can be found in the widget tree.
ui::MIconButton* iconAction(const char* icon, const QString& label, const char* key, QWidget* parent) {
  auto* button = new ui::MIconButton(ui::MIcon::outlined(icon), label, parent);
  button->setObjectName(key);
  return button;
}

}  // namespace

// --- Rules --------------------------------------------------------------------------

const std::vector<DocumentAction>& documentActions() {
  // The order here is the order of the menu. Each entry gives the value, the object name, the
  // label, the command, whether the document must be writable and, where present, whether a
  // divider goes before it: "share" is open to read-only documents and starts a new group, "trash"
  // needs writing and starts one too.
  static const std::vector<DocumentAction> actions{
      {"assign", "document-assign-menu", "Projekt und Themen zuordnen…", "document.assign", true},
      {"history", "document-history", "Versionsverlauf…", "document.history", false},
      {"type", "document-type", "Typ ändern…", "document.changeType", true},
      {"collapseDone", "document-collapse-done", "Erledigte Aufgaben einklappen", "view.toggleDoneTasks",
       false},
      {"template", "document-save-template", "Als Vorlage speichern…", "document.saveTemplate", false},
      {"placeholder", "document-placeholder", "Einfügen (Datum, Uhrzeit, Vorlagenfeld)…",
       "document.insertPlaceholder", true},
      {"share", "document-share", "Teilen…", "document.share", false, true},
      {"pdf", "document-export-pdf", "Als PDF sichern…", "document.exportPdf", false},
      {"markdown", "document-export-markdown", "Als Markdown exportieren…", "document.exportMarkdown", false},
      {"word", "document-export-word", "Als Word-Dokument exportieren…", "document.exportWord", false},
      {"trash", "document-trash", "In den Papierkorb…", "document.trash", true, true},
  };
  return actions;
}

// Turns a menu value into the command `chooseAction` carries out, so "pdf" gives
// "document.exportPdf".
std::string documentActionCommand(const std::string& value) {
  for (const DocumentAction& action : documentActions())
    if (value == action.value) return action.command;
  return "document.trash";
}

// Finds the block that takes the caret after the title. The first non-heading body block decides:
// when blank it is the target itself, otherwise the first eligible block is. A heading followed by
// an empty paragraph gives the paragraph; a heading followed by a paragraph "abc" gives the
// heading; headings alone give the first of them; no eligible block gives none.
std::optional<std::string> bodyStartAfterTitle(const EditorDocument& document) {
  std::optional<std::string> firstEligible;
  for (const std::string& id : document.rootBlockIds()) {
    const vardle::editor::Block& block = document.block(id);
    // Protected blocks are skipped along with the types outside the body, so neither can become
    // the target or end the search.
    if (!bodyType(block.type()) || block.isProtected()) continue;
    if (!firstEligible) firstEligible = id;
    // A heading is remembered as a fallback but does not end the search, since a blank block may
    // still follow it.
    if (block.type() == "heading") continue;
    const std::u16string& text = block.text();
    // Empty text counts as blank because `all_of` holds for an empty range. Only spaces, tabs and
    // line feeds are blank; a no-break space counts as text.
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; });
    return blank ? std::optional<std::string>(id) : firstEligible;
  }
  return firstEligible;
}

// --- The pane -----------------------------------------------------------------------

DocumentPane::DocumentPane(home::HomeScreen& home, std::shared_ptr<const PaneServices> services,
                           home::PaneParts parts, QWidget* parent)
    : QWidget(parent), home_(home), services_(std::move(services)), parts_(std::move(parts)) {
  // The constructor makes the fixed frame with its empty slots once. What depends on the session
  // is filled in later by `openView()` and `rebuild()`, so nothing here reads `session_`.
  setObjectName("document-pane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Both the factory and the widget it returns are optional; without them the header column is the
  // first thing in the pane.
  if (parts_.findBar) {
    findBar_ = parts_.findBar(this);
    if (findBar_) layout->addWidget(findBar_);
  }
  // The header column: toolbar, title, meeting header.
  auto* headerRow = new QHBoxLayout();
  headerRow->setContentsMargins(0, 0, 0, 0);
  column_ = new QWidget(this);
  column_->setObjectName("document-header");
  // The text width plus the padding on both sides, the same limit `buildEditor` gives the editor,
  // so that title and text share their edges.
  column_->setMaximumWidth(kColumnWidth + 2 * kSidePadding);
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(kSidePadding, 8, kSidePadding, 4);
  columnLayout->setSpacing(6);
  toolbar_ = new QWidget(column_);
  toolbar_->setObjectName("document-toolbar");
  // The layout installs itself on its parent. `buildToolbar` casts it back to `QHBoxLayout`, so
  // its type has to stay the same.
  new QHBoxLayout(toolbar_);
  toolbar_->layout()->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(toolbar_);
  // The breadcrumb is made once and survives each rebuild of the toolbar, unlike the buttons
  // beside it.
  if (parts_.breadcrumb) breadcrumb_ = parts_.breadcrumb(toolbar_);
  // An empty breadcrumb hides itself; it keeps the free width all the same,
  // so the buttons after it stay at their own size.
  if (breadcrumb_) {
    QSizePolicy policy = breadcrumb_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    breadcrumb_->setSizePolicy(policy);
  }
  // The header's lines (banner, hierarchy, filing) above the title.
  headerLines_ = new QWidget(column_);
  headerLines_->setObjectName("document-header-lines");
  auto* linesLayout = new QVBoxLayout(headerLines_);
  linesLayout->setContentsMargins(0, 0, 0, 0);
  linesLayout->setSpacing(4);
  columnLayout->addWidget(headerLines_);
  // The title: a borderless single line in the body colour, 22 pt, weight
  // 600; the kit's field keeps one text size, so the title is a line edit.
  title_ = new QLineEdit(column_);
  title_->setObjectName("document-title");
  title_->setFrame(false);
  title_->setPlaceholderText(trq("Titel"));
  title_->setAccessibleName(trq("Titel"));
  title_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(22);
  titleFont.setWeight(QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  title_->setFont(titleFont);
  title_->setStyleSheet("QLineEdit { background: transparent; }");
  // `textEdited` reports only what the user types. The `setText` in `openView` does not emit it,
  // so loading a title does not mark the document dirty.
  connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) { changeTitle(text); });
  connect(title_, &QLineEdit::returnPressed, this, [this] { titleToBody(); });
  // Tab and Down leave the title for the body as Enter does.
  title_->installEventFilter(this);
  columnLayout->addWidget(title_);
  meetingSlot_ = new QWidget(column_);
  meetingSlot_->setObjectName("meeting-slot");
  new QVBoxLayout(meetingSlot_);
  meetingSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(meetingSlot_);
  examples_ = new ui::EmptyNoteExamples(column_);
  // The examples stay off until `showPlaceholder` has looked at a document.
  examples_->setNoteEmpty(false);
  connect(examples_, &ui::EmptyNoteExamples::helpRequested, this, [this] {
    if (services_->showHelp) services_->showHelp();
  });
  columnLayout->addWidget(examples_);
  // With a factor of 100 against 1 and 1 the column takes nearly all the width until it reaches
  // its maximum; beyond that the two stretches share the rest and centre it.
  headerRow->addStretch(1);
  headerRow->addWidget(column_, 100);
  headerRow->addStretch(1);
  layout->addLayout(headerRow);
  // The format bar of the main view's editor.
  formatSlot_ = new QWidget(this);
  formatSlot_->setObjectName("format-bar-slot");
  new QVBoxLayout(formatSlot_);
  formatSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(formatSlot_);
  // The editor column; the pane itself is the stacking area of the
  // selection toolbar.
  editorHost_ = new QWidget(this);
  editorHost_->setObjectName("document-editor-column");
  auto* editorRow = new QHBoxLayout(editorHost_);
  editorRow->setContentsMargins(0, 0, 0, 0);
  // The editor of the open session goes between the two stretches.
  editorRow->addStretch(1);
  editorRow->addStretch(1);
  layout->addWidget(editorHost_, 1);
  // The header above shrinks as the first character hides the examples: an
  // open "/" menu follows the editor to stay under the caret.
  editorHost_->installEventFilter(this);
  // A child of the pane rather than of the editor column, so the menu can also reach over the
  // header.
  slashOverlay_ = new SlashOverlay(this);
  slashOverlay_->hide();
}

// The view is taken down while the members it uses still exist, above all the session that leads
// to the controller.
DocumentPane::~DocumentPane() { closeView(); }

// Names the session that commands and dirty marks apply to: the pane's own one in a second pane,
// otherwise the main view. A second pane without a session also answers with the main view.
home::ActingSession DocumentPane::acting() const {
  return second_ && session_ ? home::ActingSession::on(session_) : home::ActingSession::mainView();
}

// Null without a session, with a disposed one, or when the session has no document editor. The
// pointer belongs to the session's editor, so callers fetch it anew and test it instead of keeping
// it.
EditorController* DocumentPane::controller() const {
  if (!session_ || session_->disposed()) return nullptr;
  auto* editor = documents::editorOf(*session_);
  return editor ? &editor->controller() : nullptr;
}

BlockEditorView* DocumentPane::editor() { return editor_.data(); }

bool DocumentPane::writable() const { return !home_.readOnly(); }

// Needs both a meeting draft and a document type whose base is "meeting". With `baseTypeOf` a type
// derived from the meeting type counts too; without it the stored type itself must be "meeting".
bool DocumentPane::isMeeting() const {
  if (!session_ || !session_->draftMeeting) return false;
  const vardle::Json* data = session_->document().find("data");
  const vardle::Json* type = data && data->isObject() ? data->find("documentType") : nullptr;
  if (type == nullptr || !type->isString()) return false;
  return (services_->baseTypeOf ? services_->baseTypeOf(type->asString()) : type->asString()) == "meeting";
}

// A single entry in either list is enough to drop the separate assign button from the toolbar.
bool DocumentPane::hasCollections() const {
  if (!session_) return false;
  const vardle::Json& data = session_->document()["data"];
  return nonEmptyList(data, "projectIds") || nonEmptyList(data, "topicIds");
}

// Sessions are compared by pointer, so another session object replaces the whole view even if it
// holds the same document. `second_` is set first because `openView` and the builders below it
// read it.
void DocumentPane::update(const home::PaneSpec& spec) {
  const bool sameSession = spec.session == session_;
  second_ = spec.second;
  if (!sameSession) {
    // The old view has to close before `session_` changes: `closeView` reaches the old controller
    // through it to remove the listener.
    closeView();
    session_ = spec.session;
    compact_ = spec.compact;
    openView();
    return;
  }
  // The header is kept only if the caller allows it, no rebuild of the pane's own is under way, an
  // editor exists and the compact mode equals the one last built. `builtCompact_` records what is
  // on screen, whereas `compact_` is only the wish.
  const bool reuse = spec.reuseEditor && !selfRebuild_ && spec.compact == builtCompact_ && editor_;
  compact_ = spec.compact;
  selfRebuild_ = false;
  if (reuse) return;
  rebuild();
}

// Starts the view of a session with fresh view state, so a half-entered meeting end or a folding
// of the previous document does not carry over. Meeting details start open in the main pane and
// folded in a second one.
void DocumentPane::openView() {
  meetingOpen_ = !second_;
  addingStartTime_ = false;
  addingEnd_ = false;
  pendingEndDate_.reset();
  folding_.reset();
  title_->setText(session_ ? q(session_->title) : QString());
  // Without a session `rebuild` still runs: it empties the toolbar and the header lines and hides
  // the column.
  if (!session_) {
    rebuild();
    return;
  }
  // The editor comes before `rebuild`, which applies the look and the placeholder to it; the other
  // way round the new editor would miss both.
  buildEditor();
  rebuild();
}

// Takes the view down from the outside in: the menu and the listener, then the bars, then the
// editor, and the session last. The menu, the view and the selection toolbar were built on the
// session's controller or on the view, so what they refer to must outlive them. With nothing open
// each step does nothing.
void DocumentPane::closeView() {
  if (slash_) slash_->close(true);
  slash_.reset();
  slashOverlay_->hide();
  // Zero stands for no registered listener. A disposed session yields no controller, and then
  // there is nothing to unregister from.
  if (EditorController* old = controller(); old && editorListener_ != 0) old->removeListener(editorListener_);
  editorListener_ = 0;
  delete formatBar_.data();
  delete selectionToolbar_.data();
  if (editor_) {
    editor_->removeEventFilter(this);
    delete editor_.get();
  }
  session_.reset();
}

// Builds the editor widget for the current session and connects it to the folding, the slash menu
// and the bars. Without a controller it leaves the pane without an editor, which the other methods
// allow for.
void DocumentPane::buildEditor() {
  EditorController* control = controller();
  if (!control) return;
  BlockEditorView::Options options;
  options.padding = QMargins(kSidePadding, 0, kSidePadding, kBottomPadding);
  editor_integration::EditorHost* host = services_->editorHost.get();
  // With an editor host the style comes from `look_`, which `applyEditorLook` later keeps up to
  // date; without a host the fixed style of the services is used and stays.
  auto* view = new BlockEditorView(*control, *services_->timers,
                                   host ? look_.start(*host, this) : *services_->style, options, editorHost_);
  view->setMaximumWidth(kColumnWidth + 2 * kSidePadding);
  view->setFrameShape(QFrame::NoFrame);
  // Lets `eventFilter` see key presses before the editor does, which the slash menu and the routed
  // shortcuts depend on.
  view->installEventFilter(this);
  if (host) {
    // A second view gets a delegate tied to its own session, the main view the host's general one.
    view->setDelegate(second_ ? host->secondDelegate(session_) : host->editorDelegate());
    look_.apply(*host, this, *view);
  }
  // A line break from an input method takes Return's road: the open slash
  // menu applies its item.
  view->setLineBreakRouter([this] {
    if (!slash_ || !slash_->isOpen()) return false;
    slash_->apply();
    return true;
  });
  connect(view, &BlockEditorView::contextMenuRequested, this,
          [this](QPoint globalPosition) { showEditorContextMenu(globalPosition); });
  // Index 1 lies between the two stretches made in the constructor. The factor of 100 matches the
  // header's, which keeps both columns centred alike.
  static_cast<QHBoxLayout*>(editorHost_->layout())->insertWidget(1, view, 100);
  editor_ = view;
  // The label is a child of the viewport and so goes with the editor.
  placeholder_ = new QLabel(trq("Text schreiben oder / für Blocktyp wählen"), view->viewport());
  placeholder_->setObjectName("editor-placeholder");
  placeholder_->setForegroundRole(QPalette::PlaceholderText);
  // Clicks pass through the hint to the editor below, which would otherwise not get the caret
  // there.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->move(kSidePadding + 2, 0);
  placeholder_->adjustSize();
  // Counts editor widgets, while `editorBuilds_` counts rebuilds; a rebuild that keeps the widget
  // raises only the latter.
  ++editorWidgets_;
  // Closed tasks fold into chips; the test reads the pane's folding, which
  // says nothing while folding is off.
  view->setHiddenBlocks(
      [this](const vardle::editor::Block& block) {
        EditorController* current = controller();
        return current && folding_.hides(current->engine().document(), block);
      },
      [this](QWidget* parent, const std::vector<std::string>& ids) { return hiddenRunChip(parent, ids); });
  // The sources hold `control` as a plain pointer. That works because `closeView` drops the menu
  // before it lets go of the session.
  slash_ = std::make_unique<SlashMenu>(
      *control, SlashSources{
                    .commands = [this, control] { return slashItems(*control); },
                    .links = [this, control](const std::string& query,
                                             bool people) { return linkItems(*control, query, people); },
                    .act = [](const std::function<void()>& work) { work(); },
                    .changed = [this] { placeSlashMenu(); },
                });
  // Registered after `slash_` exists, as `editorChanged` returns at once without it. The id is
  // kept for `closeView`.
  editorListener_ = control->addListener([this] { editorChanged(); });
  buildEditorBars(*view);
}

// The format bar belongs to the main pane only; the selection toolbar is made for both. The latter
// has the pane as its parent, so it can float over the header as well as the text.
void DocumentPane::buildEditorBars(BlockEditorView& view) {
  if (!second_ && services_->formatBar) {
    formatBar_ = services_->formatBar(session_, acting(), formatSlot_);
    if (formatBar_) formatSlot_->layout()->addWidget(formatBar_);
  }
  if (services_->selectionToolbar)
    selectionToolbar_ = services_->selectionToolbar(session_, acting(), &view, this);
}

// The "[[" and "@" items: matching targets other than this document, each
// inserting a reference labelled with the target's name; the links menu
// ends with the entry for further targets.
std::vector<SlashItem> DocumentPane::linkItems(EditorController& control, const std::string& query,
                                               bool peopleOnly) const {
  // Without a source of matches the list is empty, and the entry for further targets is left out
  // too.
  std::vector<SlashItem> items;
  if (!services_->linkMatches) return items;
  // `target` is copied into each action because the item is run long after the loop has ended. The
  // controller is held by reference and outlives the menu that owns the items.
  for (const LinkTarget& target : services_->linkMatches(query, peopleOnly, session_ ? session_->id() : ""))
    items.push_back({"link." + target.id,
                     target.name,
                     editor_integration::kindLabel(target.kind),
                     {},
                     [&control, target] {
                       control.run([&target](vardle::editor::EditorEngine& engine) {
                         return vardle::editor::insertReference(engine, target.name, target.id, target.kind);
                       });
                     }});
  if (!peopleOnly)
    items.push_back({"link.more", l10n::tr(kMoreLinkTargets), "", {}, [run = services_->run] {
                       if (run) run("link.insert");
                     }});
  return items;
}

// The header and the editor's settings; the editor widget stays.
void DocumentPane::rebuild() {
  // Counts each pass over the header, also those that keep the editor, and then notes the compact
  // mode the header is built for, which `update` compares with the next request.
  ++editorBuilds_;
  builtCompact_ = compact_;
  buildToolbar();
  buildHeaderLines();
  buildMeetingHeader();
  refreshEditorSettings();
  const bool readOnly = !writable();
  title_->setReadOnly(readOnly);
  column_->setVisible(session_ != nullptr);
}

// Empties the slot and asks each provider again. The list of providers is fixed by the services,
// but each one may decline for this session.
void DocumentPane::buildHeaderLines() {
  QLayout* lines = headerLines_->layout();
  while (QLayoutItem* item = lines->takeAt(0)) {
    // Out of the tree at once (a chip may be running its own click).
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  // An empty provider and one that returns no widget are both skipped, so neither leaves a gap
  // between the lines.
  if (session_)
    for (const HeaderLine& line : services_->headerLines)
      if (QWidget* built = line ? line(session_, acting(), headerLines_) : nullptr) lines->addWidget(built);
  // An empty slot is hidden, since a visible one would still cost the column its spacing above the
  // title.
  headerLines_->setVisible(lines->count() > 0);
}

// Rebuilds on the pane's own account after a change of its view state or draft. The flag is up
// only while `rebuild` runs, so an `update` reached from within it does not take the reuse path.
void DocumentPane::selfRebuild() {
  selfRebuild_ = true;
  rebuild();
  selfRebuild_ = false;
}

// Brings the editor in line with the current state without replacing it. The engine learns here
// whether it may be written to, so a change of the read-only state takes effect with the next
// rebuild.
void DocumentPane::refreshEditorSettings() {
  EditorController* control = controller();
  if (!control) return;
  control->engine().setReadOnly(!writable());
  refreshTaskLines();
  applyEditorLook();
  showPlaceholder();
}

void DocumentPane::applyEditorLook() {
  if (services_->editorHost && editor_) look_.apply(*services_->editorHost, this, *editor_);
}

// Escape with the caret in a task whose controls are on screen: the focus
// goes to the first control that takes it.
bool DocumentPane::focusTaskControls() {
  // Reached from `eventFilter`; a false answer lets the key go on to the other bindings. The
  // controls are found by their object name, "block-accessory-" and the block's id, among the
  // direct children of the viewport.
  auto* editor = session_ ? documents::editorOf(*session_) : nullptr;
  const vardle::editor::Block* block = editor ? editor->blockAt() : nullptr;
  if (!block || block->type() != "task" || !editor_) return false;
  auto* controls = editor_->viewport()->findChild<QWidget*>(
      QStringLiteral("block-accessory-") + QString::fromStdString(block->id()), Qt::FindDirectChildrenOnly);
  if (!controls || !controls->isVisible()) return false;
  // The controls widget itself is preferred if it takes the focus. Otherwise the loop keeps the
  // first visible child that does, since `target` is set only once.
  QWidget* target = controls->focusPolicy() != Qt::NoFocus ? controls : nullptr;
  for (QWidget* child : controls->findChildren<QWidget*>())
    if (!target && child->isVisible() && child->focusPolicy() != Qt::NoFocus) target = child;
  if (!target) return false;
  target->setFocus(Qt::TabFocusReason);
  return true;
}

void DocumentPane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // A style sheet keeps the palette it was polished with: the title takes
    // the new text colour only when polished again.
    title_->setStyleSheet(title_->styleSheet());
  }
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) applyEditorLook();
}

// "Text schreiben oder / für Blocktyp wählen" over an empty note and the
// examples under the title, never while nothing may be written.
void DocumentPane::showPlaceholder() {
  // Runs after each change of the editor and after each rebuild, so both hints follow the text and
  // the read-only state.
  EditorController* control = controller();
  if (!control || !placeholder_) return;
  const EditorDocument& document = control->engine().document();
  const auto& roots = document.rootBlockIds();
  // An empty paragraph with children does not count as empty. With no root blocks at all the test
  // holds, because `all_of` is true for an empty range.
  const bool emptyParagraphs = std::all_of(roots.begin(), roots.end(), [&](const std::string& id) {
    const vardle::editor::Block& block = document.block(id);
    return block.type() == "paragraph" && block.text().empty() && block.children().empty();
  });
  // The two hints differ for a document without blocks: the label needs exactly one root paragraph
  // to stand over, the examples also show with none. One empty paragraph shows both, two show
  // neither.
  placeholder_->setVisible(roots.size() == 1 && emptyParagraphs && writable());
  examples_->setNoteEmpty(roots.size() <= 1 && emptyParagraphs && writable());
}

// Clears the row and fills it again for the current session, compact mode and writability. Labels
// chosen here, such as those of the list and details buttons, change only with the next rebuild.
void DocumentPane::buildToolbar() {
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    // The breadcrumb is only taken out of the row and put back below. The buttons are deleted
    // later rather than at once, because a rebuild may have been started by the click of one of
    // them.
    if (QWidget* widget = item->widget(); widget && widget != breadcrumb_) widget->deleteLater();
    delete item;
  }
  if (breadcrumb_)
    row->addWidget(breadcrumb_, 1);
  else
    row->addStretch(1);
  if (!session_) return;
  // Only the main pane has a document list and an inspector to switch, so a second pane gets
  // neither button.
  if (compact_ && !second_) {
    const bool shown = services_->compactListShown && services_->compactListShown();
    auto* list = iconAction("view_sidebar", trq(shown ? "Dokumentliste schließen" : "Dokumentliste anzeigen"),
                            "document-list-toggle", toolbar_);
    connect(list, &QAbstractButton::clicked, this, [this] {
      if (services_->toggleCompactList) services_->toggleCompactList();
    });
    row->addWidget(list);
  }
  if (!second_) {
    auto* inspector = iconAction("view_sidebar", q(l10n::tr("Inspektor ({0})", {"⌥⌘I"})),
                                 "links-inspector-toggle", toolbar_);
    connect(inspector, &QAbstractButton::clicked, this, [this] {
      if (services_->toggleInspector) services_->toggleInspector();
    });
    row->addWidget(inspector);
  }
  // The entries come from a function, so the folding label and the enabled states are read when it
  // is called and not when the button is built.
  auto* actions = new ui::MMenuButton(
      [this] {
        ui::MMenuEntries entries;
        for (const DocumentAction& action : documentActions()) {
          if (action.dividerBefore) entries.emplace_back(ui::MMenuDivider{});
          QString label = trq(action.label);
          if (std::string_view(action.value) == "collapseDone" && folding_.on())
            label = trq("Erledigte Aufgaben ausklappen");
          entries.emplace_back(ui::MMenuItem{
              .value = QString(action.value),
              .label = label,
              .icon = std::string_view(action.value) == "share" ? ui::MIcon::outlined("share") : ui::MIcon{},
              .enabled = !action.needsWritable || writable(),
              .key = action.key});
        }
        return entries;
      },
      trq("Dokumentaktionen"), ui::MIcon::outlined("more_horiz"), toolbar_);
  actions->setObjectName("document-actions");
  connect(actions, &ui::MMenuButton::selected, this,
          [this](const QVariant& value) { chooseAction(value.toString().toStdString()); });
  row->addWidget(actions);
  // Shown only while the document has neither a project nor a topic; the same action stays in the
  // menu afterwards.
  if (!hasCollections()) {
    if (!compact_) row->addSpacing(8);
    // The cast gives both branches a common type. In compact mode an icon takes the place of the
    // text button, under the same object name.
    QAbstractButton* assign =
        compact_ ? static_cast<QAbstractButton*>(
                       iconAction("sell", trq("Projekt und Themen zuordnen"), "document-assign", toolbar_))
                 : new ui::MButton(ui::MButtonKind::secondary, trq("Zuordnen"), toolbar_);
    assign->setObjectName("document-assign");
    assign->setEnabled(writable());
    connect(assign, &QAbstractButton::clicked, this, [this] { chooseAction("assign"); });
    row->addWidget(assign);
  }
  if (!compact_) row->addSpacing(8);
  if (isMeeting()) {
    const QString label = trq(meetingOpen_ ? "Details ausblenden" : "Details");
    QAbstractButton* toggle =
        compact_ ? static_cast<QAbstractButton*>(iconAction(meetingOpen_ ? "expand_less" : "expand_more",
                                                            label, "meeting-details-toggle", toolbar_))
                 : new ui::MButton(ui::MButtonKind::plain, label, toolbar_);
    toggle->setObjectName("meeting-details-toggle");
    toggle->setAccessibleName(trq(meetingOpen_ ? "Meetingdetails einklappen" : "Meetingdetails ausklappen"));
    connect(toggle, &QAbstractButton::clicked, this, [this] { toggleMeetingDetails(); });
    row->addWidget(toggle);
  }
}

// Carries out a menu value, provided the document has a string id. Folding is a state of this pane
// and is handled here; the other commands go to the window through `run`.
void DocumentPane::chooseAction(const std::string& value) {
  if (!session_) return;
  const vardle::Json* id = session_->document().find("id");
  if (id == nullptr || !id->isString()) return;
  const std::string command = documentActionCommand(value);
  if (command == "view.toggleDoneTasks") return toggleDoneTasks();
  if (services_->run) services_->run(command);
}

// --- Title ---------------------------------------------------------------------------

void DocumentPane::changeTitle(const QString& text) {
  if (!session_ || !writable()) return;
  const std::string title = text.toStdString();
  // Text equal to the stored title is no edit and leaves the document unmarked.
  if (title == session_->title) return;
  session_->title = title;
  if (services_->markDirty) services_->markDirty(acting());
}

// Moves the caret and the focus from the title into the body, for Return as well as for Tab and
// Down. A read-only document keeps the focus in the title.
void DocumentPane::titleToBody() {
  if (!session_ || !writable() || !editor_) return;
  if (EditorController* control = controller()) {
    if (const auto block = bodyStartAfterTitle(control->engine().document())) {
      control->select(DocSelection::collapsed(DocPosition{*block, 0}));
    } else {
      // Nothing to write into yet: the body starts with an empty paragraph.
      control->run([](vardle::editor::EditorEngine& engine) {
        // The caret is taken from the id before the paragraph is moved into the builder. The block
        // goes in without a parent at index 0, so it becomes the first root block, and the
        // returned selection puts the caret at its start.
        return engine.edit([&engine](vardle::editor::TransactionBuilder& builder) {
          vardle::editor::Block paragraph(engine.newId(), "paragraph");
          const DocSelection caret = DocSelection::collapsed(DocPosition{paragraph.id(), 0});
          builder.add<vardle::editor::InsertSubtree>(
              std::nullopt, 0, std::vector<vardle::editor::Block>{std::move(paragraph)});
          return std::optional<DocSelection>(caret);
        });
      });
    }
  }
  // The focus comes last, when the caret already has its place.
  editor_->setFocus(Qt::OtherFocusReason);
}

// Returns whether the key was used; anything else stays with the line edit. The keypad modifier is
// ignored because arrow keys carry it on macOS, where Down would otherwise not count as plain.
bool DocumentPane::titleKey(const QKeyEvent& key) {
  const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (!plain || (key.key() != Qt::Key_Tab && key.key() != Qt::Key_Down)) return false;
  if (!session_ || !writable() || !editor_) return false;
  titleToBody();
  return true;
}

void DocumentPane::focusTitle(bool selectAll) {
  title_->setFocus(Qt::OtherFocusReason);
  if (selectAll) title_->selectAll();
}

// --- Folding -------------------------------------------------------------------------

void DocumentPane::toggleDoneTasks() {
  // Changes the folding first, then refreshes the editor and last the header. The block at the
  // selection's anchor is handed over as the caret's; without a selection no block is spared for
  // it.
  EditorController* control = controller();
  if (!control) return;
  const auto& selection = control->engine().selection();
  folding_.toggle(control->engine().document(),
                  selection ? std::optional<std::string>(selection->anchor.blockId) : std::nullopt);
  control->refreshDecorations();
  selfRebuild();
}

// The chip that stands for a folded run of closed tasks; a press shows the
// run again.
QWidget* DocumentPane::hiddenRunChip(QWidget* parent, const std::vector<std::string>& ids) {
  // `ids` must not be empty, since the first one names the chip. Three hidden tasks of which one
  // was cancelled are labelled from the counts 3 and 1; without a controller the cancelled count
  // is taken as 0.
  EditorController* control = controller();
  const std::size_t cancelled = control ? cancelledTasks(control->engine().document(), ids) : 0;
  const std::string label = hiddenRunLabel(ids.size(), cancelled);
  const QString hint = q(hiddenRunHint(label));
  // The ids are copied into the handler, because the chip lives on after the list passed in is
  // gone.
  auto* chip = new ui::MChip(ui::MChip::Options{.label = q(label),
                                                .onPressed = [this, ids] { unfoldTasks(ids); },
                                                .icon = ui::MIcon::outlined("check_circle")},
                             parent);
  chip->setObjectName(q("done-task-run-" + ids.front()));
  chip->setSemanticLabel(hint);
  chip->setTooltip(hint);
  return chip;
}

// Shows just this run again. Other runs stay folded and folding stays on.
void DocumentPane::unfoldTasks(const std::vector<std::string>& ids) {
  folding_.unfold(ids);
  if (EditorController* control = controller()) control->refreshDecorations();
  selfRebuild();
}

// --- Slash menu ----------------------------------------------------------------------

void DocumentPane::editorChanged() {
  // The listener may fire while the editor is still being set up or taken down; then there is
  // nothing to refresh.
  if (!controller() || !slash_) return;
  refreshTaskLines();
  showPlaceholder();
}

// Returns false only when no menu can be had. A menu that is already open is left as it is, with
// its own start and kind, and still counts as success.
bool DocumentPane::openInlineMenu(const std::string& blockId, std::int64_t start, InlineMenu kind) {
  if (!controller() || !slash_) return false;
  if (!slash_->isOpen()) slash_->open(blockId, start, kind);
  return true;
}

// Places the menu at the caret, or hides it when it is closed or the caret has no rectangle. The
// menu calls this on each change, and so do moves and resizes of the editor column and the pane.
void DocumentPane::placeSlashMenu() {
  auto* overlay = static_cast<SlashOverlay*>(slashOverlay_);
  if (!slash_ || !slash_->isOpen() || !editor_) {
    overlay->hide();
    return;
  }
  // The overlay is filled before it is placed, because its height is read below to choose the
  // position.
  overlay->show(*slash_, [this](std::size_t row) { slash_->apply(row); });
  const std::optional<QRectF> caret = editor_->caretRect();
  if (!caret) {
    overlay->hide();
    return;
  }
  // The caret's rectangle lies in the scrolled content, so the scroll value is taken off before
  // mapping: a caret at 500 with the view scrolled by 300 is at 200 in the viewport. The result is
  // in the pane's coordinates, as the overlay is its child.
  const int scroll = editor_->verticalScrollBar()->value();
  const QPoint topLeft =
      editor_->viewport()->mapTo(this, QPoint(int(caret->left()), int(caret->top()) - scroll));
  const QPoint bottom =
      editor_->viewport()->mapTo(this, QPoint(int(caret->left()), int(caret->bottom()) - scroll));
  const int height = overlay->height();
  overlay->move(slashMenuLeft(width(), topLeft.x()),
                slashMenuTop(this->height(), topLeft.y(), bottom.y(), height));
  overlay->raise();
}

// Serves three watched widgets: the editor column for placing the menu, the title for leaving it,
// and the editor for its keys. The editor's keys take one of two roads, depending on whether the
// slash menu is open; returning true keeps a key from the editor.
bool DocumentPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editorHost_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      slash_ && slash_->isOpen())
    placeSlashMenu();
  if (watched == title_ && event->type() == QEvent::KeyPress && titleKey(static_cast<QKeyEvent&>(*event)))
    return true;
  if (event->type() == QEvent::KeyPress && editor_ && watched == static_cast<QObject*>(editor_.get()) &&
      (!slash_ || !slash_->isOpen()) && services_->editorHost && services_->run) {
    // A default key of the editor whose window command is served runs it.
    const auto* key = static_cast<QKeyEvent*>(event);
    const editor_integration::EditorKeyMap keys = services_->editorHost->editorShortcuts();
    // Moving into the task controls has the first claim on its key. If there are none to focus,
    // the same key may still match a routed command or reach the editor.
    if (key->keyCombination() == keys.taskControls && focusTaskControls()) return true;
    if (const editor_integration::EditorKeyBinding* routed = keys.routed(key->keyCombination())) {
      services_->run(routed->commandId);
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && slash_ && slash_->isOpen() && editor_ &&
      watched == static_cast<QObject*>(editor_.get())) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // The keys that apply or close the menu work with any modifier, but the arrows only without
    // one, so Shift and Down still extends the selection in the editor. Keys not listed pass on,
    // which lets the user go on typing while the menu is open.
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Tab:
        slash_->apply();
        return true;
      case Qt::Key_Escape:
        slash_->close();
        return true;
      case Qt::Key_Up:
        if (!plain) break;
        slash_->move(-1);
        return true;
      case Qt::Key_Down:
        if (!plain) break;
        slash_->move(1);
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DocumentPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The menu's place depends on the width and height of the pane; with no open menu this only
  // hides the overlay.
  placeSlashMenu();
}

// --- Meeting header ------------------------------------------------------------------

void DocumentPane::toggleMeetingDetails() {
  meetingOpen_ = !meetingOpen_;
  // A request for one rebuild only: `buildMeetingHeader` takes the flag and clears it, so later
  // rebuilds do not move the slot.
  animateMeeting_ = true;
  selfRebuild();
}

// The slot's height moves from `from` to `to`; a folded header stays in it
// until the slot has closed.
void DocumentPane::moveMeetingSlot(int from, int to, bool dropHeaderAtEnd) {
  // An animation stopped before its end does not emit `finished`, so an interrupted closing
  // neither deletes the header nor lifts the height limit. The caller or the new motion takes care
  // of both.
  if (meetingMotion_) meetingMotion_->stop();
  delete meetingMotion_.data();
  auto* motion = new QVariantAnimation(this);
  meetingMotion_ = motion;
  motion->setDuration(static_cast<int>(kMeetingDetailsMotion.count()));
  motion->setEasingCurve(QEasingCurve::OutCubic);
  motion->setStartValue(from);
  motion->setEndValue(to);
  // Set before the start so that the slot does not show at full height before the first step.
  meetingSlot_->setMaximumHeight(from);
  connect(motion, &QVariantAnimation::valueChanged, meetingSlot_,
          [this](const QVariant& height) { meetingSlot_->setMaximumHeight(height.toInt()); });
  connect(motion, &QAbstractAnimation::finished, this, [this, dropHeaderAtEnd] {
    // Lifts the limit once the motion is over; otherwise the slot could not grow with the fields
    // added later.
    meetingSlot_->setMaximumHeight(QWIDGETSIZE_MAX);
    if (dropHeaderAtEnd) delete meetingHeader_.data();
    // Deleted later because the animation is still inside its own signal.
    meetingMotion_->deleteLater();
  });
  motion->start();
}

void DocumentPane::buildMeetingHeader() {
  // The flag is cleared in the first operand, so it is used up even when reduced motion suppresses
  // the animation.
  const bool animate = std::exchange(animateMeeting_, false) && !ui::appearanceAt(this).reducedMotion;
  // Measured before the old header goes. If a closing is turned round at a height of 120, the
  // opening starts from 120 and not from 0.
  const int from = meetingHeader_ ? meetingSlot_->height() : 0;
  // While folding, the old header stays as the content of the shrinking slot and is dropped at the
  // end of the motion.
  if (animate && !meetingOpen_ && meetingHeader_) {
    moveMeetingSlot(from, 0, true);
    return;
  }
  // A plain rebuild or an opening ends a motion still running. Without lifting the limit the slot
  // would stay at the height where it was stopped.
  if (meetingMotion_) {
    meetingMotion_->stop();
    meetingSlot_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  delete meetingHeader_.data();
  if (!isMeeting() || !meetingOpen_) return;
  // The header gets the values of this moment. After a change that affects them `selfRebuild`
  // makes a new header instead of updating the old one.
  MeetingHeaderState state{
      .meeting = *session_->draftMeeting,
      .documentId = session_->id(),
      .readOnly = !writable(),
      .addingStartTime = addingStartTime_,
      .addingEnd = addingEnd_,
      .pendingEndDate = pendingEndDate_,
      .now = nowOf(*services_),
  };
  MeetingHeaderActions actions{
      .changeDate = [this](Day day) { changeMeetingDate(day); },
      .setStartTime = [this](int h, int m) { setMeetingStartTime(h, m); },
      .setEndDate = [this](Day day) { setMeetingEndDate(day); },
      .setEndTime = [this](int h, int m) { setMeetingEndTime(h, m); },
      .removeEnd = [this] { removeMeetingEnd(); },
      .addStartTime = [this] { addStartTime(); },
      .addEnd = [this] { addEnd(); },
      .changeZone = [this](const std::string& zone) { changeMeetingZone(zone); },
      .changeField = [this](const std::string& key,
                            const std::string& text) { changeMeetingField(key, text); },
      .removeParticipant = [this](const std::string& id) { removeMeetingParticipant(id); },
      .chooseParticipant = [this] { chooseParticipant(); },
      .personName = services_->personName,
      .openWebLink = services_->openWebLink,
  };
  meetingHeader_ = buildMeetingHeaderWidget(std::move(state), std::move(actions), meetingSlot_);
  meetingSlot_->layout()->addWidget(meetingHeader_);
  // The opening ends at the height the new header asks for, after which the limit is lifted.
  if (animate) moveMeetingSlot(from, meetingHeader_->sizeHint().height(), false);
}

// The common end of most meeting edits. A refusal is shown as an error and changes nothing, a new
// meeting is stored, marked dirty and drawn again, and no change ends without a trace.
void DocumentPane::applyMeeting(const MeetingChange& change) {
  if (!session_ || !writable()) return;
  if (const auto* refusal = std::get_if<std::string>(&change)) {
    if (services_->error) services_->error(*refusal);
    return;
  }
  const auto* next = std::get_if<vardle::Json>(&change);
  if (!next) return;
  session_->draftMeeting = *next;
  if (services_->markDirty) services_->markDirty(acting());
  selfRebuild();
}

// Turns a wall time in the meeting's zone into an instant and hands it to `then`, at once or after
// a question. A wall time can name two instants: when clocks go back from 03:00 to 02:00, 02:30
// comes twice. `then` may use the draft without a test, because the callers check it before and
// the answer checks it again.
void DocumentPane::resolveThen(Day day, int hour, int minute, std::function<void(i18n::Instant)> then) {
  const MeetingView view =
      meetingView(session_ ? session_->draftMeeting.value_or(vardle::Json()) : vardle::Json());
  const Resolved resolved = resolveMeetingTime(day, hour, minute, view.zone);
  if (!resolved.refusal.empty()) {
    if (services_->error) services_->error(resolved.refusal);
    return;
  }
  if (!resolved.ask()) return then(resolved.instants.front());
  std::vector<std::string> labels;
  // The labels are in the order of the instants, so the chosen index picks the instant directly: 1
  // means the second label and the second instant.
  for (const i18n::Instant& instant : resolved.instants)
    labels.push_back(utcOffsetLabel(instant, view.zone));
  if (!services_->chooseOffset) return;
  // Written only into the very draft the question was asked for: the same
  // session and the same map object, not an equal map of another meeting.
  const state::DocumentSessionPtr session = session_;
  const vardle::Json draft = *session_->draftMeeting;
  // The pane may be closed while the question is open; the guarded pointer is then null and the
  // answer is dropped.
  QPointer<DocumentPane> self(this);
  services_->chooseOffset(this, view.zone, labels,
                          [self, session, draft, resolved, then](std::optional<int> chosen) {
                            if (!self || !chosen || self->session_ != session || !session->draftMeeting ||
                                !session->draftMeeting->sameRep(draft) || !self->writable())
                              return;
                            then(resolved.instants.at(static_cast<std::size_t>(*chosen)));
                          });
}

void DocumentPane::changeMeetingDate(Day day) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const MeetingView view = meetingView(*session_->draftMeeting);
  // Without a time or a zone there is no wall time to resolve, so just the date is stored.
  if (!view.timed || !view.localStart || view.zone.empty()) {
    applyMeeting(withDate(*session_->draftMeeting, day, {}));
    return;
  }
  // A timed meeting keeps its local time on the new day: 09:30 stays 09:30 even if the zone's
  // offset differs there, which is why the instant is resolved anew.
  const auto [hour, minute] = hourMinute(*view.localStart);
  resolveThen(day, hour, minute,
              [this](i18n::Instant start) { applyMeeting(withMovedStart(*session_->draftMeeting, start)); });
}

void DocumentPane::setMeetingStartTime(int hour, int minute) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  // The time needs a day to belong to; without one the choice has no effect.
  const auto day = baseDay(meetingView(*session_->draftMeeting));
  if (!day) return;
  resolveThen(*day, hour, minute,
              [this](i18n::Instant start) { applyMeeting(withStartTime(*session_->draftMeeting, start)); });
}

void DocumentPane::setMeetingEndDate(Day day) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const MeetingView view = meetingView(*session_->draftMeeting);
  if (!view.timed) return;
  // A date alone does not make an end. It is kept in the pane and shown by the rebuild, while the
  // draft stays unchanged and unmarked until `setMeetingEndTime` completes it.
  if (!view.localEnd) {
    pendingEndDate_ = day;
    selfRebuild();
    return;
  }
  const auto [hour, minute] = hourMinute(*view.localEnd);
  resolveThen(day, hour, minute,
              [this](i18n::Instant end) { applyMeeting(withEnd(*session_->draftMeeting, end)); });
}

void DocumentPane::setMeetingEndTime(int hour, int minute) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const MeetingView view = meetingView(*session_->draftMeeting);
  if (!view.timed || !view.localStart) return;
  // The day comes from the meeting and the date that may be waiting from `setMeetingEndDate`.
  resolveThen(endDay(view, pendingEndDate_), hour, minute, [this](i18n::Instant end) {
    const MeetingChange change = withEnd(*session_->draftMeeting, end);
    // The waiting date is used up only by a successful change; after a refusal it stays, so
    // another time can be tried for the same day. It is cleared before `applyMeeting`, whose
    // rebuild passes it to the header.
    if (std::holds_alternative<vardle::Json>(change)) pendingEndDate_.reset();
    applyMeeting(change);
  });
}

void DocumentPane::removeMeetingEnd() {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  addingEnd_ = false;
  pendingEndDate_.reset();
  const MeetingChange change = withoutEnd(*session_->draftMeeting);
  // If the meeting had no stored end, only the opened input fields have to go, which takes a
  // rebuild but no dirty mark.
  if (std::holds_alternative<NoChange>(change)) return selfRebuild();
  applyMeeting(change);
}

void DocumentPane::changeMeetingZone(const std::string& zone) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const MeetingChange change = withZone(*session_->draftMeeting, zone, nowOf(*services_));
  // A date waiting for its end time is dropped whatever becomes of the zone change.
  pendingEndDate_.reset();
  applyMeeting(change);
}

void DocumentPane::changeMeetingField(const std::string& key, const std::string& text) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const MeetingChange change = withField(*session_->draftMeeting, key, text);
  // A refusal is passed over here without a message, unlike in `applyMeeting`.
  if (!std::holds_alternative<vardle::Json>(change)) return;
  // The field keeps its own text: store without rebuilding the header.
  session_->draftMeeting = std::get<vardle::Json>(change);
  if (services_->markDirty) services_->markDirty(acting());
}

namespace {

// Entries that are not strings are left out, and a missing or malformed list gives no
// participants, so callers need no tests of their own.
std::vector<std::string> participantsOf(const vardle::Json& meeting) {
  std::vector<std::string> ids;
  const vardle::Json* list = meeting.isObject() ? meeting.find("participantIds") : nullptr;
  if (list != nullptr && list->isArray())
    for (const vardle::Json& each : list->asArray())
      if (each.isString()) ids.push_back(each.asString());
  return ids;
}

// Puts the whole list in place of the old one, in the order given. Nothing is stored until the
// result goes through `applyMeeting`.
vardle::Json withParticipants(const vardle::Json& meeting, const std::vector<std::string>& ids) {
  vardle::Json next = meeting;
  next.mutableObject().set("participantIds", vardle::Json(vardle::JsonArray(ids.begin(), ids.end())));
  return next;
}

}  // namespace

void DocumentPane::removeMeetingParticipant(const std::string& personId) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  std::vector<std::string> ids = participantsOf(*session_->draftMeeting);
  const auto kept = std::remove(ids.begin(), ids.end(), personId);
  // An id that is not in the list ends here, without a dirty mark or a rebuild. An id listed more
  // than once is removed everywhere.
  if (kept == ids.end()) return;
  ids.erase(kept, ids.end());
  applyMeeting(withParticipants(*session_->draftMeeting, ids));
}

void DocumentPane::addMeetingParticipant(const std::string& personId) {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const std::vector<PersonChoice> people =
      services_->people ? services_->people() : std::vector<PersonChoice>{};
  // The person is looked up again because the list may have changed between the offer and the
  // choice. An unknown id is reported and not added.
  if (std::none_of(people.begin(), people.end(), [&](const PersonChoice& p) { return p.id == personId; })) {
    if (services_->error) services_->error(l10n::tr(kPersonGone));
    return;
  }
  std::vector<std::string> ids = participantsOf(*session_->draftMeeting);
  // Someone already taking part is not added twice; a new one goes to the end of the list.
  if (std::find(ids.begin(), ids.end(), personId) != ids.end()) return;
  ids.push_back(personId);
  applyMeeting(withParticipants(*session_->draftMeeting, ids));
}

void DocumentPane::chooseParticipant() {
  if (!session_ || !session_->draftMeeting || !writable()) return;
  const std::vector<std::string> taking = participantsOf(*session_->draftMeeting);
  std::vector<PersonChoice> offered;
  // People already taking part are not offered. The list belongs to the loop alone, so its entries
  // can be moved out.
  for (PersonChoice& person : services_->people ? services_->people() : std::vector<PersonChoice>{})
    if (std::find(taking.begin(), taking.end(), person.id) == taking.end())
      offered.push_back(std::move(person));
  QPointer<DocumentPane> self(this);
  // Kept to compare with the draft at the time of the answer. Any meeting edit made in between
  // makes the two differ, and the choice is then dropped.
  const auto draft = session_->draftMeeting;
  // The chosen or created person joins while the same draft is still open.
  auto add = [self, draft](const std::optional<std::string>& id) {
    if (self && id && self->session_ && self->session_->draftMeeting == draft)
      self->addMeetingParticipant(*id);
  };
  // Holds the services by its own shared pointer, so it does not depend on the pane still being
  // there when the menu answers.
  auto create = [services = services_, add] {
    if (services->createPerson) services->createPerson(add);
  };
  // Without anyone to offer the person editor opens, where there is one.
  if (offered.empty() && services_->createPerson) return create();
  ui::MMenuEntries entries{ui::MMenuHeader{trq("Teilnehmer hinzufügen")}};
  for (const PersonChoice& person : offered)
    entries.emplace_back(ui::MMenuItem{.value = q(person.id),
                                       .label = q(person.name),
                                       .detail = person.role.empty() ? trq("Person") : q(person.role),
                                       .key = q("participant-" + person.id)});
  // The empty value marks the entry for a new person; the menu's handler tells it apart from the
  // ids by that.
  entries.emplace_back(ui::MMenuItem{.value = QString(),
                                     .label = trq("Neue Person anlegen…"),
                                     .enabled = bool(services_->createPerson),
                                     .key = "participant-new-person"});
  // The menu opens at the header's add button, or at the pane if that button cannot be found.
  QWidget* anchor = meetingHeader_ ? meetingHeader_->findChild<QWidget*>("meeting-add-participant") : nullptr;
  if (anchor == nullptr) anchor = this;
  ui::showMMenu(anchor, ui::menu::mRectOf(anchor), std::move(entries), {},
                [add, create](const QVariant& value) {
                  // An invalid value means that nothing was chosen. It has to be tested first, as
                  // it would also read as an empty string and so open the person editor.
                  if (!value.isValid()) return;
                  if (value.toString().isEmpty()) return create();
                  add(value.toString().toStdString());
                });
}

// Only opens the input: the flag reaches the new header through its state, and the draft stays
// unchanged until a time is chosen. `addEnd` works the same way.
void DocumentPane::addStartTime() {
  addingStartTime_ = true;
  selfRebuild();
}

void DocumentPane::addEnd() {
  addingEnd_ = true;
  selfRebuild();
}

// --- Factory -------------------------------------------------------------------------

home::PaneFactory documentPaneFactory(std::shared_ptr<const PaneServices> services) {
  // The factory keeps the services alive and shares them among all the panes it makes.
  return [services](home::HomeScreen& home, QWidget* parent, home::PaneParts parts) {
    return std::make_unique<DocumentPane>(home, services, std::move(parts), parent);
  };
}

}  // namespace qavro::pane
