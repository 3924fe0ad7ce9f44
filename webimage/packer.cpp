#include "webimage/packer.h"

namespace ff::webimage {

// Placeholder until the packer lands.
int MakeWebImage(std::string&, const std::string&, const MessageSink&) { return 0; }

}  // namespace ff::webimage
