/*
 * Linux socket reset: closes the held descriptor before taking the new one.
 */
#include "platform/socket.h"

#include <unistd.h>

namespace ff::net {

void Socket::reset(SocketHandle handle) noexcept {
    if (handle_ != kNoSocket) ::close(handle_);
    handle_ = handle;
}

}  // namespace ff::net
