/*
 * POSIX side of UniqueFd's closing, plus a write loop that resumes after EINTR and after partial
 * writes until every byte is taken.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace ff {

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held keeps it open rather than closing it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool WriteAll(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = 0;
            return false;
        }
        data = data.subspan(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace ff
