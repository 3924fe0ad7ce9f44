// The program's own splitting of a command line that reaches it as one text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_words.h"

namespace {

// One row of the table: the whole line as it arrives, the words expected once the program name is
// taken off, and a name that becomes the test's suffix.
struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> words;
};

// Runs of spaces separate words once, and a tab inside a word stays in it. Quotes and backslashes
// in arguments are kept as they are; quotes only group the program name, where an unclosed one
// takes the rest of the line.
const SplitCase kCases[] = {
    {"NameOnly", "folioforge.exe", {}},
    {"NameAndBlanks", "folioforge.exe  \t \r\n", {}},
    {"OneWord", "folioforge.exe /search", {"/search"}},
    {"RunsOfSpacesSeparateOnce", "folioforge  /makefs   www  img", {"/makefs", "www", "img"}},
    {"TrailingSpaces", "folioforge /search   ", {"/search"}},
    {"TabIsPartOfAWord", "folioforge /makefs a\tb img", {"/makefs", "a\tb", "img"}},
    {"ControlCharactersAfterNameDropped", "folioforge\t\x01 /search", {"/search"}},
    {"QuotesStayAndDoNotJoin", "folioforge /makefs \"my www\" img",
     {"/makefs", "\"my", "www\"", "img"}},
    {"QuotedProgramNameWithSpace", "\"C:\\Program Files\\Folioforge\\folioforge.exe\" /help",
     {"/help"}},
    {"QuotedNameRightBeforeWord", "\"folioforge.exe\"/help", {"/help"}},
    {"UnclosedQuoteInNameTakesAll", "\"folioforge /help", {}},
    {"BackslashesKept", "folioforge /makefs c:\\webfiles\\ webfile",
     {"/makefs", "c:\\webfiles\\", "webfile"}},
    {"Empty", "", {}},
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWords) {
    // Compares whole vectors, so an extra empty word fails as surely as a wrong one.
    EXPECT_EQ(ff::app::SplitCommandLine(GetParam().line), GetParam().words);
}

// Names each instance after its row, as in Table/SplitCommandLine.GivesTheWords/TabIsPartOfAWord.
INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLine, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
