// A scripted key source in place of the console.
#include "console.h"
#include "fakes.h"

FakeConsole fakeConsole;

void consoleOpen() {
    fakeLog("consoleOpen");
    fakeConsole.opened = true;
}

// This always answers true, so a caller that asks before reading never waits, even after the
// script has run out.
bool consoleKeyWaiting() { return true; }

int consoleReadKey() {
    if (!fakeConsole.opened) {
        fakeLog("ReadKey before consoleOpen");
    } else {
        fakeLog("ReadKey");
    }
    // Once the script is used up, every read gives -1 and next stays where it is.
    if (fakeConsole.next >= fakeConsole.keys.size()) return -1;
    return fakeConsole.keys[fakeConsole.next++];
}

void consoleRestore() noexcept {}
