#pragma once
// One TCP connection on port 4900 from the module's side: a byte stream in,
// responses out. The stream may be cut anywhere; frames are parsed as they
// complete. No sockets or clocks: the server hands in the bytes and the
// connection's random challenge.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/element_parser.h"
#include "sim/json_line.h"
#include "sim/module_state.h"
#include "sim/tcp_wire.h"

namespace ff::sim {

struct TcpChunk {
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0;  // after the chunk before it
};

struct TcpOutput {
    std::vector<TcpChunk> chunks;
    bool close = false;        // close once the chunks before it are sent
    bool loginFailed = false;  // a credential was refused
    std::vector<JsonLine> log;
};

// A late answer must reach the host in its own receive, apart from the real one.
inline constexpr uint32_t kLateAnswerGapMs = 50;
// At most this much of a frame goes into its log line as hex.
inline constexpr size_t kLogHexLimit = 1024;

using Challenge = std::array<uint8_t, kChallengeSize>;
// Draws a fresh challenge; the server's is random.
using ChallengeSource = std::function<Challenge()>;

class TcpSession {
public:
    // Each credential uses up the challenge it answers: the next attempt
    // needs a new challenge, drawn from `next` (without one: the last plus 1).
    TcpSession(ModuleState& state, Challenge challenge, ChallengeSource next = {});

    // Stops taking frames once the answers reach `outputBudget` bytes; the
    // frames not yet taken stay buffered (Held()) for a later Feed, which may
    // bring no new bytes.
    TcpOutput Feed(std::span<const uint8_t> bytes, size_t outputBudget = SIZE_MAX);
    bool Held() const { return held_; }
    bool LoggedIn() const { return loggedIn_; }
    // Part of a frame or an upload has arrived and the rest has not.
    bool MidFrame() const { return !pending_.empty() || upload_ != nullptr; }

private:
    size_t Step(std::span<const uint8_t> in, TcpOutput& out);  // bytes consumed, 0 = need more
    void HandleFrame(std::span<const uint8_t> frame, TcpOutput& out);
    void HandleExtended(std::span<const uint8_t> frame, TcpOutput& out);
    void FinishUpload(TcpOutput& out);
    std::vector<uint8_t> ReadResponse(uint8_t code, std::span<const uint8_t> payload,
                                      JsonLine& line);
    void Decode(uint8_t code, std::span<const uint8_t> payload, JsonLine& line);
    void Answer(uint32_t faultCode, std::vector<uint8_t> real, std::vector<uint8_t> late,
                TcpOutput& out, JsonLine& line);
    std::array<uint8_t, 4> NextNonce();

    ModuleState& state_;
    Challenge challenge_;
    ChallengeSource nextChallenge_;
    bool challengeSent_ = false;
    bool loggedIn_ = false;
    uint32_t nonceCounter_ = 0;
    std::vector<uint8_t> pending_;           // bytes of an incomplete frame
    std::unique_ptr<ElementParser> upload_;  // set while an upload's elements arrive
    bool uploadAnswered_ = false;            // answered early (refused or too large)
    std::optional<bool> decided_;            // the fault decision the next answer meets
    uint8_t uploadArg_ = 0;
    bool held_ = false;
};

}  // namespace ff::sim
