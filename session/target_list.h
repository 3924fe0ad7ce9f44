#pragma once
// The targets of a device command: one address or host name as always, a
// file of them ("@modules.txt"), or the word "all" for every module a
// broadcast finds. Reading a list file's text is pure; what the names stand
// for is decided later, with the resolver.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ff::session {

enum class TargetForm {
    Single,  // an address or a host name, as before
    List,    // "@FILE": the targets are the file's lines
    All,     // "all": every module of an accepted model that a broadcast finds
};

inline constexpr std::string_view kAllTargets = "all";
inline constexpr char kListPrefix = '@';

TargetForm FormOf(std::string_view targetText);
// The file name of a List target ("@mods.txt" -> "mods.txt").
std::string_view ListFileOf(std::string_view targetText);

struct TargetEntry {
    std::string target;                   // an address or a host name
    std::optional<std::string> password;  // its line's own; else the command line's
    size_t line = 0;                      // where it came from, for messages; 0: not a file
};

struct TargetListReading {
    std::vector<TargetEntry> entries;
    std::string error;  // "FILE:LINE: why" when the text is refused; entries then empty
    bool ok() const { return error.empty(); }
};

// A target and at most one password per line, separated by blanks; "#" at
// the start of a line or after a blank begins a comment; blank lines are
// skipped. Refused: a line with a third word, a control character, a word
// longer than `wordLimit`, and a text without any target.
TargetListReading ReadTargetList(std::string_view fileName, std::string_view text,
                                 size_t wordLimit);

}  // namespace ff::session
