// The gallery's own LeakSanitizer suppressions, so that a sanitizer build of
// it exits cleanly on a real display without any settings. The xcb platform
// plugin connects to the session bus for accessibility, and libdbus keeps a
// small buffer until exit that our code never allocated. (The UI tests run on
// the offscreen platform, which never loads libdbus.) Only a sanitizer build
// asks for this function; other builds carry it unused.

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
