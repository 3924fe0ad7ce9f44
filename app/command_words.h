#pragma once
// The command line as one text, split into the words the commands take.
#include <string>
#include <string_view>
#include <vector>

namespace ff::app {

// Drops the program's own name (up to the closing quote when it starts with
// one, else up to the first blank or tab) and the blanks, tabs and other
// control characters after it, then splits the rest at runs of spaces.
// Only the space separates: a tab is part of its word, and double quotes
// have no meaning and stay part of theirs.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace ff::app
