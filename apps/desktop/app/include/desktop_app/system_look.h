#pragma once

// What the desktop asks of the application's look: a dark colour scheme, more
// contrast, less motion, and its own text scale. The application root reads
// it when it builds its frame and again whenever the desktop reports a
// change; tests give a fixed look.
//
// On Linux the desktop's settings come from the XDG desktop portal
// (org.freedesktop.portal.Settings over the session bus):
//   "org.freedesktop.appearance" "color-scheme"  1 dark, 2 light, 0 no preference
//   "org.freedesktop.appearance" "contrast"      1 high
//   "org.gnome.desktop.interface" "enable-animations"  false: reduce motion
// A setting the portal does not give (no session bus, no portal, an older
// portal) falls back: the colour scheme to the lightness of the toolkit's
// window colour, the other two to off. The desktop's text scale is already in
// the toolkit's fonts, so it counts as 1.
//
// Threads: user-interface thread.

#include <QObject>
#include <functional>
#include <memory>

namespace qavro::app {

struct SystemLook {
  bool dark = false;
  bool highContrast = false;
  bool reducedMotion = false;
  double textScale = 1.0;
  friend bool operator==(const SystemLook&, const SystemLook&) = default;
};

class SystemLookSource {
 public:
  virtual ~SystemLookSource() = default;
  virtual SystemLook current() = 0;
  // `changed` runs on the user-interface thread after the desktop changed a
  // setting; a later call replaces it.
  virtual void onChange(std::function<void()> changed) = 0;
};

// The desktop portal's settings, with the fallbacks above.
std::shared_ptr<SystemLookSource> portalSystemLook();

// A look that only changes when a test sets it.
class FixedSystemLook final : public SystemLookSource {
 public:
  explicit FixedSystemLook(SystemLook look = {}) : look_(look) {}
  SystemLook current() override { return look_; }
  void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }
  void set(SystemLook look) {
    look_ = look;
    if (changed_) changed_();
  }

 private:
  SystemLook look_;
  std::function<void()> changed_;
};

}  // namespace qavro::app
