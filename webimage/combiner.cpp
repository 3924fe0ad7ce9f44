#include "webimage/combiner.h"

namespace ff::webimage {

// Placeholder until the combiner lands.
int CombineWebImage(const std::string&, const std::string&, const std::string&, const MessageSink&) {
    return 0;
}

}  // namespace ff::webimage
