// The program `qavro`.

#include "desktop_host/home_wiring.h"
#include "desktop_host/host_program.h"
#include "vardle_storage/allocator_settings.h"

int main(int argc, char** argv) {
  // The vault worker holds a large vault's data for the program's life; the
  // settings take effect for everything allocated from here on.
  vardle::allocator_settings::applyForVaultData();
  return qavro::host::runHost(argc, argv, qavro::host::homeScreenContent());
}
