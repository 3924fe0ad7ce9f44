#pragma once
// The console front end's one output path. Every text (banner, operation
// messages, result line) goes through Print, so their order on standard
// output is the order in which they were produced.
#include <string>
#include <string_view>

#include "webimage/packer.h"

namespace ff::app {

enum class OutputTarget { StandardOutput, Discard };

// Writes text to the current target and flushes it at once.
void Print(std::string_view text);

// Hands every message of the packer and the combiner to Print.
const webimage::MessageSink& PrintSink();

// One line "folioforge: <why>" on standard error: the cause that a fixed
// result line on standard output leaves out. Never captured or discarded.
void PrintReason(std::string_view why);
const webimage::MessageSink& ReasonSink();

// Without a console the texts are dropped; they are never redirected elsewhere.
void SetOutputTarget(OutputTarget target);

// Collects everything printed while it lives instead of writing it, so tests
// can compare the texts of an operation byte for byte.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* previous_;
};

}  // namespace ff::app
