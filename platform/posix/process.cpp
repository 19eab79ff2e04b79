// Standard descriptors and environment variables, the POSIX way.
#include "process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

void fillClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, so fd itself.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void writeStdoutByLine() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

void setEnvironment(const char* name, const char* value, bool replace) { setenv(name, value, replace ? 1 : 0); }

// Whether it could clear is of no consequence. The C library's checked
// build insists that the status be looked at, which a cast alone does not do.
void clearConsole() { (void)!std::system("clear"); }
