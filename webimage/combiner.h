#pragma once
#include <string>

#include "webimage/packer.h"

namespace ff::webimage {

// Writes outputFw: inputFw's header and two sections with the web image
// appended as a third section. Returns 1 on success, 0 on failure.
int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink);

}  // namespace ff::webimage
