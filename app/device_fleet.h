#pragma once
// Device commands on a target list ("@file", "all") and the machine-readable
// forms of the console's device output.
#include <string>
#include <string_view>

#include "session/device_calls.h"
#include "session/fleet.h"

namespace ff::app {

// The console's options for device commands, given as words of their own
// anywhere after the command word.
struct ConsoleOptions {
    int jobs = session::kDefaultJobs;  // "/jobs=N"
    bool json = false;                 // "/json"
};

struct FleetCommand {
    session::FleetOperation operation;
    std::string image;     // Upload, Check
    std::string target;    // "@file", "all", or one address or host name
    std::string password;  // for entries without their own
    std::string output;    // Pull
    std::string_view successText, failureText;
};

// Runs the command on every module the target names, at most options.jobs
// at once, printing one report line per module as it ends and the summary
// last. 1 when every module succeeded, else 0.
int RunDeviceFleet(const FleetCommand& command, const ConsoleOptions& options,
                   const session::DeviceCalls& calls = session::LibraryCalls());

// `/search` as JSON lines, one per module found. 1 when any module answered.
int ListDevicesJson(const session::DeviceCalls& calls = session::LibraryCalls());

}  // namespace ff::app
