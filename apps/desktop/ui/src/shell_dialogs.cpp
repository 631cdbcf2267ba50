/*
 * Builds one-field prompts for a name and a web link, and a guide to first steps with a chip for
 * each topic. Each dialog gives showMDialog one function that builds the contents and one that
 * receives the result. Buttons do not call the caller's callback themselves: they close the route,
 * with a text or with nothing, and the result function turns a string into an answer and anything
 * else into nullopt. Cancelling therefore reaches the caller as nullopt, apart from an empty text.
 */
#include "desktop_ui/shell_dialogs.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {

namespace {

// The answer of a dialog whose result is a text: a string result, else none.
void answerText(const TextAnswer& done, const QVariant& result) {
  if (!done) return;
  // The type decides, not the content: an empty string is still an answer. The web link dialog
  // needs that difference, since an emptied address stands for removing the link.
  if (result.typeId() == QMetaType::QString)
    done(result.toString());
  else
    done(std::nullopt);
}

// The button is its own connection context, so the handler is dropped along with it. It is made
// without a parent and handed to the dialog as an action.
MButton* button(MButtonKind kind, const QString& label, std::function<void()> pressed) {
  auto* made = new MButton(kind, label);
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(pressed));
  return made;
}

// A text field, its label and its note, submitting with Enter.
struct FieldDialog {
  // Callers fill this struct by position. Several neighbours are strings, so a changed order would
  // still compile and mix up their meaning.
  QString title;
  MTextField::Options field;
  // Becomes the object name of the field, as confirmKey does for the confirm button.
  QString fieldKey;
  QString confirmLabel;
  QString confirmKey;
  int width = 440;
  // A blank text neither confirms nor closes.
  bool needsText = false;
};

// The builder and the result handler hold copies of spec and done, so neither refers back to this
// call's arguments once it has returned.
DialogRoute* showFieldDialog(QWidget* place, FieldDialog spec, TextAnswer done) {
  return showMDialog(
      place,
      [spec](DialogRoute& route) {
        MTextField::Options options = spec.field;
        auto* field = new MTextField(options);
        field->setObjectName(spec.fieldKey);
        // If the field is gone, submit reads an empty text through the guarded pointer instead of
        // a dangling one.
        QPointer<MTextField> guarded(field);
        // The confirm button and Enter share this function, so both obey the same check. Trimming
        // serves only the check: three blanks are refused when a text is needed, while " a " is
        // passed on with its blanks.
        auto submit = [&route, guarded, needsText = spec.needsText] {
          const QString text = guarded ? guarded->text() : QString();
          if (needsText && text.trimmed().isEmpty()) return;
          route.requestClose(text);
        };
        // Closing without a value makes the caller's answer nullopt.
        auto* cancel = button(MButtonKind::plain, trq("Abbrechen"), [&route] { route.requestClose(); });
        auto* confirm = button(MButtonKind::primary, spec.confirmLabel, submit);
        confirm->setObjectName(spec.confirmKey);
        // A field whose editor is not a single-line edit gets neither Enter nor the selection,
        // leaving the button to confirm. Selecting everything lets the first key typed replace the
        // preset text.
        if (auto* line = qobject_cast<QLineEdit*>(field->editor())) {
          QObject::connect(line, &QLineEdit::returnPressed, field, submit);
          line->selectAll();
        }
        return new MDialog(
            {.title = spec.title, .content = field, .actions = {cancel, confirm}, .width = spec.width},
            route);
      },
      {}, [done](const QVariant& result) { answerText(done, result); });
}

// --- The first-steps guide ------------------------------------------------------

struct GuideTopic {
  // Ties the parts together: it selects the chip, names its object, finds the matching action and
  // is the result when the action button is pressed.
  const char* id;
  const char* tab;
  const char* heading;
  // Read as Latin-1 and passed on as an icon name, unlike the texts around it, which go through
  // translation.
  const char* icon;
  const char* detail;
  const char* example;  // null: none
};

// The order here is the order of the chips, and the first entry is the fallback for an unknown id.
// GuideBody tests for "capture" by its literal id, so renaming that topic means changing both
// places.
const GuideTopic kTopics[] = {
    {"vault", "Wissensordner", "Deine Arbeit an einem Ort", "folder",
     "Der Wissensordner enthält deine Notizen, Aufgaben und Anhänge. Wähle auf deinem Computer einen "
     "Speicherort für "
     "einen neuen Ordner oder öffne einen vorhandenen Wissensordner. Beim nächsten Start öffnet Qavro den "
     "zuletzt verwendeten Ordner.",
     nullptr},
    {"notes", "Notizen & Meetings", "Erst schreiben, später einordnen", "edit_note",
     "Wähle „Neue Notiz“ und schreibe direkt los. Solange du die Notiz nicht zuordnest, findest du sie in "
     "der "
     "Inbox. „Neues Meeting“ öffnet eine Notiz mit Feldern für Datum und Teilnehmende.",
     "Halte in einer Meetingnotiz fest, was entschieden wurde und was als Nächstes ansteht."},
    {"tasks", "Aufgaben", "Aufgaben bleiben mit der Notiz verbunden", "task_alt",
     "Formatiere einen Absatz in einer Notiz als Aufgabe. Dieselbe Aufgabe erscheint in der "
     "Aufgabenübersicht, "
     "wo du sie erledigen oder bearbeiten kannst. Dort kannst du auch direkt neue Aufgaben erfassen.",
     "Tippe „Freigabe prüfen morgen um 14 Uhr“. Vor dem Speichern zeigt die Vorschau die erkannte "
     "Fälligkeit."},
    {"organize", "Ordnen & verlinken", "Verwandte Notizen wieder zusammenfinden", "link",
     "Projekte bündeln Notizen zu einem Vorhaben. Themen verbinden Notizen auch über Projekte hinweg. Mit "
     "„Link "
     "einfügen“ kannst du aus einer Notiz direkt auf ein anderes Dokument oder einen Absatz verweisen.",
     "Ordne die Meetingnotiz dem Projekt „Einführung Kundenportal“ zu und verlinke darin die Entscheidung "
     "zur "
     "Datenfreigabe."},
    {"search", "Suche", "Direkt öffnen oder Treffer eingrenzen", "search",
     "„Schnellöffnen“ in der Werkzeugleiste bringt dich direkt zu einer Notiz oder einem Treffer im Text. "
     "Die "
     "„Suche“ in der Seitenleiste durchsucht den Wissensordner und lässt dich Ergebnisse filtern, etwa nach "
     "Projekt oder Dokumenttyp.",
     "Suche nach „Freigabe“ und grenze die Treffer auf das Projekt „Einführung Kundenportal“ ein."},
    {"capture", "Schnellerfassung", "Gedanken aus jeder App festhalten", "bolt",
     "Aktiviere unter „Einstellungen → Tastenkürzel“ die globale Schnellerfassung. Bei laufender App und "
     "geöffnetem Wissensordner kannst du auch aus anderen Apps eine Notiz, Aufgabe oder einen Termin "
     "erfassen. "
     "Die drei Kürzel lassen sich einzeln anpassen.",
     "Tippe im Terminfenster „Projekt besprechen nächsten Montag um 15 Uhr“. Prüfe Datum und Uhrzeit in der "
     "Vorschau und speichere den Termin."},
};

// Never fails: an id without a match gives the first topic.
const GuideTopic& topicOf(const std::string& id) {
  for (const auto& topic : kTopics)
    if (id == topic.id) return topic;
  return kTopics[0];
}

class TopicIcon final : public QWidget {
 public:
  // The same 28 px that paintEvent asks for, so the icon fills the widget.
  explicit TopicIcon(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }
  void set(const QString& name) {
    name_ = name;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    icons::paint(painter, rect(), MIcon::outlined(name_), 28, MTokens::of(this).accent());
  }

 private:
  QString name_;
};

// A 1 px line in the kit's line colour.
class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setObjectName("guide-divider");
    setFixedHeight(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), MTokens::of(this).line()); }
};

// The shaded box of a topic's example.
class ExampleBox final : public QLabel {
 public:
  explicit ExampleBox(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setContentsMargins(12, 10, 12, 10);
  }

 protected:
  // The box goes underneath, then QLabel paints the text over it.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MTokens::of(this).hover());
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    // QLabel opens its own painter on this widget, and a paint device takes just one active
    // painter at a time, so this one has to end first.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// A vertical scroll area that asks for the height its page needs at the
// width it has; a dialog that cannot give it that height makes it scroll.
class FittingScrollArea final : public QScrollArea {
 public:
  FittingScrollArea(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, so its labels wrap instead of running out to the
    // right, where no scroll bar would reach them.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    setWidget(page);
  }
  // The page must have its layout by the time this is asked, because the height comes from that
  // layout. Until the viewport has a width, the page's preferred width stands in for it.
  QSize sizeHint() const override {
    const QLayout* layout = widget()->layout();
    const int width = viewport()->width() > 0 ? viewport()->width() : widget()->sizeHint().width();
    return {widget()->sizeHint().width(), layout->totalHeightForWidth(width)};
  }
  // A small minimum height lets a low dialog squeeze this area, which then scrolls, rather than
  // the parts around it.
  QSize minimumSizeHint() const override { return {0, 48}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // Wrapped text needs another height only when the width changes. A change of height alone is
    // the layout's answer to the hint, and asking again would only repeat the question.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
  }
  bool event(QEvent* event) override {
    // The page's texts changed: the height it needs did too.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::event(event);
  }
};

// The topic chips in rows that wrap as their labels need; never lower than
// its rows at the width it has.
class ChipRows final : public QWidget {
 public:
  explicit ChipRows(QWidget* parent)
      : QWidget(parent), flow_(new EndFlowLayout(6, 6, this, EndFlowLayout::Rows::atStart)) {
    setObjectName("guide-topics");
    // With a fixed vertical policy the hint's height is binding, so the rows get exactly what
    // rowsHeight() reports.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  EndFlowLayout* flow() const { return flow_; }
  QSize sizeHint() const override { return {flow_->sizeHint().width(), rowsHeight()}; }
  // The height is that of all rows here too, so a tight dialog takes room from the scrolling page
  // and not from the chips.
  QSize minimumSizeHint() const override { return {flow_->minimumSize().width(), rowsHeight()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
  }

 private:
  // Before the first layout there is no width yet, so the flow's preferred width is used;
  // resizeEvent asks again once the real width is known.
  int rowsHeight() const { return flow_->heightForWidth(width() > 0 ? width() : flow_->sizeHint().width()); }

  EndFlowLayout* flow_;
};

// The page of the guide: chips on top, then a divider, then the topic in a scroll area. The action
// button sits in the dialog's button row, outside this widget, but its label and visibility are
// set from here each time a topic is shown.
class GuideBody final : public QWidget {
 public:
  GuideBody(GuideOptions options, MButton* action, QWidget* parent = nullptr)
      : QWidget(parent), options_(std::move(options)), action_(action) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The chips wrap to further rows as their labels need, at any width.
    auto* chipRow = new ChipRows(this);
    auto* chips = chipRow->flow();
    for (const auto& topic : kTopics) {
      // A topic without a chip cannot be reached, since the initial topic is checked against the
      // chips as well.
      if (std::string_view(topic.id) == "capture" && !options_.offerCapture) continue;
      // The click handler takes its own copy of the id, so it does not depend on this loop's
      // variable.
      const std::string id = topic.id;
      auto* chip = new MChip(
          {.label = trq(topic.tab), .onPressed = [this, id] { show(id); }, .selected = false}, chipRow);
      chip->setObjectName(QStringLiteral("guide-topic-%1").arg(topic.id));
      chips->addWidget(chip);
      chips_.emplace_back(id, chip);
    }
    column->addWidget(chipRow);
    column->addWidget(new Divider(this));
    // The topic itself scrolls when the window is too low for all of it.
    auto* page = new QWidget(this);
    page->setObjectName("guide-page");
    auto* text = new QVBoxLayout(page);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(12);
    icon_ = new TopicIcon(page);
    text->addWidget(icon_);
    heading_ = new QLabel(page);
    heading_->setObjectName("guide-heading");
    heading_->setAccessibleDescription(QStringLiteral("heading"));
    QFont headingFont = heading_->font();
    headingFont.setPixelSize(17);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    heading_->setWordWrap(true);
    text->addWidget(heading_);
    detail_ = new QLabel(page);
    detail_->setObjectName("guide-detail");
    detail_->setWordWrap(true);
    text->addWidget(detail_);
    example_ = new ExampleBox(page);
    example_->setObjectName("guide-example");
    text->addWidget(example_);
    text->addStretch(1);
    scroll_ = new FittingScrollArea(page, this);
    scroll_->setObjectName("guide-scroll");
    column->addWidget(scroll_, 1);
    // Looks among the chips made, not in kTopics: asking for "capture" while it is not offered
    // falls back to the first chip. front() has an element because only that one topic can be left
    // out.
    const bool known = std::any_of(chips_.begin(), chips_.end(),
                                   [&](const auto& chip) { return chip.first == options_.initialTopic; });
    // Has to come last, since show() uses the icon, the labels, the example box and the scroll
    // area created above.
    show(known ? options_.initialTopic : chips_.front().first);
  }

  const std::string& topic() const { return topic_; }

 private:
  // Brings every part into line with one topic: chip selection, texts, example and action button.
  // It runs once from the constructor and then on each chip press.
  void show(const std::string& id) {
    topic_ = id;
    const GuideTopic& topic = topicOf(id);
    for (auto& [chipId, chip] : chips_)
      chip->setSelected(chipId == id);
    icon_->set(QString::fromLatin1(topic.icon));
    heading_->setText(trq(topic.heading));
    // The accessible name is set explicitly, so it has to be renewed with each new heading.
    heading_->setAccessibleName(heading_->text());
    detail_->setText(trq(topic.detail));
    // A topic without an example hides the box; the old text stays in it unseen until the next
    // example replaces it.
    example_->setVisible(topic.example != nullptr);
    if (topic.example) example_->setText(trq(topic.example));
    // Actions pair a topic id with a button label. A topic without such a pair, as with an empty
    // list, has no action button.
    const auto offered = std::find_if(options_.actions.begin(), options_.actions.end(),
                                      [&](const auto& action) { return action.first == id; });
    action_->setVisible(offered != options_.actions.end());
    if (offered != options_.actions.end()) action_->setLabel(offered->second);
    // Another topic needs another height, so the dialog's layout has to ask the scroll area again.
    scroll_->updateGeometry();
  }

  GuideOptions options_;
  // Borrowed from the dialog and already used by the constructor through show(), so it must be a
  // valid button from the start.
  MButton* action_;
  std::vector<std::pair<std::string, MChip*>> chips_;
  TopicIcon* icon_;
  QLabel* heading_;
  QLabel* detail_;
  ExampleBox* example_;
  FittingScrollArea* scroll_;
  // The id of the topic on show, which the dialog reads when the action button is pressed.
  std::string topic_;
};

}  // namespace

// The title serves twice, as the dialog's heading and as the field's label.
DialogRoute* showNameDialog(QWidget* place, NameDialogOptions options, TextAnswer done) {
  FieldDialog spec{options.title,
                   {.text = options.text,
                    .hint = options.hint,
                    .label = options.title,
                    .autofocus = true,
                    .helpText = options.note,
                    .maxLength = options.maxLength},
                   options.fieldKey,
                   options.confirmLabel,
                   QStringLiteral("name-dialog-confirm"),
                   440,
                   options.needsText};
  return showFieldDialog(place, std::move(spec), std::move(done));
}

// The hint on emptying the field appears only when there is a link to remove; a new link gets the
// accepted kinds of address instead.
QString webLinkNote(const QString& currentAddress) {
  return currentAddress.isEmpty() ? trq("http, https oder mailto") : trq("Leer lassen entfernt den Link");
}

DialogRoute* showWebLinkDialog(QWidget* place, const QString& currentAddress, TextAnswer done) {
  // The last two members keep their defaults, width 440 and no text needed. So an emptied field
  // can be confirmed and comes back as an empty string.
  FieldDialog spec{trq("Weblink"),
                   {.text = currentAddress,
                    .hint = trq("Webadresse"),
                    .label = trq("Webadresse"),
                    .autofocus = true,
                    .helpText = webLinkNote(currentAddress)},
                   QStringLiteral("web-link-address"),
                   trq("Übernehmen"),
                   QStringLiteral("web-link-apply")};
  return showFieldDialog(place, std::move(spec), std::move(done));
}

DialogRoute* showGettingStartedDialog(QWidget* place, GuideOptions options,
                                      std::function<void(std::optional<std::string>)> done) {
  // A slot shared between the builder, which fills it, and the click handler, which reads it. The
  // QPointer inside turns null if the guide's body is deleted first.
  auto body = std::make_shared<QPointer<GuideBody>>();
  return showMDialog(
      place,
      [options = std::move(options), body](DialogRoute& route) {
        auto* close = button(MButtonKind::plain, trq("Schließen"), [&route] { route.requestClose(); });
        close->setObjectName("guide-close");
        // Made before the body and without a label, because the body's constructor sets its label
        // or hides it.
        auto* action = new MButton(MButtonKind::primary, QString());
        action->setObjectName("guide-action");
        auto* content = new GuideBody(options, action);
        *body = content;
        // Closes with the topic on show at the moment of the click, not the one the dialog opened
        // with: after a press on the tasks chip the result is "tasks".
        QObject::connect(action, &QAbstractButton::clicked, action, [&route, body] {
          if (*body) route.requestClose(QString::fromStdString((*body)->topic()));
        });
        auto* dialog = new MDialog(
            {.title = trq("Erste Schritte"), .content = content, .actions = {close, action}, .width = 604},
            route);
        dialog->setObjectName("getting-started");
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        if (!done) return;
        // The action button is what sends a string; the close button sends no value, which arrives
        // as nullopt.
        if (result.typeId() == QMetaType::QString)
          done(result.toString().toStdString());
        else
          done(std::nullopt);
      });
}

}  // namespace qavro::ui
