#pragma once
// The lines of a report on many modules: one per module as it ends, then a
// summary; as tab-separated text or as JSON lines. Pure: reports in, text out.
#include <string>
#include <string_view>

#include "session/fleet.h"

namespace ff::app {

// "ok", "failed", "refused", "timeout", "not-found", "differs", "bad-target",
// "duplicate", "interrupted", "not-started".
std::string_view ResultWord(const session::ModuleReport& report);

// The text a single-module run prints for the same end, on one line:
// `successText` when it went well, the failure line of the step that stopped
// it, else `failureText`.
std::string ReportMessage(const session::ModuleReport& report, std::string_view successText,
                          std::string_view failureText);

// address, model, MAC, result word, message, seconds, separated by tabs.
std::string ReportLine(const session::ModuleReport& report, std::string_view message);
std::string ReportJson(const session::ModuleReport& report, std::string_view message);

// "N ok, M failed"
std::string SummaryLine(const session::FleetSummary& summary);
std::string SummaryJson(const session::FleetSummary& summary);

// One found module of a search as a JSON line.
std::string SearchJson(const DeviceRecord& module);

// The text as a JSON string, quotes included; control characters escaped.
std::string JsonString(std::string_view text);

}  // namespace ff::app
