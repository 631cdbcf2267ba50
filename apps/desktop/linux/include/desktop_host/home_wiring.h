#pragma once

// How the program builds its home content: the home screen over the root's
// state container, with the window's focus tree and the quit loop behind the
// window's close button.
//
// The subsystems the home screen calls are given here. Those that exist are
// the real ones; each that does not exist yet is an inert stand-in in
// home_wiring.cpp that answers at once and does nothing (its name says which
// subsystem it waits for).
//
// Threads: user-interface thread.

#include <QPointer>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_host/main_window.h"
#include "desktop_host/wiring_census.h"

namespace qavro::home {
class HomeScreen;
class QtFocusTree;
}  // namespace qavro::home

namespace qavro::lifecycle {
class EarlyVaultLoad;
class VaultContentsLoads;
}  // namespace qavro::lifecycle

namespace qavro::host {

// What the host takes of its home content.
struct HostHome {
  // Builds the home content; empty keeps the root's placeholder.
  app::HomeFactory factory;
  // The focus tree the root's container routes focus through; may be null.
  std::shared_ptr<state::FocusTree> focusTree;
  // Decides a close of the main window; empty closes at once.
  MainWindow::CloseRequest closeRequest;
  // Which hooks the built home content set, filled as its parts are built.
  std::shared_ptr<WiringCensus> census = std::make_shared<WiringCensus>();
  // The start's early load of the vault it opens first (early_load_wiring.h),
  // put here by the host before the window is built; stays empty elsewhere.
  std::shared_ptr<std::shared_ptr<lifecycle::EarlyVaultLoad>> earlyLoad =
      std::make_shared<std::shared_ptr<lifecycle::EarlyVaultLoad>>();
  // The window's loads of its vault's contents (real_services.h): the early
  // load's and every later one of the lifecycle go through them, so that a
  // reload continues the load before it. Null: each keeps its own.
  std::shared_ptr<lifecycle::VaultContentsLoads> contentsLoads;
};

// The home screen as the program's home content. The close request runs the
// home screen's quit loop: the window closes when it answers "exit" (and at
// once when no home screen was built).
HostHome homeScreenContent();

}  // namespace qavro::host
