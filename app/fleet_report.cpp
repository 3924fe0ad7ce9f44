/*
 * Turns each module's report from a run over many modules into one tab-separated line or one JSON
 * object, plus a summary. For failures it reuses the single-module failure text, so both kinds of
 * run say the same thing. ResultWord grades the module status first and only then the session
 * result, and ReportMessage picks the message in the same order. ReportLine and ReportJson combine
 * these with the address, model, MAC and timing. Every JSON string field passes through
 * JsonString.
 */
#include "app/fleet_report.h"

#include <cstdio>

#include "app/device_image.h"
#include "app/device_list.h"
#include "webimage/image_reader.h"

namespace ff::app {

namespace {

using session::ModuleStatus;
using session::Outcome;

// Six bytes as uppercase hex pairs joined by colons: 17 characters plus the terminator fill
// text[18] exactly.
std::string Mac(const DeviceRecord& m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m.macAddress[0],
                  m.macAddress[1], m.macAddress[2], m.macAddress[3], m.macAddress[4],
                  m.macAddress[5]);
    return text;
}

// When neither the model id nor the address is set, model and MAC print as "-" in text and as null
// in JSON.
bool Found(const session::ModuleReport& r) { return r.module.modelId != 0 || r.module.ipAddress; }

std::string Address(const session::ModuleReport& r) {
    // The resolved address when there is one, otherwise the target exactly as given, escaped, as
    // for a bad target.
    if (r.address != 0) return FormatIp(r.address);
    return webimage::EscapeName(r.target);
}

std::string Model(const session::ModuleReport& r) {
    if (!Found(r)) return "-";
    const std::string_view label = ModelLabel(r.module.modelId);
    // An unknown model shows its numeric id in decimal instead of a label.
    return label.empty() ? std::to_string(r.module.modelId) : std::string(label);
}

std::string Seconds(uint32_t ms) {
    char text[32];
    // Truncates to hundredths: 1234 ms gives "1.23" and 5 ms gives "0.00".
    std::snprintf(text, sizeof text, "%u.%02u", ms / 1000, (ms % 1000) / 10);
    return text;
}

// Trailing newlines are dropped and inner ones become spaces, so "a\nb\n" becomes "a b" and fits
// one tab-separated field.
std::string OneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

std::string_view ResultWord(const session::ModuleReport& r) {
    switch (r.status) {
        case ModuleStatus::BadTarget:
            return "bad-target";
        case ModuleStatus::NotFound:
            return "not-found";
        case ModuleStatus::Duplicate:
            return "duplicate";
        case ModuleStatus::Interrupted:
            return "interrupted";
        case ModuleStatus::NotStarted:
            return "not-started";
        case ModuleStatus::Done:
            break;
    }
    if (r.result.ok()) return "ok";
    if (r.result.outcome == Outcome::Differs) return "differs";
    // The timeout test comes before the login test, so a login that timed out reads "timeout". A
    // login failure caused by a socket failure reads "failed", not "refused".
    if (r.result.code == KST_TIMEOUT) return "timeout";
    if (r.result.outcome == Outcome::LoginFailed && r.result.code != KST_SOCKET_FAIL)
        return "refused";
    return "failed";
}

std::string ReportMessage(const session::ModuleReport& r, std::string_view successText,
                          std::string_view failureText) {
    switch (r.status) {
        case ModuleStatus::Duplicate:
            return "same module as " +
                   (r.duplicateLine != 0 ? "line " + std::to_string(r.duplicateLine) + " (" +
                                               webimage::EscapeName(r.duplicateOf) + ")"
                                         : webimage::EscapeName(r.duplicateOf)) +
                   ", done once";
        case ModuleStatus::Interrupted:
            return "User break!";
        case ModuleStatus::NotStarted:
            return "not started";
        case ModuleStatus::BadTarget:
            return "\"" + webimage::EscapeName(r.target) +
                   "\" is not an IPv4 address or a known host name";
        case ModuleStatus::NotFound:
        case ModuleStatus::Done:
            break;
    }
    if (r.result.ok()) return std::string(successText);
    if (r.result.outcome == Outcome::Differs)
        return "module holds another image: first difference at offset " +
               std::to_string(r.difference.offset) + " (" + r.difference.where + ")";
    // The single-module failure text can be several lines, so it is flattened here. It is empty
    // for outcomes that have no text of their own, and then failureText is used instead.
    const std::string line = OneLine(SessionFailureText(r.result, r.target));
    return line.empty() ? std::string(failureText) : line;
}

std::string ReportLine(const session::ModuleReport& r, std::string_view message) {
    return Address(r) + "\t" + Model(r) + "\t" + (Found(r) ? Mac(r.module) : "-") + "\t" +
           std::string(ResultWord(r)) + "\t" + std::string(message) + "\t" + Seconds(r.elapsedMs) +
           "\n";
}

// Fields always appear in the same order, with null where no address or module is known. "line",
// "output" and "duplicateOf" appear only when they apply. Each object ends in a newline, giving
// one JSON line per module.
std::string ReportJson(const session::ModuleReport& r, std::string_view message) {
    std::string j = "{\"target\":" + JsonString(r.target);
    if (r.line != 0) j += ",\"line\":" + std::to_string(r.line);
    j += ",\"address\":" + (r.address != 0 ? JsonString(FormatIp(r.address)) : "null");
    if (Found(r)) {
        j += ",\"model\":" + std::to_string(r.module.modelId);
        j += ",\"label\":" + JsonString(ModelLabel(r.module.modelId));
        j += ",\"mac\":" + JsonString(Mac(r.module));
    } else {
        j += ",\"model\":null,\"label\":null,\"mac\":null";
    }
    j += ",\"result\":" + JsonString(ResultWord(r));
    j += ",\"message\":" + JsonString(message);
    // The session code is written even for modules that never got a session.
    j += ",\"code\":" + std::to_string(r.result.code);
    j += ",\"attempts\":" + std::to_string(r.attempts);
    j += ",\"seconds\":" + Seconds(r.elapsedMs);
    if (!r.output.empty()) j += ",\"output\":" + JsonString(r.output);
    if (r.status == ModuleStatus::Duplicate) j += ",\"duplicateOf\":" + JsonString(r.duplicateOf);
    return j + "}\n";
}

std::string SummaryLine(const session::FleetSummary& s) {
    return std::to_string(s.ok) + " ok, " + std::to_string(s.failed) + " failed";
}

std::string SummaryJson(const session::FleetSummary& s) {
    return "{\"summary\":true,\"ok\":" + std::to_string(s.ok) +
           ",\"failed\":" + std::to_string(s.failed) + "}\n";
}

std::string SearchJson(const DeviceRecord& m) {
    return "{\"address\":" + JsonString(FormatIp(m.ipAddress)) +
           ",\"model\":" + std::to_string(m.modelId) +
           ",\"label\":" + JsonString(ModelLabel(m.modelId)) + ",\"mac\":" + JsonString(Mac(m)) +
           "}\n";
}

std::string JsonString(std::string_view text) {
    std::string j = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            j += '\\';
            j += c;
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            j += esc;
        } else {
            j += c;
        }
    }
    return j + "\"";
}

}  // namespace ff::app
