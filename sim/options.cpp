/*
 * Turns tavorsim's arguments into Options by means of a table of rows, each with an option name,
 * whether it takes a value, and a callback that checks the value and stores it. The first error
 * any callback reports is kept and returned in place of options. SimulatorsOf then expands a
 * --count into one Options per simulator. The help and version texts and the TCP fault filter live
 * here too.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "platform/net.h"

namespace ff::sim {

// Mode None never applies. An empty code list means every code, so "--tcp-fault close" alone
// touches every frame.
bool TcpFaults::AppliesTo(uint32_t code) const {
    return mode != TcpFaultMode::None &&
           (codes.empty() || std::find(codes.begin(), codes.end(), code) != codes.end());
}

// The defaults in this text are written out by hand rather than taken from the Options
// initialisers, so changing a default means changing both.
std::string HelpText() {
    return R"(Usage: tavorsim [options]

Simulates one or more Tavorlink modules on one IPv4 address: the UDP search
and command set on port 4800, login, commands and web image upload on TCP
port 4900. Runs until SIGTERM or SIGINT (Ctrl-C).

On start it prints one line to standard output:
  listening udp=ADDR:PORT tcp=ADDR:PORT modules=N http=ADDR:PORT
(without http=... when no web pages are served).

Address and identity:
  --bind ADDR           address to serve on (default 127.0.0.1); broadcasts
                        arriving on that address's interface are answered too
  --udp-port N          UDP port (default 4800; 0 = any free port)
  --tcp-port N          TCP port (default 4900; 0 = any free port)
  --no-broadcast        answer datagrams sent to ADDR only
  --modules N           number of modules behind the address (default 1)
  --count N             N simulators at N consecutive addresses from --bind,
                        each with its own MACs and its own store
                        (STORE/ADDR), all in this one process; no web pages
                        (default 1, at most 1024)
  --product-code X      product code, decimal or 0x hex (default 0x80005001;
                        0x800040xx modules log in with the plain password)
  --model M[,M...]      model number(s), given to the modules in turn
                        (default 29089)
  --mac MAC             hardware address of the first module; the others
                        count up from it (default 02:54:56:00:00:01)
  --ip ADDR             address the first module reports in its search
                        reply (default: the --bind address); the others
                        count up from it
  --ports N             serial ports each module reports (default 4, max 32)
  --list-entries N      entries of the list commands 20/29/38 (default 40)

Login and image:
  --password TEXT       module password (default empty, at most 15 chars)
  --key TEXT            key of the protected texts (default: the password)
  --store DIR           keep an accepted image as DIR/image.bin and its
                        files unpacked under DIR/files/
  --store-ms MS         answer an accepted upload MS milliseconds late, as a
                        module busy writing its flash (default 0)
  --max-upload BYTES    largest image accepted (default 67108864)
  --image FILE          hold this web image from the start, as if uploaded

Faults, UDP (all replies, or only those of the --fault-code commands):
  --drop PERCENT        drop this share of replies (0-100)
  --seed N              seed of the drop and --tcp-percent decisions
                        (default 1)
  --delay MS            send each reply MS milliseconds late
  --status N            reply with status byte N instead of 0
  --wrong-tag           reply with a tag that differs from the request's
  --reply-code N        reply with command byte N (as sent, no bit added)
  --reply-from N        leave the first N-1 requests of each module unanswered
  --silent              never reply
  --fault-code N        restrict the UDP faults to command N (repeatable;
                        1 is the search)

Faults, TCP (all frames, or only those of the --tcp-fault-code codes):
  --tcp-fault MODE      never-answer | close | late-other | cut | status=N
                        (cut: the first half of the answer, then close)
                        (N a status byte: 0 refused, 0xFB invalid request,
                        0xFC/0xFF format error, 0xFD timeout, 0xFE length
                        error, any other value a host takes as refused)
  --tcp-fault-code N    restrict the TCP fault to code N (repeatable; 0 is
                        the challenge, 1 the credential, extended commands
                        by their 32-bit code such as 0x80010001)
  --tcp-percent N       strike only this share of those frames (0-100,
                        default 100), chosen with the --seed
  --no-challenge        accept connections, never answer the challenge

Limits (a peer that misbehaves is cut off, others are served):
  --max-connections N   TCP connections at once (default 64)
  --max-per-source N    TCP connections from one address (default 8)
  --idle-timeout MS     close a connection that moves no byte for MS
                        between frames (default 60000)
  --frame-timeout MS    close a connection whose frame is not complete
                        after MS, or whose upload stalls for MS (default
                        20000)
  --max-queued-output BYTES
                        stop reading from a peer while this much of its
                        answers waits to be taken (default 1048576)
  --login-delay MS      delay the answer to the second failed login from
                        an address by MS, doubling with each further
                        failure (default 250; 0 = never delay)
  --login-delay-max MS  upper bound of that delay (default 10000)

Web pages (the files of the image the module holds):
  --http PORT           serve them over HTTP on the --bind address (default
                        8080, skipped with a warning when that is taken;
                        0 = any free port)
  --no-http             serve no web pages

Output:
  --log FILE            append every datagram and TCP frame received as a
                        JSON line (raw hex and decoded fields)
  --log-max BYTES       stop logging, after one note line, once the log
                        file reaches BYTES (default 67108864)
  --help                this text
  --version             the version
)";
}

// FF_VERSION has to be defined when this file is compiled.
std::string VersionText() { return std::string("tavorsim ") + FF_VERSION + "\n"; }

namespace {

std::optional<uint64_t> ParseNumber(const std::string& s, uint64_t max) {
    // Signs are refused up front because strtoull would accept "-1" and wrap it to a huge value.
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, "0x" hex and a leading 0 as octal: "0x1F" is 31 and "010" is 8.
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Overflow sets errno, trailing text such as "12ab" leaves end short of the terminator, and
    // values above max are refused.
    if (errno != 0 || !end || *end != '\0' || v > max) return std::nullopt;
    return v;
}

std::optional<uint32_t> ParseAddress(const std::string& s) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return std::nullopt;
    // Built from the four values just checked: the platform's conversion
    // would read "010" as octal and "08" as no address at all.
    const uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace

// Options are applied from left to right, so a repeated option overwrites the earlier one; only
// --fault-code and --tcp-fault-code accumulate.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    Options o;
    o.bindAddress = net::LoopbackAddress();
    std::string error;
    // Keeps only the first message and returns false, so that callbacks can "return fail(...)".
    auto fail = [&](const std::string& text) {
        if (error.empty()) error = text;
        return false;
    };

    // Each option is a row: name, whether it takes a value, what it does.
    using Apply = std::function<bool(const std::string&)>;
    // Builds a callback that accepts 0 to max and hands the value to store. Name, max and store
    // are captured by copy because number returns before the callback runs; o and fail are
    // captured by reference, which holds because rows never outlive this function.
    auto number = [&](const std::string& name, uint64_t max, auto store) {
        return Apply([&, name, max, store](const std::string& v) {
            auto n = ParseNumber(v, max);
            if (!n)
                return fail(name + ": not a number from 0 to " + std::to_string(max) + ": " + v);
            store(*n);
            return true;
        });
    };
    // The value is ignored; the loop below refuses a value given to an option that takes none.
    auto flag = [](auto set) {
        return Apply([set](const std::string&) {
            set();
            return true;
        });
    };

    struct Row {
        const char* name;
        bool takesValue;
        Apply apply;
    };
    // The loop below keeps the last row whose name matches, so each name must appear only once.
    const Row rows[] = {
        {"--help", false, flag([&] { o.help = true; })},
        {"--version", false, flag([&] { o.version = true; })},
        {"--bind", true,
         [&](const std::string& v) {
             auto a = ParseAddress(v);
             if (!a) return fail("--bind: not an IPv4 address: " + v);
             o.bindAddress = *a;
             return true;
         }},
        {"--udp-port", true,
         number("--udp-port", 65535, [&](uint64_t n) { o.udpPort = uint16_t(n); })},
        {"--tcp-port", true,
         number("--tcp-port", 65535, [&](uint64_t n) { o.tcpPort = uint16_t(n); })},
        {"--no-broadcast", false, flag([&] { o.noBroadcast = true; })},
        {"--modules", true,
         [&](const std::string& v) {
             // Unlike the number helper, zero is refused here.
             auto n = ParseNumber(v, 4096);
             if (!n || *n == 0) return fail("--modules: not a number from 1 to 4096: " + v);
             o.identities.count = *n;
             return true;
         }},
        {"--count", true,
         [&](const std::string& v) {
             auto n = ParseNumber(v, kMaxCount);
             if (!n || *n == 0)
                 return fail("--count: not a number from 1 to " + std::to_string(kMaxCount) + ": " +
                             v);
             o.count = *n;
             return true;
         }},
        {"--product-code", true,
         number("--product-code", 0xFFFFFFFFu,
                [&](uint64_t n) { o.identities.productCode = uint32_t(n); })},
        {"--model", true,
         [&](const std::string& v) {
             // Cleared first, so a second --model replaces the list. An empty part, as in "1,,2",
             // fails ParseNumber, and an empty argument leaves the list empty and is refused.
             o.identities.models.clear();
             std::stringstream ss(v);
             std::string part;
             while (std::getline(ss, part, ',')) {
                 auto n = ParseNumber(part, 65535);
                 if (!n) return fail("--model: not a list of numbers from 0 to 65535: " + v);
                 o.identities.models.push_back(uint16_t(*n));
             }
             if (o.identities.models.empty()) return fail("--model: no model given");
             return true;
         }},
        {"--mac", true,
         [&](const std::string& v) {
             auto m = ParseMac(v);
             if (!m) return fail("--mac: not a hardware address like 02:54:56:00:00:01: " + v);
             o.identities.firstMac = *m;
             return true;
         }},
        {"--ip", true,
         [&](const std::string& v) {
             auto a = ParseAddress(v);
             if (!a) return fail("--ip: not an IPv4 address: " + v);
             o.identities.firstIp = *a;
             // Marks the address as given, so that the bind-address default after the loop leaves
             // it alone, whatever the order of --ip and --bind.
             o.ipGiven = true;
             return true;
         }},
        {"--ports", true,
         [&](const std::string& v) {
             // Zero ports is allowed.
             auto n = ParseNumber(v, 32);
             if (!n) return fail("--ports: not a number from 0 to 32: " + v);
             o.ports = *n;
             return true;
         }},
        {"--list-entries", true,
         number("--list-entries", 256, [&](uint64_t n) { o.listEntries = n; })},
        {"--password", true,
         [&](const std::string& v) {
             // Counts bytes, not characters, so a non-ASCII password reaches the limit sooner.
             if (v.size() > 15) return fail("--password: at most 15 characters");
             o.password = v;
             return true;
         }},
        {"--key", true,
         [&](const std::string& v) {
             // An empty --key is kept as empty and does not fall back to the password.
             o.key = v;
             return true;
         }},
        {"--store", true,
         [&](const std::string& v) {
             // The value is not checked further here; StoreImage later refuses a directory it
             // cannot use.
             if (v.empty()) return fail("--store: empty directory name");
             o.storeDir = v;
             return true;
         }},
        {"--store-ms", true,
         number("--store-ms", 600000, [&](uint64_t n) { o.storeMs = uint32_t(n); })},
        {"--max-upload", true,
         number("--max-upload", 0xFFFFFFFFull, [&](uint64_t n) { o.maxUpload = n; })},
        {"--log", true,
         [&](const std::string& v) {
             if (v.empty()) return fail("--log: empty file name");
             o.logFile = v;
             return true;
         }},
        {"--log-max", true,
         number("--log-max", UINT64_MAX, [&](uint64_t n) { o.limits.logMax = n; })},
        {"--max-connections", true,
         [&](const std::string& v) {
             auto n = ParseNumber(v, 4096);
             if (!n || *n == 0) return fail("--max-connections: not a number from 1 to 4096: " + v);
             o.limits.maxConnections = *n;
             return true;
         }},
        {"--max-per-source", true,
         [&](const std::string& v) {
             auto n = ParseNumber(v, 4096);
             if (!n || *n == 0) return fail("--max-per-source: not a number from 1 to 4096: " + v);
             o.limits.maxPerSource = *n;
             return true;
         }},
        {"--idle-timeout", true,
         [&](const std::string& v) {
             auto n = ParseNumber(v, 86400000);
             if (!n || *n == 0)
                 return fail("--idle-timeout: not a number from 1 to 86400000: " + v);
             o.limits.idleTimeoutMs = uint32_t(*n);
             return true;
         }},
        {"--frame-timeout", true,
         [&](const std::string& v) {
             auto n = ParseNumber(v, 86400000);
             if (!n || *n == 0)
                 return fail("--frame-timeout: not a number from 1 to 86400000: " + v);
             o.limits.frameTimeoutMs = uint32_t(*n);
             return true;
         }},
        {"--max-queued-output", true,
         [&](const std::string& v) {
             // The bound is 2^32, one more than the other 32-bit limits.
             auto n = ParseNumber(v, 1ull << 32);
             if (!n || *n == 0)
                 return fail("--max-queued-output: not a number from 1 to 4294967296: " + v);
             o.limits.maxQueuedOutput = size_t(*n);
             return true;
         }},
        {"--login-delay", true,
         number("--login-delay", 600000, [&](uint64_t n) { o.limits.loginDelayMs = uint32_t(n); })},
        {"--login-delay-max", true,
         number("--login-delay-max", 600000,
                [&](uint64_t n) { o.limits.loginDelayMaxMs = uint32_t(n); })},
        {"--image", true,
         [&](const std::string& v) {
             if (v.empty()) return fail("--image: empty file name");
             o.imageFile = v;
             return true;
         }},
        {"--http", true,
         number("--http", 65535,
                [&](uint64_t n) {
                    o.http = true;
                    o.httpPort = uint16_t(n);
                    o.httpPortGiven = true;
                })},
        {"--no-http", false, flag([&] { o.http = false; })},
        {"--drop", true,
         number("--drop", 100, [&](uint64_t n) { o.udpFaults.dropPercent = unsigned(n); })},
        {"--seed", true, number("--seed", UINT64_MAX, [&](uint64_t n) { o.udpFaults.seed = n; })},
        {"--delay", true,
         number("--delay", 600000, [&](uint64_t n) { o.udpFaults.delayMs = uint32_t(n); })},
        {"--status", true,
         number("--status", 255, [&](uint64_t n) { o.udpFaults.status = uint8_t(n); })},
        {"--wrong-tag", false, flag([&] { o.udpFaults.wrongTag = true; })},
        {"--reply-code", true,
         number("--reply-code", 255, [&](uint64_t n) { o.udpFaults.replyCode = uint8_t(n); })},
        {"--reply-from", true,
         [&](const std::string& v) {
             // Zero is refused: the count starts at 1, the first request answered.
             auto n = ParseNumber(v, UINT32_MAX);
             if (!n || *n == 0) return fail("--reply-from: not a number from 1 up: " + v);
             o.udpFaults.replyFrom = uint32_t(*n);
             return true;
         }},
        {"--silent", false, flag([&] { o.udpFaults.silent = true; })},
        {"--fault-code", true,
         number("--fault-code", 127, [&](uint64_t n) { o.udpFaults.codes.push_back(uint8_t(n)); })},
        {"--tcp-fault", true,
         [&](const std::string& v) {
             if (v == "never-answer") {
                 o.tcpFaults.mode = TcpFaultMode::NeverAnswer;
             } else if (v == "close") {
                 o.tcpFaults.mode = TcpFaultMode::Close;
             } else if (v == "late-other") {
                 o.tcpFaults.mode = TcpFaultMode::LateOther;
             } else if (v == "cut") {
                 o.tcpFaults.mode = TcpFaultMode::Cut;
             } else if (v.rfind("status=", 0) == 0) {
                 auto n = ParseNumber(v.substr(7), 255);
                 if (!n)
                     return fail("--tcp-fault status=N: N must be a byte value such as 0xFE: " + v);
                 o.tcpFaults.mode = TcpFaultMode::Status;
                 o.tcpFaults.status = uint8_t(*n);
             } else {
                 return fail(
                     "--tcp-fault: unknown mode (never-answer, close, late-other, cut, "
                     "status=N): " +
                     v);
             }
             return true;
         }},
        {"--tcp-fault-code", true,
         number("--tcp-fault-code", 0xFFFFFFFFu,
                [&](uint64_t n) { o.tcpFaults.codes.push_back(uint32_t(n)); })},
        {"--tcp-percent", true,
         number("--tcp-percent", 100, [&](uint64_t n) { o.tcpFaults.percent = unsigned(n); })},
        {"--no-challenge", false, flag([&] {
             // Shorthand for never answering code 0, the challenge. It replaces any earlier code
             // list; a later --tcp-fault-code adds to it, and a later --tcp-fault changes the
             // mode.
             o.tcpFaults.mode = TcpFaultMode::NeverAnswer;
             o.tcpFaults.codes = {0};
         })},
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Only arguments that start with "--" are split, at the first '=': "--password=a=b" gives
        // "a=b", and "--password=" gives an empty value that counts as given.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (name == r.name) row = &r;
        // The message quotes the whole argument, including any "=value".
        if (!row) return {std::nullopt, "unknown option: " + args[i]};
        if (row->takesValue && !inlineValue) {
            // The next argument is taken as the value even if it looks like an option, so
            // "--password --help" sets the password to "--help".
            if (i + 1 >= args.size()) return {std::nullopt, name + ": missing value"};
            value = args[++i];
        } else if (!row->takesValue && inlineValue) {
            return {std::nullopt, name + ": takes no value"};
        }
        // Every failing callback went through fail, so error holds its message.
        if (!row->apply(value)) return {std::nullopt, error};
    }
    // Done after the loop so that --bind may come after --ip or not at all.
    if (!o.ipGiven) o.identities.firstIp = o.bindAddress;
    if (o.count > 1 && o.bindAddress == net::kAnyAddress)
        return {std::nullopt, "--count: needs a --bind address to count from"};
    return {o, ""};
}

std::vector<Options> SimulatorsOf(const Options& options) {
    // A count of 1 returns the options unchanged, with an empty log tag and pages still on.
    if (options.count <= 1) return {options};
    std::vector<Options> all;
    all.reserve(options.count);
    for (size_t i = 0; i < options.count; ++i) {
        Options o = options;
        o.count = 1;
        // Simulator i serves the bind address plus i, and reports the first module address plus i
        // as well.
        o.bindAddress = AddToAddress(options.bindAddress, uint32_t(i));
        o.identities.firstIp = AddToAddress(options.identities.firstIp, uint32_t(i));
        // MACs step by the modules per simulator: with --modules 4, simulator 2 starts 8 addresses
        // past the first MAC, so no two simulators share one.
        o.identities.firstMac = AddToMac(options.identities.firstMac, i * options.identities.count);
        if (!options.storeDir.empty())
            o.storeDir = options.storeDir + "/" + net::FormatIpv4(o.bindAddress);
        // A page server per module would be hundreds of threads nobody asked for.
        o.http = false;
        // The tag tells apart lines from simulators that append to the same log.
        o.logTag = net::FormatIpv4(o.bindAddress);
        all.push_back(std::move(o));
    }
    return all;
}

}  // namespace ff::sim
