/*
 * Turns the command line into an AppLaunch and brings up the root, with the licence source
 * registered beforehand and the "windowReady" message tied to the root's first-frame signal.
 */
#include "desktop_app/app_entry.h"

#include <QtDebug>

#include "desktop_app/native_licenses.h"
#include "vardle_platform_bridge/deep_link.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::app {

namespace {
constexpr std::string_view kLinkPrefix = "vardle:";
bool isLink(const std::string& argument) { return argument.starts_with(kLinkPrefix); }
}  // namespace

AppLaunch launchFromArguments(const std::vector<std::string>& arguments) {
  AppLaunch launch;
  for (const std::string& argument : arguments) {
    // A second link is dropped and does not fall through to the folder: "-v", "/notes",
    // "vardle:a", "vardle:b" gives the folder "/notes" and the link "vardle:a".
    if (isLink(argument)) {
      if (!launch.initialLink) launch.initialLink = argument;
    } else if (!argument.empty() && argument.front() != '-' && !launch.vaultFolder) {
      launch.vaultFolder = argument;
    }
  }
  return launch;
}

AppRoot* startApplication(AppServices services, AppLaunch launch, HomeFactory home, QWidget* parent) {
  registerNativeLicenses();
  // The home content validates the link when it opens it; the log keeps a
  // trace of a link that came in broken.
  if (launch.initialLink && !vardle::bridge::VaultDeepLink::parse(*launch.initialLink))
    qWarning() << "Qavro was started with a malformed link";
  // Copied before `services` is moved from; the lambda below then keeps the channels alive as long
  // as the connection.
  auto channels = services.hostChannels;
  auto* root = new AppRoot(std::move(services), std::move(launch), std::move(home), parent);
  QObject::connect(root, &AppRoot::firstFramePainted, root,
                   [channels] { vardle::bridge::AppMenuBridge(channels).windowReady(); });
  return root;
}

}  // namespace qavro::app
