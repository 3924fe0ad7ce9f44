#pragma once
// The UDP command set: a table of 54 commands, the exchange with repeats that
// every handler uses, and the dispatcher that runs one command between the
// reach entries. The caller structures of each command are in udp_wire.h.
//
// Input and output of each code (nullptr where none):
//   16, 27: out Text40          17: out uint8_t[48]      18: out int32_t
//   19, 23, 24, 25: out uint32_t                          21: out TextAndValues
//   22: out ValuesAndShorts               26: out uint32_t[4]      28, 39, 100: out ValuePair
//   40: out ByteAndTexts               41: out HeadValueBlocks            46: out TwoBytesAndShort
//   82: out uint16_t[3]         101: out uint8_t         102: out uint32_t
//   2: in uint16_t              33, 34, 35, 36: in uint16_t, out uint32_t
//   37: in uint16_t, out TextAndShorts  39: in uint16_t, out ValuePair
//   43: in uint16_t, out uint8_t[6]
//   42: in ByteParam, out BytesAndShort
//   20: in uint16_t wanted, out ListOut      38: in uint16_t, out ListOutValues
//   29: in uint16_t wanted, out ListOut
//   port family: in PortQuery, out PortList<entry, 16> (81: PortList81,
//   72: uint8_t[172], 115: in unused, out PortList<array<uint8_t,20>, 32>)
//   98, 99: in BitRange, out BitValues          31: in and out BlockRead
//   1: in and out DeviceRecord (completed or checked)
#include <cstdint>
#include <span>

#include "devlib/kst.h"
#include "devlib/udp_transport.h"
#include "devlib/udp_wire.h"

namespace ff::devlib {

struct ListOut {
    int32_t count = 0;
    wire::ListEntry* entries = nullptr;  // room for `wanted`
};
struct ListOutValues {
    int32_t count = 0;
    wire::ListEntryValues* entries = nullptr;
};

// Everything one handler needs.
struct UdpCall {
    UdpTransport& transport;
    Clock& clock;
    uint32_t address;  // the record's sourceAddress
    uint16_t port;
    const DeviceRecord& record;
    const void* input;
    void* output;
    RequestTiming timing;
};

struct UdpCommand;
using UdpHandler = Result (*)(const UdpCommand& self, UdpCall& call);
struct UdpCommand {
    uint16_t code;
    uint16_t replySize;
    UdpHandler handler;
};

// The row for code, or nullptr (first equal code wins).
const UdpCommand* FindUdpCommand(uint16_t code);
std::span<const UdpCommand> UdpCommandTable();

// Sends request, waits for the reply to code; repeats on timeout up to
// timing.retries requests (at least one). Ok, Timeout or SocketFail.
Result UdpExchange(uint8_t code, UdpTransport& transport, Clock& clock, uint32_t address,
                   uint16_t port, std::span<const uint8_t> request, std::span<uint8_t> reply,
                   const RequestTiming& timing);

// Runs the command on a transport the caller opened; no host-table change.
// Unknown code: Ok, nothing sent.
Result RunUdpCommand(uint16_t code, UdpCall& call);

// The whole dispatch: one unbound socket, the record's reach entries around
// the exchange. Unknown code: Ok, no socket, no host-table change.
Result UdpDispatch(uint16_t code, const DeviceRecord& record, const void* input, void* output,
                   const RequestTiming& timing);

}  // namespace ff::devlib
