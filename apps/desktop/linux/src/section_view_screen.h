#pragma once

// The screen of a sidebar section whose view lives only while the section is
// shown: the view is made when the screen is shown and deleted when the
// section is left (a minimised window keeps it); a refresh of the window
// rebuilds it only when its flags changed (the vault, the navigation and
// the index it watches itself).
//
// `View` has `scheduleRebuild()`; `Flags` compares with ==.
//
// Threads: user-interface thread only.

#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "desktop_frame/brand_frame.h"
#include "desktop_home/home_screen.h"

namespace qavro::host {

template <typename View, typename Flags>
class SectionViewScreen final : public QWidget {
 public:
  // `make` builds the view into its parent; `flags` reads the flags now.
  SectionViewScreen(const QString& key, std::function<Flags()> flags, std::function<View*(QWidget*)> make,
                    QWidget* parent)
      : QWidget(parent), flags_(std::move(flags)), make_(std::move(make)) {
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  void present() {
    if (!view_) return;
    Flags now = flags_();
    if (now == shown_) return;
    shown_ = std::move(now);
    view_->scheduleRebuild();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (view_) return;
    shown_ = flags_();
    view_ = make_(this);
    if (view_) layout()->addWidget(view_);
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
      delete view_;
      view_ = nullptr;
    }
  }

 private:
  std::function<Flags()> flags_;
  std::function<View*(QWidget*)> make_;
  QPointer<View> view_;
  Flags shown_{};
};

// The frame's content of such a section: `bind` learns the home screen when
// the screen is built; `make` builds the view for the home screen.
template <typename View, typename Flags>
frame::SectionContent sectionViewContent(QString key, std::function<void(home::HomeScreen&)> bind,
                                         std::function<Flags()> flags,
                                         std::function<View*(home::HomeScreen&, QWidget*)> make) {
  using Screen = SectionViewScreen<View, Flags>;
  auto screen = std::make_shared<QPointer<Screen>>();
  return frame::SectionContent{
      .build = [key, bind, flags, make, screen](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        bind(home);
        QPointer<home::HomeScreen> shown(&home);
        *screen = new Screen(
            key, flags,
            [make, shown](QWidget* into) -> View* { return shown ? make(*shown, into) : nullptr; }, parent);
        return screen->data();
      },
      .present =
          [screen](const home::Refresh&) {
            if (*screen) (*screen)->present();
          },
  };
}

// The content of a section whose wiring keeps its state in a `State` with a
// `home` pointer, `flags()` and `actions(self)`: the screen binds the home
// screen to the state, reads the flags through a weak reference, and
// `make(home, state, actions, flags, parent)` builds the view while the
// state lives.
template <typename View, typename Flags, typename State, typename Make>
frame::SectionContent stateSectionContent(QString key, const std::shared_ptr<State>& state, Make make) {
  const std::weak_ptr<State> weak = state;
  const std::function<Flags()> flags = [weak] {
    const auto live = weak.lock();
    return live ? live->flags() : Flags{};
  };
  return sectionViewContent<View, Flags>(
      std::move(key), [state](home::HomeScreen& home) { state->home = &home; }, flags,
      [weak, flags, make](home::HomeScreen& home, QWidget* parent) -> View* {
        const auto live = weak.lock();
        if (!live) return nullptr;
        return make(home, *live, live->actions(live), flags, parent);
      });
}

}  // namespace qavro::host
