#pragma once

// The inspector beside (or, in the narrow layout, instead of) the editor:
// a header with the current tab's title and a close action, a tab control
// over "details", "outline", "links" and "history", and the body. It
// describes the document it is presented with: the document area gives the
// main view's, or the second view's own while that view has the keyboard.
//
// The backlinks body ("links", also for any unknown tab value) decides from
// the search index's state (`BacklinkInputs`, a plain decision tested on its
// own) between "Rückverweise werden aktualisiert…", the index error or
// "Suchindex nicht verfügbar.", "Rückverweise konnten nicht gelesen
// werden.", a spinner, "Noch keine Rückverweise." and the rows (at most
// 100, as the index delivers them). Following a backlink opens its source in
// the main view; the inspector closes when another document was opened, and
// stays when the opening failed or was refused.
//
// The details, outline and history bodies belong to the document workflow
// and the history screens: each comes from its factory in
// `InspectorHooks`; without one the body stays empty. Such a body is built
// again when the tab or the document changes, or when its stamp
// (`bodyStamp`, a text that changes with what the body shows) does; without
// a stamp hook it is built once per tab and document. A body that is a
// `RefreshableBody` is first asked to bring itself up to date when only its
// stamp changed; it is built again only when it declines.
//
// UI thread only; widgets are owned by Qt parents.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_ui/async_snapshot.h"

namespace qavro::ui {
class MSegmented;
}

namespace qavro::document_area {

inline constexpr std::size_t kMaxBacklinks = 100;

struct Backlink {
  std::string sourceDocumentId;
  std::string sourceBlockId;
  std::string referenceId;
  std::string sourceTitle;
  std::string sourceExcerpt;
  bool isEmbed() const { return referenceId == sourceBlockId; }
};

// The asynchronous backlinks value: a list once delivered stays shown while
// the next one is read and after a failure (see ui::asyncSnapshot).
using BacklinkSnapshot = ui::AsyncValue<std::vector<Backlink>>;

struct BacklinkInputs {
  bool documentOpen = false;
  bool indexOpen = false;
  bool indexRunning = false;
  bool indexSwapping = false;
  std::optional<std::string> indexFailure = std::nullopt;
  BacklinkSnapshot snapshot = BacklinkSnapshot::loading();
};

enum class BacklinkBody { noDocument, refreshing, unavailable, failed, loading, empty, list };

BacklinkBody backlinkBody(const BacklinkInputs& inputs);
// The centred text of a body without rows ("" for the spinner and the list).
std::string backlinkBodyText(BacklinkBody body, const std::optional<std::string>& indexFailure);
// "Eingebettet · {0}" or "Bestätigter Link · {0}" with the excerpt.
std::string backlinkSubtitle(const Backlink& link);
// The tab value shown: one of the four, any other value as "links".
std::string shownTab(const std::string& tab);
std::string tabTitle(const std::string& tab);

// A details, outline or history body that can show a later state of what
// it shows without being built again (the same tab and document).
class RefreshableBody : public QWidget {
 public:
  using QWidget::QWidget;
  // Shows the current state in place; false when that needs a new body
  // (then nothing was changed).
  virtual bool refresh() = 0;
};

struct InspectorHooks {
  // The backlinks of a document as the search index has them now; `changed`
  // is called when a later value arrives. None: no index is open.
  std::function<BacklinkInputs(const std::string& documentId)> backlinks;
  // Opens the source document at the block in the main view.
  std::function<device::AsyncResult<void>(const std::string& documentId, const std::string& blockId)>
      openDocument;
  // The main session's editor identity (to tell whether another document was opened).
  std::function<const void*()> mainEditor;
  std::function<void()> close;                            // closes the inspector
  std::function<void(const std::string& tab)> chooseTab;  // sets the tab
  std::function<QWidget*(const std::string& tab, const std::string& documentId, QWidget* parent)> body;
  std::function<std::string(const std::string& tab, const std::string& documentId)> bodyStamp;
  std::function<bool()> mounted;
};

class Inspector final : public QWidget {
  Q_OBJECT
 public:
  explicit Inspector(InspectorHooks hooks, QWidget* parent = nullptr);
  ~Inspector() override;

  // Shows `tab` for the document (none: no document open).
  void present(const std::string& tab, const std::optional<std::string>& documentId, bool busy);
  // Follows the backlink (what activating its row does).
  device::AsyncResult<void> follow(const Backlink& link);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildBody();

  InspectorHooks hooks_;
  QWidget* title_ = nullptr;
  ui::MSegmented* tabs_ = nullptr;
  QWidget* body_ = nullptr;
  std::string tab_;
  std::optional<std::string> documentId_;
  std::optional<BacklinkInputs> shown_;
  std::string bodyStamp_;
  QPointer<QWidget> hookBody_;  // the body of the hooks shown, none for the others
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::document_area
