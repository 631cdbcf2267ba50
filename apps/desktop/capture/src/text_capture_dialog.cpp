/*
 * Builds the capture dialog around one shared state object. Typing goes through changed(), which
 * asks the preview hook for a line and a token; the button and Enter both go through submit(),
 * which needs that token and either closes the dialog or returns it to editing. Both paths end in
 * present(), which brings the widgets in line with the state. The callback for closing keeps the
 * state alive, while the other handlers hold it weakly, so a late reply finds nothing to act on.
 */
#include "desktop_capture/text_capture_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/live_text.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "vardle_domain/text_trim.h"

namespace qavro::capture {
namespace {

constexpr int kCaptureContentWidth = 420;
constexpr int kTaskFieldLimit = 600;
constexpr int kAppointmentFieldLimit = 2000;

// What the open dialog holds; gone with it.
struct TextCaptureState {
  std::string kind;
  TextCaptureHooks hooks;
  std::string text;
  // Belongs to the current text; empty means that this text cannot be stored now.
  std::optional<std::string> confirmation;
  // True from the start of a submit until a failed answer arrives. It locks the widgets and blocks
  // a second submit.
  bool saving = false;
  // These pointers turn null by themselves when Qt deletes the widgets, so each one is checked
  // before use.
  QPointer<ui::DialogRoute> route;
  QPointer<ui::MTextField> field;
  QPointer<ui::MLiveText> message;
  QPointer<QLabel> example;
  QPointer<ui::MButton> cancel;
  QPointer<ui::MButton> create;

  bool isTask() const { return kind == "task"; }

  // Shows the state in the widgets (the dialog's one rebuild).
  void present() {
    if (!route) return;
    if (field) field->setEnabled(!saving);
    if (cancel) cancel->setEnabled(!saving);
    if (create) create->setEnabled(confirmation.has_value() && !saving);
    // Reads the line from the message widget, so callers must set the line before they call
    // present().
    if (example && message) example->setVisible(isTask() && message->liveText().isEmpty());
  }

  // The old token is dropped first, so a token for earlier text can never be sent with the new
  // text. Blank text skips the preview and leaves the line empty, which brings the example back.
  void changed(const QString& value) {
    text = value.toStdString();
    confirmation.reset();
    std::string line;
    if (!vardle::text::trimmed(text).empty()) {
      CapturePreview preview = hooks.preview(kind, text);
      line = std::move(preview.message);
      confirmation = std::move(preview.confirmation);
    }
    if (message) message->setLiveText(QString::fromStdString(line));
    present();
  }

  // Static with a shared pointer, because the reply handler needs a weak reference to the same
  // state. The check is made here since Enter does not pass through the button and its enabled
  // state.
  static void submit(const std::shared_ptr<TextCaptureState>& self) {
    if (!self->confirmation || self->saving) return;
    self->saving = true;
    self->present();
    const device::AsyncResult<vardle::Json> reply =
        self->hooks.submit(self->kind, self->text, *self->confirmation);
    // The weak reference keeps a pending submit from holding the state of a closed dialog. If the
    // dialog closes before the answer, the answer is ignored; the submit itself is not cancelled
    // here.
    reply.whenReady([weak = std::weak_ptr<TextCaptureState>(self), reply] {
      const auto state = weak.lock();
      if (!state || !state->route) return;
      vardle::Json answer;
      // After a failure the answer keeps its default value, finds no fields below and ends at the
      // fixed error line.
      if (!reply.failure()) answer = reply.get();
      // Only a boolean true counts as success; a missing "ok" or one of another type is treated as
      // a failure.
      if (answer.isObject() && answer["ok"] == vardle::Json(true)) {
        state->route->accept();
        return;
      }
      state->saving = false;
      std::string line = l10n::tr("Speichern fehlgeschlagen. Bitte erneut versuchen.");
      if (const vardle::Json* text = answer.isObject() ? answer.find("message") : nullptr;
          text && text->isString())
        line = text->asString();
      // Without a new token the old one stays valid for a retry, because the disabled field could
      // not change the text meanwhile.
      if (const vardle::Json* token = answer.isObject() ? answer.find("confirmation") : nullptr;
          token && token->isString())
        state->confirmation = token->asString();
      if (state->message) state->message->setLiveText(QString::fromStdString(line));
      state->present();
      // Comes after present(), since a disabled field cannot take the focus.
      if (state->field) state->field->editor()->setFocus(Qt::OtherFocusReason);
    });
  }
};

QWidget* captureContent(const std::shared_ptr<TextCaptureState>& state) {
  auto* content = new QWidget;
  content->setFixedWidth(kCaptureContentWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const bool task = state->isTask();
  std::weak_ptr<TextCaptureState> weak = state;
  auto* field = new ui::MTextField({
      .hint = task ? ui::trq("Was ist zu erledigen?")
                   : ui::trq("Zum Beispiel Projekt besprechen nächsten Montag um 15 Uhr"),
      .autofocus = true,
      .onChanged =
          [weak](const QString& value) {
            if (const auto live = weak.lock()) live->changed(value);
          },
      .onSubmitted =
          [weak](const QString&) {
            if (const auto live = weak.lock()) TextCaptureState::submit(live);
          },
      .maxLength = task ? kTaskFieldLimit : kAppointmentFieldLimit,
  });
  field->setObjectName(task ? "new-task-title" : "new-appointment-title");
  column->addWidget(field);
  // Given the editor so that the line also becomes the field's accessible description.
  auto* message = new ui::MLiveText(field->editor());
  message->setObjectName("text-capture-message");
  column->addWidget(message);
  state->field = field;
  state->message = message;
  if (task) {
    auto* example = new QLabel(ui::trq("Mit Fälligkeit: „Angebot prüfen morgen um 14 Uhr“"));
    example->setObjectName("text-capture-example");
    // Keeps QLabel from interpreting the text as rich text.
    example->setTextFormat(Qt::PlainText);
    example->setWordWrap(true);
    example->setForegroundRole(QPalette::PlaceholderText);  // the muted colour
    column->addWidget(example);
    state->example = example;
  }
  return content;
}

}  // namespace

device::AsyncResult<void> showTextCapture(QWidget* place, const std::string& kind, TextCaptureHooks hooks) {
  auto state = std::make_shared<TextCaptureState>();
  state->kind = kind;
  state->hooks = std::move(hooks);
  device::AsyncPromise<void> promise;
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        // Set before anything else, because present() does nothing without a route.
        state->route = &route;
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("text-capture-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        auto* create = new ui::MButton(ui::MButtonKind::primary, ui::trq("Erstellen"));
        create->setObjectName("text-capture-create");
        // The route is the context object, so the connection ends with it.
        QObject::connect(create, &QAbstractButton::clicked, &route,
                         [weak = std::weak_ptr<TextCaptureState>(state)] {
                           if (const auto live = weak.lock()) TextCaptureState::submit(live);
                         });
        state->cancel = cancel;
        state->create = create;
        QWidget* content = captureContent(state);
        auto* dialog =
            new ui::MDialog({.title = state->isTask() ? ui::trq("Neue Aufgabe") : ui::trq("Neuer Termin"),
                             .content = content,
                             .actions = {cancel, create},
                             .width = kCaptureContentWidth + 44},
                            route);
        dialog->setObjectName("text-capture-dialog");
        // The first call, made once all widgets are known: with no token yet, "Erstellen" starts
        // disabled, and a task shows its example.
        state->present();
        return dialog;
      },
      {.barrierDismissible = false},
      // The state lives as long as the dialog.
      [state, promise](const QVariant&) mutable {
        // Cleared before completing, so code that reacts to the completion already sees a closed
        // dialog and a late submit reply stops early.
        state->route = nullptr;
        promise.complete();
      });
  return promise.result();
}

}  // namespace qavro::capture
