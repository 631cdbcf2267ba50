// The program `qavro`.

#include "desktop_host/home_wiring.h"
#include "desktop_host/host_program.h"
#include "vardle_storage/allocator_settings.h"

int main(int argc, char** argv) {
  vardle::allocator_settings::applyForWindow();
  return qavro::host::runHost(argc, argv, qavro::host::homeScreenContent());
}
