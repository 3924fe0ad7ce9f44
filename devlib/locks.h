#pragma once
// The library's three locks: one search at a time, and one change at a time
// to each of the host tables the reach entries touch.
#include <mutex>

namespace ff::devlib {

std::mutex& SearchLock();
std::mutex& ArpLock();
std::mutex& RouteLock();

}  // namespace ff::devlib
