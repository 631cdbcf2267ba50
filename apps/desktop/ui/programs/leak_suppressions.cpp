// The programs' own LeakSanitizer suppressions (the gallery and `qavro` link
// this object), so that a sanitizer build of them exits cleanly on a real
// display without any settings. The xcb platform plugin and the desktop
// portal connect to the session bus, and libdbus keeps a small buffer until
// exit that our code never allocated. (The UI tests run on the offscreen
// platform, which never loads the xcb plugin.) Only a sanitizer build asks
// for this function; other builds carry it unused.

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
