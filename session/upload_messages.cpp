/*
 * Maps a library status code to the fixed words shown for a refused upload, by a linear scan of a
 * small table. A code not in the table gives no value, so each caller falls back to its own text.
 */
#include "session/upload_messages.h"

#include <array>

#include "devlib/kst.h"

namespace ff::session {

namespace {

struct UploadMessage {
    int32_t code;
    std::string_view words;
};

constexpr std::array kUploadMessages = {
    UploadMessage{KST_FATAL, "Fatal error!"},
    UploadMessage{KST_TIMEOUT, "Timeout!"},
    UploadMessage{KST_SOCKET_FAIL, "Socket fail!"},
    UploadMessage{KST_USER_BREAK, "User break!"},
    UploadMessage{KST_INVALID_PARAMETER, "Invalid parameter!"},
    UploadMessage{KST_OPEN_FILE_FAIL, "Open file failed!"},
    UploadMessage{KST_LENGTH_ERROR, "File length error!"},
    UploadMessage{KST_FORMAT_ERROR, "File format error!"},
    UploadMessage{KST_NOT_LOGGED_IN, "Please call kst_Login first!"},
};

}  // namespace

std::optional<std::string_view> UploadFailureWords(int32_t code) {
    for (const UploadMessage& m : kUploadMessages)
        if (m.code == code) return m.words;
    return std::nullopt;
}

}  // namespace ff::session
