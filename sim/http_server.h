#pragma once
// The module's web pages: the files of the image the simulator holds, over
// HTTP/1.1 on threads of their own, so that a slow or stalled browser never
// holds up the UDP and TCP loop. The loop publishes each accepted image; a
// response in flight finishes on the image it started with.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/http_site.h"

namespace ff::sim {

class HttpServer {
public:
    HttpServer();
    // Stops accepting, lets the requests in flight finish and joins the threads.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // False in a build without an HTTP library: there the pages are off
    // unless asked for, and asking for them is an error.
    static bool Available();

    // Listens on address:port (network order address; port 0: any free one)
    // and starts serving. False with a message on failure.
    bool Open(uint32_t address, uint16_t port, std::string& error);
    uint16_t Port() const;

    // Serves site from now on; null serves nothing (every path 404).
    void Publish(std::shared_ptr<const ImageSite> site);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ff::sim
