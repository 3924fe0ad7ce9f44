#include "app/device_image.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "app/device_list.h"
#include "app/output.h"
#include "platform/files.h"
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

// The cause behind a fixed stdout line, for the person at the console.
void Why(const std::string& text) {
    const std::string line = "folioforge: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string Seconds(uint32_t ms) { return std::to_string((ms + 500) / 1000) + " s"; }

class ConsoleObserver : public session::SessionObserver {
public:
    void PackerMessage(std::string_view text) override { Print(text); }
    // Named before the first change to it, so a wrong target shows before harm.
    void StepStarted(session::Step step, const DeviceRecord& module) override {
        if (step != session::Step::Login) return;
        const std::string_view label = ModelLabel(module.modelId);
        Why("logging in to " + (label.empty() ? std::string("the module") : std::string(label)) +
            " (" + session::DescribeModule(module) + ")");
    }
};

void ExplainFailure(const session::DeviceSession& device, const session::Result& result,
                    const std::string& addressText) {
    // A stop signal broke the step off; the caller says so.
    if (result.code == KST_USER_BREAK) return;
    const std::string at = FormatIp(device.module().ipAddress);
    switch (result.outcome) {
        case Outcome::BadTarget:
            Why("\"" + addressText + "\" is not an IPv4 address or a known host name");
            break;
        case Outcome::SearchFailed:
            Why("the search for " + FormatIp(device.targetAddress()) + " could not run (result " +
                std::to_string(result.code) + ")");
            break;
        case Outcome::NotFound:
            if (device.searchedByBroadcast())
                Why("no module reporting " + FormatIp(device.targetAddress()) +
                    " answered a broadcast search within " + Seconds(result.waitedMs));
            else
                Why("no module answered a search addressed to " + FormatIp(device.targetAddress()) +
                    " within " + Seconds(result.waitedMs));
            break;
        case Outcome::FsInfoFailed:
            Why("the module at " + at + " answered the search but not the file-system query");
            break;
        case Outcome::LoginFailed:
            if (result.code == KST_TIMEOUT)
                Why("the module at " + at + " did not answer the login within " +
                    Seconds(result.waitedMs));
            else
                Why("the module at " + at + " refused the password");
            break;
        case Outcome::CleanImageNotBuilt:
            if (!device.cleanImageError().empty())
                Why("cannot make a private directory for the image without files: " +
                    device.cleanImageError());
            break;
        default:
            break;
    }
}

}  // namespace

int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password, const session::DeviceCalls& calls) {
    ConsoleObserver observer;
    session::DeviceSession device(calls, observer,
                                  {.models = kConsoleModels,
                                   .uploadTiming = session::kLongUploadTiming,
                                   .emptyName = session::EmptyName::Clears});
    // "empty" names the image without files, never a file of that name here.
    if (sourceImage == webimage::kEmptyImageName &&
        files::TypeOf(std::string(webimage::kEmptyImageName)) != files::EntryType::Missing)
        Why("the file \"empty\" in the working directory is not uploaded: \"empty\" clears "
            "the module");
    const session::Result result = device.Upload(addressText, sourceImage, password);
    if (result.ok()) return 1;
    ExplainFailure(device, result, addressText);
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
