/*
 * Linux answers to the console questions: closed standard descriptors are reopened on /dev/null,
 * SIGPIPE is ignored, and the terminal and standard output are classified with isatty and fstat.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace ff::console {

void EnsureStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // A descriptor that F_GETFD reports as open is left as it is.
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // Lowest free descriptor: this is fd itself, since it is closed.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // If open returned another number, it is moved onto fd and the extra descriptor closed.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

bool HasControllingTerminal() {
    // O_NOCTTY: a process without one must not acquire it by asking.
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return tty.valid();
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

StreamKind StandardOutputKind() {
    // isatty is asked first, since fstat sees a terminal as a character device, which would
    // otherwise fall through to Other.
    if (::isatty(STDOUT_FILENO) == 1) return StreamKind::Terminal;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return StreamKind::Other;
    if (S_ISFIFO(st.st_mode)) return StreamKind::Pipe;
    if (S_ISREG(st.st_mode)) return StreamKind::RegularFile;
    return StreamKind::Other;
}

std::optional<std::string> CommandLineText() { return std::nullopt; }

}  // namespace ff::console
