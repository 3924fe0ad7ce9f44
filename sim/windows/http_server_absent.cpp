// The simulator's web pages in a build without an HTTP library: every other
// part of the simulator runs as usual, and a request for pages is answered
// with the reason instead of a listener.
#include "sim/http_server.h"

namespace ff::sim {

struct HttpServer::Impl {};

bool HttpServer::Available() { return false; }

HttpServer::HttpServer() = default;
HttpServer::~HttpServer() = default;

bool HttpServer::Open(uint32_t, uint16_t, std::string& error) {
    error = "this build serves no web pages (it has no HTTP library)";
    return false;
}

uint16_t HttpServer::Port() const { return 0; }

void HttpServer::Publish(std::shared_ptr<const ImageSite>) {}

}  // namespace ff::sim
