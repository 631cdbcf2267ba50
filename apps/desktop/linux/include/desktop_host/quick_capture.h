#pragma once

// The host's quick capture: the channel "vardle/quick_capture", the three
// global hot keys (global_hot_keys.h) and the capture panel
// (quick_capture_panel.h). Built once, first of the host's parts, and kept
// for the whole run.
//
// Construction: reads the stored settings (quick_capture_keys.h), grabs the
// active bindings when quick capture is on (all or nothing; a refusal only
// sets `registrationFailed`) and installs the channel's handler. The panel
// is built when first needed (the first `show` or `panel`), with the look of
// that moment, so that a start never builds a window it does not show.
// Destruction releases every grab and removes the handler.
//
// Channel methods called by the application (every other name: not
// implemented):
//   "language" (true: English panel texts; anything else German): when the
//     value changes and the panel is visible, its texts, preview (unless a
//     save is in flight) and height are renewed; null.
//   "appearance" (map; anything else ignored): colours "accent", "onAccent",
//     "muted", "field", "text", "surface", "border" as 0xRRGGBB integers
//     (higher bits are ignored), "dark" and "scale" (a number, clamped to
//     0.5..3); null.
//   "shortcutSettings": {"platform": "linux", "enabled", "registrationFailed",
//     "bindings", "defaults"} and, in a session without grabs (where
//     "registrationFailed" is always true), "available": false and "reason":
//     the translated "Globale Tastenkürzel gibt es unter
//     Wayland nicht; Qavro läuft sonst normal.".
//   "recordShortcut" (true suspends every grab; false grabs the active
//     bindings again); null.
//   "saveShortcuts" ({"enabled", "bindings"}): error "invalidShortcuts" for a
//     malformed argument, a missing kind, an invalid binding or a repeated
//     combination (nothing changes); error "unavailableShortcut" when a key
//     is refused (the previous bindings are grabbed again); else the new
//     settings are grabbed and stored, null. A store that fails is logged;
//     the keys stay in force for this run.
//
// Calls to the application: "preview" {"kind", "text"} on every edit (the
// reply of the latest request alone counts) and "submit" {"kind", "text",
// "confirmation"}. No usable preview (no handler, an error, not a map, the
// application side gone): "Vorschau nicht verfügbar. Ist ein Wissensordner
// geöffnet?" and Save disabled. A failed save without a message: "Speichern
// fehlgeschlagen. Bitte erneut versuchen.". Texts in the panel's language.
//
// The panel opens 10 px right of and below the pointer, inside the available
// geometry of the pointer's screen; it takes the keyboard focus for itself
// and gives it back to the window that had it when it hides. The main window
// is not raised. Drafts are kept per kind for the run.
//
// Threads: user-interface thread only. Replies that arrive after the object
// is gone are dropped.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop_host/global_hot_keys.h"
#include "desktop_host/quick_capture_keys.h"
#include "desktop_host/quick_capture_panel.h"
#include "vardle_platform_bridge/host_channel.h"

namespace vardle {
class FileSystem;
}

namespace qavro::host {

struct QuickCaptureSetup {
  std::shared_ptr<vardle::bridge::InProcessHost> channels;
  // The session's grabs (systemHotKeys() in the program).
  std::unique_ptr<GlobalHotKeys> keys;
  std::shared_ptr<vardle::FileSystem> files;
  // The stored settings' file; empty: nothing is read or stored.
  std::string settingsFile;
  // The pointer's position on the desktop (QCursor::pos when empty).
  std::function<QPoint()> pointer;
};

class QuickCapture final : public QObject {
  Q_OBJECT

 public:
  using Kind = quick_capture::Kind;

  explicit QuickCapture(QuickCaptureSetup setup);
  ~QuickCapture() override;
  QuickCapture(const QuickCapture&) = delete;
  QuickCapture& operator=(const QuickCapture&) = delete;

  // What a hot key does: opens the panel for `kind`, or brings the open
  // panel forward without changing its kind; nothing while recording or
  // saving.
  void show(Kind kind);
  // Return and Save.
  void submit();
  // The close button: hides the panel and cancels a queued save.
  void dismissPanel();

  // The panel, built now if it was not yet.
  QuickCapturePanel* panel() { return &builtPanel(); }
  bool panelBuilt() const { return panel_ != nullptr; }
  Kind kind() const { return kind_; }
  bool enabled() const { return settings_.enabled; }
  // Also true in a session without grabs, whatever was asked for.
  bool registrationFailed() const { return registrationFailed_ || keys_->unavailableReason().has_value(); }
  bool recording() const { return recording_; }
  bool saving() const { return saving_; }
  bool submitWhenReady() const { return submitWhenReady_; }
  bool english() const { return english_; }
  const std::optional<std::string>& confirmation() const { return confirmation_; }
  const quick_capture::Bindings& bindings() const { return settings_.bindings; }
  const PanelLook& look() const { return look_; }

 private:
  QuickCapturePanel& builtPanel();
  bool panelShown() const;
  QString typedInput() const;
  void handleCall(const vardle::bridge::MethodCall& call, const vardle::bridge::Answer& answer);
  void setLanguage(const vardle::Json& argument);
  void applyAppearance(const vardle::Json& map);
  vardle::Json shortcutSettings() const;
  void recordShortcut(const vardle::Json& argument);
  vardle::bridge::ChannelReply saveShortcuts(const vardle::Json& argument);
  bool grabAll(const quick_capture::Settings& settings);
  void hotKeyPressed(int id);

  QString text(const char* german) const;
  void applyTexts();
  void fitPanel();
  void placeNearPointer();
  void edited(const QString& text);
  void updatePreview();
  void showPreview(const QString& text);
  void previewAnswered(const vardle::bridge::ChannelReply& reply);
  void submitAnswered(const vardle::bridge::ChannelReply& reply);
  void setSaveEnabled(bool enabled);
  vardle::Json capturedText() const;

  std::shared_ptr<vardle::bridge::InProcessHost> channels_;
  std::unique_ptr<GlobalHotKeys> keys_;
  std::shared_ptr<vardle::FileSystem> files_;
  std::string settingsFile_;
  std::function<QPoint()> pointer_;
  quick_capture::Settings settings_;
  bool registrationFailed_ = false;
  bool recording_ = false;
  bool english_ = false;
  PanelLook look_;
  std::unique_ptr<QuickCapturePanel> panel_;
  Kind kind_ = Kind::task;
  std::map<Kind, QString> drafts_;
  long long previewVersion_ = 0;
  std::optional<std::string> confirmation_;
  bool saving_ = false;
  bool submitWhenReady_ = false;
};

}  // namespace qavro::host
