/*
 * Turns a whole command line into argument words: the program name and the blanks after it are
 * skipped, and the rest is cut at every space, dropping empty pieces.
 */
#include "app/command_words.h"

#include <algorithm>

namespace ff::app {

namespace {

bool IsControlOrBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    size_t pos = 0;
    if (!line.empty() && line.front() == '"') {
        const size_t close = line.find('"', 1);
        // Without a closing quote the whole line counts as the name, so no words result.
        pos = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    }
    while (pos < line.size() && IsControlOrBlank(line[pos])) ++pos;
    std::vector<std::string> words;
    while (pos < line.size()) {
        const size_t end = std::min(line.find(' ', pos), line.size());
        if (end > pos) words.emplace_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

}  // namespace ff::app
