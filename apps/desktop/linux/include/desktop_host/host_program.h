#pragma once

// The program `qavro`: what `main` runs.
//
//   qavro [vardle:…link] [VAULT-FOLDER] [options]
//     --screenshot FILE      once the window is shown and has settled, write
//                            a PNG of it to FILE and end
//     --exit-after-first-frame
//                            print "first-frame" when the application's first
//                            frame is painted, and end (start-up measurements)
//     --exit-when-usable     print "usable" once the document list has painted
//                            rows of the open vault (its document count not
//                            zero), and end (start-up measurements)
//
// Start-up, in order: the per-device folder; the early load of the vault
// the start opens first (early_load_wiring.h), begun before the toolkit is
// set up when the arguments need nothing of the toolkit and no other start
// may be running (a socket file is there), else once the toolkit has taken
// its own options and this start knows it runs alone; one program per user
// (a later start hands its link to the running one and ends with status 0,
// after its own early load, if any, has ended unused; the running one
// refuses a link that is not a well-formed vault link, with a log line);
// the preferences; the main window (transparent, placed from its saved
// frame); the host's channels (HostDelegate::finishLaunching); the
// application root under the window (app::startApplication); then the
// window opens and waits for the root's first frame, or 3 s.
//
// `home` is the home content (home_wiring.h): its factory builds it from the
// root's context (empty keeps the placeholder), its focus tree joins the
// root's container, and its close request decides when the window closes.

#include <QStringList>
#include <optional>

#include "desktop_app/app_entry.h"
#include "desktop_host/home_wiring.h"
#include "desktop_host/host_delegate.h"

namespace qavro::host {

// The host's services as the program gives them: the dialog folder chooser,
// the desktop's file manager, the application clipboard and the folder of
// pasted images ("" keeps none).
HostServices programHostServices(std::string pastedImagesFolder);
// The updater as the program sets it up: the settings file of the user's
// configuration folder, else the one beside the program; the host's own
// settings file; the program's version.
UpdaterSetup programUpdaterSetup();

// The launch `arguments` (the program's name first) ask for, read before the
// toolkit is set up: none when they hold an option the program does not
// know (the toolkit's own among them, which only it takes out) or ask for
// the help, or when they do not parse.
std::optional<app::AppLaunch> launchBeforeToolkit(const QStringList& arguments);

int runHost(int argc, char** argv, HostHome home = {});

}  // namespace qavro::host
