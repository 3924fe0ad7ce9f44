#include "app/device_image.h"

#include <array>
#include <string_view>

#include "app/device_list.h"
#include "app/output.h"
#include "session/device_session.h"

namespace ff::app {

namespace {

using session::Outcome;

struct UploadMessage {
    int32_t result;
    std::string_view text;
};

constexpr std::array kUploadMessages = {
    UploadMessage{KST_FATAL, "Fatal error!\n"},
    UploadMessage{KST_TIMEOUT, "Timeout!\n"},
    UploadMessage{KST_SOCKET_FAIL, "Socket fail!\n"},
    UploadMessage{KST_USER_BREAK, "User break!\n"},
    UploadMessage{KST_INVALID_PARAMETER, "Invalid parameter!\n"},
    UploadMessage{KST_OPEN_FILE_FAIL, "Open file failed!\n"},
    UploadMessage{KST_LENGTH_ERROR, "File length error!\n"},
    UploadMessage{KST_FORMAT_ERROR, "File format error!\n"},
    UploadMessage{KST_NOT_LOGGED_IN, "Please call kst_Login first!\n"},
};

std::string_view UploadFailureText(int32_t result) {
    for (const UploadMessage& m : kUploadMessages)
        if (m.result == result) return m.text;
    return "Upgrage fail!\n";
}

// The console's line for each place a session can stop before the upload.
// Outcomes without a row print nothing: the packer has already said why, or
// the step has no message of its own.
enum class Quote { None, Address };

struct OutcomeText {
    Outcome outcome;
    std::string_view text;
    Quote quote;  // Address: followed by the address text and "\".\n"
};

constexpr std::string_view kNotFound = "Cannot find device from \"";

constexpr std::array kOutcomeTexts = {
    OutcomeText{Outcome::AddressEmpty, "IP address is empty.\n", Quote::None},
    OutcomeText{Outcome::SearchFailed, kNotFound, Quote::Address},
    OutcomeText{Outcome::NotFound, kNotFound, Quote::Address},
    OutcomeText{Outcome::AttachFailed, "Attach device fail\n", Quote::None},
    OutcomeText{Outcome::FsInfoFailed, "kst_GetFsInfo fail\n", Quote::None},
    // An empty name is what the library would have refused to open.
    OutcomeText{Outcome::NoImage, "Open file failed!\n", Quote::None},
    OutcomeText{Outcome::LoginFailed, "Login fail, please check password!\n", Quote::None},
};

class ConsoleObserver : public session::SessionObserver {
public:
    void PackerMessage(std::string_view text) override { Print(text); }
};

}  // namespace

int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password, const session::DeviceCalls& calls) {
    ConsoleObserver observer;
    session::DeviceSession device(calls, observer,
                                  {.models = kConsoleModels,
                                   .uploadTiming = session::kLongUploadTiming,
                                   .emptyName = session::EmptyName::Clears});
    const session::Result result = device.Upload(addressText, sourceImage, password);
    if (result.ok()) return 1;
    if (result.outcome == Outcome::UploadFailed) {
        Print(UploadFailureText(result.code));
        return 0;
    }
    for (const OutcomeText& t : kOutcomeTexts) {
        if (t.outcome != result.outcome) continue;
        if (t.quote == Quote::Address)
            Print(std::string(t.text) + addressText + "\".\n");
        else
            Print(t.text);
    }
    return 0;
}

}  // namespace ff::app
