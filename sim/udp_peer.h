#pragma once
// The module side of the UDP protocol on port 4800: the search and the 54
// commands. Datagram in, replies out; no sockets, no clock, so that tests and
// the fuzzer drive it directly. Everything it answers is deterministic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/identity.h"
#include "sim/json_line.h"

namespace ff::sim {

// Datagram header, both directions.
inline constexpr size_t kUdpHeadSize = 8;
inline constexpr size_t kUdpOffCode = 0;
inline constexpr size_t kUdpOffStatus = 1;
inline constexpr size_t kUdpOffLength = 2;  // u16 big-endian, total length
inline constexpr size_t kUdpOffTag = 4;     // 4 bytes, echoed as received
// Command header: the datagram header plus the target's identity.
inline constexpr size_t kUdpOffIdentity = 8;
inline constexpr size_t kCommandHeadSize = 20;
inline constexpr size_t kUdpOffParams = 20;
// Search reply.
inline constexpr size_t kSearchReplySize = 24;
inline constexpr size_t kSearchOffIp = 20;
inline constexpr uint8_t kReplyBit = 0x80;
inline constexpr uint8_t kSearchCode = 1;
// Port-indexed replies: entry count at 21, entries from 24.
inline constexpr size_t kPortOffCount = 21;
inline constexpr size_t kPortOffEntries = 24;
// List replies (20, 29, 38): count at 20, continuation at 22, entries from 24.
inline constexpr size_t kListOffCount = 20;
inline constexpr size_t kListOffNext = 22;
inline constexpr size_t kListOffEntries = 24;
inline constexpr size_t kListEntrySize = 16;
inline constexpr size_t kListPageEntries = 16;  // per page of command 29
inline constexpr size_t kFsInfoSize = 48;

// How a command's reply data is laid out.
enum class ReplyShape {
    Search,     // 1: the 24-byte search reply
    Confirm,    // header only
    Pattern,    // fixed-size data, filled with a deterministic pattern
    Text,       // a text at 20, then pattern
    FsInfo,     // 17
    Record21,   // text at 20, numbers after it
    Texts40,    // byte at 20, four 40-byte texts from 24
    List,       // 20 and 38
    PagedList,  // 29
    Port,       // port family: count at 21, entries from 24
    PortText,   // 55: port entries that are 16-byte texts
    Block72,    // 72: one block from 24, no count
    Bits,       // 98, 99: a 16-bit mask at 23
    Block31,    // 31: result byte at 20, data from 21
};

struct UdpCommandShape {
    uint8_t code;
    uint8_t paramBytes;  // request parameters from offset 20
    uint16_t replySize;  // the reply size the host reserves; every reply has exactly this size
    ReplyShape shape;
    uint8_t entrySize;  // port family only
};

const UdpCommandShape* FindUdpCommand(uint8_t code);
std::span<const UdpCommandShape> UdpCommandShapes();

// What the stored web image looks like, for FsInfo.
struct FsSummary {
    uint32_t capacity = 0;
    uint32_t imageLength = 0;
    uint32_t entryCount = 0;
    uint32_t buildTime = 0;
    uint32_t tableChecksum = 0;
    uint32_t dataChecksum = 0;
};
std::array<uint8_t, kFsInfoSize> EncodeFsInfo(const FsSummary& fs);

struct UdpFaults {
    unsigned dropPercent = 0;          // share of replies not sent, 0..100
    uint64_t seed = 1;                 // for the drop decisions
    uint32_t delayMs = 0;              // every reply waits this long
    uint8_t status = 0;                // status byte of every reply
    bool wrongTag = false;             // reply tag differs from the request's
    std::optional<uint8_t> replyCode;  // reply carries this code (bit 7 is not added)
    uint32_t replyFrom = 1;            // the first replyFrom-1 requests go unanswered
    bool silent = false;               // never answer
    std::vector<uint8_t> codes;        // the faults touch only these commands; empty: all

    bool AppliesTo(uint8_t code) const;
};

struct UdpReply {
    size_t module = 0;  // index of the answering module
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0;
};

struct UdpAnswer {
    std::vector<UdpReply> replies;
    // What happened, for the log.
    int target = -1;          // module addressed by a command, -1 for none/search
    size_t held = 0;          // answers held back: not yet the Nth request, or silent
    size_t dropped = 0;       // answers dropped by the drop share
    size_t listedSilent = 0;  // modules that stayed silent because the search listed them
    std::string ignored;      // why nothing was answered, empty when answered
};

class UdpPeer {
public:
    UdpPeer(std::vector<ModuleIdentity> modules, UdpFaults faults, size_t ports = 4,
            size_t listEntries = 40);

    UdpAnswer Answer(std::span<const uint8_t> datagram);

    void SetFsSummary(const FsSummary& fs) { fs_ = fs; }
    const std::vector<ModuleIdentity>& Modules() const { return modules_; }

private:
    void Reply(size_t module, uint8_t code, std::span<const uint8_t> tag,
               std::vector<uint8_t> bytes, UdpAnswer& out);
    std::vector<uint8_t> CommandReply(const UdpCommandShape& shape, size_t module,
                                      std::span<const uint8_t> request) const;
    std::vector<uint8_t> SearchReply(size_t module, std::span<const uint8_t> tag) const;
    bool NextDropped();

    std::vector<ModuleIdentity> modules_;
    UdpFaults faults_;
    size_t ports_;
    size_t listEntries_;
    FsSummary fs_;
    std::vector<uint32_t> requestCounts_;
    uint64_t rng_;
};

// Adds the decoded fields of a received datagram to a log line.
void DescribeDatagram(std::span<const uint8_t> datagram, JsonLine& line);

}  // namespace ff::sim
