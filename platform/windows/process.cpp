// Standard streams, environment variables and the console's clearing, the
// Windows way.
#include "process.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

void fillClosedStandardStreams() {
    struct Stream {
        FILE* file;
        const char* mode;
    } streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
    for (const Stream& s : streams) {
        const int fd = _fileno(s.file);
        if (fd < 0 || _get_osfhandle(fd) == -1) (void)std::freopen("NUL", s.mode, s.file);
    }
}

// The C runtime buffers a line-buffered stream fully: unbuffered, each
// printf is still one write.
void writeStdoutByLine() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void setEnvironment(const char* name, const char* value, bool replace) {
    if (!replace && std::getenv(name) != nullptr) return;
    // The C runtime's copy for getenv, the process's for the libraries that
    // ask Windows.
    _putenv_s(name, value);
    SetEnvironmentVariableA(name, value);
}

void clearConsole() { (void)std::system("cls"); }
