#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace ff {

// Owns one descriptor (socket or file) and closes it on destruction; on
// Windows a file handle, or the socket the stop request is read from.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Writes all of data at the descriptor's position, again after a signal and
// after a partial write. False with errno set when the OS refused, false with
// errno 0 when it took nothing.
bool WriteAll(int fd, std::span<const uint8_t> data);

}  // namespace ff
