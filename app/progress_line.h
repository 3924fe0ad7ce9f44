#pragma once
// Progress of a long step on standard error, redrawn in place on one line and
// cleared before anything else is written. Drawn only on a terminal, so that
// captured output stays byte-exact.
#include <cstdint>
#include <string>

namespace ff::app {

// "sending 1.5 MiB of 16.0 MiB, 9%, 3.2 MiB/s", "receiving 700 B of 2.0 KiB,
// 34%, 1.0 KiB/s", "waiting for the module to store the image, 95 s left".
// `phase` is a KST_PROGRESS_ value; elapsedMs is the time since the
// transfer's first report.
std::string TransferText(int32_t phase, uint64_t done, uint64_t total, uint32_t elapsedMs);
// "searching: round 2 of 4, 1 module found, 3 s left"
std::string SearchText(int round, int rounds, size_t found, uint32_t msLeft);
// "packing: 3 of 20 files"
std::string PackText(size_t packed, size_t total);

class ProgressLine {
public:
    // Enabled when standard error is a terminal.
    ProgressLine();
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return enabled_; }
    // Replaces the line; a redraw within a tenth of a second of the last one
    // is skipped unless `force`.
    void Show(const std::string& text, bool force = false);
    // Removes the line, leaving the cursor at the start of an empty line.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    uint32_t lastMs_ = 0;
};

}  // namespace ff::app
