// The program `qavro`.

#include "desktop_host/home_wiring.h"
#include "desktop_host/host_program.h"

// Runs the desktop host with the home screen as its content.
int main(int argc, char** argv) { return qavro::host::runHost(argc, argv, qavro::host::homeScreenContent()); }
