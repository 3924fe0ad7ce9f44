/*
 * Builds the progress texts for transfers, searches and packing, and draws one of them at a time
 * on standard error when that is a terminal. Show redraws in place at most once per 100 ms unless
 * forced, and Clear erases the line; both share shown_, and lastMs_ holds the time of the last
 * drawn text.
 */
#include "app/progress_line.h"

#include <cstdio>

#include "devlib/kst.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace ff::app {

namespace {

std::string Size(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
    // Larger sizes are shown in KiB, MiB or GiB with one decimal: 1536 gives "1.5 KiB", 1048576
    // gives "1.0 MiB". The loop stops at GiB, so any larger size stays in GiB.
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = double(bytes) / 1024;
    size_t unit = 0;
    while (v >= 1024 && unit + 1 < std::size(kUnits)) {
        v /= 1024;
        ++unit;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %s", v, kUnits[unit]);
    return b;
}

// Rounds up, so 1 ms reads "1 s left" and 0 ms reads "0 s left".
std::string SecondsLeft(uint64_t ms) { return std::to_string((ms + 999) / 1000) + " s left"; }

}  // namespace

std::string TransferText(int32_t phase, uint64_t done, uint64_t total, uint32_t elapsedMs) {
    if (phase == KST_PROGRESS_WAITING)
        return "waiting for the module to store the image, " +
               SecondsLeft(total > done ? total - done : 0);
    std::string text = phase == KST_PROGRESS_RECEIVING ? "receiving " : "sending ";
    text += Size(done) + " of " + Size(total);
    // The check keeps an empty total from dividing by zero.
    if (total > 0) text += ", " + std::to_string(done * 100 / total) + "%";
    // Gives bytes per second: 3000000 bytes in 1000 ms gives "2.9 MiB/s".
    if (elapsedMs > 0) text += ", " + Size(done * 1000 / elapsedMs) + "/s";
    return text;
}

std::string SearchText(int round, int rounds, size_t found, uint32_t msLeft) {
    return "searching: round " + std::to_string(round) + " of " + std::to_string(rounds) + ", " +
           std::to_string(found) + (found == 1 ? " module" : " modules") + " found, " +
           SecondsLeft(msLeft);
}

std::string PackText(size_t packed, size_t total) {
    return "packing: " + std::to_string(packed) + " of " + std::to_string(total) +
           (total == 1 ? " file" : " files");
}

ProgressLine::ProgressLine() : enabled_(console::StandardErrorIsTerminal()) {}

void ProgressLine::Show(const std::string& text, bool force) {
    if (!enabled_) return;
    const uint32_t now = TickMs();
    // The first text is always drawn, because shown_ starts false.
    if (shown_ && !force && ElapsedMs(lastMs_, now) < 100) return;
    lastMs_ = now;
    // Back to the line's start, the text, then erase what an older, longer
    // text left behind.
    const std::string line = "\r" + text + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace ff::app
