#pragma once
// `/updatefs` and `/cleanfs`: put a web image into one module, or clear it.
#include <string>

#include "app/device_calls.h"

namespace ff::app {

// Searches the module at addressText, attaches it, reads its file-system
// information, logs in and uploads sourceImage. The reserved source name
// "empty" first builds the image without files as the file "empty" in the
// working directory and removes it again after the upload. Prints one message
// for the first step that fails; 1 when the image was uploaded, else 0.
int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password, const DeviceCalls& calls = LibraryCalls());

}  // namespace ff::app
