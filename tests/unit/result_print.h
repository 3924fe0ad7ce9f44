#pragma once
// Lets test failure messages name a devlib result instead of its number.
#include <ostream>

#include "devlib/result.h"

namespace ff::devlib {

inline void PrintTo(Result r, std::ostream* os) { *os << ResultName(r); }

}  // namespace ff::devlib
