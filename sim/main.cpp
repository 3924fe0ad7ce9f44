// tavorsim: Tavorlink modules without hardware, for development and tests.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"
#include "sim/options.h"
#include "sim/server.h"

int main(int argc, char** argv) {
    // The program name is dropped; ParseOptions sees only the options.
    std::vector<std::string> args(argv + 1, argv + argc);
    ff::sim::ParseResult parsed = ff::sim::ParseOptions(args);
    // A command line that does not parse exits with 2, apart from the 1 used below for failures
    // while starting.
    if (!parsed.options) {
        std::fprintf(stderr, "tavorsim: %s\nTry 'tavorsim --help' for the options.\n",
                     parsed.error.c_str());
        return 2;
    }
    // Help is checked before version, and both exit before any socket is opened or signal handling
    // is touched.
    if (parsed.options->help) {
        std::fputs(ff::sim::HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options->version) {
        std::fputs(ff::sim::VersionText().c_str(), stdout);
        return 0;
    }
    // Before any thread starts, so that every thread has the signals blocked.
    ff::UniqueFd stop = ff::OpenStopSignal();
    if (!stop.valid()) {
        std::fprintf(stderr, "tavorsim: cannot watch for SIGTERM/SIGINT\n");
        return 1;
    }
    // Servers are opened in order. The first that fails ends the program with 1, and the ones
    // already opened are destroyed with the vector.
    std::vector<std::unique_ptr<ff::sim::Server>> servers;
    for (ff::sim::Options& o : ff::sim::SimulatorsOf(*parsed.options)) {
        auto server = std::make_unique<ff::sim::Server>(std::move(o));
        std::string error;
        if (!server->Open(error)) {
            std::fprintf(stderr, "tavorsim: %s\n", error.c_str());
            return 1;
        }
        // A warning about the page server is printed but does not stop the start.
        if (!server->HttpWarning().empty())
            std::fprintf(stderr, "tavorsim: %s\n", server->HttpWarning().c_str());
        servers.push_back(std::move(server));
    }
    // The listening lines come only once every server opened. The flush makes them visible at once
    // to a parent that reads stdout through a pipe, where output would otherwise stay buffered.
    for (const auto& server : servers) std::printf("%s\n", server->ListeningLine().c_str());
    std::fflush(stdout);
    // A single simulator runs on the main thread, with no extra thread.
    if (servers.size() == 1) {
        std::string error;
        const int status = servers.front()->Run(stop.get(), error);
        if (status != 0) std::fprintf(stderr, "tavorsim: %s\n", error.c_str());
        return status;
    }
    // One loop per simulator: an upload into one never waits for another's.
    // The stop descriptor stays readable once a signal came, so every loop sees it.
    std::vector<int> statuses(servers.size(), 0);
    std::vector<std::string> errors(servers.size());
    {
        std::vector<std::jthread> loops;
        loops.reserve(servers.size());
        for (size_t i = 0; i < servers.size(); ++i)
            loops.emplace_back([&, i] { statuses[i] = servers[i]->Run(stop.get(), errors[i]); });
    }
    int status = 0;
    // Every failing loop's error is printed, and the exit status is the last nonzero one.
    for (size_t i = 0; i < servers.size(); ++i) {
        if (statuses[i] == 0) continue;
        std::fprintf(stderr, "tavorsim: %s\n", errors[i].c_str());
        status = statuses[i];
    }
    return status;
}
