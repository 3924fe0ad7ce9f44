#pragma once
#include <string>

#include "webimage/packer.h"

namespace ff::webimage {

// Writes outputFw: inputFw's header and two sections with the web image
// appended as a third section. Returns 1 on success, 0 on failure.
// The web image must read back sound and the firmware must not be a web
// image (swapped arguments); a refusal writes nothing. `why` receives the
// cause that the messages leave out.
int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink);
int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink, const MessageSink& why);

}  // namespace ff::webimage
