/*
 * Maps command-line words to the tool's commands and runs them. ParseCommandLine finds the first
 * token in kCommands, takes console options out for commands that have a list form, checks
 * argument counts and lengths, and fills an Invocation. RunCommand then calls either the list
 * form, which prints its own report, or the plain operation followed by its result line. Help and
 * version words count only when no command word matched. The usage text, version text and the JSON
 * check are given to the caller to print.
 */
#include "app/commands.h"

#include <algorithm>
#include <vector>

#include "app/device_fleet.h"
#include "app/device_image.h"
#include "app/device_list.h"
#include "app/image_commands.h"
#include "app/output.h"
#include "app/progress_line.h"
#include "session/target_list.h"
#include "webimage/combiner.h"
#include "webimage/image_reader.h"
#include "webimage/packer.h"

namespace ff::app {

namespace {

// A handful of files packs before anyone could read a count.
constexpr size_t kFewFiles = 8;

// Packs directory a[0] into image a[1]. The progress line is used only when more than kFewFiles
// files are packed. The call where packed equals total is flagged to Show, so the last count
// appears. For 20 files every call updates the line; for 5 files it never appears.
int MakeFs(Arguments& a) {
    // Gone before each message and before the result line, so the line
    // only ever sits below what is already printed.
    ProgressLine progress;
    // Both sinks clear the progress line before writing, so packer messages never land on a
    // half-drawn count.
    const webimage::MessageSink print = [&](std::string_view text) {
        progress.Clear();
        Print(text);
    };
    const webimage::MessageSink why = [&](std::string_view text) {
        progress.Clear();
        PrintReason(text);
    };
    return webimage::MakeWebImage(a[0], a[1], print, why, [&](size_t packed, size_t total) {
        if (total > kFewFiles) progress.Show(PackText(packed, total), packed == total);
    });
}
// a[0] image, a[1] address, a[2] password, which is empty text when it was not given.
int UpdateFs(Arguments& a) { return UpdateDeviceImage(a[0], a[1], a[2]); }
int CleanFs(Arguments& a) {
    // Uploads the image named kEmptyImageName, which UpdateDeviceImage treats as clearing the
    // module rather than as a file to read.
    return UpdateDeviceImage(std::string(webimage::kEmptyImageName), a[0], a[1]);
}
int PullFs(Arguments& a) { return PullDeviceImage(a[0], a[1], a[2]); }
int CheckFs(Arguments& a) { return CheckDeviceImage(a[0], a[1], a[2]); }
int Search(Arguments&) { return ListDevices(); }

// Bundles the pieces into a FleetCommand; the success and failure texts become each module's
// report message.
int Fleet(session::FleetOperation operation, const std::string& image, const std::string& target,
          const std::string& password, const std::string& output, const ConsoleOptions& options,
          std::string_view successText, std::string_view failureText) {
    return RunDeviceFleet({operation, image, target, password, output, successText, failureText},
                          options);
}
// Target a[1] and password a[2], as in the single-module form.
int UpdateFsList(Arguments& a, const ConsoleOptions& o) {
    // "empty" clears the modules, as it clears one.
    if (a[0] == webimage::kEmptyImageName)
        return Fleet(session::FleetOperation::Clean, "", a[1], a[2], "", o,
                     "upload web image file success!", "upload web image file fail!");
    return Fleet(session::FleetOperation::Upload, a[0], a[1], a[2], "", o,
                 "upload web image file success!", "upload web image file fail!");
}
int CleanFsList(Arguments& a, const ConsoleOptions& o) {
    return Fleet(session::FleetOperation::Clean, "", a[0], a[1], "", o, "clean file success!",
                 "clean file fail!");
}
int PullFsList(Arguments& a, const ConsoleOptions& o) {
    // /pullfs takes target, output, password in that order, so the output is a[1] and the password
    // a[2].
    return Fleet(session::FleetOperation::Pull, "", a[0], a[2], a[1], o,
                 "pull web image file success!", "pull web image file fail!");
}
int CheckFsList(Arguments& a, const ConsoleOptions& o) {
    return Fleet(session::FleetOperation::Check, a[0], a[1], a[2], "", o,
                 "check web image file success!", "check web image file fail!");
}
// Console options are ignored here; only the JSON listing runs.
int SearchJson(Arguments&, const ConsoleOptions&) { return ListDevicesJson(); }
int List(Arguments& a) { return ListImage(a[0]); }
int Verify(Arguments& a) { return VerifyImage(a[0]); }
int Unpack(Arguments& a) { return UnpackImage(a[0], a[1]); }
int Combine(Arguments& a) {
    return webimage::CombineWebImage(a[0], a[1], a[2], PrintSink(), ReasonSink());
}

// Compared in this order, exactly and case-sensitively; first match wins.
constexpr std::array kCommands = {
    Command{"/makefs", 2, 0, &MakeFs, "pack file success!", "pack file fail!"},
    Command{"/updatefs", 2, 1, &UpdateFs, "upload web image file success!",
            "upload web image file fail!", &UpdateFsList, 1},
    Command{"/cleanfs", 1, 1, &CleanFs, "clean file success!", "clean file fail!", &CleanFsList, 0},
    Command{"/search", 0, 0, &Search, "", "Search device fail!", &SearchJson},
    Command{"/combine", 3, 0, &Combine, "Combine web image into firmware success!",
            "Combine web image into firmware fail!"},
    Command{"/list", 1, 0, &List, "list image file success!", "list image file fail!"},
    Command{"/verify", 1, 0, &Verify, "verify image file success!", "verify image file fail!"},
    Command{"/unpack", 2, 0, &Unpack, "unpack image file success!", "unpack image file fail!"},
    Command{"/pullfs", 2, 1, &PullFs, "pull web image file success!", "pull web image file fail!",
            &PullFsList, 0},
    Command{"/checkfs", 2, 1, &CheckFs, "check web image file success!",
            "check web image file fail!", &CheckFsList, 1},
};

// The usual words of Unix tools beside the tool's own, so that people and
// scripts that try them get the usage and a success status.
constexpr std::array<std::string_view, 4> kHelpWords = {"/?", "/help", "--help", "-h"};
constexpr std::string_view kVersionWord = "--version";

constexpr std::string_view kUsage =
    "Usage:\n"
    "\tFolioforge [Command][Parameters]\n\n"
    "Folioforge Command\n"
    "\t/?, /help\tDisplay usage information.\n"
    "\t/makefs\t\tPacks all files in weblist into a file system image.\n"
    "\t/updatefs\tUpdate image file to the device.\n"
    "\t/cleanfs\tClean device image file.\n"
    "\t/combine\tCombine image file with device firmware.\n"
    "\t/search\t\tSearch Tavorlink device with broadcasting.\n\n"
    "Folioforge Parameter\n"
    "\t/makefs dirpath output_image\n"
    "\t\tdirpath : The directory which contain files to be pack.\n"
    "\t\toutput_image : output image file name.\n"
    "\t/updatefs source_image target_ip [password]\n"
    "\t\tsource_image : The file to be updated.\n"
    "\t\ttarget_ip : Tavorlink device IP address.\n"
    "\t\tpassword : Tavorlink device password.[option]\n"
    "\t/cleanfs target_ip\n"
    "\t\ttarget_ip : Tavorlink device IP address.\n"
    "\t/combine webimage inputfw outputfw\n"
    "\t\twebimage : Packed web image file.\n"
    "\t\tinputfw : Oringinal firmware file.\n"
    "\t\toutputfw :Output firmware file.\n"
    "Examples:\n"
    "\tFolioforge /makefs c:\\webfiles webfile\n"
    "\tFolioforge /updatefs webfile 192.168.127.254\n"
    "\tFolioforge /cleanfs 192.168.127.254\n"
    "\tFolioforge /combine webfile Tavorlink_K2_V1_3.rom Tavorlink_K2_V1_4.rom\n"
    "\tFolioforge /search\n"
    // Later commands follow the text above, which stays as it always was.
    "\t/list image\n"
    "\t\timage : Web image or firmware file whose files and sections are listed.\n"
    "\t/verify file\n"
    "\t\tfile : Web image or firmware file to be checked.\n"
    "\t/unpack image dirpath\n"
    "\t\timage : Web image or firmware file.\n"
    "\t\tdirpath : New or empty directory for the files.\n"
    "\t/pullfs target_ip output_image [password]\n"
    "\t\ttarget_ip : Tavorlink device IP address.\n"
    "\t\toutput_image : File that receives the device's web image.\n"
    "\t\tpassword : Tavorlink device password.[option]\n"
    "\t/checkfs source_image target_ip [password]\n"
    "\t\tsource_image : Web image compared with the one the device holds.\n"
    "\t\ttarget_ip : Tavorlink device IP address.\n"
    "\t\tpassword : Tavorlink device password.[option]\n";

constexpr std::string_view kJsonWord = "/json";
constexpr std::string_view kJobsWord = "/jobs=";

// Takes the console's option words out of the command's arguments; false
// with the reason for a value out of range.
bool TakeOptions(std::vector<std::string_view>& given, ConsoleOptions& options, std::string& why) {
    std::vector<std::string_view> rest;
    for (std::string_view t : given) {
        // Repeating /json changes nothing.
        if (t == kJsonWord) {
            options.json = true;
        } else if (t.substr(0, kJobsWord.size()) == kJobsWord) {
            const std::string_view value = t.substr(kJobsWord.size());
            int jobs = 0;
            // At most two characters, which keeps the number small before the range check.
            // "/jobs=" and "/jobs=007" are refused here by length.
            bool digits = !value.empty() && value.size() <= 2;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                // After the first non-digit, digits stays false and jobs stops growing.
                if (digits) jobs = jobs * 10 + (c - '0');
            }
            // "/jobs=0" fails jobs < 1, "/jobs=4x" fails the digit test, and "/jobs=99" fails only
            // if kMaxJobs is below 99.
            if (!digits || jobs < 1 || jobs > session::kMaxJobs) {
                why = "/jobs takes a number from 1 to " + std::to_string(session::kMaxJobs) +
                      ": \"" + webimage::EscapeName(value.substr(0, 20)) + "\"";
                return false;
            }
            // A later /jobs word overrides an earlier one.
            options.jobs = jobs;
        } else {
            rest.push_back(t);
        }
    }
    // Options may sit anywhere after the command word; only the remaining words count as
    // positional arguments.
    given = std::move(rest);
    return true;
}

// An empty token counts as blank, since all_of holds on an empty range.
bool IsBlank(std::string_view token) {
    return std::all_of(token.begin(), token.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

}  // namespace

Invocation ParseCommandLine(std::span<const std::string_view> tokens) {
    Invocation inv;
    // Also true when there are no tokens, so tokens.front() below is reached only with at least
    // one token.
    if (std::all_of(tokens.begin(), tokens.end(), IsBlank)) return inv;  // Kind::Empty

    const std::string_view word = tokens.front();
    const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                      [&](const Command& c) { return c.word == word; });
    // Help and version words are looked up only when no command matched.
    if (command == kCommands.end()) {
        const bool help = std::find(kHelpWords.begin(), kHelpWords.end(), word) != kHelpWords.end();
        inv.kind = help                   ? Invocation::Kind::Help
                   : word == kVersionWord ? Invocation::Kind::Version
                                          : Invocation::Kind::Usage;
        return inv;
    }

    // Usage is set first, so every early return below reports usage; why stays empty except for an
    // option or length problem.
    inv.kind = Invocation::Kind::Usage;
    std::vector<std::string_view> given(tokens.begin() + 1, tokens.end());
    // Options are taken only for commands that have a list form; for the others "/json" stays an
    // ordinary argument.
    if (command->listOperation && !TakeOptions(given, inv.options, inv.why)) return inv;
    // Too few arguments gives Usage with no reason text.
    if (given.size() < command->required) return inv;
    // Tokens after the command's own arguments are ignored, unchecked.
    const size_t taken = std::min(given.size(), command->required + command->optional);
    for (size_t i = 0; i < taken; ++i) {
        // Only the taken arguments are length-checked, and the first one too long stops parsing.
        if (given[i].size() > kMaxArgumentLength) {
            inv.why = "argument " + std::to_string(i + 1) + " of " + std::string(word) + " (\"" +
                      webimage::EscapeName(given[i].substr(0, 20)) + "...\") holds " +
                      std::to_string(given[i].size()) + " characters; at most " +
                      std::to_string(kMaxArgumentLength) + " are accepted";
            return inv;
        }
        // Slots past taken keep their empty strings, so a missing optional password arrives as "".
        inv.args[i] = std::string(given[i]);
    }
    inv.kind = Invocation::Kind::Run;
    // Points into the static kCommands table, so it stays valid for the whole run.
    inv.command = &*command;
    return inv;
}

bool PrintsJson(const Invocation& inv) {
    // command is dereferenced only after kind is Run, which is the only case that sets it.
    return inv.kind == Invocation::Kind::Run && inv.command->listOperation && inv.options.json;
}

int RunCommand(const Command& command, Arguments& args, const ConsoleOptions& options) {
    // The list form is chosen when the target is "all" or an "@file" list; commands without a
    // target index never count as listed.
    const bool listed =
        command.targetArgument >= 0 &&
        session::FormOf(args[size_t(command.targetArgument)]) != session::TargetForm::Single;
    // "/updatefs img all" goes to UpdateFsList, and "/search /json" goes to SearchJson through the
    // json flag even though /search has no target.
    if (command.listOperation && (listed || options.json))
        return command.listOperation(args, options) == 1 ? kExitSuccess : kExitFailure;
    // Only 1 means success; any other value is treated as failure.
    const bool ok = command.operation(args) == 1;
    // /search has an empty success text, so a successful search prints no result text of its own.
    Print(ok ? command.successText : command.failureText);
    return ok ? kExitSuccess : kExitFailure;
}

std::string_view UsageText() { return kUsage; }

void PrintUsage() { Print(kUsage); }

std::string VersionText() { return std::string("folioforge ") + FF_VERSION + "\n"; }

}  // namespace ff::app
