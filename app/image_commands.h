#pragma once
// Looking inside images without a module: /list, /verify and /unpack.
// Each returns 1 on success and 0 on failure, like the other operations.
#include <string>

namespace ff::app {

int ListImage(const std::string& file);
int VerifyImage(const std::string& file);
int UnpackImage(const std::string& image, const std::string& directory);

}  // namespace ff::app
