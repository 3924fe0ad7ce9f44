#pragma once
// `/updatefs` and `/cleanfs`: put a web image into one module, or clear it.
#include <string>

#include "session/device_calls.h"

namespace ff::app {

// Uploads sourceImage into the module at addressText through one device
// session; the reserved source name "empty" clears the module instead.
// Prints one message for the step that failed; 1 when the image was
// uploaded, else 0.
int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password,
                      const session::DeviceCalls& calls = session::LibraryCalls());

}  // namespace ff::app
