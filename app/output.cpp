#include "app/output.h"

#include <cstdio>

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
    if (gTarget == OutputTarget::Discard || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

const webimage::MessageSink& PrintSink() {
    static const webimage::MessageSink sink = [](std::string_view text) { Print(text); };
    return sink;
}

void SetOutputTarget(OutputTarget target) { gTarget = target; }

OutputCapture::OutputCapture() : previous_(gCapture) { gCapture = &text_; }

OutputCapture::~OutputCapture() { gCapture = previous_; }

}  // namespace ff::app
