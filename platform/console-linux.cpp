#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace ff::console {

bool HasControllingTerminal() {
    // O_NOCTTY: a process without one must not acquire it by asking.
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return tty.valid();
}

StreamKind StandardOutputKind() {
    if (::isatty(STDOUT_FILENO) == 1) return StreamKind::Terminal;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) return StreamKind::Pipe;
    return StreamKind::Other;
}

}  // namespace ff::console
