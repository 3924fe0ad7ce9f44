/*
 * Runs a device command on many modules and lists devices as JSON. RunDeviceFleet turns a
 * FleetCommand and the console options into a FleetPlan, resolving the target into all modules,
 * one entry, or the entries of a list file. It checks the image once, then gives the plan to
 * session::RunFleet with a ReportPrinter that prints each module's line as it ends, and finally
 * prints the summary.
 */
#include "app/device_fleet.h"

#include <vector>

#include "app/commands.h"
#include "app/device_image.h"
#include "app/device_list.h"
#include "app/fleet_report.h"
#include "app/output.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/net.h"
#include "session/device_session.h"
#include "session/target_list.h"
#include "webimage/image_reader.h"
#include "webimage/packer.h"

namespace ff::app {

namespace {

// A list file is a few lines per module; a larger file is a mistaken name.
constexpr uint64_t kMaxListFileSize = 1 << 20;

// Reads the whole list file in 64 KiB chunks. It gives a reason and nullopt when the file will not
// open, a read fails, or the text grows past kMaxListFileSize. An empty file gives empty text.
std::optional<std::string> ReadListFile(const std::string& name, std::string& why) {
    files::InputFile in = files::InputFile::Open(name);
    if (!in.ok()) {
        why = webimage::EscapeName(name) + ": " + files::WhyNotReadable(name);
        return std::nullopt;
    }
    std::string text;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        const ptrdiff_t got = in.Read(chunk);
        if (got < 0) {
            why = webimage::EscapeName(name) + ": read error";
            return std::nullopt;
        }
        // A read of zero bytes is end of file.
        if (got == 0) return text;
        text.append(chunk.begin(), chunk.begin() + got);
        // The check runs after each append, so a file just past 1 MiB is refused even if it ends
        // in that chunk.
        if (text.size() > kMaxListFileSize) {
            why = webimage::EscapeName(name) + ": larger than a list of modules can be";
            return std::nullopt;
        }
    }
}

// Holds the command by reference, so it must not outlive it; here it lives only inside
// RunDeviceFleet.
class ReportPrinter : public session::FleetObserver {
public:
    ReportPrinter(const FleetCommand& command, bool json) : command_(command), json_(json) {}
    void ModuleDone(const session::ModuleReport& report) override {
        const std::string message =
            ReportMessage(report, command_.successText, command_.failureText);
        Print(json_ ? ReportJson(report, message) : ReportLine(report, message));
    }

private:
    const FleetCommand& command_;
    bool json_;
};

}  // namespace

int RunDeviceFleet(const FleetCommand& command, const ConsoleOptions& options,
                   const session::DeviceCalls& calls) {
    session::FleetPlan plan;
    plan.operation = command.operation;
    plan.image = command.image;
    plan.output = command.output;
    plan.password = command.password;
    plan.jobs = options.jobs;
    plan.options = {.models = kConsoleModels, .uploadTiming = session::kLongUploadTiming};

    const std::string& target = command.target;
    switch (session::FormOf(target)) {
        case session::TargetForm::All:
            plan.all = true;
            break;
        case session::TargetForm::Single:
            // The target text itself becomes the only entry.
            plan.entries.push_back({target, std::nullopt, 0});
            break;
        case session::TargetForm::List: {
            const std::string file(session::ListFileOf(target));
            std::string why;
            const auto text = ReadListFile(file, why);
            if (!text) {
                PrintReason(why);
                return 0;
            }
            session::TargetListReading reading =
                session::ReadTargetList(webimage::EscapeName(file), *text, kMaxArgumentLength);
            if (!reading.ok()) {
                PrintReason(reading.error);
                return 0;
            }
            plan.entries = std::move(reading.entries);
            break;
        }
    }
    if (command.operation == session::FleetOperation::Upload ||
        command.operation == session::FleetOperation::Check) {
        // Upload and Check need an image; Clean and Pull do not.
        if (command.image.empty()) {
            PrintReason("no image named");
            return 0;
        }
    }
    // One look at the image for all modules: a file none of them would take
    // is sent to none.
    if (command.operation == session::FleetOperation::Upload) {
        // The reason goes to standard error inside PrecheckImage; the refusal line goes to
        // standard output only without /json.
        if (const auto refused = PrecheckImage(command.image)) {
            if (!options.json) Print(*refused);
            return 0;
        }
    }
    ReportPrinter printer(command, options.json);
    const session::FleetSummary summary = session::RunFleet(calls, plan, printer);
    if (summary.searchFailed)
        PrintReason("the search could not run (result " + std::to_string(summary.searchCode) + ")");
    Print(options.json ? SummaryJson(summary) : SummaryLine(summary));
    // A single failed module or a search that could not run makes the result 0; three successes
    // and one failure give 0.
    return summary.failed == 0 && !summary.searchFailed ? 1 : 0;
}

int ListDevicesJson(const session::DeviceCalls& calls) {
    // A silent observer, so the only output is the JSON lines.
    session::SessionObserver quiet;
    session::DeviceSession device(calls, quiet, {.models = kConsoleModels});
    const session::Result result = device.Search(net::kBroadcastAddress);
    if (result.outcome == session::Outcome::SearchFailed) {
        PrintReason("the search could not run (result " + std::to_string(result.code) + ")");
        return 0;
    }
    for (const DeviceRecord& r : device.found()) Print(SearchJson(r));
    // No module answering counts as failure.
    return device.found().empty() ? 0 : 1;
}

}  // namespace ff::app
