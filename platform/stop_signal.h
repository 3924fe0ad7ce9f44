#pragma once
// Stopping on SIGINT, SIGTERM and SIGHUP without being killed in the middle of
// a change: either as a readable descriptor for a one-thread server loop (the
// simulator), or as the client's stop request that every wait watches. On
// Windows Ctrl-C, Ctrl-Break, log-off and shutdown, and the closing of the
// console window, arrive through the console's control handler and count as
// SIGINT, SIGTERM and SIGHUP.
#include "platform/unique_fd.h"

namespace ff {

// Blocks SIGTERM and SIGINT for the process and returns a descriptor that
// becomes readable when one arrives. Invalid on failure.
UniqueFd OpenStopSignal();

// Takes the pending signal; returns its number, or 0 when none was pending.
int TakeStopSignal(int fd);

// The client's stop request. After InstallStopHandlers, SIGINT, SIGTERM and
// SIGHUP no longer end the process: the first one is remembered and makes
// StopDescriptor() readable for good, so that every later wait that polls it
// ends at once and the caller unwinds, undoing what it changed. Further
// signals change nothing, so a second Ctrl-C cannot cut that cleanup short.
// False when the handlers could not be installed.
bool InstallStopHandlers();
// Gives the three signals their default disposition back, for a part of the
// run that never looks at the stop request (a dialog's event loop). A stop
// already requested stays requested.
void ReleaseStopHandlers();
// For a worker thread of a run: the stop signals go to the run's own thread
// instead, one after the other, so the first of two that come close together
// is the one the run reports. The worker still sees the stop request.
void LeaveStopSignalsToRunThread();
// The descriptor to poll along with sockets; -1 while no handlers are
// installed (a library user who never asked for this keeps the default
// disposition of those signals).
int StopDescriptor();
// The number of the signal that asked to stop, 0 while none did.
int StopSignalNumber();
inline bool StopRequested() { return StopSignalNumber() != 0; }

}  // namespace ff
