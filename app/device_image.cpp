/*
 * Runs single-module pull, check and upload at the console. Each builds a DeviceSession with a
 * ConsoleObserver that keeps one progress line for search rounds, login and transfer, calls one
 * session operation, then clears the line with Done. The Result is then turned into a fixed
 * standard-output line plus a cause on standard error: SessionFailureText picks the line and
 * ExplainFailure the cause. CheckImageFile reads an image before any upload, so a file the module
 * would refuse is stopped locally.
 */
#include "app/device_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/device_list.h"
#include "app/output.h"
#include "app/progress_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "session/device_session.h"
#include "session/upload_messages.h"
#include "webimage/image_file.h"
#include "webimage/image_reader.h"

namespace ff::app {

namespace {

using session::Outcome;

// Uses the session's words for a known upload result code, else a generic failure line.
std::string UploadFailureText(int32_t result) {
    const auto words = session::UploadFailureWords(result);
    return words ? std::string(*words) + "\n" : std::string("Upgrage fail!\n");
}

// The console's line for each place a session can stop before the upload.
// Outcomes without a row print nothing: the packer has already said why, or
// the step has no message of its own.
enum class Quote { None, Address };

// One row per outcome; the first row matching an outcome supplies its line.
struct OutcomeText {
    Outcome outcome;
    std::string_view text;
    Quote quote;  // Address: followed by the address text and "\".\n"
};

// SearchFailed and NotFound share this text, followed by the escaped address and a closing quote.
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
    // Prefix, text and newline are built first and written to standard error in one call.
    const std::string line = "folioforge: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

// Rounds to the nearest second: 1499 ms gives "1 s", 1500 ms gives "2 s".
std::string Seconds(uint32_t ms) { return std::to_string((ms + 500) / 1000) + " s"; }

class ConsoleObserver : public session::SessionObserver {
public:
    void PackerMessage(std::string_view text) override {
        progress_.Clear();
        Print(text);
    }
    // Named before the first change to it, so a wrong target shows before harm.
    void StepStarted(session::Step step, const DeviceRecord& module) override {
        // A new search restarts the clock and the found count and shows round 1 at once.
        if (step == session::Step::Search) {
            searchStart_ = TickMs();
            found_ = 0;
            ShowSearch(1, true);
        }
        // Of the other steps, only Login is shown.
        if (step != session::Step::Login) return;
        progress_.Clear();
        const std::string_view label = ModelLabel(module.modelId);
        // An unknown model gives "the module" in place of a label.
        Why("logging in to " + (label.empty() ? std::string("the module") : std::string(label)) +
            " (" + session::DescribeModule(module) + ")");
        progress_.Show("logging in to " + FormatIp(module.ipAddress), true);
        // Reset so the transfer clock starts at the first progress call after login.
        transferStart_.reset();
    }
    void ModuleFound(const DeviceRecord&) override {
        ++found_;
        // Capped at the last round, since time can run past the final round before the search
        // ends.
        ShowSearch(std::min<int>(CurrentRound(), session::kSearchTiming.retries), true);
    }
    void SearchRoundEnded(int round) override {
        // After the last round no further round is shown.
        if (round < session::kSearchTiming.retries) ShowSearch(round + 1, true);
    }
    void TransferProgress(int32_t phase, uint64_t done, uint64_t total) override {
        if (!transferStart_) transferStart_ = TickMs();
        // The line is flagged as last in the waiting phase or when every byte is done.
        const bool last = phase == KST_PROGRESS_WAITING || done == total;
        progress_.Show(TransferText(phase, done, total, ElapsedMs(*transferStart_, TickMs())),
                       last);
    }
    // Before the result line or a reason on standard error.
    void Done() { progress_.Clear(); }

private:
    // Rounds count from 1 by elapsed time: with 4000 ms rounds, 9000 ms gives 9000 / 4000 + 1 = 3.
    int CurrentRound() const {
        return int(ElapsedMs(searchStart_, TickMs()) / uint32_t(session::kSearchTiming.timeoutMs)) +
               1;
    }
    void ShowSearch(int round, bool force) {
        // Time left is the round's end minus the elapsed time, clamped at zero. At 5500 ms into
        // round 2 of 4000 ms rounds, 2500 ms is left.
        const uint32_t roundEnd = uint32_t(round) * uint32_t(session::kSearchTiming.timeoutMs);
        const uint32_t spent = ElapsedMs(searchStart_, TickMs());
        progress_.Show(SearchText(round, session::kSearchTiming.retries, found_,
                                  roundEnd > spent ? roundEnd - spent : 0),
                       force);
    }

    ProgressLine progress_;
    uint32_t searchStart_ = 0;
    size_t found_ = 0;
    std::optional<uint32_t> transferStart_;
};

// What the reader says about an image file, before anything is sent.
std::optional<std::string_view> CheckImageFile(const std::string& image) {
    // An unreadable file gives the open-failure line, and a length problem or any other problem
    // gives its own line. A sound image gives nullopt, which lets the upload go on.
    const webimage::ImageFileReading f = webimage::ReadWebImageFile(image);
    if (!f.ok) {
        Why(webimage::EscapeName(image) + ": " + f.why + "; nothing was sent");
        return "Open file failed!\n";
    }
    const auto& problem = f.reading.problem;
    if (!problem) return std::nullopt;
    Why(webimage::EscapeName(image) + ": not a sound web image: " + webimage::Describe(*problem) +
        "; nothing was sent");
    const bool length = problem->check == webimage::ImageCheck::Length ||
                        problem->check == webimage::ImageCheck::FileLength;
    return length ? "File length error!\n" : "File format error!\n";
}

void ExplainFailure(const session::DeviceSession& device, const session::Result& result,
                    const std::string& addressText) {
    // A stop signal broke the step off; the caller says so.
    if (result.code == KST_USER_BREAK) return;
    const std::string at = FormatIp(device.module().ipAddress);
    switch (result.outcome) {
        case Outcome::BadTarget:
            Why("\"" + webimage::EscapeName(addressText) +
                "\" is not an IPv4 address or a known host name");
            break;
        case Outcome::SearchFailed:
            Why("the search for " + FormatIp(device.targetAddress()) + " could not run (result " +
                std::to_string(result.code) + ")");
            break;
        case Outcome::NotFound:
            // The wording tells a broadcast search from one sent to the address itself.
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
            // A timeout is told apart from a refused password by the result code.
            if (result.code == KST_TIMEOUT)
                Why("the module at " + at + " did not answer the login within " +
                    Seconds(result.waitedMs));
            else
                Why("the module at " + at + " refused the password");
            break;
        case Outcome::DownloadFailed:
            if (result.code == KST_FATAL)
                Why("the module at " + at + " refused to send its image or broke off the transfer");
            else if (result.code == KST_OPEN_FILE_FAIL)
                Why("the image could not be written; nothing was left under its name");
            break;
        case Outcome::ImageUnreadable:
            Why(device.readError());
            break;
        case Outcome::CleanImageNotBuilt:
            // Nothing is said when the session left no error text.
            if (!device.cleanImageError().empty())
                Why("cannot make a private directory for the image without files: " +
                    device.cleanImageError());
            break;
        // Other outcomes have no cause line; their stdout line, if any, is enough.
        default:
            break;
    }
}

// The stdout line of a session that failed, and the cause on stderr.
void ReportFailure(const session::DeviceSession& device, const session::Result& result,
                   const std::string& addressText) {
    // The cause goes to standard error before the fixed line; an outcome with no text prints no
    // stdout line.
    ExplainFailure(device, result, addressText);
    if (const std::string text = SessionFailureText(result, addressText); !text.empty())
        Print(text);
}

// Pull and check use these options, with no image check and no special meaning for the empty name.
session::SessionOptions ReadOptions() {
    return {.models = kConsoleModels, .uploadTiming = session::kLongUploadTiming};
}

}  // namespace

// Upload and download failures share the code-based text, and a missing output or an unreadable
// image share the open-failure line. Other outcomes come from the table, or empty text when none
// matches.
std::string SessionFailureText(const session::Result& result, const std::string& addressText) {
    if (result.outcome == Outcome::UploadFailed || result.outcome == Outcome::DownloadFailed)
        return UploadFailureText(result.code);
    if (result.outcome == Outcome::NoOutput || result.outcome == Outcome::ImageUnreadable)
        return "Open file failed!\n";
    for (const OutcomeText& t : kOutcomeTexts) {
        if (t.outcome != result.outcome) continue;
        // The address is escaped before it is quoted.
        if (t.quote == Quote::Address)
            return std::string(t.text) + webimage::EscapeName(addressText) + "\".\n";
        return std::string(t.text);
    }
    return {};
}

std::optional<std::string_view> PrecheckImage(const std::string& image) {
    return CheckImageFile(image);
}

// Returns 1 only when the transfer succeeded and the written file reads as a sound image.
int PullDeviceImage(const std::string& addressText, const std::string& outputImage,
                    const std::string& password, const session::DeviceCalls& calls) {
    ConsoleObserver observer;
    session::DeviceSession device(calls, observer, ReadOptions());
    const session::Result result = device.Pull(addressText, outputImage, password);
    observer.Done();
    if (!result.ok()) {
        ReportFailure(device, result, addressText);
        return 0;
    }
    // The bytes are the module's whatever they hold; the file stays as a
    // record of them, but only a sound image is a backup to restore from.
    const webimage::ImageFileReading f = webimage::ReadWebImageFile(outputImage);
    // The file is reread from disk, so it is what is judged, not the transferred bytes.
    if (!f.ok) {
        Why(webimage::EscapeName(outputImage) + ": " + f.why);
        return 0;
    }
    if (f.reading.problem) {
        Why(webimage::EscapeName(outputImage) + ": the module's image is not sound (" +
            webimage::Describe(*f.reading.problem) + "); the file holds it as it was read");
        return 0;
    }
    return 1;
}

int CheckDeviceImage(const std::string& image, const std::string& addressText,
                     const std::string& password, const session::DeviceCalls& calls) {
    ConsoleObserver observer;
    session::DeviceSession device(calls, observer, ReadOptions());
    const session::Result result = device.Check(addressText, image, password);
    observer.Done();
    // Differs is not ok(), so it is tested first for its detailed message. For example: offset 12,
    // module 100 bytes, image 96.
    if (result.outcome == Outcome::Differs) {
        const session::Difference& d = device.difference();
        Why("the module at " + FormatIp(device.module().ipAddress) +
            " holds another image: " + "first difference at offset " + std::to_string(d.offset) +
            " (" + d.where + "); the module's image has " + std::to_string(d.moduleLength) +
            " bytes, " + webimage::EscapeName(image) + " " + std::to_string(d.imageLength));
        return 0;
    }
    if (!result.ok()) {
        ReportFailure(device, result, addressText);
        return 0;
    }
    // The success line is printed here; RunCommand then prints the command's own result line after
    // it.
    Print("module holds " + webimage::EscapeName(image) + "\n");
    return 1;
}

int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password, const session::DeviceCalls& calls) {
    ConsoleObserver observer;
    // A file the module would only refuse, or worse store, is never sent:
    // the module keeps its pages.
    auto check = [](const std::string& image) {
        // The refusal line goes to standard output, and only a sound image returns true so the
        // upload goes on.
        const auto refused = CheckImageFile(image);
        if (refused) Print(*refused);
        return !refused;
    };
    // Clears makes the empty image name clear the module instead of naming a file.
    session::DeviceSession device(calls, observer,
                                  {.models = kConsoleModels,
                                   .uploadTiming = session::kLongUploadTiming,
                                   .emptyName = session::EmptyName::Clears,
                                   .imageCheck = check});
    // "empty" names the image without files, never a file of that name here.
    if (sourceImage == webimage::kEmptyImageName &&
        files::TypeOf(std::string(webimage::kEmptyImageName)) != files::EntryType::Missing)
        Why("the file \"empty\" in the working directory is not uploaded: \"empty\" clears "
            "the module");
    const session::Result result = device.Upload(addressText, sourceImage, password);
    observer.Done();
    // On success no line is printed here; RunCommand prints the result line.
    if (result.ok()) return 1;
    ReportFailure(device, result, addressText);
    return 0;
}

}  // namespace ff::app
