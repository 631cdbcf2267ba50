#pragma once

// The documents section's area: from left to right the document list (with
// its handle "resize-list"), the editor column, the second view
// ("resize-second") and the inspector ("resize-inspector"), laid out by
// `decideLayout` at every resize and refresh. The editor column shows the
// main session's document pane, or with no document the invitation "Dein
// nächster Gedanke" whose "Neue Notiz" runs the command "document.create".
// The area lends the pane its breadcrumb and find bar; the list and the
// panes come from the factories of document_views.h. The inspector follows
// the keyboard: while it went last into the second view showing a document
// of its own, the inspector describes that document, else the main one, and
// it is refreshed after every edit of the document it describes: once for
// the edits of one turn of the event loop, on a 0 ms timer of the kit's time
// source, which runs after the frame that shows the edit.
//
// Commands it registers on the window's command table, for as long as it
// lives: "view.toggleInspector", "view.inspector.details", "…outline",
// "…links", "…history", "view.toggleDocumentList", "view.revealInList",
// "view.openSecond", "view.closeSecond", "link.openInSecondView" (the
// reference at the main editor's caret: a document by its id, a block in
// the document that holds it, at that block), "search.inDocument",
// "search.replaceInDocument", "search.findNext", "search.findPrevious",
// "search.replaceCurrent", "search.replaceAll", "search.closeFind".
//
// The list column's width changes (shown, hidden, a stored width) animate
// over the window's motion length (160 ms, ease-out cubic; none under
// reduced motion), the column clipped to the animated width; a handle drag
// changes it at once. Handle drags change the widths at once (status-only rebuilds); the end of
// a drag or a keyboard step stores the width in the preferences once. The
// columns lie in the kit's file drop target ("file-drop-area"): files
// dragged over it show the overlay "drop-overlay"; a drop hands their paths,
// in drop order, to `attachFiles` (without it a drop does nothing).
//
// Ownership: a child widget of the home screen's document pane; it keeps a
// reference to the home screen, which must outlive it, and stops answering
// once the home screen is disposed. UI thread only.

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/panel_widths.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_area/area_layout.h"
#include "desktop_document_area/breadcrumb.h"
#include "desktop_document_area/document_picker.h"
#include "desktop_document_area/info_panel.h"
#include "desktop_document_area/second_view.h"
#include "desktop_home/command_table.h"
#include "desktop_home/document_views.h"
#include "vardle_domain/json.h"

class QVariantAnimation;

namespace qavro::ui {
class FileDropArea;
class PanelResizer;
class MButton;
}  // namespace qavro::ui

namespace qavro::home {
class HomeScreen;
}

namespace qavro::editor_integration {
class EditorHost;
}

namespace qavro::document_area {

class FindBar;
class SecondPanel;
struct EditorKit;

// What the area needs from subsystems the wiring binds; each empty member
// is listed in the header comment of its use.
struct DocumentAreaHooks {
  home::PaneFactory pane;  // required
  home::ListFactory list;  // required
  // Hands dropped file paths to the open document's attachments.
  std::function<void(std::vector<std::string> paths)> attachFiles;
  // Makes an own second-view session of a document (or the reason why not).
  std::function<device::AsyncResult<SecondOpening>(const std::string& documentId)> openSecondSession;
  // Opens a document (at a block) in the main view, handing sessions over.
  std::function<device::AsyncResult<void>(const std::string& documentId, std::optional<std::string> blockId)>
      openDocument;
  // Lets the user pick the second view's document among the candidates
  // (titled "Dokument in zweiter Ansicht öffnen"); none: nothing is picked.
  std::function<device::AsyncResult<std::optional<std::string>>(const QString& title,
                                                                std::vector<PickerCandidate> candidates)>
      pickDocument;
  // The one live document that holds a block; none when none or several do.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& blockId)> blockOwner;
  // Follows the main view's reference at the caret into the second view
  // (owners, redirects and the reasons it cannot); empty: documents and
  // block owners directly.
  std::function<void(const std::string& targetId)> openReferenceInSecondView;
  // Opens a project or topic of the breadcrumb.
  std::function<void(const std::string& kind, const std::string& id)> openCollection;
  // The second view's and the main view's editor listeners (the typing
  // hooks and dirty marking of the document workflow).
  std::function<void(const state::DocumentSessionPtr&)> attachSecondListener;
  std::function<void(const state::DocumentSessionPtr&)> attachMainListener;
  // Backlinks and the inspector's other bodies.
  std::function<BacklinkInputs(const std::string& documentId)> backlinks;
  std::function<QWidget*(const std::string& tab, const std::string& documentId, QWidget* parent)>
      inspectorBody;
  // Changes with what the body of the tab shows (see InspectorHooks::bodyStamp).
  std::function<std::string(const std::string& tab, const std::string& documentId)> inspectorBodyStamp;
  // Delegate, texts and look of the shared second editor (the panes take
  // theirs through their own services); empty: that editor has no host
  // services and its own texts.
  std::shared_ptr<editor_integration::EditorHost> editorHost;
  // Runs after the next frame; none: the next turn of the event loop.
  std::function<void(std::function<void()>)> afterFrame;
};

class DocumentArea final : public QWidget {
  Q_OBJECT
 public:
  DocumentArea(home::HomeScreen& home, home::CommandTable* commands,
               std::shared_ptr<device::PreferencesController> preferences, DocumentAreaHooks hooks,
               QWidget* parent = nullptr);
  ~DocumentArea() override;

  // Brings the area up to date; called at every refresh of the home screen.
  void present(const home::Refresh& refresh);

  // --- State (for the commands, the pane's buttons and tests).
  const AreaLayout& layoutNow() const { return layout_; }
  bool inspectorOpen() const { return inspectorOpen_; }
  bool narrowShowsList() const { return narrowShowsList_; }
  const std::string& inspectorTab() const { return inspectorTab_; }
  bool editorReuse() const { return editorReuse_; }
  void toggleInspector();
  void openInspector(const std::string& tab);
  void closeInspector();
  void toggleDocumentList();
  void revealInList();
  FindBar* findBar() const;
  SecondView& secondView() { return *second_; }
  home::DocumentPaneView* mainPane() const { return pane_.get(); }
  // The main pane and, while it shows a session of its own, the second
  // view's pane.
  std::vector<home::DocumentPaneView*> panes() const;
  Inspector* inspector() const { return inspector_; }
  // The session the inspector describes: the second view's own session
  // while the keyboard went last into the second view rather than the main
  // one, else the main session (none without a document).
  state::DocumentSessionPtr inspectedSession() const;
  // The block editor showing `session` in the view the inspector follows:
  // the second view's while it was focused last and shows the session, else
  // the main view's; null when no view on screen shows it.
  vardle::editor::BlockEditorView* editorShowing(const state::DocumentSessionPtr& session) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildColumns();
  QWidget* buildEmptyState(QWidget* parent);
  void registerCommands();
  void relayout();
  void animateListTo(double target);
  void placeColumns();
  void presentEditor(bool reuse);
  void presentInspector();
  // Follows the keyboard between the two views (the inspector with it).
  void noticeFocus(QWidget* now);
  // Refreshes the inspector after every edit of the document it describes.
  void watchEdits(const state::DocumentSessionPtr& session);
  void presentSecond();
  void noticeDocumentChanges();
  AreaInputs inputs() const;
  void dragWidth(std::optional<double>& field, double width);
  void storeWidth(std::optional<double>& field, double width, double device::AppPreferences::Values::*member);
  void resizePanel(device::SidePanel panel, double step);
  void afterFrame(std::function<void()> task);
  vardle::editor::BlockEditorView* mainEditor() const;
  QWidget* lendBreadcrumb(QWidget* parent);
  Breadcrumb* makeBreadcrumb(QWidget* parent);
  CrumbLine crumbLineFor(const state::DocumentSessionPtr& session);
  QWidget* lendFindBar(QWidget* parent);
  void presentBreadcrumb();
  SecondViewHooks secondHooks();
  void chooseSecond();
  void openReferenceInSecond();
  void setDropHover(bool hover);

  home::HomeScreen& home_;
  home::CommandTable* commands_;
  std::shared_ptr<device::PreferencesController> preferences_;
  DocumentAreaHooks hooks_;
  std::vector<home::CommandTable::Registration> registrations_;
  std::shared_ptr<EditorKit> kit_;

  AreaLayout layout_;
  bool inspectorOpen_ = false;
  bool narrowShowsList_ = false;
  std::string inspectorTab_ = "links";
  bool secondFocused_ = false;
  QMetaObject::Connection focusWatch_;
  const void* watchedEditor_ = nullptr;
  std::weak_ptr<const bool> watchedLife_;
  std::function<void()> stopWatch_;
  bool inspectorRefreshQueued_ = false;
  std::optional<double> listDrag_;
  std::optional<double> inspectorDrag_;
  std::optional<double> secondDrag_;
  bool editorReuse_ = false;
  bool dropHover_ = false;
  std::optional<std::string> seenRoot_;
  std::optional<std::string> seenMainId_;
  SecondPlace scrolledSecond_;

  QWidget* row_ = nullptr;
  ui::FileDropArea* drop_ = nullptr;
  QWidget* listBox_ = nullptr;
  // The list column's width on screen, animated towards the layout's.
  QVariantAnimation* listAnimation_ = nullptr;
  double listWidthShown_ = -1;
  double listWidthTarget_ = -1;
  double listInnerWidth_ = 0;
  bool widthAtOnce_ = false;
  std::unique_ptr<home::DocumentListPanel> list_;
  ui::PanelResizer* listHandle_ = nullptr;
  QWidget* editorColumn_ = nullptr;
  QWidget* emptyState_ = nullptr;
  ui::MButton* newNote_ = nullptr;
  std::unique_ptr<home::DocumentPaneView> pane_;
  state::DocumentSessionPtr paneSession_;
  ui::PanelResizer* secondHandle_ = nullptr;
  SecondPanel* secondPanel_ = nullptr;
  ui::PanelResizer* inspectorHandle_ = nullptr;
  Inspector* inspector_ = nullptr;
  QWidget* dropOverlay_ = nullptr;
  QPointer<Breadcrumb> breadcrumb_;
  QPointer<FindBar> findBar_;
  std::unique_ptr<SecondView> second_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::document_area
