#pragma once
// The results the library's layers pass among themselves, and the one table
// that turns them into the public KST_ codes at the kst_ boundary.
#include <cstdint>
#include <string_view>

namespace ff::devlib {

enum class Result : uint8_t {
    Ok,
    Refused,       // module refused, malformed answer or closed connection
    Timeout,       // no matching answer within the waits, or the module reported one
    SocketFail,    // a socket could not be opened, or a send, wait or receive failed
    UserBreak,     // the caller's callback, or a stop signal, asked to stop
    Invalid,       // arguments that do not fit, or the module reported invalid ones
    LengthError,   // the module reported a length error
    FormatError,   // the module reported a format error
    TableFull,     // no free slot
    NoMemory,      // a working buffer could not be had
    OtherModule,   // the module that answered is not the one the record names
    OpenFileFail,  // the image file could not be opened, read or written
};

// What a wait for a socket to become ready ended with. Stopped: the process
// was asked to stop (a signal) while it waited.
enum class Readiness : uint8_t { Ready, TimeOver, Failed, Stopped };

// The public code of an internal result.
int32_t ToPublic(Result result);

// The enumerator's name, for test and log messages.
std::string_view ResultName(Result result);

}  // namespace ff::devlib
