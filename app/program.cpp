#include "app/program.h"

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_words.h"
#include "app/commands.h"
#include "app/dialog_module.h"
#include "app/output.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

namespace ff::app {

namespace {

// A run ended by signal N exits with 128 + N, as the shell reports a killed one.
constexpr int kExitSignalBase = 128;

const char* SignalName(int signo) {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
        default:
            return "a signal";
    }
}

constexpr std::string_view kBanner = "\nQUOR - Folioforge Version 1.0\n";
// xterm's "set icon name and window title"; the title is left set on exit.
constexpr std::string_view kTitleEscape = "\x1b]0;QUOR - Folioforge Version 1.0\x07";

// Someone reads the output when the process has a terminal or its output
// goes into a pipe (a shell pipeline, a test harness) or a regular file (a
// log of cron or CI: a script reads it later, and a dialog there would wait
// for a click that never comes). /dev/null, a socket or a closed output is a
// launcher's start. The output is never reopened on the terminal: that would
// take it away from pipes and files.
bool AttachParentConsole(bool banner) {
    const console::StreamKind out = console::StandardOutputKind();
    const bool attached =
        console::HasControllingTerminal() || out == console::StreamKind::Terminal ||
        out == console::StreamKind::Pipe || out == console::StreamKind::RegularFile;
    SetOutputTarget(attached ? OutputTarget::StandardOutput : OutputTarget::Discard);
    if (!attached) return false;
    // JSON lines are for programs: nothing else goes on standard output.
    if (!banner) return true;
    if (out == console::StreamKind::Terminal) Print(kTitleEscape);
    Print(kBanner);
    return true;
}

// The shell waits for this process and prints its prompt afterwards; on a
// terminal one newline keeps that prompt off the result line. Captured
// output stays byte-exact.
void EndConsoleRun(bool json = false) {
    if (json) return;
    if (console::StandardOutputKind() == console::StreamKind::Terminal) Print("\n");
}

}  // namespace

int RunProgram(int& argc, char** argv) {
    console::EnsureStandardStreams();
    console::IgnoreBrokenPipe();
    std::vector<std::string_view> tokens;
    // Where the system hands over one text, the program splits it by its
    // own rule; elsewhere the words come split already. argc may be 0 for a
    // program started with an empty argument vector.
    const std::optional<std::string> line = console::CommandLineText();
    const std::vector<std::string> words = line ? SplitCommandLine(*line) : std::vector<std::string>();
    if (line)
        tokens.assign(words.begin(), words.end());
    else
        for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
    Invocation inv = ParseCommandLine(tokens);
    // One line for scripts and packaging tools: no banner, no terminal title.
    if (inv.kind == Invocation::Kind::Version) {
        SetOutputTarget(OutputTarget::StandardOutput);
        Print(VersionText());
        return kExitSuccess;
    }

    const bool json = PrintsJson(inv);
    const bool attached = AttachParentConsole(!json);
    switch (inv.kind) {
        case Invocation::Kind::Empty:
            if (!attached) {
                ShowConsoleModeMessage(argc, argv);
                return kExitUsage;
            }
            PrintUsage();
            EndConsoleRun();
            return kExitUsage;
        case Invocation::Kind::Help:
        case Invocation::Kind::Usage:
            if (!inv.why.empty()) PrintReason(inv.why);
            PrintUsage();
            EndConsoleRun();
            return inv.kind == Invocation::Kind::Help ? kExitSuccess : kExitUsage;
        case Invocation::Kind::Run:
        case Invocation::Kind::Version:
            break;
    }

    // Ctrl-C, a closed terminal or a service manager's stop ends the running
    // wait instead of the process, so that host table entries, temporary
    // files and the session are undone before it exits.
    if (!InstallStopHandlers()) PrintReason("cannot catch stop signals; they end the run at once");
    const int status = RunCommand(*inv.command, inv.args, inv.options);
    if (const int signo = StopSignalNumber(); signo != 0) {
        PrintReason(std::string("stopped by ") + SignalName(signo) +
                    "; what the run changed is undone");
        if (attached) EndConsoleRun(json);
        return kExitSignalBase + signo;
    }
    if (attached) {
        EndConsoleRun(json);
        return status;
    }
    // Started without anyone reading the output (a launcher, a desktop
    // shortcut): the command ran silently, now the dialog offers the rest.
    // Its event loop never looks at the stop request, so a signal ends it
    // as before.
    ReleaseStopHandlers();
    const int dialogStatus = RunMainDialog(argc, argv);
    return status != kExitSuccess ? status : dialogStatus;
}

}  // namespace ff::app
