#pragma once
// `/updatefs` and `/cleanfs`: put a web image into one module, or clear it.
#include <optional>
#include <string>
#include <string_view>

#include "session/device_calls.h"
#include "session/device_session.h"

namespace ff::app {

// Uploads sourceImage into the module at addressText through one device
// session; the reserved source name "empty" clears the module instead.
// Prints one message for the step that failed; 1 when the image was
// uploaded, else 0.
int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password,
                      const session::DeviceCalls& calls = session::LibraryCalls());

// `/pullfs`: reads the module's image into outputImage and checks it with
// the image reader. 1 when a sound image was written, else 0.
int PullDeviceImage(const std::string& addressText, const std::string& outputImage,
                    const std::string& password,
                    const session::DeviceCalls& calls = session::LibraryCalls());

// `/checkfs`: reads the module's image back and compares it with image byte
// for byte; prints "module holds <image>" and gives 1 when identical.
int CheckDeviceImage(const std::string& image, const std::string& addressText,
                     const std::string& password,
                     const session::DeviceCalls& calls = session::LibraryCalls());

// The stdout text (lines ending in a newline) a single-module run prints for
// a session that failed; empty for outcomes that have none of their own.
std::string SessionFailureText(const session::Result& result, const std::string& addressText);

// Whether the image is one a module accepts, before anything is sent: the
// stdout line when it is not (the reason goes to stderr), else nothing.
std::optional<std::string_view> PrecheckImage(const std::string& image);

}  // namespace ff::app
