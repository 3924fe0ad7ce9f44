/*
 * Simulates modules that answer UDP datagrams. Answer checks the header, lets every module not
 * already listed reply to a search, and routes any other known command to the one module whose
 * identity it names. CommandReply builds that reply from the command's kShapes row, with body
 * bytes a test can predict, and then writes the common header. Reply is the single exit for both
 * paths: for the listed codes it applies UdpFaults, using a per-module count and a seeded xorshift
 * generator so that held and dropped replies repeat from run to run.
 */
#include "sim/udp_peer.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ff::sim {

using namespace ff::bytes;

namespace {

using S = ReplyShape;
// The columns, as CommandReply reads them, are: code, parameter bytes taken from the request,
// total reply size, body layout, and entry width for the port layouts (0 elsewhere). For row 40,
// 24 + 4 * 40 = 184, exactly the size of its four text fields.
constexpr std::array kShapes = {
    UdpCommandShape{1, 0, 24, S::Search, 0},      UdpCommandShape{2, 2, 20, S::Confirm, 0},
    UdpCommandShape{16, 0, 60, S::Text, 0},       UdpCommandShape{17, 0, 68, S::FsInfo, 0},
    UdpCommandShape{18, 0, 22, S::Pattern, 0},    UdpCommandShape{19, 0, 22, S::Pattern, 0},
    UdpCommandShape{20, 2, 4120, S::List, 0},     UdpCommandShape{21, 0, 76, S::Record21, 0},
    UdpCommandShape{22, 0, 36, S::Pattern, 0},    UdpCommandShape{23, 0, 22, S::Pattern, 0},
    UdpCommandShape{24, 0, 22, S::Pattern, 0},    UdpCommandShape{25, 0, 22, S::Pattern, 0},
    UdpCommandShape{26, 0, 36, S::Pattern, 0},    UdpCommandShape{27, 0, 60, S::Text, 0},
    UdpCommandShape{28, 0, 28, S::Pattern, 0},    UdpCommandShape{29, 4, 4120, S::PagedList, 0},
    UdpCommandShape{31, 6, 37, S::Block31, 0},    UdpCommandShape{33, 2, 24, S::Pattern, 0},
    UdpCommandShape{34, 2, 24, S::Pattern, 0},    UdpCommandShape{35, 2, 24, S::Pattern, 0},
    UdpCommandShape{36, 2, 21, S::Pattern, 0},    UdpCommandShape{37, 2, 64, S::Text, 0},
    UdpCommandShape{38, 2, 4120, S::List, 0},     UdpCommandShape{39, 2, 28, S::Pattern, 0},
    UdpCommandShape{40, 0, 184, S::Texts40, 0},   UdpCommandShape{41, 0, 384, S::Pattern, 0},
    UdpCommandShape{42, 1, 32, S::Pattern, 0},    UdpCommandShape{43, 2, 28, S::Pattern, 0},
    UdpCommandShape{46, 0, 26, S::Pattern, 0},    UdpCommandShape{49, 2, 152, S::Port, 8},
    UdpCommandShape{50, 2, 40, S::Port, 1},       UdpCommandShape{52, 2, 40, S::Port, 1},
    UdpCommandShape{53, 1, 40, S::Port, 1},       UdpCommandShape{54, 1, 280, S::Port, 16},
    UdpCommandShape{55, 1, 280, S::PortText, 16}, UdpCommandShape{65, 1, 40, S::Port, 1},
    UdpCommandShape{66, 2, 152, S::Port, 8},      UdpCommandShape{68, 1, 88, S::Port, 4},
    UdpCommandShape{69, 1, 88, S::Port, 4},       UdpCommandShape{70, 1, 40, S::Port, 1},
    UdpCommandShape{71, 1, 152, S::Port, 8},      UdpCommandShape{72, 1, 196, S::Block72, 0},
    UdpCommandShape{73, 1, 858, S::Port, 52},     UdpCommandShape{81, 1, 216, S::Port, 12},
    UdpCommandShape{82, 0, 28, S::Pattern, 0},    UdpCommandShape{83, 1, 88, S::Port, 4},
    UdpCommandShape{98, 3, 25, S::Bits, 0},       UdpCommandShape{99, 3, 25, S::Bits, 0},
    UdpCommandShape{100, 0, 28, S::Pattern, 0},   UdpCommandShape{101, 0, 21, S::Pattern, 0},
    UdpCommandShape{102, 0, 24, S::Pattern, 0},   UdpCommandShape{113, 4, 216, S::Port, 12},
    UdpCommandShape{114, 4, 280, S::Port, 16},    UdpCommandShape{115, 4, 664, S::Port, 20},
};
static_assert(kShapes.size() == 54);

// Reply bytes that carry no meaning of their own: a function of command,
// module and position, so that a test can predict every byte and notice a
// reply copied from the wrong offset.
uint8_t PatternByte(uint8_t code, size_t module, size_t offset) {
    // Wraps modulo 256: code 16, module 1 and offset 20 give 112 + 13 + 20 = 145.
    return uint8_t(code * 7u + module * 13u + offset);
}

void FillPattern(std::vector<uint8_t>& r, uint8_t code, size_t module, size_t from, size_t to) {
    // Stops at the vector's end even when `to` lies beyond it; each byte depends on the absolute
    // offset i.
    for (size_t i = from; i < to && i < r.size(); ++i) r[i] = PatternByte(code, module, i);
}

// Writes text zero-terminated into a field of `width` bytes (at most width-1 characters).
void PutText(std::vector<uint8_t>& r, size_t off, size_t width, const std::string& text) {
    // A field that would run past the reply, or that has no width, is left untouched. Otherwise
    // the whole field is zeroed first, so a 50-character text in a 40-byte field keeps 39
    // characters and a terminating zero.
    if (off + width > r.size() || width == 0) return;
    std::memset(r.data() + off, 0, width);
    std::memcpy(r.data() + off, text.data(), std::min(text.size(), width - 1));
}

std::string ModuleText(uint8_t code, size_t module) {
    return "tavorsim " + std::to_string(code) + " module " + std::to_string(module);
}

}  // namespace

std::span<const UdpCommandShape> UdpCommandShapes() { return kShapes; }

const UdpCommandShape* FindUdpCommand(uint8_t code) {
    for (const auto& s : kShapes)
        if (s.code == code) return &s;
    return nullptr;
}

std::array<uint8_t, kFsInfoSize> EncodeFsInfo(const FsSummary& fs) {
    // The array is value-initialised, so every byte after the six little-endian fields (offsets 0
    // to 20) and the unterminated name at 24 is zero.
    std::array<uint8_t, kFsInfoSize> b{};
    PutLe32(b, 0, fs.capacity);
    PutLe32(b, 4, fs.imageLength);
    PutLe32(b, 8, fs.entryCount);
    PutLe32(b, 12, fs.buildTime);
    PutLe32(b, 16, fs.tableChecksum);
    PutLe32(b, 20, fs.dataChecksum);
    static constexpr char kName[] = "tavorsim web image";
    std::memcpy(b.data() + 24, kName, sizeof kName - 1);
    return b;
}

bool UdpFaults::AppliesTo(uint8_t code) const {
    // An empty code list puts every command under the faults.
    return codes.empty() || std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A zero seed becomes 1, because xorshift started from zero stays at zero, and 0 % 100 is below
// any non-zero percentage, so every reply would be dropped.
UdpPeer::UdpPeer(std::vector<ModuleIdentity> modules, UdpFaults faults, size_t ports,
                 size_t listEntries)
    : modules_(std::move(modules)),
      faults_(std::move(faults)),
      ports_(ports),
      listEntries_(listEntries),
      requestCounts_(modules_.size(), 0),
      rng_(faults_.seed ? faults_.seed : 1) {}

bool UdpPeer::NextDropped() {
    // Returns before touching the generator, so the sequence advances only on draws that actually
    // happen.
    if (faults_.dropPercent == 0) return false;
    // xorshift64: the same seed drops the same replies in every run.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    // A percentage of 100 or more drops every reply, because the remainder is at most 99.
    return rng_ % 100 < faults_.dropPercent;
}

std::vector<uint8_t> UdpPeer::SearchReply(size_t module, std::span<const uint8_t> tag) const {
    const ModuleIdentity& m = modules_[module];
    std::vector<uint8_t> r(kSearchReplySize, 0);
    PutU8(r, kUdpOffCode, kSearchCode | kReplyBit);
    PutBe16(r, kUdpOffLength, uint16_t(r.size()));
    std::memcpy(r.data() + kUdpOffTag, tag.data(), 4);
    auto id = m.Bytes();
    std::memcpy(r.data() + kUdpOffIdentity, id.data(), id.size());
    PutAddress(r, kSearchOffIp, m.ipAddress);
    return r;
}

std::vector<uint8_t> UdpPeer::CommandReply(const UdpCommandShape& shape, size_t module,
                                           std::span<const uint8_t> request) const {
    std::vector<uint8_t> r(shape.replySize, 0);
    const uint8_t code = shape.code;
    // Parameters the host left out read as zero.
    std::array<uint8_t, 8> p{};
    // Copies the fewest of three counts: the bytes the request carries after the header, the row's
    // parameter count, and 8. For row 49 with a 5-byte tail, 2 bytes are copied and p[2..7] stays
    // zero.
    if (request.size() > kUdpOffParams)
        std::memcpy(
            p.data(), request.data() + kUdpOffParams,
            std::min<size_t>(std::min<size_t>(request.size() - kUdpOffParams, shape.paramBytes),
                             p.size()));
    switch (shape.shape) {
        // The body stays zero; only the common header written after the switch fills these
        // replies.
        case S::Search:
        case S::Confirm:
            break;
        case S::Pattern:
            FillPattern(r, code, module, kUdpOffParams, r.size());
            break;
        case S::Text:
            FillPattern(r, code, module, kUdpOffParams, r.size());
            // The text overwrites pattern bytes 20 to 59, zero-terminated.
            PutText(r, 20, 40, ModuleText(code, module));
            break;
        case S::FsInfo: {
            auto fs = EncodeFsInfo(fs_);
            std::memcpy(r.data() + kUdpOffParams, fs.data(), fs.size());
            break;
        }
        case S::Record21:
            FillPattern(r, code, module, kUdpOffParams, r.size());
            PutText(r, 20, 40, ModuleText(code, module));
            break;
        case S::Texts40:
            FillPattern(r, code, module, kUdpOffParams, 24);
            for (size_t t = 0; t < 4; ++t)
                PutText(r, 24 + 40 * t, 40,
                        ModuleText(code, module) + " text " + std::to_string(t + 1));
            break;
        case S::List: {
            // The requested count is big-endian in the first two parameter bytes and is capped by
            // the configured entries and by the room in the reply. Byte j of entry k is code + 16k
            // + j + 1, modulo 256.
            const size_t wanted = GetBe16(p, 0);
            const size_t n =
                std::min({wanted, listEntries_, (r.size() - kListOffEntries) / kListEntrySize});
            PutLe16(r, kListOffCount, uint16_t(n));
            for (size_t k = 0; k < n; ++k)
                for (size_t j = 0; j < kListEntrySize; ++j)
                    r[kListOffEntries + k * kListEntrySize + j] = uint8_t(code + k * 16 + j + 1);
            break;
        }
        case S::PagedList: {
            // Page 0 asks for the start; after a page with continuation value c the
            // host asks for page c + 1, so page q (q > 0) is the (q-1)th page.
            const size_t wanted = GetBe16(p, 0);
            const size_t page = GetLe16(p, 2);
            const size_t index = page == 0 ? 0 : page - 1;
            const size_t first = index * kListPageEntries;
            const size_t left = first < listEntries_ ? listEntries_ - first : 0;
            const size_t n = std::min({wanted, left, kListPageEntries});
            PutLe16(r, kListOffCount, uint16_t(n));
            // Next stays 0 on the last page and on any empty page, so no further page is offered.
            const bool more = first + n < listEntries_ && n > 0;
            PutLe16(r, kListOffNext, more ? uint16_t(index + 1) : 0);
            // Entries are numbered from the start of the list, not of the page, so entries at the
            // same position on different pages differ.
            for (size_t k = 0; k < n; ++k)
                for (size_t j = 0; j < kListEntrySize; ++j)
                    r[kListOffEntries + k * kListEntrySize + j] =
                        uint8_t(code + (first + k) * 16 + j + 1);
            break;
        }
        case S::Port:
        case S::PortText: {
            // Port 0 asks for every port, numbered from 1; a port from 1 to ports_ asks for that
            // one port; a higher port gives count 0. The count written is the full count even when
            // fewer entries fit in `room`.
            const size_t port = p[0];
            const size_t room = (r.size() - kPortOffEntries) / shape.entrySize;
            size_t count = 0;
            size_t firstPort = 1;
            if (port == 0) {
                count = ports_;
            } else if (port <= ports_) {
                count = 1;
                firstPort = port;
            }
            PutU8(r, kPortOffCount, uint8_t(count));
            PutU8(r, 22, uint8_t(0x40 + module));  // the extra byte command 81 reports
            for (size_t k = 0; k < std::min(count, room); ++k) {
                const size_t off = kPortOffEntries + k * shape.entrySize;
                const size_t portNo = firstPort + k;
                // Text layouts get a zero-terminated name such as "port 3"; the other layouts get
                // the bytes code + 16 * port + j, modulo 256.
                if (shape.shape == S::PortText) {
                    PutText(r, off, shape.entrySize, "port " + std::to_string(portNo));
                } else {
                    for (size_t j = 0; j < shape.entrySize; ++j)
                        r[off + j] = uint8_t(code + portNo * 16 + j);
                }
            }
            break;
        }
        case S::Block72:
            FillPattern(r, code, module, kPortOffEntries, r.size());
            break;
        case S::Bits: {
            // For code 98 and module 0: 0xA5C3 ^ 0x0620 = 0xA3E3, stored little-endian in bytes 23
            // and 24, the last two bytes of the 25-byte reply.
            const uint16_t mask = uint16_t(0xA5C3u ^ (code << 4) ^ module);
            PutLe16(r, 23, mask);
            break;
        }
        case S::Block31: {
            // The first four parameter bytes hold a big-endian address; bytes 21 to 36 echo its
            // low byte counting up, which fills the 37-byte reply.
            const uint32_t address = GetBe32(p, 0);
            PutU8(r, 20, 1);
            for (size_t j = 0; j < 16; ++j) r[21 + j] = uint8_t(address + j);
            break;
        }
    }
    // The header is written last for every layout. The tag is read from the request, which Answer
    // has already checked is at least a command header long.
    PutU8(r, kUdpOffCode, uint8_t(code | kReplyBit));
    PutU8(r, kUdpOffStatus, 0);
    PutBe16(r, kUdpOffLength, uint16_t(r.size()));
    std::memcpy(r.data() + kUdpOffTag, request.data() + kUdpOffTag, 4);
    auto id = modules_[module].Bytes();
    std::memcpy(r.data() + kUdpOffIdentity, id.data(), id.size());
    return r;
}

void UdpPeer::Reply(size_t module, uint8_t code, std::span<const uint8_t> tag,
                    std::vector<uint8_t> bytes, UdpAnswer& out) {
    // Replies to codes not under the faults go out at once, with no delay and their status
    // untouched.
    if (faults_.AppliesTo(code)) {
        uint32_t& seen = requestCounts_[module];
        if (seen < UINT32_MAX) ++seen;
        // With replyFrom 3, the first two affected requests are held and the third is the first
        // answered. Held requests never reach the drop draw.
        if (faults_.silent || seen < faults_.replyFrom) {
            ++out.held;
            return;
        }
        if (NextDropped()) {
            ++out.dropped;
            return;
        }
        // A reply that survives gets the configured status, an optional bitwise-inverted tag, an
        // optional replacement code, and the configured delay.
        PutU8(bytes, kUdpOffStatus, faults_.status);
        if (faults_.wrongTag)
            for (size_t i = 0; i < 4; ++i) bytes[kUdpOffTag + i] = uint8_t(~tag[i]);
        if (faults_.replyCode) PutU8(bytes, kUdpOffCode, *faults_.replyCode);
        out.replies.push_back(UdpReply{module, std::move(bytes), faults_.delayMs});
        return;
    }
    out.replies.push_back(UdpReply{module, std::move(bytes), 0});
}

UdpAnswer UdpPeer::Answer(std::span<const uint8_t> d) {
    UdpAnswer out;
    // Checks run in this order: header length, reply bit, search, known command, command header
    // length, identity. The first check that fails puts its reason in `ignored`.
    if (d.size() < kUdpHeadSize) {
        out.ignored = "shorter than the datagram header";
        return out;
    }
    const uint8_t code = GetU8(d, kUdpOffCode);
    const auto tag = d.subspan(kUdpOffTag, 4);
    if (code & kReplyBit) {
        // Another module's reply; answering it could start an echo loop.
        out.ignored = "a reply, not a request";
        return out;
    }
    if (code == kSearchCode) {
        // Trailing bytes too few for a whole identity are not read. A module listed in the search
        // stays silent; every other module replies, so one search can yield several replies.
        const size_t listed = (d.size() - kUdpHeadSize) / kIdentitySize;
        for (size_t m = 0; m < modules_.size(); ++m) {
            bool known = false;
            for (size_t k = 0; k < listed && !known; ++k)
                known =
                    modules_[m].Matches(d.subspan(kUdpHeadSize + k * kIdentitySize, kIdentitySize));
            if (known) {
                ++out.listedSilent;
                continue;
            }
            Reply(m, code, tag, SearchReply(m, tag), out);
        }
        return out;
    }
    const UdpCommandShape* shape = FindUdpCommand(code);
    if (!shape) {
        out.ignored = "unknown command";
        return out;
    }
    if (d.size() < kCommandHeadSize) {
        out.ignored = "shorter than the command header";
        return out;
    }
    const auto identity = d.subspan(kUdpOffIdentity, kIdentitySize);
    // Only the first module that matches answers, and `target` records its index.
    for (size_t m = 0; m < modules_.size(); ++m) {
        if (!modules_[m].Matches(identity)) continue;
        out.target = int(m);
        Reply(m, code, tag, CommandReply(*shape, m, d), out);
        return out;
    }
    out.ignored = "addressed to another module";
    return out;
}

void DescribeDatagram(std::span<const uint8_t> d, JsonLine& line) {
    // Nothing is formatted while the line is off. The size and hex of the whole datagram are
    // logged even when it is too short to parse further.
    if (!line.on()) return;
    line.Num("size", int64_t(d.size())).HexBytes("hex", d);
    if (d.size() < kUdpHeadSize) return;
    const uint8_t code = GetU8(d, kUdpOffCode);
    line.Num("code", code)
        .Num("status", GetU8(d, kUdpOffStatus))
        .Num("length", GetBe16(d, kUdpOffLength))
        .HexBytes("tag", d.subspan(kUdpOffTag, 4));
    // Renders one identity as JSON text; the search branch joins these into an array by hand and
    // inserts it with Raw.
    auto identityJson = [](std::span<const uint8_t> id) {
        JsonLine j;
        j.Num("productCode", GetLe32(id, kIdOffProduct))
            .Num("modelId", GetLe16(id, kIdOffModel))
            .Str("mac", FormatMac(id.subspan(kIdOffMac, 6)));
        return j.Text();
    };
    if (code == kSearchCode) {
        std::string known = "[";
        const size_t listed = (d.size() - kUdpHeadSize) / kIdentitySize;
        for (size_t k = 0; k < listed; ++k) {
            if (k) known += ',';
            known += identityJson(d.subspan(kUdpHeadSize + k * kIdentitySize, kIdentitySize));
        }
        line.Str("kind", "search").Raw("known", known + "]");
        return;
    }
    line.Str("kind", "command");
    // Identity and parameters appear only when the command header is complete; params holds every
    // byte from the parameter offset on.
    if (d.size() < kCommandHeadSize) return;
    line.Raw("identity", identityJson(d.subspan(kUdpOffIdentity, kIdentitySize)));
    line.HexBytes("params", d.subspan(kUdpOffParams));
}

}  // namespace ff::sim
