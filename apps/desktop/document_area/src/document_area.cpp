/*
 * Arranges the list, the main editor, a second view and the inspector as columns with drag handles
 * between them. The home screen holds the sessions, the second place and the busy state; the area
 * itself holds the panel flags, the dragged widths and which editor last had the focus. Commands
 * and callbacks change that state, mostly inside the home screen's setState. present carries the
 * state to the editor, second view, inspector and list in turn, and ends in relayout, which
 * decides the widths and places the columns. Deferred work carries a weak token to notice that the
 * area is gone.
 */
#include "desktop_document_area/document_area.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>
#include <tuple>

#include "area_parts.h"
#include "desktop_document_area/find_bar.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_state/read_models.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/file_drop_area.h"
#include "desktop_ui/panel_resizer.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/view_helpers.h"
#include "editor_kit.h"
#include "second_panel.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_area {

using parts::q;
using parts::trq;
using state::DocumentSessionPtr;

namespace {

// Lies over the whole area while files are dragged over it.
class DropOverlay final : public QWidget {
 public:
  // Starts hidden; setDropHover shows and hides it.
  explicit DropOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("drop-overlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const ui::MTokens tokens = ui::MTokens::of(this);
    painter.fillRect(rect(), ui::withOpacity(tokens.accent(), 0.10));
    painter.setPen(tokens.text());
    painter.setFont(ui::kitFont(this, 18, 600));
    painter.drawText(rect(), Qt::AlignCenter, trq("Datei hier ablegen, um sie anzuhängen"));
  }
};

// Gives null while there are no vault contents, so callers have to check. The returned pointer
// shares ownership and keeps the graph alive while a caller works with it.
std::shared_ptr<const vardle::VaultGraph> graphOf(home::HomeScreen& home) {
  std::shared_ptr<const state::VaultContents> contents = home.contents();
  return contents ? contents->graph : nullptr;
}

std::string titleOf(const vardle::VaultGraph* graph, const std::string& id) {
  return ui::documentDisplayTitle(graph, id);
}

// Whether a revision's state marks its document as trashed.
bool trashed(const vardle::Json& state) {
  // A deletedAt entry that holds null counts as not trashed.
  return state.isObject() && state.find("deletedAt") && !state["deletedAt"].isNull();
}

// `reversed` is set for the panels on the right, whose handle lies at their left edge.
ui::PanelResizer* handle(const char* key, const char* label, const PanelLimits& limits, bool reversed,
                         QWidget* parent) {
  auto* resizer = new ui::PanelResizer({.width = limits.preferred,
                                        .minimum = limits.minimum,
                                        .maximum = limits.maximum,
                                        .label = trq(label),
                                        .reversed = reversed},
                                       parent);
  resizer->setObjectName(key);
  return resizer;
}

}  // namespace

DocumentArea::DocumentArea(home::HomeScreen& home, home::CommandTable* commands,
                           std::shared_ptr<device::PreferencesController> preferences,
                           DocumentAreaHooks hooks, QWidget* parent)
    : QWidget(parent),
      home_(home),
      commands_(commands),
      preferences_(std::move(preferences)),
      hooks_(std::move(hooks)),
      kit_(std::make_shared<EditorKit>()) {
  kit_->host = hooks_.editorHost;
  setObjectName("document-area");
  second_ = std::make_unique<SecondView>(
      home_.mirror().container().notifier(state::document_session::documentSessionsProvider), secondHooks());
  buildColumns();
  registerCommands();
  // Taken now so that the first present does not mistake the vault already open for a change of
  // vault.
  seenRoot_ = home_.root();
  // Connected after buildColumns, because noticeFocus uses secondPanel_ and editorColumn_ without
  // checking them.
  focusWatch_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { noticeFocus(now); });
}

DocumentArea::~DocumentArea() {
  // The children go after this body, moving the focus as they do.
  disconnect(focusWatch_);
  // The listener comes off the engine first. The flag then turns false for callbacks that test its
  // value, and the pane and the list go while the members they were built with, such as the hooks
  // and the editor kit, still exist.
  if (stopWatch_) stopWatch_();
  *alive_ = false;
  registrations_.clear();
  pane_.reset();
  list_.reset();
}

// --- Building ------------------------------------------------------------------------

void DocumentArea::buildColumns() {
  // Every column lies in the drop target, which fills the area; the overlay
  // lies over it without taking pointer events.
  row_ = new QWidget;
  drop_ = new ui::FileDropArea([this](bool over) { setDropHover(over); },
                               [this](std::vector<std::string> paths) {
                                 if (hooks_.attachFiles) hooks_.attachFiles(std::move(paths));
                               },
                               row_, this);
  listBox_ = new parts::Fill(parts::Fill::Color::list, row_);
  listBox_->setObjectName("document-list-column");
  // The list keeps its full width inside the column, which is clipped to
  // the animated width.
  list_ = hooks_.list(home_, listBox_);
  listAnimation_ = new QVariantAnimation(this);
  listAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  // A step of the animation only moves the shown width and places the columns again; the decided
  // layout stays as it is.
  connect(listAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    listWidthShown_ = value.toDouble();
    placeColumns();
  });
  listHandle_ = handle("resize-list", "Breite der Dokumentliste", kListLimits, false, row_);
  // A width change is kept in memory only, while a committed one is also written to the
  // preferences. The other two handles work the same way.
  connect(listHandle_, &ui::PanelResizer::widthChanged, this, [this](double w) { dragWidth(listDrag_, w); });
  connect(listHandle_, &ui::PanelResizer::widthCommitted, this,
          [this](double w) { storeWidth(listDrag_, w, &device::AppPreferences::Values::listWidth); });

  editorColumn_ = new parts::Fill(parts::Fill::Color::editorCanvas, row_);
  editorColumn_->setObjectName("editor-column");
  auto* editorLayout = new QVBoxLayout(editorColumn_);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  emptyState_ = buildEmptyState(editorColumn_);
  editorLayout->addWidget(emptyState_);

  secondHandle_ = handle("resize-second", "Breite der zweiten Ansicht", kSecondLimits, true, row_);
  connect(secondHandle_, &ui::PanelResizer::widthChanged, this,
          [this](double w) { dragWidth(secondDrag_, w); });
  connect(secondHandle_, &ui::PanelResizer::widthCommitted, this,
          [this](double w) { storeWidth(secondDrag_, w, &device::AppPreferences::Values::secondViewWidth); });
  secondPanel_ = new SecondPanel(
      home_, hooks_.pane, kit_, [this](QWidget* parent) { return makeBreadcrumb(parent); },
      [this] {
        // Read before the opening starts, so that the check afterwards is about the document that
        // was asked for, even if the second place has changed meanwhile.
        const SecondPlace place{home_.secondDocumentId(), home_.secondBlockId()};
        if (!place.documentId || !hooks_.openDocument) return;
        // A view with a session of its own hands over only the document; the other forms also pass
        // on the block they were opened at.
        const bool own = second_->form() == SecondForm::own;
        std::weak_ptr<bool> alive = alive_;
        auto opened = hooks_.openDocument(*place.documentId, own ? std::nullopt : place.blockId);
        opened.whenReady([this, alive, place] {
          // The second place is given up only if the main session now holds that document. An
          // opening that did not get there leaves the second view as it was.
          DocumentSessionPtr main = home_.documentSessions().active();
          if (alive.lock() && main && main->id() == *place.documentId) home_.setSecondPlace({}, {});
        });
      },
      [this] { second_->close(); }, row_);

  inspectorHandle_ = handle("resize-inspector", "Breite des Inspektors", kInspectorLimits, true, row_);
  connect(inspectorHandle_, &ui::PanelResizer::widthChanged, this,
          [this](double w) { dragWidth(inspectorDrag_, w); });
  connect(inspectorHandle_, &ui::PanelResizer::widthCommitted, this, [this](double w) {
    storeWidth(inspectorDrag_, w, &device::AppPreferences::Values::inspectorWidth);
  });
  InspectorHooks inspector;
  inspector.backlinks = hooks_.backlinks;
  inspector.openDocument = [this](const std::string& id, const std::string& block) {
    if (!hooks_.openDocument) return device::AsyncResult<void>::completed();
    return hooks_.openDocument(id, block);
  };
  // Only the editor's address is handed out, which is enough to tell one editor from another.
  inspector.mainEditor = [this]() -> const void* {
    DocumentSessionPtr main = home_.documentSessions().active();
    return main ? &main->editor() : nullptr;
  };
  inspector.close = [this] { closeInspector(); };
  inspector.chooseTab = [this](const std::string& tab) { home_.setState([&] { inspectorTab_ = tab; }); };
  inspector.body = hooks_.inspectorBody;
  inspector.bodyStamp = hooks_.inspectorBodyStamp;
  std::weak_ptr<bool> alive = alive_;
  inspector.mounted = [this, alive] { return alive.lock() && home_.mounted(); };
  inspector_ = new Inspector(std::move(inspector), row_);

  dropOverlay_ = new DropOverlay(this);
}

// Centres a box of at most 360 pixels between two stretches. The scroll area lets a low window
// scroll instead of cutting off the button.
QWidget* DocumentArea::buildEmptyState(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName("editor-empty-state");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The scroll area, its viewport and the inner widget leave their backgrounds unpainted, so that
  // the fill of the editor column shows through.
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  auto* outer = new QWidget(scroll);
  outer->setAutoFillBackground(false);
  auto* centre = new QVBoxLayout(outer);
  centre->setContentsMargins(32, 32, 32, 32);
  auto* box = new QWidget(outer);
  box->setMaximumWidth(360);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(parts::iconLabel("description", 38, box, 0.7), 0, Qt::AlignHCenter);
  column->addSpacing(18);
  auto* title = parts::textLabel(trq("Dein nächster Gedanke"), 17, 600, false, box);
  QFont titleFont = title->font();
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  title->setObjectName("empty-title");
  column->addWidget(title);
  column->addSpacing(8);
  auto* text =
      parts::mutedLabel(trq("Wähle links ein Dokument oder beginne mit einer neuen Notiz."), 13, box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(22);
  // Kept in a member because present enables or disables it with the read-only state.
  newNote_ = ui::platformButton(
      trq("Neue Notiz"),
      [this] {
        if (commands_) commands_->run("document.create");
      },
      true, box);
  newNote_->setObjectName("empty-new-note");
  column->addWidget(newNote_, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  centre->addWidget(box, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  scroll->setWidget(outer);
  return scroll;
}

// --- Commands ------------------------------------------------------------------------

void DocumentArea::registerCommands() {
  // Without a command table nothing is registered, and the area is driven by its handles, buttons
  // and hooks alone.
  if (!commands_) return;
  auto add = [this](const char* id, std::function<void()> run) {
    // The registrations are kept until the destructor clears them.
    registrations_.push_back(commands_->add(id, std::move(run)));
  };
  add("view.toggleInspector", [this] { toggleInspector(); });
  // The captured tab pointers name string literals, so they stay valid after the loop.
  for (const char* tab : {"details", "outline", "links", "history"})
    add((std::string("view.inspector.") + tab).c_str(), [this, tab] { openInspector(tab); });
  add("view.toggleDocumentList", [this] { toggleDocumentList(); });
  add("view.revealInList", [this] { revealInList(); });
  add("view.openSecond", [this] { chooseSecond(); });
  add("view.closeSecond", [this] {
    if (home_.secondDocumentId()) second_->close();
  });
  add("link.openInSecondView", [this] { openReferenceInSecond(); });
  // The panel-width commands step the stored widths within their ranges.
  const std::tuple<const char*, device::SidePanel, double> widths[] = {
      {"view.widenList", device::SidePanel::list, 32.0},
      {"view.narrowList", device::SidePanel::list, -32.0},
      {"view.widenInspector", device::SidePanel::inspector, 32.0},
      {"view.narrowInspector", device::SidePanel::inspector, -32.0},
      {"view.widenSecond", device::SidePanel::second, 32.0},
      {"view.narrowSecond", device::SidePanel::second, -32.0}};
  // panel and step are copied into each command, since the table of widths is gone by the time one
  // runs.
  for (const auto& [id, panel, step] : widths)
    add(id, [this, panel = panel, step = step] { resizePanel(panel, step); });
  // Looks the bar up when the command runs, not when it is registered: the bar is made only along
  // with the main pane, and until then these commands do nothing. Stepping and replacing also need
  // the bar to be open.
  auto withBar = [this](std::function<void(FindBar&)> run) {
    return [this, run = std::move(run)] {
      if (findBar_) run(*findBar_);
    };
  };
  add("search.inDocument", withBar([](FindBar& bar) { bar.openFind(false); }));
  add("search.replaceInDocument", withBar([](FindBar& bar) { bar.openFind(true); }));
  add("search.findNext", withBar([](FindBar& bar) {
        if (bar.isOpen()) bar.stepFind(+1);
      }));
  add("search.findPrevious", withBar([](FindBar& bar) {
        if (bar.isOpen()) bar.stepFind(-1);
      }));
  add("search.replaceCurrent", withBar([](FindBar& bar) {
        if (bar.isOpen()) bar.replaceCurrent();
      }));
  add("search.replaceAll", withBar([](FindBar& bar) {
        if (bar.isOpen()) bar.replaceAll();
      }));
  add("search.closeFind", withBar([](FindBar& bar) { bar.closeFind(); }));
}

void DocumentArea::toggleInspector() {
  home_.setState([&] {
    inspectorOpen_ = !inspectorOpen_;
    // Cleared on opening, so that closing the inspector on a narrow area leads back to the open
    // document and not to the list.
    if (inspectorOpen_) narrowShowsList_ = false;
  });
}

void DocumentArea::openInspector(const std::string& tab) {
  home_.setState([&] {
    inspectorOpen_ = true;
    inspectorTab_ = tab;
    narrowShowsList_ = false;
  });
}

void DocumentArea::closeInspector() {
  home_.setState([&] { inspectorOpen_ = false; });
}

void DocumentArea::toggleDocumentList() {
  // The flag tells only where decideLayout asks for it: on a narrow area with a document open and
  // the inspector closed.
  home_.setState([&] { narrowShowsList_ = !narrowShowsList_; });
}

void DocumentArea::revealInList() {
  home_.setState([&] {
    // An open inspector hides the list at every width, so it has to close here, not just on a
    // narrow area.
    inspectorOpen_ = false;
    narrowShowsList_ = true;
  });
  home_.goToSection(0);
  std::weak_ptr<bool> alive = alive_;
  // Waits for the frame that shows the list, which may have been hidden or in another section
  // until now.
  afterFrame([this, alive] {
    if (alive.lock() && list_) list_->revealOpenDocument();
  });
}

// Offers the open document first and then the rest of the collection. The choice arrives later, so
// the area and the home screen are checked again before the second view changes.
void DocumentArea::chooseSecond() {
  std::shared_ptr<const vardle::VaultGraph> graph = graphOf(home_);
  if (!graph) return;
  std::vector<PickerCandidate> candidates;
  auto add = [&](const std::string& id) { candidates.push_back({id, q(titleOf(graph.get(), id))}); };
  DocumentSessionPtr main = home_.documentSessions().active();
  if (main) add(main->id());
  const state::read_models::DocumentCollections collections =
      home_.mirror().read(state::read_models::documentCollectionsProvider);
  if (collections.ids)
    for (const std::string& id : *collections.ids)
      if (!main || id != main->id()) add(id);
  if (candidates.empty()) {
    home_.error(l10n::tr("Es gibt kein weiteres Dokument für die zweite Ansicht."));
    return;
  }
  if (!hooks_.pickDocument) return;
  std::weak_ptr<bool> alive = alive_;
  auto picked = hooks_.pickDocument(trq("Dokument in zweiter Ansicht öffnen"), std::move(candidates));
  // The result is captured by copy so that the callback can read it. A failure or an empty choice
  // leaves the second view alone.
  picked.whenReady([this, alive, picked] {
    if (!alive.lock() || !home_.mounted() || picked.failure() || !picked.get()) return;
    second_->show(*picked.get());
  });
}

// Takes the reference at the moving end of the main editor's selection and shows its target beside
// it. Without an editor, a selection or a reference there, nothing happens.
void DocumentArea::openReferenceInSecond() {
  vardle::editor::BlockEditorView* editor = mainEditor();
  if (!editor || !editor->controller().engine().selection()) return;
  const vardle::editor::EditorEngine& engine = editor->controller().engine();
  const auto reference = vardle::editor::referenceAt(engine.document(), engine.selection()->extent);
  if (!reference) return;
  const vardle::Json& map = reference->json();
  if (!map["targetId"].isString()) return;
  const std::string target = map["targetId"].asString();
  // The hook, when set, takes over for every kind of target; the steps below handle documents and
  // blocks on their own.
  if (hooks_.openReferenceInSecondView) return hooks_.openReferenceInSecondView(target);
  if (map["targetKind"] == vardle::Json("document")) {
    second_->show(target);
    return;
  }
  // People, projects and the like have no document to show.
  if (map["targetKind"] != vardle::Json("block") || !hooks_.blockOwner) return;
  std::weak_ptr<bool> alive = alive_;
  // A block can be shown only within its document, so the owner is looked up first. The block id
  // then goes along as the place to scroll to.
  const device::AsyncResult<std::optional<std::string>> owner = hooks_.blockOwner(target);
  owner.whenReady([this, alive, owner, target] {
    if (!alive.lock() || !home_.mounted() || owner.failure() || !owner.get()) return;
    second_->show(*owner.get(), target);
  });
}

// --- Second view ---------------------------------------------------------------------

SecondViewHooks DocumentArea::secondHooks() {
  SecondViewHooks hooks;
  hooks.place = [this] { return SecondPlace{home_.secondDocumentId(), home_.secondBlockId()}; };
  hooks.setPlace = [this](SecondPlace place) { home_.setSecondPlace(place.documentId, place.blockId); };
  hooks.openSession = [this](const std::string& id) {
    if (hooks_.openSecondSession) return hooks_.openSecondSession(id);
    // Without the document workflow no session can be made: read-only.
    return device::AsyncResult<SecondOpening>::completed(SecondOpening{nullptr, l10n::tr("nur lesen")});
  };
  hooks.saveSession = [this](const DocumentSessionPtr& session) { return home_.saveSession(session); };
  hooks.attachListener = hooks_.attachSecondListener;
  hooks.attachMainListener = hooks_.attachMainListener;
  hooks.error = [this](const std::string& message) { home_.error(message); };
  hooks.afterFrame = [this](std::function<void()> task) { afterFrame(std::move(task)); };
  std::weak_ptr<bool> alive = alive_;
  hooks.mounted = [this, alive] { return alive.lock() && home_.mounted(); };
  hooks.showDocuments = [this] { home_.goToSection(0); };
  hooks.head = [this](const std::string& id) {
    SecondViewHooks::Head head;
    std::shared_ptr<const vardle::VaultGraph> graph = graphOf(home_);
    if (!graph) {
      // Tells a vault without contents apart from a document without heads, which would both show
      // a count of zero.
      head.vaultContents = false;
      return head;
    }
    const auto heads = graph->heads(id);
    head.count = heads.size();
    // The hash and the trashed mark are filled in for exactly one head; with two or more heads
    // only the count is meaningful.
    if (heads.size() == 1) {
      head.revisionHash = heads.front()->revisionHash();
      head.deleted = trashed(heads.front()->state());
    }
    return head;
  };
  return hooks;
}

// Gathers what the panel needs for the current form. A shared view gets the main session, an own
// view the second session with its breadcrumb, and a read-only view the state of the document's
// single head or a text saying why there is none.
void DocumentArea::presentSecond() {
  const SecondForm form = second_->form();
  SecondContent content;
  content.form = form;
  if (form == SecondForm::none) {
    // With the panel closed the focus counts as the main editor's again; otherwise a view opened
    // later would start out as the focused one.
    secondFocused_ = false;
    // Lets go of the editors of a closed view.
    secondPanel_->present(content);
    return;
  }
  std::shared_ptr<const vardle::VaultGraph> graph = graphOf(home_);
  const state::DocumentSessions sessions = home_.documentSessions();
  // Relies on a second document being set whenever the form is not none.
  content.documentId = *home_.secondDocumentId();
  content.blockId = home_.secondBlockId();
  content.busy = home_.busy();
  content.title = titleOf(graph.get(), content.documentId);
  content.subtitle = secondSubtitle(form, home_.readOnly(), second_->reason());
  content.graphIdentity = graph.get();
  content.reuseEditor = editorReuse_;
  if (form == SecondForm::shared) content.session = sessions.active();
  if (form == SecondForm::own) {
    content.session = sessions.second();
    content.crumbs = crumbLineFor(content.session);
  }
  if (form == SecondForm::readOnly) {
    // No graph is treated like a document without heads. One head that is not trashed gives a
    // state to show, two or more give the conflict text, and no head or a trashed one gives the
    // text for an unavailable document.
    const auto heads = graph ? graph->heads(content.documentId) : std::vector<vardle::RevisionStatePtr>{};
    if (heads.size() == 1) {
      vardle::Json state = heads.front()->state();
      if (!trashed(state)) content.state = std::move(state);
    }
    if (!content.state)
      content.unavailableText = heads.size() >= 2 ? l10n::tr("Das Dokument hat einen offenen Konflikt.")
                                                  : l10n::tr("Das Dokument ist nicht verfügbar.");
  }
  secondPanel_->present(content);
  // A newly named block: scrolled to after the frame that shows it, without
  // moving the selection (the read-only form highlights its row instead).
  const SecondPlace place{content.documentId, content.blockId};
  // Comparing with the last place keeps a later refresh from pulling the view back to the block
  // after the user has scrolled away.
  if (content.blockId && place != scrolledSecond_) {
    std::weak_ptr<bool> alive = alive_;
    afterFrame([this, alive, block = *content.blockId] {
      if (!alive.lock()) return;
      if (vardle::editor::BlockEditorView* editor = secondPanel_->editor()) editor->scrollToBlock(block);
    });
  }
  // Places without a block are recorded too, so going from a block to none and back to it scrolls
  // again.
  scrolledSecond_ = place;
}

// --- Refresh -------------------------------------------------------------------------

AreaInputs DocumentArea::inputs() const {
  // Held in a local because `stored` refers into it.
  const device::AppPreferences preferences = preferences_->state();
  const device::AppPreferences::Values& stored = preferences.values();
  AreaInputs in;
  in.width = width();
  in.inspectorOpen = inspectorOpen_;
  in.narrowShowsList = narrowShowsList_;
  in.documentOpen = home_.documentSessions().active() != nullptr;
  in.secondOpen = home_.secondDocumentId().has_value();
  in.listDrag = listDrag_;
  in.inspectorDrag = inspectorDrag_;
  in.secondDrag = secondDrag_;
  in.listPreference = stored.listWidth;
  in.inspectorPreference = stored.inspectorWidth;
  in.secondPreference = stored.secondViewWidth;
  return in;
}

// Resets the panel flags when the vault or the main document changes. It acts only on a difference
// from the ids seen last, so panels the user has opened survive ordinary refreshes.
void DocumentArea::noticeDocumentChanges() {
  const std::optional<std::string> root = home_.root();
  if (root != seenRoot_) {
    // Another vault: its documents start without panels or a second view.
    seenRoot_ = root;
    inspectorOpen_ = false;
    narrowShowsList_ = false;
    if (home_.secondDocumentId()) home_.setSecondPlace(std::nullopt, std::nullopt);
  }
  DocumentSessionPtr main = home_.documentSessions().active();
  const std::optional<std::string> mainId = main ? std::optional<std::string>(main->id()) : std::nullopt;
  if (mainId != seenMainId_) {
    // A newly opened document takes the place of the list on a narrow area; when the last one
    // closes, the inspector closes with it.
    if (mainId) narrowShowsList_ = false;
    if (!mainId) inspectorOpen_ = false;
    seenMainId_ = mainId;
  }
}

// The order matters: noticeDocumentChanges may reset flags and the second place, which the later
// steps read, and the reuse decision has to stand before either editor is presented. relayout
// comes last, when each panel has its content.
void DocumentArea::present(const home::Refresh& refresh) {
  if (home_.disposed()) return;
  noticeDocumentChanges();
  // Once per build of the main editor column.
  editorReuse_ = takeEditorReuse(refresh, home_.documentSectionShown());
  presentEditor(editorReuse_);
  presentSecond();
  presentInspector();
  if (list_) {
    DocumentSessionPtr main = home_.documentSessions().active();
    list_->refresh(main ? std::optional<std::string>(main->id()) : std::nullopt, home_.busyShown());
  }
  // A read-only vault takes no new note; the button says why.
  newNote_->setEnabled(!home_.readOnly());
  newNote_->setTooltip(home_.vaultReadOnly() ? trq("Schreibgeschützt: kein neues Dokument möglich.")
                                             : QString());
  relayout();
}

// The pane is made for the first session and kept from then on. Without a session it is only
// hidden, and the empty state stands in its place.
void DocumentArea::presentEditor(bool reuse) {
  DocumentSessionPtr main = home_.documentSessions().active();
  emptyState_->setVisible(!main);
  if (!main) {
    if (pane_) pane_->widget()->hide();
    if (findBar_ && findBar_->isOpen()) findBar_->closeFind();
    return;
  }
  if (!pane_) {
    // The pane is given functions that make the breadcrumb and the find bar under a parent it
    // names, while the area keeps pointers to both in order to update them.
    home::PaneParts parts;
    parts.breadcrumb = [this](QWidget* parent) { return lendBreadcrumb(parent); };
    parts.findBar = [this](QWidget* parent) { return lendFindBar(parent); };
    pane_ = hooks_.pane(home_, editorColumn_, std::move(parts));
    editorColumn_->layout()->addWidget(pane_->widget());
  }
  // The matches belong to the document they were found in.
  if (findBar_ && findBar_->isOpen() && paneSession_ && main != paneSession_) findBar_->closeFind(false);
  pane_->widget()->show();
  // The built editor may be reused only if the session is the one presented last, so paneSession_
  // is updated after this comparison and the one above.
  pane_->update(home::PaneSpec{main, layout_.narrow, false, reuse && main == paneSession_});
  paneSession_ = main;
  presentBreadcrumb();
}

void DocumentArea::presentInspector() {
  // While the inspector is closed, the edit listener may stay attached; it returns early on the
  // same flag.
  if (!inspectorOpen_) return;
  DocumentSessionPtr shown = inspectedSession();
  watchEdits(shown);
  inspector_->present(inspectorTab_, shown ? std::optional<std::string>(shown->id()) : std::nullopt,
                      home_.busy());
}

// Keeps at most one listener, on the engine of the editor whose session the inspector shows.
// Without a session, or with an editor of another type, the old listener is removed and no new one
// is added.
void DocumentArea::watchEdits(const DocumentSessionPtr& session) {
  auto* editor = session && !session->disposed()
                     ? dynamic_cast<documents::DocumentEditor*>(&session->editor())
                     : nullptr;
  // The address alone does not prove it is the same editor, since a new one can come to lie where
  // a destroyed one was; the life token has to be unexpired as well.
  if (editor == watchedEditor_ && !watchedLife_.expired()) return;
  // Emptied before it runs, so the removal happens once.
  if (stopWatch_) std::exchange(stopWatch_, nullptr)();
  watchedEditor_ = editor;
  watchedLife_ = editor ? editor->lifeToken() : std::weak_ptr<const bool>();
  if (!editor) return;
  auto& engine = editor->engine();
  std::weak_ptr<bool> alive = alive_;
  const auto id = engine.addListener([this, alive](const vardle::editor::TransactionPtr& edit) {
    // The destructor sets the value to false before the token itself is released, so both are
    // tested.
    const auto live = alive.lock();
    if (!live || !*live || home_.disposed() || !inspectorOpen_) return;
    if (edit && edit->operations.empty()) return;  // a caret move changes nothing shown
    // Only the inspector shows the edit: it alone is brought up to date,
    // once for the edits of one turn, after the frame that shows the edit
    // (a timer runs after the posted paint, so typing never waits for it).
    if (inspectorRefreshQueued_) return;
    inspectorRefreshQueued_ = true;
    ui::timeSource().startSingleShot(std::chrono::milliseconds(0), [this, alive] {
      const auto still = alive.lock();
      if (!still || !*still || home_.disposed()) return;
      // Cleared before presenting, so that an edit arriving meanwhile can queue another refresh.
      inspectorRefreshQueued_ = false;
      presentInspector();
    });
  });
  // The engine is held by reference, so an expired life token means it must not be touched; the
  // listener has then gone with it.
  stopWatch_ = [&engine, id, life = watchedLife_] {
    if (!life.expired()) engine.removeListener(id);
  };
}

// Remembers which editor had the focus last. Focus in the list or the inspector changes nothing,
// so a click into the inspector does not switch the document it describes.
void DocumentArea::noticeFocus(QWidget* now) {
  if (!now || home_.disposed()) return;
  bool second = secondFocused_;
  if (secondPanel_->isAncestorOf(now))
    second = true;
  else if (editorColumn_->isAncestorOf(now))
    second = false;
  if (second == secondFocused_) return;
  secondFocused_ = second;
  presentInspector();
}

DocumentSessionPtr DocumentArea::inspectedSession() const {
  const state::DocumentSessions sessions = home_.documentSessions();
  DocumentSessionPtr second = sessions.second();
  // A shared view needs no case here, as it shows the main session, which is returned anyway.
  if (secondFocused_ && second && !second->disposed() && second_->form() == SecondForm::own) return second;
  return sessions.active();
}

// Finds the view that shows a session, or null for a session that is disposed or shown nowhere.
vardle::editor::BlockEditorView* DocumentArea::editorShowing(const DocumentSessionPtr& session) const {
  if (!session || session->disposed()) return nullptr;
  const state::DocumentSessions sessions = home_.documentSessions();
  const SecondForm form = second_->form();
  const bool inSecond = (form == SecondForm::own && session == sessions.second()) ||
                        (form == SecondForm::shared && session == sessions.active());
  // A shared session is in both places, so the focus decides: in the second view it gives that
  // editor, otherwise the main one. A session shown only in the second view gives that editor
  // regardless of focus.
  if (inSecond && (secondFocused_ || session != sessions.active())) return secondPanel_->editor();
  return session == sessions.active() ? mainEditor() : nullptr;
}

QWidget* DocumentArea::lendBreadcrumb(QWidget* parent) {
  breadcrumb_ = makeBreadcrumb(parent);
  return breadcrumb_;
}

Breadcrumb* DocumentArea::makeBreadcrumb(QWidget* parent) {
  return new Breadcrumb(
      [this](const CrumbEntry& entry) {
        if (entry.kind == CrumbEntry::Kind::document) {
          if (hooks_.openDocument) hooks_.openDocument(entry.id, std::nullopt);
        } else if (hooks_.openCollection) {
          // The breadcrumb makes no button for its ellipsis, so an entry that is neither a
          // document nor a project is a topic here.
          hooks_.openCollection(entry.kind == CrumbEntry::Kind::project ? "project" : "topic", entry.id);
        }
      },
      parent);
}

CrumbLine DocumentArea::crumbLineFor(const DocumentSessionPtr& session) {
  std::shared_ptr<const vardle::VaultGraph> graph = graphOf(home_);
  // The empty line makes the breadcrumb hide itself.
  if (!session || !graph) return {};
  EntityMaps entities;
  // If the structure is not there, the maps stay empty and only parent documents can appear in the
  // line.
  if (state::read_models::SharedEntityStructure structure =
          home_.mirror().read(state::read_models::entityStructureProvider)) {
    entities.kinds = structure->kinds;
    entities.parents = structure->parents;
  }
  const vardle::Json& document = session->document();
  const vardle::Json* data = document.isObject() ? document.find("data") : nullptr;
  // graphFacts refers to the graph without owning it; the local pointer keeps it alive until the
  // line is built.
  return breadcrumbLine(session->id(), data ? *data : vardle::Json(), entities, graphFacts(*graph));
}

void DocumentArea::presentBreadcrumb() {
  if (breadcrumb_) breadcrumb_->present(crumbLineFor(home_.documentSessions().active()), home_.busy());
}

// The bar asks for the main editor at each use instead of keeping a pointer, because the pane can
// show another editor later on.
QWidget* DocumentArea::lendFindBar(QWidget* parent) {
  FindBarHooks hooks;
  hooks.editor = [this]() -> vardle::editor::BlockEditorView* { return mainEditor(); };
  hooks.blocked = [this] { return home_.readOnly(); };
  hooks.status = [this](const std::string& text) { home_.error(text); };
  hooks.afterFrame = [this](std::function<void()> task) { afterFrame(std::move(task)); };
  hooks.changed = [this] { home_.setStateKeepRows(); };
  findBar_ = new FindBar(std::move(hooks), parent);
  return findBar_;
}

FindBar* DocumentArea::findBar() const { return findBar_.data(); }

// Lists the main pane first. It stays in the list while it is merely hidden for want of a
// document.
std::vector<home::DocumentPaneView*> DocumentArea::panes() const {
  std::vector<home::DocumentPaneView*> shown;
  if (pane_) shown.push_back(pane_.get());
  if (home::DocumentPaneView* second = secondPanel_ ? secondPanel_->pane() : nullptr) shown.push_back(second);
  return shown;
}

vardle::editor::BlockEditorView* DocumentArea::mainEditor() const {
  return pane_ ? pane_->editor() : nullptr;
}

// --- Layout --------------------------------------------------------------------------

void DocumentArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Set for this one relayout only, so that showing or hiding the list later is animated again.
  widthAtOnce_ = true;
  relayout();
  widthAtOnce_ = false;
}

// A hidden list is animated towards zero. placeColumns runs in any case, because the other columns
// may have changed and a width set at once has no animation step to place it.
void DocumentArea::relayout() {
  layout_ = decideLayout(inputs());
  animateListTo(layout_.showList ? layout_.listWidth : 0);
  placeColumns();
}

void DocumentArea::animateListTo(double target) {
  // A refresh during a running animation brings the same target and must not start it over.
  if (target == listWidthTarget_) return;
  // Starts from the width on screen, so a list toggled halfway through turns round from there
  // without a jump.
  const double from = listWidthShown_;
  listWidthTarget_ = target;
  // Kept while the list closes: going from 280 to 0, its content stays 280 wide and is cut off
  // instead of being squeezed.
  if (target > 0) listInnerWidth_ = target;
  listAnimation_->stop();
  const std::chrono::milliseconds length = ui::motionDuration(this);
  // A handle follows the pointer and the window's edge; the first layout
  // and reduced motion switch at once.
  if (length.count() == 0 || widthAtOnce_ || from < 0 || !isVisible()) {
    listWidthShown_ = target;
    return;
  }
  listAnimation_->setDuration(static_cast<int>(length.count()));
  listAnimation_->setStartValue(from);
  listAnimation_->setEndValue(target);
  listAnimation_->start();
}

// Works inwards from both edges and gives the editor what is left. With a width of 1200, a list of
// 280 and an inspector of 300, the middle is 620 less two handle widths.
void DocumentArea::placeColumns() {
  const int h = height();
  int x = 0;
  const int listWidth = static_cast<int>(std::lround(std::max(0.0, listWidthShown_)));
  listBox_->setVisible(listWidth > 0);
  listBox_->setGeometry(0, 0, listWidth, h);
  if (list_) list_->widget()->setGeometry(0, 0, static_cast<int>(std::lround(listInnerWidth_)), h);
  x += listWidth;
  // The handle follows the decided layout, not the animated width, so it appears or goes at once
  // while the column is still moving.
  listHandle_->setVisible(layout_.showList);
  if (layout_.showList) {
    listHandle_->setPanelWidth(layout_.listWidth);
    listHandle_->setGeometry(x, 0, ui::PanelResizer::kWidth, h);
    x += ui::PanelResizer::kWidth;
  }
  int right = width();
  // Takes its space off `right`, so the order of the calls sets the order of the panels from the
  // right edge inwards.
  auto placeRight = [&](bool shown, ui::PanelResizer* resizer, QWidget* panel, double panelWidth) {
    resizer->setVisible(shown);
    panel->setVisible(shown);
    if (!shown) return;
    const int w = static_cast<int>(std::lround(panelWidth));
    panel->setGeometry(right - w, 0, w, h);
    right -= w;
    resizer->setPanelWidth(panelWidth);
    resizer->setGeometry(right - ui::PanelResizer::kWidth, 0, ui::PanelResizer::kWidth, h);
    right -= ui::PanelResizer::kWidth;
  };
  // Placed first and therefore outermost; the second view lies to its left.
  placeRight(layout_.showInspector, inspectorHandle_, inspector_, layout_.inspectorWidth);
  placeRight(layout_.showSecond, secondHandle_, secondPanel_, layout_.secondWidth);
  const QRect middle(x, 0, std::max(0, right - x), h);
  const bool inspectorInMiddle = layout_.middle == Middle::inspector;
  editorColumn_->setVisible(!inspectorInMiddle);
  editorColumn_->setGeometry(middle);
  if (inspectorInMiddle) {
    // placeRight has just hidden the inspector, since a narrow area has no side column for it;
    // here it is shown again in place of the editor.
    inspector_->setVisible(true);
    inspector_->setGeometry(middle);
  } else if (!layout_.showInspector) {
    inspector_->setVisible(false);
  }
  drop_->setGeometry(rect());
  row_->setGeometry(rect());
  dropOverlay_->setGeometry(rect());
  dropOverlay_->raise();
}

// Sets one of the three drag fields, which panelWidth prefers to the stored width. The columns
// follow the pointer this way without the preferences being written at each move.
void DocumentArea::dragWidth(std::optional<double>& field, double width) {
  field = width;
  home_.setStateStatusOnly();
  widthAtOnce_ = true;
  relayout();
  widthAtOnce_ = false;
}

void DocumentArea::resizePanel(device::SidePanel panel, double step) {
  // The step starts from the stored width, not from one still being dragged.
  const double width =
      device::storedPanelWidth(device::withPanelResized(preferences_->state().values(), panel, step), panel);
  switch (panel) {
    case device::SidePanel::list:
      return storeWidth(listDrag_, width, &device::AppPreferences::Values::listWidth);
    case device::SidePanel::inspector:
      return storeWidth(inspectorDrag_, width, &device::AppPreferences::Values::inspectorWidth);
    case device::SidePanel::second:
      return storeWidth(secondDrag_, width, &device::AppPreferences::Values::secondViewWidth);
  }
}

// Sets the drag field together with the preference. The field wins in panelWidth, so an older drag
// left there would hide the new stored width, for instance after a width command.
void DocumentArea::storeWidth(std::optional<double>& field, double width,
                              double device::AppPreferences::Values::*member) {
  field = width;
  preferences_->update(preferences_->state().copyWith(
      [&](device::AppPreferences::Values& values) { values.*member = width; }));
  widthAtOnce_ = true;
  relayout();
  widthAtOnce_ = false;
}

// --- Drops and frames ----------------------------------------------------------------

void DocumentArea::setDropHover(bool hover) {
  // Repeated reports of the same state are dropped.
  if (dropHover_ == hover) return;
  dropHover_ = hover;
  dropOverlay_->setVisible(hover);
  dropOverlay_->raise();
}

void DocumentArea::afterFrame(std::function<void()> task) {
  if (hooks_.afterFrame) return hooks_.afterFrame(std::move(task));
  // With the area as context, Qt drops the task if the area is destroyed first. The hook gives no
  // such promise here, which is why the tasks made above test the alive token themselves.
  QTimer::singleShot(0, this, std::move(task));
}

}  // namespace qavro::document_area
