#pragma once
// SIGTERM and SIGINT as a readable descriptor, so that a poll loop ends
// cleanly instead of being killed in the middle of writing a file.
#include "platform/unique_fd.h"

namespace ff {

// Blocks SIGTERM and SIGINT for the process and returns a descriptor that
// becomes readable when one arrives. Invalid on failure.
UniqueFd OpenStopSignal();

// Takes the pending signal; returns its number, or 0 when none was pending.
int TakeStopSignal(int fd);

}  // namespace ff
