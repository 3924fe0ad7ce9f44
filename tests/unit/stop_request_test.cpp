// A stop signal while an image or a firmware is written: the temporary file
// goes, an earlier output of that name stays byte for byte, nothing else is
// left. Each case runs in a child process, since a stop request lasts for the
// rest of the process.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <string_view>

#include "platform/stop_signal.h"
#include "tests/unit/webimage_test_util.h"
#include "webimage/combiner.h"
#include "webimage/packer.h"

using namespace fftest;
namespace wi = ff::webimage;

namespace {

// A firmware of two sections, as the combiner takes it.
Bytes Firmware(uint32_t l1, uint32_t l2) {
    Bytes fw = Pattern(96 + l1 + l2 + 40, 11);
    fw[12] = 96;  // header length
    fw[14] = 2;   // descriptor count
    for (int i = 0; i < 4; ++i) {
        fw[72 + i] = uint8_t(l1 >> (8 * i));
        fw[88 + i] = uint8_t(l2 >> (8 * i));
    }
    return fw;
}

enum class Writer { Pack, Combine };

struct StopCase {
    const char* name;
    Writer writer;
    int signo;
};

const StopCase kCases[] = {
    {"PackOnSigint", Writer::Pack, SIGINT},
    {"PackOnSighup", Writer::Pack, SIGHUP},
    {"CombineOnSigterm", Writer::Combine, SIGTERM},
};

// What the child found, as its exit status: 0 when all held.
enum Finding : int {
    kReportedSuccess = 1,
    kOutputChanged = 2,
    kLeftovers = 4,
    kNotStopped = 8,
};

class StoppedWriter : public ScratchDir, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedWriter, KeepsTheEarlierOutputAndLeavesNothing) {
    const StopCase& c = GetParam();
    fs::create_directory("site");
    WriteAll("site/a.html", Pattern(300000, 3));
    WriteAll("site/b.css", Pattern(5000, 5));
    WriteAll("web.img", SoundImage(400));
    WriteAll("fw.rom", Firmware(1000, 20));
    const Bytes earlier = Text("an earlier output the stop must not touch");
    const std::string output = c.writer == Writer::Pack ? "out.img" : "out.rom";
    WriteAll(output, earlier);

    EXPECT_EXIT(
        {
            int findings = 0;
            if (!ff::InstallStopHandlers()) ::_exit(64);
            std::raise(c.signo);
            if (ff::StopSignalNumber() != c.signo) findings |= kNotStopped;
            const auto quiet = [](std::string_view) {};
            int made = 0;
            if (c.writer == Writer::Pack) {
                std::string dir = "site";
                made = wi::MakeWebImage(dir, output, quiet, quiet);
            } else {
                made = wi::CombineWebImage("web.img", "fw.rom", output, quiet, quiet);
            }
            if (made != 0) findings |= kReportedSuccess;
            if (ReadAll(output) != earlier) findings |= kOutputChanged;
            size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++entries;
            if (entries != 4) findings |= kLeftovers;  // site, web.img, fw.rom, output
            ::_exit(findings);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, StoppedWriter, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
