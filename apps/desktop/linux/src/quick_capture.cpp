/*
 * Opens a small panel on a hot key, takes a line of text for an appointment, a note or a task, and
 * has the application save it. Each edit asks the application for a preview, and only a reply that
 * carries a confirmation makes saving possible; the submit call then sends text and confirmation
 * together. A version number drops outdated previews, and a saving mark holds off closing,
 * reopening and a second submit until the answer is in. In the other direction the application
 * sets language, look and hot keys over the same channel. Callbacks hold this object weakly, since
 * replies may come after its end.
 */
#include "desktop_host/quick_capture.h"

#include <QApplication>
#include <QCursor>
#include <QPalette>
#include <QScreen>
#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "desktop_i18n/l10n.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
namespace qc = quick_capture;

namespace {

// The German texts double as keys for the translation lookup in text(). If a wording changes here
// without its entry there, the English panel shows German.
constexpr const char* kPreviewUnavailable = "Vorschau nicht verfügbar. Ist ein Wissensordner geöffnet?";
constexpr const char* kSaveFailed = "Speichern fehlgeschlagen. Bitte erneut versuchen.";
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 3.0;
// The gap between the pointer and the panel's top-left corner.
constexpr int kPointerGap = 10;

// The panel's heading and symbol (an icon font glyph) of each kind.
struct KindFace {
  // The heading is German and passes through text() before it is shown; the symbol is handed to
  // the panel unchanged.
  const char* heading;
  const char* symbol;
};

// A task is what remains for every kind that is neither appointment nor document.
KindFace faceOf(qc::Kind kind) {
  if (kind == qc::Kind::appointment) return {"Neuer Termin", "calendar_today"};
  if (kind == qc::Kind::document) return {"Neue Notiz", "description"};
  return {"Neue Aufgabe", "check_circle"};
}

// A colour integer of the application: 0xRRGGBB; an alpha byte in front is
// ignored.
std::optional<QColor> colourOf(const Json& value) {
  if (!value.isInt()) return std::nullopt;
  // The mask is applied after the cast to unsigned, so a negative integer works too. 0xFF3366CC
  // becomes 0x3366CC and gives red 51, green 102, blue 204; -1 gives white.
  const auto rgb = static_cast<std::uint64_t>(value.asInt()) & 0xFFFFFFu;
  return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

double scaleOf(const Json& value) {
  if (!value.isNumber()) return 1.0;
  const double scale = value.asNumber();
  // Tested before clamping, because clamp would pass a NaN through, and an infinite value should
  // give the normal size, not the largest. Finite values are pulled into range: 5 becomes 3.0 and
  // 0.1 becomes 0.5.
  if (!std::isfinite(scale)) return 1.0;
  return std::clamp(scale, kMinScale, kMaxScale);
}

// The colours a look falls back to: the system's, or a dark set when the
// application asks for dark and the system is light.
PanelLook fallbackLook(bool dark) {
  const QPalette system = QApplication::palette();
  // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
  const bool systemDark = system.color(QPalette::Window).lightness() < 128;
  // The accent is not set here; callers have to supply it.
  PanelLook look{.dark = dark, .scale = 1.0};
  look.onAccent = Qt::white;
  // The system's colours are used only when its mode matches the one asked for. Otherwise one of
  // the two fixed sets applies, the light one when the system is dark.
  if (dark == systemDark) {
    look.muted = system.color(QPalette::PlaceholderText);
    look.field = system.color(QPalette::Base);
    look.text = system.color(QPalette::WindowText);
    look.surface = system.color(QPalette::Window);
    look.border = system.color(QPalette::Mid);
  } else if (dark) {
    look.muted = QColor(0x9a, 0xa0, 0xa6);
    look.field = QColor(0x2a, 0x2c, 0x30);
    look.text = QColor(0xe8, 0xea, 0xed);
    look.surface = QColor(0x20, 0x21, 0x24);
    look.border = QColor(0x3c, 0x40, 0x43);
  } else {
    look.muted = QColor(0x6b, 0x72, 0x80);
    look.field = QColor(0xf3, 0xf4, 0xf6);
    look.text = QColor(0x11, 0x18, 0x27);
    look.surface = Qt::white;
    look.border = QColor(0xd1, 0xd5, 0xdb);
  }
  return look;
}

bool systemIsDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

bool isTrimmedEmpty(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

// Keys, file system and pointer get a stand-by when the setup leaves them out. The channels have
// none and must be given, as they are used both here and in the destructor.
QuickCapture::QuickCapture(QuickCaptureSetup setup)
    : channels_(std::move(setup.channels)),
      keys_(setup.keys ? std::move(setup.keys) : unavailableHotKeys(l10n::tr(kNoGlobalKeysReason))),
      files_(setup.files ? std::move(setup.files) : vardle::FileSystem::posix()),
      settingsFile_(std::move(setup.settingsFile)),
      pointer_(setup.pointer ? std::move(setup.pointer) : [] { return QCursor::pos(); }) {
  look_ = fallbackLook(systemIsDark());
  // Set before applyAppearance() runs below, which carries the present accent over when the
  // application sends none.
  look_.accent = QColor::fromRgbF(0.282f, 0.392f, 0.863f);
  // Without a settings file the hot keys start switched off, with the default bindings ready to be
  // enabled.
  settings_ = settingsFile_.empty() ? qc::Settings{false, qc::defaultBindings()}
                                    : qc::loadSettings(*files_, settingsFile_);
  QPointer<QuickCapture> self(this);
  // The callback is in place before any key is grabbed, so even the first press is handled.
  keys_->setPressed([self](int id) {
    if (self) self->hotKeyPressed(id);
  });
  registrationFailed_ = !grabAll(settings_);
  // An empty map makes every entry fall back, so the panel has a complete look before the
  // application sends its own.
  applyAppearance(Json::object());

  channels_->setHostHandler(vardle::bridge::channels::kQuickCapture,
                            [self](const MethodCall& call, const Answer& answer) {
                              if (!self) return answer(ChannelReply::noHandler());
                              self->handleCall(call, answer);
                            });
}

// Handler and key callback are taken off first, then the grabbed keys are given back.
QuickCapture::~QuickCapture() {
  channels_->setHostHandler(vardle::bridge::channels::kQuickCapture, {});
  keys_->setPressed({});
  keys_->releaseAll();
}

// ---- Hot keys and their settings -------------------------------------------

void QuickCapture::handleCall(const MethodCall& call, const Answer& answer) {
  // Language, appearance and recording are answered with an empty value whatever their argument;
  // only saveShortcuts can answer with an error of its own.
  if (call.method == "language") {
    setLanguage(call.argument);
    return answer(ChannelReply::answer());
  }
  if (call.method == "appearance") {
    if (call.argument.isObject()) applyAppearance(call.argument);
    return answer(ChannelReply::answer());
  }
  if (call.method == "shortcutSettings") return answer(ChannelReply::answer(shortcutSettings()));
  if (call.method == "recordShortcut") {
    recordShortcut(call.argument);
    return answer(ChannelReply::answer());
  }
  if (call.method == "saveShortcuts") return answer(saveShortcuts(call.argument));
  answer(ChannelReply::noHandler());
}

// All or nothing: a refused binding releases those grabbed before it.
bool QuickCapture::grabAll(const qc::Settings& settings) {
  keys_->releaseAll();
  // Switched off counts as success with nothing held. This is tested before availability, so
  // disabled keys are not reported as failed on a system that has none.
  if (!settings.enabled) return true;
  if (keys_->unavailableReason()) return false;
  for (const Kind kind : qc::kKinds) {
    const auto binding = settings.bindings.find(kind);
    if (binding == settings.bindings.end()) continue;
    // The kind's number serves as the key's id, and hotKeyPressed() turns it back into the kind.
    if (!keys_->grab(static_cast<int>(kind), binding->second)) {
      keys_->releaseAll();
      return false;
    }
  }
  return true;
}

void QuickCapture::hotKeyPressed(int id) {
  if (const std::optional<Kind> kind = qc::kindFromId(id)) show(*kind);
}

Json QuickCapture::shortcutSettings() const {
  vardle::JsonObject reply;
  reply.set("platform", Json(settings::kLinuxPlatform));
  reply.set("enabled", Json(settings_.enabled));
  reply.set("registrationFailed", Json(registrationFailed()));
  reply.set("bindings", qc::wireBindings(settings_.bindings));
  reply.set("defaults", qc::wireBindings(qc::defaultBindings()));
  // These two entries are present only when the keys cannot be used; otherwise the reply leaves
  // them out.
  if (const std::optional<std::string> reason = keys_->unavailableReason()) {
    reply.set("available", Json(false));
    reply.set("reason", Json(*reason));
  }
  return Json(std::move(reply));
}

void QuickCapture::recordShortcut(const Json& argument) {
  // Anything other than true ends the recording.
  const bool recording = argument == Json(true);
  if (recording == recording_) return;
  recording_ = recording;
  // The keys are let go while recording, so that a combination already bound is not caught by its
  // own grab. They are grabbed again at the end, which also renews the failure mark.
  if (recording)
    keys_->releaseAll();
  else
    registrationFailed_ = !grabAll(settings_);
}

ChannelReply QuickCapture::saveShortcuts(const Json& argument) {
  const std::optional<qc::Settings> next = qc::settingsFromSave(argument);
  if (!next) return ChannelReply::error("invalidShortcuts", "");
  // Saving ends a recording, so a later call to stop it finds nothing to change and does not grab
  // the keys again.
  recording_ = false;
  if (!grabAll(*next)) {
    // The failed attempt has released everything, so the previous bindings are grabbed again;
    // settings_ still holds them.
    registrationFailed_ = !grabAll(settings_);
    return ChannelReply::error("unavailableShortcut", "");
  }
  settings_ = *next;
  registrationFailed_ = false;
  if (!settingsFile_.empty()) {
    try {
      qc::storeSettings(*files_, settingsFile_, settings_);
    } catch (const std::exception& failure) {
      // A failed write is only logged: the new keys are already grabbed and stay in force for this
      // run, and the reply still reports success.
      qWarning().noquote() << "Qavro could not store the quick-capture keys:" << failure.what();
    }
  }
  return ChannelReply::answer();
}

// ---- Language and appearance -----------------------------------------------

QString QuickCapture::text(const char* german) const {
  if (english_)
    if (const std::optional<std::string_view> english = l10n::englishFor(german))
      return QString::fromUtf8(english->data(), qsizetype(english->size()));
  return QString::fromUtf8(german);
}

// The panel, built when first needed (a hot key, a test): a window that is
// not shown until then costs the start nothing. It takes the look of the
// moment; texts and contents are set each time it opens.
QuickCapturePanel& QuickCapture::builtPanel() {
  if (panel_) return *panel_;
  panel_ = std::make_unique<QuickCapturePanel>();
  QPointer<QuickCapture> self(this);
  // The panel refuses to close while a save is under way. If this object is gone, nothing holds it
  // open.
  panel_->setCanClose([self] { return !self || !self->saving_; });
  connect(panel_.get(), &QuickCapturePanel::edited, this, &QuickCapture::edited);
  connect(panel_.get(), &QuickCapturePanel::submitRequested, this, &QuickCapture::submit);
  connect(panel_.get(), &QuickCapturePanel::closeRequested, this, &QuickCapture::dismissPanel);
  // Counterpart of rememberFocus() in show(): however the panel comes to be hidden, the focus goes
  // back.
  connect(panel_.get(), &QuickCapturePanel::hidden, this, [self] {
    if (self) self->keys_->returnFocus();
  });
  panel_->setLook(look_);
  return *panel_;
}

bool QuickCapture::panelShown() const { return panel_ && panel_->isVisible(); }

QString QuickCapture::typedInput() const { return panel_ ? panel_->input() : QString(); }

void QuickCapture::setLanguage(const Json& argument) {
  const bool english = argument == Json(true);
  if (english == english_) return;
  english_ = english;
  // A hidden panel needs nothing now, since show() sets its texts each time.
  if (!panelShown()) return;
  applyTexts();
  // The preview message comes from the application, so it is asked for again. Not during a save,
  // as updatePreview() would discard the confirmation that a failed save may still need.
  if (!saving_) updatePreview();
  fitPanel();
}

void QuickCapture::applyAppearance(const Json& map) {
  const bool dark = map["dark"].isBool() ? map["dark"].asBool() : systemIsDark();
  // The accent alone survives from the previous look. Any other colour missing from the map goes
  // back to the fallback, not to what was set before.
  const QColor accent = look_.accent;
  PanelLook look = fallbackLook(dark);
  look.scale = scaleOf(map["scale"]);
  look.accent = colourOf(map["accent"]).value_or(accent);
  look.onAccent = colourOf(map["onAccent"]).value_or(look.onAccent);
  look.muted = colourOf(map["muted"]).value_or(look.muted);
  look.field = colourOf(map["field"]).value_or(look.field);
  look.text = colourOf(map["text"]).value_or(look.text);
  look.surface = colourOf(map["surface"]).value_or(look.surface);
  look.border = colourOf(map["border"]).value_or(look.border);
  look_ = look;
  // Without a panel the look is only stored, and builtPanel() applies it later.
  if (!panel_) return;
  panel_->setLook(look_);
  if (panel_->isVisible()) applyTexts();
}

void QuickCapture::applyTexts() {
  const bool note = kind_ == Kind::document;
  panel_->setTexts({.heading = text(faceOf(kind_).heading),
                    .placeholder = text(note ? "Titel der Notiz"
                                             : "Zum Beispiel Projekt besprechen nächsten Montag um 15 Uhr"),
                    .close = text("Schließen"),
                    .save = text("Speichern")});
}

// ---- The panel ----------------------------------------------------------------

void QuickCapture::show(Kind kind) {
  // A hot key does nothing while shortcuts are being recorded or a save is running.
  if (recording_ || saving_) return;
  QuickCapturePanel& panel = builtPanel();
  // An open panel only gets the focus and keeps its kind: the task key pressed while a note is
  // open does not turn it into a task.
  if (panel.isVisible()) {
    panel_->focusInput();
    return;
  }
  kind_ = kind;
  panel_->setSymbol(faceOf(kind).symbol);
  applyTexts();
  const auto draft = drafts_.find(kind);
  // Text typed earlier for this kind and not saved comes back.
  panel_->setInput(draft == drafts_.end() ? QString() : draft->second);
  panel_->setPreview(QString());
  panel_->setInputEnabled(true);
  submitWhenReady_ = false;
  setSaveEnabled(false);
  updatePreview();
  // Sized before it is placed, because the placement reckons with the panel's size. The focus is
  // remembered before the panel is shown and takes it.
  fitPanel();
  placeNearPointer();
  keys_->rememberFocus();
  panel_->show();
  panel_->focusInput();
}

// The panel's top-left corner 10 px right of and below the pointer, pulled
// back inside the available geometry of the pointer's screen.
void QuickCapture::placeNearPointer() {
  const QPoint pointer = pointer_();
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = panel_->size();
  // QRect's right() is the last pixel inside, hence the +1. With an area from 0 to 1919, a panel
  // 400 wide and the pointer at 1900, 1910 is pulled back to 1520. The outer max wins when the
  // panel is larger than the area, so its left and top edges stay visible.
  const int x = std::max(area.left(), std::min(area.right() + 1 - size.width(), pointer.x() + kPointerGap));
  const int y = std::max(area.top(), std::min(area.bottom() + 1 - size.height(), pointer.y() + kPointerGap));
  panel_->move(x, y);
}

// The height the content needs; the top edge stays unless the panel would
// cross the bottom of its screen.
void QuickCapture::fitPanel() {
  const int height = panel_->fittingHeight();
  int top = panel_->y();
  // A hidden panel's screen is looked up by its position instead. If no screen lies there, the top
  // edge is left as it is.
  QScreen* screen = panel_->isVisible() ? panel_->screen() : QGuiApplication::screenAt(panel_->pos());
  if (screen)
    top = std::max(screen->availableGeometry().top(),
                   std::min(top, screen->availableGeometry().bottom() + 1 - height));
  panel_->setGeometry(panel_->x(), top, QuickCapturePanel::kWidth, height);
}

void QuickCapture::dismissPanel() {
  // During a save the panel stays until the answer comes. Otherwise a submit still waiting for its
  // preview is dropped, so that nothing is saved after the panel was dismissed; the draft is kept.
  if (saving_) return;
  submitWhenReady_ = false;
  if (panel_) panel_->hide();
}

void QuickCapture::edited(const QString& text) {
  // Kept per kind with each edit, so closing the panel loses no text.
  drafts_[kind_] = text;
  updatePreview();
}

Json QuickCapture::capturedText() const {
  return Json::object({{"kind", Json(qc::wireName(kind_))}, {"text", Json(typedInput().toStdString())}});
}

void QuickCapture::updatePreview() {
  // Each call makes earlier previews outdated: if replies 1 and 2 are both pending, version 2 is
  // current and reply 1 is dropped, however late it arrives. Blank text raises the number too, so
  // an old reply cannot fill the emptied panel.
  const long long version = ++previewVersion_;
  // The confirmation belonged to the former text. The save button keeps its state until the reply
  // is in, and a submit made in between is remembered by submit().
  confirmation_.reset();
  if (isTrimmedEmpty(typedInput())) {
    submitWhenReady_ = false;
    setSaveEnabled(false);
    showPreview(QString());
    return;
  }
  QPointer<QuickCapture> self(this);
  channels_->sendToLibrary(vardle::bridge::channels::kQuickCapture, MethodCall{"preview", capturedText()},
                           [self, version](const ChannelReply& reply) {
                             if (!self || version != self->previewVersion_ || self->saving_) return;
                             self->previewAnswered(reply);
                           });
}

void QuickCapture::previewAnswered(const ChannelReply& reply) {
  // An error or a reply of another shape blocks saving and drops a waiting submit.
  if (reply.kind() != ChannelReply::Kind::value || !reply.value().isObject()) {
    submitWhenReady_ = false;
    setSaveEnabled(false);
    showPreview(text(kPreviewUnavailable));
    return;
  }
  const Json& answer = reply.value();
  showPreview(answer["message"].isString() ? QString::fromStdString(answer["message"].asString())
                                           : QString());
  if (answer["confirmation"].isString())
    confirmation_ = answer["confirmation"].asString();
  else
    confirmation_.reset();
  setSaveEnabled(confirmation_.has_value());
  // The exchange clears the mark whether or not a confirmation came, so a remembered submit is
  // carried out at most once.
  if (std::exchange(submitWhenReady_, false) && confirmation_) submit();
}

void QuickCapture::showPreview(const QString& text) {
  if (panel_->preview() == text) return;
  panel_->setPreview(text);
  // A hidden panel is not resized here, as show() fits it before it appears.
  if (panel_->isVisible()) fitPanel();
}

void QuickCapture::setSaveEnabled(bool enabled) { panel_->setSaveEnabled(enabled); }

void QuickCapture::submit() {
  if (saving_) return;
  if (!confirmation_) {
    // Submitting before the preview has answered is remembered and carried out by
    // previewAnswered(). Blank text is ignored.
    if (!isTrimmedEmpty(typedInput())) submitWhenReady_ = true;
    return;
  }
  // Set before sending, together with the locked input, so the text cannot change while its
  // confirmation is on the way.
  saving_ = true;
  panel_->setInputEnabled(false);
  setSaveEnabled(false);
  Json argument = Json::object({{"kind", Json(qc::wireName(kind_))},
                                {"text", Json(typedInput().toStdString())},
                                {"confirmation", Json(*confirmation_)}});
  QPointer<QuickCapture> self(this);
  channels_->sendToLibrary(vardle::bridge::channels::kQuickCapture, MethodCall{"submit", std::move(argument)},
                           [self](const ChannelReply& reply) {
                             if (self) self->submitAnswered(reply);
                           });
}

void QuickCapture::submitAnswered(const ChannelReply& reply) {
  // Cleared for success and failure alike; otherwise the panel could be neither closed nor
  // submitted again.
  saving_ = false;
  panel_->setInputEnabled(true);
  const bool map = reply.kind() == ChannelReply::Kind::value && reply.value().isObject();
  const Json& answer = map ? reply.value() : Json::null();
  if (map && answer["ok"] == Json(true)) {
    // Only a confirmed save discards the draft.
    drafts_.erase(kind_);
    panel_->setInput(QString());
    panel_->hide();
    return;
  }
  // On failure the panel stays open with the text in place and shows the application's message, or
  // the general one when there is none.
  panel_->setPreview(map && answer["message"].isString()
                         ? QString::fromStdString(answer["message"].asString())
                         : text(kSaveFailed));
  // A fresh confirmation replaces the one just used. Without one the old value stays, so the same
  // text can be submitted again.
  if (map && answer["confirmation"].isString()) confirmation_ = answer["confirmation"].asString();
  setSaveEnabled(confirmation_.has_value());
  fitPanel();
  if (panel_->isVisible()) panel_->focusInput();
}

}  // namespace qavro::host
