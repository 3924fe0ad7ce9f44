/*
 * Turns parsed options into the state one simulated module keeps and decides, answer by answer,
 * whether a configured TCP fault strikes. MakeModuleState seeds the xorshift state that
 * FaultStrikes then advances in place, so the strike pattern depends on the seed and on how many
 * answers have drawn from it.
 */
#include "sim/module_state.h"

#include <algorithm>

namespace ff::sim {

bool FaultStrikes(ModuleState& state, uint32_t code) {
    if (!state.faults.AppliesTo(code)) return false;
    // At 100 percent nothing is drawn, so the state only advances for shares below 100; a share of
    // 0 still draws but never strikes.
    if (state.faults.percent >= 100) return true;
    uint64_t& x = state.faultRng;
    // One xorshift64 step; a state of zero would stay zero forever, which the "| 1" in
    // MakeModuleState rules out.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // With percent 25, an answer is struck when the new state modulo 100 is 0 to 24.
    return x % 100 < state.faults.percent;
}

ModuleState MakeModuleState(const Options& options, const ModuleIdentity& identity) {
    ModuleState s;
    s.identity = identity;
    s.password = options.password;
    // Without --key the protected texts use the password; an explicitly empty --key stays empty.
    s.key = options.key.value_or(options.password);
    s.storeDir = options.storeDir;
    s.storeMs = options.storeMs;
    s.maxUpload = options.maxUpload;
    s.faults = options.tcpFaults;
    // Apart from the datagram drops' sequence, so that adding TCP faults
    // to a run does not change which datagrams it loses.
    s.faultRng = (options.udpFaults.seed ^ 0x9E3779B97F4A7C15ull) | 1;
    // Capped at UINT32_MAX because the summary holds 32 bits.
    s.fs.capacity = uint32_t(std::min<uint64_t>(options.maxUpload, UINT32_MAX));
    // Each record gets distinct filler bytes that wrap modulo 256, so record 1 starts at 0x40. Its
    // text goes into the zeroed bytes 24 to 39, and bytes 58 and 59 are zeroed.
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> r(164, 0);
        for (size_t j = 0; j < r.size(); ++j) r[j] = uint8_t(0x30 + i * 16 + j);
        const std::string text = "record " + std::to_string(i);
        std::fill(r.begin() + 24, r.begin() + 40, 0);
        std::copy(text.begin(), text.end(), r.begin() + 24);
        r[58] = r[59] = 0;
        s.records.push_back(std::move(r));
    }
    // Entries are 20 bytes each from offset 0 and their texts 16 bytes each from offset 320, so
    // entry 2's text starts at 352; all other bytes stay zero.
    s.table.assign(576, 0);
    s.tableCount = 4;
    for (size_t i = 0; i < s.tableCount; ++i) {
        for (size_t j = 0; j < 20; ++j) s.table[20 * i + j] = uint8_t(0x80 + i * 20 + j);
        const std::string text = "entry " + std::to_string(i);
        std::copy(text.begin(), text.end(), s.table.begin() + std::ptrdiff_t(320 + 16 * i));
    }
    return s;
}

}  // namespace ff::sim
