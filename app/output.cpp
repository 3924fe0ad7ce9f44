/*
 * Keeps the process-wide output state: a target switch and a capture pointer. Print checks the
 * capture first, so a live OutputCapture collects text even while output is discarded.
 * OutputCapture nests by saving the previous pointer and restoring it on destruction, so captures
 * must end in the reverse order they began.
 */
#include "app/output.h"

#include <cstdio>
#include <string>

namespace ff::app {

namespace {

OutputTarget gTarget = OutputTarget::StandardOutput;
std::string* gCapture = nullptr;

}  // namespace

void Print(std::string_view text) {
    if (gCapture) {
        gCapture->append(text);
        return;
    }
    // Empty text is skipped before any write or flush.
    if (gTarget == OutputTarget::Discard || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

const webimage::MessageSink& PrintSink() {
    static const webimage::MessageSink sink = [](std::string_view text) { Print(text); };
    return sink;
}

void PrintReason(std::string_view why) {
    std::string line = "folioforge: ";
    line.append(why);
    // The prefix keeps the line from being empty, and a reason that already ends in a newline does
    // not get a second one.
    if (line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

const webimage::MessageSink& ReasonSink() {
    static const webimage::MessageSink sink = [](std::string_view why) { PrintReason(why); };
    return sink;
}

void SetOutputTarget(OutputTarget target) { gTarget = target; }

OutputCapture::OutputCapture() : previous_(gCapture) { gCapture = &text_; }

OutputCapture::~OutputCapture() { gCapture = previous_; }

}  // namespace ff::app
