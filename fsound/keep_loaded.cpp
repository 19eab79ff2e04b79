// Sanitizer builds only: every shared object stays loaded until the process
// ends. ALSA unloads its plugins (the pulse one, and libpulse with it) when
// PortAudio terminates, before LeakSanitizer looks; what they leaked then
// has no module name that a suppression could match. Kept loaded, it is
// reported under their own names, which tests/sanitizer/lsan.supp covers.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept { return 0; }
