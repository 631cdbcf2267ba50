/*
 * Draws the second view in one of three forms: an editor on the main document's controller, a full
 * pane for a session of its own, or read-only rows made from a stored state. present() is the
 * single way in: it updates the header each time, rebuilds the body only when its identity
 * changed, and then passes the look and the pane's data on. At most one of the shared editor and
 * the pane exists at a time, and editor() returns whichever it is. The read-only rows are made in
 * two steps, from stored JSON to plain block records and from those to labels.
 */
#include "second_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "area_parts.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_ui/buttons.h"
#include "vardle_editor_core/document.h"

namespace qavro::document_area {

using parts::q;
using parts::trq;

vardle::editor::EditorController* controllerOf(const state::DocumentSession& session) {
  auto* editor = documents::editorOf(session);
  return editor ? &editor->controller() : nullptr;
}

// Returns no blocks when the state is not an object or has no "data" object. Block types without a
// mapping of their own are shown as "text".
std::vector<ReadableBlock> readableBlocks(const vardle::Json& state) {
  std::vector<ReadableBlock> blocks;
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  if (!data || !data->isObject()) return blocks;
  try {
    const auto document = vardle::editor::EditorDocument::fromStateData(*data);
    for (const std::string& id : document.order()) {
      const vardle::editor::Block& block = document.block(id);
      ReadableBlock row{id, "text", document.depthOf(id), std::string(), false};
      const std::string& type = block.type();
      if (type == "heading" || type == "task" || type == "image" || type == "attachment") row.kind = type;
      if (type == "bullet_item") row.kind = "bullet";
      if (type == "numbered_item") row.kind = "numbered";
      if (type == "reference_embed") row.kind = "reference";
      if (type == "task") {
        const vardle::Json& task = block.attrs().get("task");
        // Done requires a task object whose status is exactly "done"; anything else shows an open
        // box.
        row.done = task.isObject() && task.asObject().get("status") == vardle::Json("done");
      }
      const std::u16string& text = block.text();
      row.text = QString::fromStdU16String(text).toStdString();
      // An image or attachment without text of its own borrows its alt text or its name. For
      // example, an image with the alt "Karte" is then shown as "Bild: Karte".
      if (row.text.empty() && (type == "image" || type == "attachment")) {
        const vardle::Json& alt = block.attrs().get(type == "image" ? "alt" : "name");
        if (alt.isString()) row.text = alt.asString();
      }
      blocks.push_back(std::move(row));
    }
  } catch (const std::exception&) {
    // Throws away rows gathered before the failure, so a broken state shows as empty and not as a
    // document cut short.
    blocks.clear();
  }
  return blocks;
}

// Puts the kind into the text itself, as rows are plain labels: a finished task "Milch" becomes "☑
// Milch". The record holds no position for numbered items, so they get a dash. Headings differ by
// font alone.
std::string readableText(const ReadableBlock& block) {
  if (block.kind == "task") return std::string(block.done ? "☑" : "☐") + " " + block.text;
  if (block.kind == "bullet") return "• " + block.text;
  if (block.kind == "numbered") return "– " + block.text;
  if (block.kind == "image") return l10n::tr("Bild") + ": " + block.text;
  if (block.kind == "attachment") return l10n::tr("Anhang") + ": " + block.text;
  if (block.kind == "reference") return l10n::tr("Referenz") + ": " + block.text;
  return block.text;
}

namespace {

// A read-only row, highlighted when it is the second view's block.
class ReadableRow final : public QLabel {
 public:
  ReadableRow(const ReadableBlock& block, bool highlighted, QWidget* parent)
      : QLabel(q(readableText(block)), parent), highlighted_(highlighted) {
    setObjectName(q("second-block-" + block.blockId));
    // QLabel would otherwise guess the format and render note text that looks like HTML as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    const bool heading = block.kind == "heading";
    setFont(ui::kitFont(parent, heading ? 17 : 14, heading ? 700 : 400));
    // Nesting is shown by the left margin: depth 2 gives 16 * 2 + 6 = 38 pixels.
    setContentsMargins(static_cast<int>(16 * block.depth) + 6, 3, 6, 3);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Painted before the label so the text lies on top. The block ends this painter before QLabel
    // opens its own on the same widget.
    if (highlighted_) {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ui::withOpacity(ui::MTokens::of(this).accent(), 0.16));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QLabel::paintEvent(event);
  }

 private:
  bool highlighted_;
};

}  // namespace

SecondPanel::SecondPanel(home::HomeScreen& home, home::PaneFactory paneFactory,
                         std::shared_ptr<EditorKit> kit, std::function<Breadcrumb*(QWidget*)> breadcrumb,
                         std::function<void()> openInMain, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      home_(home),
      paneFactory_(std::move(paneFactory)),
      kit_(std::move(kit)),
      makeBreadcrumb_(std::move(breadcrumb)) {
  setObjectName("second-view");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 10, 8, 0);
  title_ = parts::textLabel(QString(), 15, 600, false, this);
  title_->setObjectName("second-title");
  header->addWidget(title_, 1);
  openMain_ =
      new ui::MIconButton(ui::MIcon::outlined("open_in_full"), trq("In der Hauptansicht öffnen"), this);
  openMain_->setObjectName("second-open-main");
  // Called without a test, so both callbacks handed to the constructor must be set.
  connect(openMain_, &ui::MIconButton::clicked, this, [openInMain = std::move(openInMain)] { openInMain(); });
  header->addWidget(openMain_);
  auto* closeButton =
      new ui::MIconButton(ui::MIcon::outlined("close"), trq("Zweite Ansicht schließen"), this);
  closeButton->setObjectName("second-close");
  connect(closeButton, &ui::MIconButton::clicked, this, [close = std::move(close)] { close(); });
  header->addWidget(closeButton);
  column->addLayout(header);
  subtitle_ = parts::mutedLabel(QString(), 12, this);
  subtitle_->setObjectName("second-subtitle");
  subtitle_->setContentsMargins(14, 0, 14, 8);
  column->addWidget(subtitle_);
  auto* divider = new parts::Fill(parts::Fill::Color::canvas, this);
  divider->setFixedHeight(1);
  column->addWidget(divider);
  body_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);
}

// The shared editor runs on the kit's timers: it goes before the kit does,
// not with the other children after every member is gone.
SecondPanel::~SecondPanel() { delete shared_; }

// Null in the read-only and empty forms, so callers have to check.
vardle::editor::BlockEditorView* SecondPanel::editor() const {
  if (shared_) return shared_;
  return pane_ ? pane_->editor() : nullptr;
}

void SecondPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ui::MTokens::of(this).listColor());
}

void SecondPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Colours and texts handed to the shared editor depend on palette and language, so both changes
  // pass them on again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) applySharedLook();
}

// Does nothing without a host or a shared editor, so it can be called in any form.
void SecondPanel::applySharedLook() {
  if (kit_->host && shared_) sharedLook_.apply(*kit_->host, this, *shared_);
}

void SecondPanel::present(const SecondContent& content) {
  title_->setText(q(content.title));
  subtitle_->setText(q(content.subtitle));
  // The shared form already shows the main view's document, so there is nothing to open there.
  openMain_->setVisible(content.form != SecondForm::shared);
  openMain_->setEnabled(!content.busy);
  // These five values are the body's identity. The state and the unavailable text are not
  // compared, so new read-only content appears only when one of these changes too, normally
  // graphIdentity.
  const bool same = content.form == shownForm_ && content.documentId == shownId_ &&
                    content.session == shownSession_ && content.graphIdentity == shownGraph_ &&
                    content.blockId == shownBlock_;
  if (!same) rebuildBody(content);
  applySharedLook();
  // Runs after the rebuild because that is where the pane is made. It also runs when nothing was
  // rebuilt, so the pane keeps up with its session and the breadcrumb with its path and busy flag.
  if (pane_ && content.form == SecondForm::own) {
    pane_->update(home::PaneSpec{content.session, true, true, content.reuseEditor});
    if (crumbs_) crumbs_->present(content.crumbs, content.busy);
  }
}

void SecondPanel::rebuildBody(const SecondContent& content) {
  shownForm_ = content.form;
  shownId_ = content.documentId;
  shownSession_ = content.session;
  shownGraph_ = content.graphIdentity;
  shownBlock_ = content.blockId;
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());
  // Dropped before the layout is cleared, so editor() can't hand out the old widget.
  shared_ = nullptr;
  // The pane is released when the form is no longer own. Within the own form it survives a change
  // of document: the layout is then left alone, and present() gives the pane the new session
  // through update().
  if (pane_ && content.form != SecondForm::own) {
    pane_.reset();
  }
  if (content.form != SecondForm::own || !pane_) parts::clearLayout(layout);
  if (content.form == SecondForm::none) return;
  if (content.form == SecondForm::shared && content.session) {
    // Without a controller the body stays empty, since the return below applies either way.
    if (vardle::editor::EditorController* controller = controllerOf(*content.session)) {
      // The main view's document again: the main delegate serves it.
      editor_integration::EditorHost* host = kit_->host.get();
      shared_ = new vardle::editor::BlockEditorView(
          *controller, kit_->timers, host ? sharedLook_.start(*host, this) : kit_->style, body_);
      shared_->setObjectName("second-shared-editor");
      if (host) {
        shared_->setDelegate(host->editorDelegate());
        sharedLook_.apply(*host, this, *shared_);
      }
      layout->addWidget(shared_);
    }
    return;
  }
  if (content.form == SecondForm::own && content.session) {
    if (!pane_) {
      home::PaneParts parts;
      // The pane calls this to get its breadcrumb. Keeping the pointer in crumbs_ lets present()
      // fill it later.
      parts.breadcrumb = [this](QWidget* parent) -> QWidget* {
        crumbs_ = makeBreadcrumb_(parent);
        return crumbs_;
      };
      pane_ = paneFactory_(home_, body_, std::move(parts));
      layout->addWidget(pane_->widget());
    }
    return;
  }
  // A shared or own form without a session also ends up here and is drawn from the state or the
  // text.
  if (!content.state) {
    auto* text = parts::mutedLabel(q(content.unavailableText), 13, body_);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return;
  }
  QVBoxLayout* rowLayout = parts::scrolledColumn(layout, body_, 10, 6);
  QWidget* rows = rowLayout->parentWidget();
  // An unset blockId equals no id, so no row is highlighted then.
  for (const ReadableBlock& block : readableBlocks(*content.state))
    rowLayout->addWidget(new ReadableRow(block, content.blockId == block.blockId, rows));
  rowLayout->addStretch(1);
}

}  // namespace qavro::document_area
