// tavorsim: Tavorlink modules without hardware, for development and tests.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "sim/options.h"
#include "sim/server.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ff::sim::ParseResult parsed = ff::sim::ParseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "tavorsim: %s\nTry 'tavorsim --help' for the options.\n",
                     parsed.error.c_str());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(ff::sim::HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options->version) {
        std::fputs(ff::sim::VersionText().c_str(), stdout);
        return 0;
    }
    ff::UniqueFd stop = ff::OpenStopSignal();
    if (!stop.valid()) {
        std::fprintf(stderr, "tavorsim: cannot watch for SIGTERM/SIGINT\n");
        return 1;
    }
    ff::sim::Server server(std::move(*parsed.options));
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "tavorsim: %s\n", error.c_str());
        return 1;
    }
    if (!server.HttpWarning().empty())
        std::fprintf(stderr, "tavorsim: %s\n", server.HttpWarning().c_str());
    std::printf("%s\n", server.ListeningLine().c_str());
    std::fflush(stdout);
    const int status = server.Run(stop.get(), error);
    if (status != 0) std::fprintf(stderr, "tavorsim: %s\n", error.c_str());
    return status;
}
