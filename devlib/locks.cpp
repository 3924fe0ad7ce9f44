/*
 * Each lock is a function-local static, made on first use and shared by all callers.
 */
#include "devlib/locks.h"

namespace ff::devlib {

std::mutex& SearchLock() {
    static std::mutex m;
    return m;
}
std::mutex& ArpLock() {
    static std::mutex m;
    return m;
}
std::mutex& RouteLock() {
    static std::mutex m;
    return m;
}

}  // namespace ff::devlib
