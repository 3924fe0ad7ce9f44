#pragma once
// What one simulated module remembers between connections: its password,
// the web image it holds and the values the host set over TCP.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/identity.h"
#include "sim/options.h"
#include "sim/udp_peer.h"

namespace ff::sim {

struct ModuleState {
    ModuleIdentity identity;  // the module that answers on TCP
    std::string password;
    std::string key;  // of the protected texts
    std::string storeDir;
    uint32_t storeMs = 0;  // how long storing an accepted image takes
    uint64_t maxUpload = kDefaultMaxUpload;
    TcpFaults faults;
    uint64_t faultRng = 1;  // xorshift64 state of the --tcp-percent choices
    bool describe = true;   // answers come with their log lines (a simulator with a log)

    std::vector<uint8_t> image;  // the image it holds (empty: none uploaded)
    uint64_t imageVersion = 0;   // counts the images accepted into `image`
    FsSummary fs;

    // Values the host can set and read back (0x60/0x61, 0x71/0x72, 0x73/0x74).
    std::string name = "tavorsim";
    std::string text = "module text";
    std::vector<std::vector<uint8_t>> records;  // 164-byte protected records, texts in clear
    std::vector<uint8_t> table;                 // 576-byte protected table, texts in clear
    uint8_t tableCount = 0;
};

// Whether the TCP fault strikes the answer to `code` this time.
bool FaultStrikes(ModuleState& state, uint32_t code);

// A module with its defaults: three records and a table of four entries, so
// that the reads have something to return before anything was set.
ModuleState MakeModuleState(const Options& options, const ModuleIdentity& identity);

}  // namespace ff::sim
