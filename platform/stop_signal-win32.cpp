#include "platform/stop_signal.h"

#include "platform/winsock-win32.h"

#include <atomic>
#include <csignal>

namespace ff {

// Windows has no signals to block or catch: Ctrl-C, Ctrl-Break and the
// closing of the console window reach a console handler that the system
// runs on a thread of its own. The handler turns them into what the waits
// of this program already watch: a loopback datagram that makes a socket
// readable, so WSAPoll sees a stop beside the sockets it waits for. The
// events are reported as the signal numbers a POSIX shell would show
// (128 + N as exit status): Ctrl-C is SIGINT, Ctrl-Break, log-off and
// shutdown are SIGTERM, a closed console window is SIGHUP.

namespace {

constexpr int kHangUp = 1;  // SIGHUP, which the Windows C library does not define

struct WakePair {
    SOCKET read = INVALID_SOCKET;
    SOCKET write = INVALID_SOCKET;
};

// A UDP socket on 127.0.0.1 and a second one connected to it. Neither is
// inherited by child processes.
WakePair OpenWakePair() {
    WakePair pair;
    if (!win32::StartWinsock()) return pair;
    const SOCKET r = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    const SOCKET w = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    if (r == INVALID_SOCKET || w == INVALID_SOCKET ||
        ::bind(r, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(r, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        ::connect(w, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (r != INVALID_SOCKET) ::closesocket(r);
        if (w != INVALID_SOCKET) ::closesocket(w);
        return pair;
    }
    u_long on = 1;
    ::ioctlsocket(r, FIONBIO, &on);
    win32::MarkNonBlocking(r, true);
    pair.read = r;
    pair.write = w;
    return pair;
}

std::atomic<int> gStopSignal{0};
std::atomic<int> gStopRead{-1};
std::atomic<SOCKET> gStopWrite{INVALID_SOCKET};
std::atomic<bool> gClientHandling{false};
// The simulator's pair: every event is passed on, the loop reads it.
std::atomic<SOCKET> gServerWrite{INVALID_SOCKET};

int SignalOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_CLOSE_EVENT:
            return kHangUp;
        default:
            return SIGTERM;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signo = SignalOf(event);
    const char byte = static_cast<char>(signo);
    bool handled = false;
    if (const SOCKET s = gServerWrite.load(); s != INVALID_SOCKET) {
        ::send(s, &byte, 1, 0);
        handled = true;
    }
    if (gClientHandling.load()) {
        int expected = 0;
        // Only the first event counts; the byte is never read, so the
        // socket stays readable and no later wait can start to sleep.
        if (gStopSignal.compare_exchange_strong(expected, signo)) ::send(gStopWrite.load(), &byte, 1, 0);
        handled = true;
    }
    if (!handled) return FALSE;
    // After these three the system ends the process as soon as the handler
    // returns. Holding the handler lets the main thread undo its changes and
    // exit on its own; the system's own time limit still applies.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

UniqueFd OpenStopSignal() {
    const WakePair pair = OpenWakePair();
    if (pair.read == INVALID_SOCKET) return {};
    gServerWrite.store(pair.write);
    if (!::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
        gServerWrite.store(INVALID_SOCKET);
        ::closesocket(pair.write);
        ::closesocket(pair.read);
        return {};
    }
    return UniqueFd(win32::FromSocket(pair.read));
}

int TakeStopSignal(int fd) {
    char byte = 0;
    const int n = ::recv(win32::ToSocket(fd), &byte, 1, 0);
    return n == 1 ? static_cast<unsigned char>(byte) : 0;
}

bool InstallStopHandlers() {
    if (gStopRead.load() < 0) {
        const WakePair pair = OpenWakePair();
        if (pair.read == INVALID_SOCKET) return false;
        gStopWrite.store(pair.write);
        gStopRead.store(win32::FromSocket(pair.read));
    }
    gClientHandling.store(true);
    return ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
}

void ReleaseStopHandlers() {
    gClientHandling.store(false);
    if (gServerWrite.load() == INVALID_SOCKET) ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
}

// Console events arrive on a thread the system starts for them, never on a
// worker of the run: there is nothing to hand over.
void LeaveStopSignalsToRunThread() {}

int StopDescriptor() { return gStopRead.load(); }

int StopSignalNumber() { return gStopSignal.load(); }

}  // namespace ff
