// The Windows dialog's resource script against the layout table the Qt
// dialog is built from: the same controls in the same creation order, with
// the same ids, texts and dialog-unit rectangles.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gui/control_ids.h"

namespace {

// One control line of the script: its id resolved to a number, its text ("" for EDITTEXT and
// ICON), and its rectangle in dialog units.
struct RcControl {
    int id;
    std::string text;
    int x, y, w, h;
};

// A file that cannot be opened yields an empty string, so the later searches find nothing and the
// tests fail instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The numbers behind the names the script uses.
std::map<std::string, int> Names() {
    // IDOK and IDCANCEL are defined by Windows rather than by resource_ids.h, so they are seeded
    // with their standard values 1 and 2.
    std::map<std::string, int> names = {{"IDOK", 1}, {"IDCANCEL", 2}};
    const std::regex define(R"(#define\s+(\w+)\s+(-?\d+))");
    const std::string header = ReadFile(FF_SOURCE_DIR "/winui/resource_ids.h");
    // Each integer #define becomes one entry; if a name is defined again, the later value replaces
    // the earlier one.
    for (std::sregex_iterator i(header.begin(), header.end(), define), end; i != end; ++i)
        names[(*i)[1]] = std::stoi((*i)[2]);
    return names;
}

struct RcDialog {
    int x = -1, y = -1, w = -1, h = -1;
    std::string caption;
    std::vector<RcControl> controls;
};

// Finds "NAME DIALOGEX", reads position, size and caption from the text before the next BEGIN,
// then reads controls line by line up to END in script order. An unknown name returns -1 sizes and
// no controls, so the comparisons fail cleanly.
RcDialog ParseDialog(const std::string& name) {
    const auto names = Names();
    const std::string rc = ReadFile(FF_SOURCE_DIR "/winui/dialog.rc");
    RcDialog d;
    const size_t start = rc.find(name + " DIALOGEX");
    if (start == std::string::npos) return d;
    const size_t begin = rc.find("\nBEGIN", start), end = rc.find("\nEND", start);
    std::smatch m;
    const std::string head = rc.substr(start, begin - start);
    // The DIALOGEX line gives x, y, width and height in that order; only width and height are
    // checked against the table.
    if (std::regex_search(head, m, std::regex(R"(DIALOGEX\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+))"))) {
        d.x = std::stoi(m[1]);
        d.y = std::stoi(m[2]);
        d.w = std::stoi(m[3]);
        d.h = std::stoi(m[4]);
    }
    if (std::regex_search(head, m, std::regex(R"re(CAPTION\s+"([^"]*)")re"))) d.caption = m[1];
    // KIND ["text",] ID, [class, style,] x, y, w, h
    const std::regex withText(
        R"re(^\s*\w+\s+"([^"]*)",\s*(\w+),\s*(?:\w+,\s*[\w| ]+,\s*)?(\d+),\s*(\d+),\s*(\d+),\s*(\d+))re");
    const std::regex edit(R"(^\s*EDITTEXT\s+(\w+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    const std::regex icon(R"(^\s*ICON\s+\w+,\s*(\w+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    // begin + 6 skips the six characters of "\nBEGIN".
    std::istringstream lines(rc.substr(begin + 6, end - begin - 6));
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, withText)) {
            // names.at throws for an id that resource_ids.h does not define, which fails the test
            // with that name.
            d.controls.push_back({names.at(m[2]), m[1], std::stoi(m[3]), std::stoi(m[4]),
                                  std::stoi(m[5]), std::stoi(m[6])});
        } else if (std::regex_search(line, m, edit) || std::regex_search(line, m, icon)) {
            d.controls.push_back({names.at(m[1]), "", std::stoi(m[2]), std::stoi(m[3]),
                                  std::stoi(m[4]), std::stoi(m[5])});
        }
    }
    return d;
}

template <typename Table>
void ExpectSameControls(const RcDialog& d, const Table& table) {
    // ASSERT stops here so the index loop never reads past the shorter list.
    ASSERT_EQ(d.controls.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // The trace names the index and objectName of a control that differs.
        SCOPED_TRACE("control " + std::to_string(i) + " (" + std::string(table[i].objectName) + ")");
        EXPECT_EQ(d.controls[i].id, table[i].id);
        EXPECT_EQ(d.controls[i].text, table[i].text);
        EXPECT_EQ(d.controls[i].x, table[i].x);
        EXPECT_EQ(d.controls[i].y, table[i].y);
        EXPECT_EQ(d.controls[i].w, table[i].width);
        EXPECT_EQ(d.controls[i].h, table[i].height);
    }
}

TEST(WindowsDialogTemplate, MainDialogIsTheLayoutTable) {
    const RcDialog d = ParseDialog("IDD_MAIN");
    // The dialog's resource id must also equal the id the Qt side uses.
    EXPECT_EQ(Names().at("IDD_MAIN"), ff::gui::kIdMainDialog);
    EXPECT_EQ(d.w, ff::gui::kMainDialogWidth);
    EXPECT_EQ(d.h, ff::gui::kMainDialogHeight);
    EXPECT_EQ(d.caption, ff::gui::kMainDialogTitle);
    ExpectSameControls(d, ff::gui::kMainDialogControls);
}

TEST(WindowsDialogTemplate, AboutBoxIsTheLayoutTable) {
    const RcDialog d = ParseDialog("IDD_ABOUT");
    EXPECT_EQ(Names().at("IDD_ABOUT"), ff::gui::kIdAboutDialog);
    EXPECT_EQ(d.w, ff::gui::kAboutDialogWidth);
    EXPECT_EQ(d.h, ff::gui::kAboutDialogHeight);
    EXPECT_EQ(d.caption, ff::gui::kAboutDialogTitle);
    ExpectSameControls(d, ff::gui::kAboutDialogControls);
}

TEST(WindowsDialogTemplate, AboutMenuEntryIsTheStringResource) {
    const std::string rc = ReadFile(FF_SOURCE_DIR "/winui/dialog.rc");
    // The string table entry must appear literally as IDS_ABOUTBOX "text", with the same text as
    // the menu entry.
    EXPECT_NE(rc.find("IDS_ABOUTBOX \"" + std::string(ff::gui::kAboutMenuText) + "\""),
              std::string::npos);
    EXPECT_EQ(Names().at("IDS_ABOUTBOX"), ff::gui::kIdAboutString);
}

}  // namespace
