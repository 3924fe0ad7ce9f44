#pragma once
// The command words, their arguments and result lines, and the usage text.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/device_fleet.h"

namespace ff::app {

// At most 79 characters per argument, as in the 80-byte buffers the tool
// always held them in: the packer's name limits and the device commands'
// address and password handling are built on it.
inline constexpr size_t kMaxArgumentLength = 79;
inline constexpr size_t kMaxArguments = 3;

using Arguments = std::array<std::string, kMaxArguments>;

// Process exit statuses: scripts can tell a failed command from a mistyped one.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
    std::string_view word;
    size_t required;                    // leading arguments that must be present
    size_t optional;                    // trailing ones that become empty text when absent
    int (*operation)(Arguments& args);  // 1 success, 0 failure
    std::string_view successText;       // result line, printed without a newline
    std::string_view failureText;
    // The same command on a target list, or with its output as JSON lines;
    // prints its own report instead of a result line. 1 success, 0 failure.
    // nullptr: the command takes no console options.
    int (*listOperation)(Arguments& args, const ConsoleOptions& options) = nullptr;
    // Which argument is the target; the list form runs when it is a list
    // ("@file", "all") or when /json is given.
    int targetArgument = -1;
};

struct Invocation {
    enum class Kind {
        Empty,    // nothing but blanks and control characters on the command line
        Help,     // "/?", "/help", "--help" or "-h"
        Version,  // "--version"
        Usage,    // unknown word, missing or over-long argument
        Run,
    };
    Kind kind = Kind::Empty;
    const Command* command = nullptr;
    Arguments args;
    ConsoleOptions options;
    std::string why;  // for Usage: the cause when the usage text alone hides it
};

// tokens: the command-line arguments after the program's name.
Invocation ParseCommandLine(std::span<const std::string_view> tokens);

// Runs the command's operation and prints its result line; the exit status.
int RunCommand(const Command& command, Arguments& args, const ConsoleOptions& options = {});
// Whether the run prints JSON lines (no banner, no result line).
bool PrintsJson(const Invocation& invocation);

std::string_view UsageText();
void PrintUsage();
// "folioforge VERSION\n"
std::string VersionText();

}  // namespace ff::app
