#include "sim/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace ff::sim {

namespace {

// A browser opens up to six connections to one host and keeps them between
// requests; eight workers take a whole page load without queueing.
constexpr size_t kWorkers = 8;
// Connections accepted but not yet taken by a worker. When these are full
// the accepting thread waits and newer connections wait in the kernel's
// backlog, so memory stays bounded however many clients arrive.
constexpr size_t kQueuedConnections = 32;
constexpr time_t kReadTimeoutS = 5;
constexpr time_t kWriteTimeoutS = 5;
// An idle kept-alive connection holds a worker this long, and delays the
// simulator's exit by as much.
constexpr time_t kKeepAliveS = 2;
constexpr size_t kRequestsPerConnection = 100;
// Nothing but GET and HEAD is served; the body of another method is read
// and dropped up to this size, so that the connection stays in step.
constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr size_t kSendChunk = 64 * 1024;

// The library's own pool queues without limit.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool() {
        for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
    }

    void enqueue(std::function<void()> job) override {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return jobs_.size() < kQueuedConnections; });
        jobs_.push_back(std::move(job));
        lock.unlock();
        ready_.notify_one();
    }

    // Every queued connection is still served (and closed) before this returns.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            space_.notify_one();
            job();
        }
    }

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
};

}  // namespace

struct HttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenReturned{false};
    uint16_t port = 0;
    std::mutex siteMutex;
    std::shared_ptr<const ImageSite> site;

    std::shared_ptr<const ImageSite> Site() {
        std::lock_guard lock(siteMutex);
        return site;
    }

    void Respond(const httplib::Request& request, httplib::Response& response) {
        // Taken once: the whole response comes from this image, whatever
        // is uploaded meanwhile.
        std::shared_ptr<const ImageSite> snapshot = Site();
        const HttpAnswer answer = AnswerRequest(snapshot.get(), request.method, request.path);
        response.status = answer.status;
        // Each upload changes the pages; a browser asks again instead of
        // showing what the module held before.
        response.set_header("Cache-Control", "no-store");
        if (answer.status == kHttpMethodNotAllowed) {
            response.set_header("Allow", std::string(kHttpAllowedMethods));
            response.set_content("Method Not Allowed\n", "text/plain");
            return;
        }
        if (answer.status != kHttpOk) {
            response.set_content("Not Found\n", "text/plain");
            return;
        }
        const std::span<const uint8_t> body = snapshot->Content(*answer.file);
        const std::string type(answer.contentType);
        if (body.empty()) {
            response.set_content(std::string(), type);
            return;
        }
        // The provider holds the snapshot: a response in flight keeps its
        // image alive after the next upload replaced it.
        response.set_content_provider(
            body.size(), type,
            [snapshot, body](size_t offset, size_t length, httplib::DataSink& sink) {
                const size_t n = std::min({length, kSendChunk, body.size() - offset});
                return sink.write(reinterpret_cast<const char*>(body.data() + offset), n);
            });
    }
};

bool HttpServer::Available() { return true; }

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

bool HttpServer::Open(uint32_t address, uint16_t port, std::string& error) {
    httplib::Server& s = impl_->server;
    s.new_task_queue = [] { return new BoundedPool; };
    s.set_socket_options([](int fd) { net::AllowListenerRebind(fd); });
    s.set_read_timeout(kReadTimeoutS, 0);
    s.set_write_timeout(kWriteTimeoutS, 0);
    s.set_keep_alive_timeout(kKeepAliveS);
    s.set_keep_alive_max_count(kRequestsPerConnection);
    s.set_payload_max_length(kMaxRequestBody);

    Impl* impl = impl_.get();
    const auto respond = [impl](const httplib::Request& q, httplib::Response& r) {
        impl->Respond(q, r);
    };
    // Every path of every method the library parses lands in Respond, which
    // alone decides; the methods that may carry a body go through the
    // library's routing so that it reads that body first.
    s.Get(".*", respond);
    s.Post(".*", respond);
    s.Put(".*", respond);
    s.Patch(".*", respond);
    s.Delete(".*", respond);
    s.Options(".*", respond);
    s.set_pre_routing_handler([impl](const httplib::Request& q, httplib::Response& r) {
        static constexpr std::string_view kRouted[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                       "PATCH", "DELETE", "OPTIONS"};
        if (std::find(std::begin(kRouted), std::end(kRouted), q.method) != std::end(kRouted))
            return httplib::Server::HandlerResponse::Unhandled;
        impl->Respond(q, r);
        return httplib::Server::HandlerResponse::Handled;
    });

    const std::string host = net::FormatIpv4(address);
    if (port == 0) {
        const int chosen = s.bind_to_any_port(host);
        if (chosen > 0) impl_->port = uint16_t(chosen);
    } else if (s.bind_to_port(host, port)) {
        impl_->port = port;
    }
    if (impl_->port == 0) {
        error = "cannot serve HTTP on " + host + ":" + std::to_string(port) + ": " +
                net::LastErrorText();
        return false;
    }
    impl_->thread = std::thread([impl] {
        impl->server.listen_after_bind();
        impl->listenReturned = true;
    });
    // stop() does nothing until the listening loop has begun; the destructor
    // must not be able to come first.
    while (!s.is_running() && !impl_->listenReturned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

uint16_t HttpServer::Port() const { return impl_->port; }

void HttpServer::Publish(std::shared_ptr<const ImageSite> site) {
    std::lock_guard lock(impl_->siteMutex);
    impl_->site = std::move(site);
}

}  // namespace ff::sim
