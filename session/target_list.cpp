/*
 * Classifies target text and turns a list file's text into entries, one for each line that holds a
 * target. Each line is cut at its comment, split into blank-separated words and checked. The first
 * bad line refuses the whole file with a "FILE:LINE: why" error and no entries.
 */
#include "session/target_list.h"

namespace ff::session {

namespace {

// Carriage return counts as a blank, so lines of a CRLF file end cleanly.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Tab and carriage return are excluded here because they are treated as blanks.
    return (u < 0x20 && c != '\t' && c != '\r') || u == 0x7F;
}

}  // namespace

TargetForm FormOf(std::string_view targetText) {
    if (targetText == kAllTargets) return TargetForm::All;
    if (!targetText.empty() && targetText.front() == kListPrefix) return TargetForm::List;
    return TargetForm::Single;
}

std::string_view ListFileOf(std::string_view targetText) {
    // Anything that is not a List yields an empty view; "@" alone yields an empty name too.
    return FormOf(targetText) == TargetForm::List ? targetText.substr(1) : std::string_view{};
}

TargetListReading ReadTargetList(std::string_view fileName, std::string_view text,
                                 size_t wordLimit) {
    TargetListReading reading;
    auto refuse = [&](size_t line, const std::string& why) {
        // Clearing the entries means a refused file never returns the lines read before the bad
        // one.
        reading.entries.clear();
        reading.error = std::string(fileName) + ":" + std::to_string(line) + ": " + why;
        return reading;
    };
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read, and a final newline adds no empty line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        // A password may hold "#"; only one that starts a word is a comment.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
                line = line.substr(0, i);
                break;
            }
        }
        std::vector<std::string_view> words;
        size_t i = 0;
        while (i < line.size()) {
            if (IsControl(line[i])) return refuse(lineNumber, "control character in the line");
            if (IsBlank(line[i])) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < line.size() && !IsBlank(line[i])) {
                if (IsControl(line[i])) return refuse(lineNumber, "control character in the line");
                ++i;
            }
            words.push_back(line.substr(start, i - start));
        }
        if (words.empty()) continue;
        if (words.size() > 2)
            return refuse(lineNumber, "more than a target and a password on the line");
        for (std::string_view w : words)
            if (w.size() > wordLimit)
                return refuse(lineNumber, "a word of " + std::to_string(w.size()) +
                                              " characters; at most " + std::to_string(wordLimit) +
                                              " are accepted");
        // A list inside a list, or "all" in one, would need rules of their own.
        if (FormOf(words[0]) != TargetForm::Single)
            return refuse(lineNumber,
                          "\"" + std::string(words[0]) + "\" is not an address or a host name");
        TargetEntry entry{std::string(words[0]), std::nullopt, lineNumber};
        if (words.size() == 2) entry.password = std::string(words[1]);
        reading.entries.push_back(std::move(entry));
    }
    if (reading.entries.empty()) return refuse(lineNumber, "no target in the file");
    return reading;
}

}  // namespace ff::session
