// The simulator's web pages: what each request gets, decided without a
// socket; then tavorsim on 127.0.0.1 serving what was uploaded into it, the
// image swapped between responses but never inside one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/net.h"
#include "sim/http_site.h"
#include "sim/options.h"
#include "sim_process.h"
#include "sim_test_image.h"

namespace {

using ff::sim::AnswerRequest;
using ff::sim::ContentTypeFor;
using ff::sim::ImageSite;
using sim_test::MakeImage;

// ---- the answer to one request ----

const std::vector<sim_test::File> kSiteFiles = {
    {"index.html", "<title>html</title>"},
    {"index.htm", "<title>htm</title>"},
    {"style.css", "body { margin: 0 }"},
    {"script.js", "document.title = 'x';"},
    {"LOGO.SVG", "<svg/>"},
    {"data.bin", std::string("\0\1\2", 3)},
    {"README", "plain"},
    {"empty.txt", ""},
};

// One row of the request table: the method and path given to AnswerRequest and the status
// expected. For 200 rows it also names the kSiteFiles entry that should be served and its content
// type; other rows leave both null.
struct RequestCase {
    const char* name;
    const char* method;
    const char* path;
    int status;
    const char* file;  // the entry served with 200
    const char* type;
};

// The method is checked before the name is looked up, so PUT of a file that does not exist gets
// 405 and not 404. "/" picks index.html even though index.htm is also in the image. A lower-case
// "get" counts as an unknown method.
const RequestCase kRequestCases[] = {
    {"RootIsIndexHtmlFirst", "GET", "/", 200, "index.html", "text/html"},
    {"IndexHtmByName", "GET", "/index.htm", 200, "index.htm", "text/html"},
    {"HeadAsGet", "HEAD", "/style.css", 200, "style.css", "text/css"},
    {"Script", "GET", "/script.js", 200, "script.js", "text/javascript"},
    {"ExtensionInAnyCase", "GET", "/LOGO.SVG", 200, "LOGO.SVG", "image/svg+xml"},
    {"UnknownExtension", "GET", "/data.bin", 200, "data.bin", "application/octet-stream"},
    {"NoExtension", "HEAD", "/README", 200, "README", "application/octet-stream"},
    {"EmptyFile", "GET", "/empty.txt", 200, "empty.txt", "text/plain"},
    {"NamesAreExact", "GET", "/Style.css", 404, nullptr, nullptr},
    {"Missing", "GET", "/missing.html", 404, nullptr, nullptr},
    {"NoDirectories", "GET", "/css/style.css", 404, nullptr, nullptr},
    {"TrailingSlash", "GET", "/style.css/", 404, nullptr, nullptr},
    {"NotAnAbsolutePath", "GET", "style.css", 404, nullptr, nullptr},
    {"Post", "POST", "/index.html", 405, nullptr, nullptr},
    {"MethodBeforeName", "PUT", "/new.html", 405, nullptr, nullptr},
    {"Delete", "DELETE", "/", 405, nullptr, nullptr},
    {"Options", "OPTIONS", "/", 405, nullptr, nullptr},
    {"MethodsAreCaseSensitive", "get", "/", 405, nullptr, nullptr},
};

// Holds no state of its own; each case builds its own site from kSiteFiles.
class HttpRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(HttpRequest, Answers) {
    const RequestCase& c = GetParam();
    const ImageSite site(MakeImage(kSiteFiles));
    const auto answer = AnswerRequest(&site, c.method, c.path);
    EXPECT_EQ(answer.status, c.status);
    // A refused answer must carry no file pointer. Returning here limits the later dereference of
    // answer.file to 200 cases.
    if (c.status != 200) {
        EXPECT_EQ(answer.file, nullptr);
        return;
    }
    ASSERT_NE(answer.file, nullptr);
    EXPECT_EQ(answer.file->name, c.file);
    EXPECT_EQ(answer.contentType, c.type);
    // The expected bytes are looked up by name in kSiteFiles. Every 200 row names a file listed
    // there, so expected is never end().
    const auto expected = std::find_if(kSiteFiles.begin(), kSiteFiles.end(),
                                       [&](const sim_test::File& f) { return f.first == c.file; });
    // Comparing the served range as a string catches data.bin's embedded NUL bytes and empty.txt's
    // zero length.
    const auto content = site.Content(*answer.file);
    EXPECT_EQ(std::string(content.begin(), content.end()), expected->second);
}

// Each row's name becomes the test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Site, HttpRequest, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no index.html present, "/" falls back to index.htm, even though a.css comes first in the
// image.
TEST(HttpSite, RootFallsBackToIndexHtm) {
    const ImageSite site(MakeImage({{"a.css", "x"}, {"index.htm", "<p>"}}));
    const auto answer = AnswerRequest(&site, "GET", "/");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.file->name, "index.htm");
}

// Only the two index names count as the root page; home.html is not picked.
TEST(HttpSite, RootWithoutIndexIsNotFound) {
    const ImageSite site(MakeImage({{"home.html", "<p>"}}));
    EXPECT_EQ(AnswerRequest(&site, "GET", "/").status, 404);
}

TEST(HttpSite, NothingBeforeAnImageOrFromARefusedOne) {
    // With no site at all, the method check still runs first: POST gets 405 where GET gets 404.
    EXPECT_EQ(AnswerRequest(nullptr, "GET", "/").status, 404);
    EXPECT_EQ(AnswerRequest(nullptr, "POST", "/").status, 405);
    // An image whose data sum is wrong serves none of the files it lists.
    auto image = MakeImage({{"index.html", "<p>"}});
    image[256 + 64] ^= 1;  // the file's first byte
    const ImageSite site(image);
    // Files() comes back empty, not just missing the damaged entry, which shows the whole listing
    // is dropped once the sum check fails.
    EXPECT_TRUE(site.Files().empty());
    EXPECT_EQ(AnswerRequest(&site, "GET", "/index.html").status, 404);
}

// Only the text after the last dot matters, in any case. "site.tar.gz" goes by "gz", which has no
// type here. "trailing." has an empty extension, and ".css" still counts as a style sheet.
TEST(HttpSite, ContentTypeByLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"page.HTM", "text/html"},    {"app.mjs", "text/javascript"},
        {"photo.JPEG", "image/jpeg"}, {"site.tar.gz", "application/octet-stream"},
        {"font.woff2", "font/woff2"}, {"trailing.", "application/octet-stream"},
        {".css", "text/css"},
    };
    // The name is added to the failure message because all rows share one test.
    for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeFor(name), type) << name;
}

// ---- the options ----

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    // Whether parsing succeeds; the three fields after it are checked only when it does.
    bool valid;
    bool http;
    uint16_t port;
    // Separates an explicit port from the default 8080. "OnThenOff" keeps port 81 as given even
    // though serving ends up off.
    bool portGiven;
};

// The last of --http and --no-http decides whether pages are served, but a port given earlier
// stays recorded. The zeros in invalid rows are never compared.
const OptionCase kOptionCases[] = {
    {"Default", {}, true, true, 8080, false},
    {"AnyFreePort", {"--http", "0"}, true, true, 0, true},
    {"InlineValue", {"--http=9000"}, true, true, 9000, true},
    {"Off", {"--no-http"}, true, false, 8080, false},
    {"OffThenOn", {"--no-http", "--http", "81"}, true, true, 81, true},
    {"OnThenOff", {"--http", "81", "--no-http"}, true, false, 81, true},
    {"TooLarge", {"--http", "65536"}, false, false, 0, false},
    {"NotANumber", {"--http", "web"}, false, false, 0, false},
    {"MissingValue", {"--http"}, false, false, 0, false},
    {"OffTakesNoValue", {"--no-http=1"}, false, false, 0, false},
};

class HttpOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(HttpOptions, Parse) {
    const OptionCase& c = GetParam();
    const auto r = ff::sim::ParseOptions(c.args);
    // On a mismatch the parser's error text is printed. Every refusal must also mention "http" in
    // that text.
    ASSERT_EQ(bool(r.options), c.valid) << r.error;
    if (!c.valid) {
        EXPECT_NE(r.error.find("http"), std::string::npos) << r.error;
        return;
    }
    EXPECT_EQ(r.options->http, c.http);
    EXPECT_EQ(r.options->httpPort, c.port);
    EXPECT_EQ(r.options->httpPortGiven, c.portGiven);
}

INSTANTIATE_TEST_SUITE_P(Sim, HttpOptions, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- tavorsim serving on 127.0.0.1 ----

constexpr int kWaitMs = 20000;

// Waits up to kWaitMs, 20 seconds, for the one socket and counts only a result of 0 as success. A
// silent simulator then fails the test instead of hanging it in Receive.
bool WaitFor(int fd) {
    const int fds[] = {fd};
    return ff::net::WaitReadable(fds, kWaitMs) == 0;
}

// Anything other than an immediate Connected yields an empty Socket. A socket that failed to open
// is returned as it is, so callers must check valid().
ff::net::Socket Connect(uint16_t port) {
    ff::net::Socket fd = ff::net::OpenTcp();
    if (fd.valid() && ff::net::StartConnect(fd.get(), ff::net::LoopbackAddress(), port) !=
                          ff::net::ConnectStart::Connected)
        return {};
    return fd;
}

// Logs in with "pw" and uploads the image: the status byte of the answer.
int Upload(uint16_t tcpPort, const std::vector<uint8_t>& image) {
    // The sequence is a four-byte hello, then an 8-byte challenge read back. Next comes a 16-byte
    // digest frame, whose reply's second byte must be 1. Last come the upload header and the
    // image, and a 12-byte reply. Every failure returns -1, which cannot collide with the returned
    // byte, since that is 0 to 255.
    ff::net::Socket conn = Connect(tcpPort);
    if (!conn.valid() || !ff::net::SendAll(conn.get(), std::vector<uint8_t>{0, 1, 0, 0})) return -1;
    std::vector<uint8_t> challenge(8);
    if (!WaitFor(conn.get()) || ff::net::Receive(conn.get(), challenge) != 8) return -1;
    // The digest covers the password "pw" and the challenge's last four bytes. It matches the
    // --password pw the fixture passes to the simulator.
    const auto digest =
        ff::Md5(std::vector<uint8_t>{'p', 'w'}, std::span<const uint8_t>(challenge).subspan(4));
    std::vector<uint8_t> frame = {1, 1, 0, 16};
    frame.insert(frame.end(), digest.begin(), digest.end());
    std::vector<uint8_t> answer(4);
    if (!ff::net::SendAll(conn.get(), frame) || !WaitFor(conn.get()) ||
        ff::net::Receive(conn.get(), answer) != 4 || answer[1] != 1)
        return -1;
    const std::vector<uint8_t> upload = {'W',  1,    0,    12,   1, 0, 0, 0,
                                         0x00, 0x01, 0x80, 0x01, 5, 0, 0, 0};
    std::vector<uint8_t> uploaded(12);
    // The header and the image go in two separate sends on one connection, before any reply is
    // read.
    if (!ff::net::SendAll(conn.get(), upload) ||
        !ff::net::SendAll(conn.get(), sim_test::AsElements(image)) || !WaitFor(conn.get()) ||
        ff::net::Receive(conn.get(), uploaded) != 12)
        return -1;
    // The tests expect 1 for an accepted image and 0xFC for a refused one.
    return uploaded[1];
}

// Exchange leaves status at -1 when it fails. A header that was not sent reads as "" through
// operator[].
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Reads one response to a request that asked for the connection to close.
bool ReadReply(int fd, HttpReply& reply) {
    // Reads until the peer closes, when Receive returns 0, so the whole response is in raw before
    // parsing. Requests must therefore ask for Connection: close, or this loop waits until WaitFor
    // times out.
    std::string raw;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        if (!WaitFor(fd)) return false;
        const long n = ff::net::Receive(fd, chunk);
        if (n < 0) return false;
        if (n == 0) break;
        raw.append(chunk.begin(), chunk.begin() + n);
    }
    const size_t end = raw.find("\r\n\r\n");
    // The header block ends at the first blank line. The status must follow "HTTP/1.1 " exactly,
    // or the reply counts as unreadable.
    if (end == std::string::npos || std::sscanf(raw.c_str(), "HTTP/1.1 %d", &reply.status) != 1)
        return false;
    // Parsing starts after the status line. Each header is split at ": " and its name lower-cased,
    // so lookups match however the server spells it; a repeated header keeps its last value.
    for (size_t at = raw.find("\r\n") + 2; at < end;) {
        const size_t eol = raw.find("\r\n", at);
        const std::string line = raw.substr(at, eol - at);
        const size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        reply.headers[name] = line.substr(colon + 2);
        at = eol + 2;
    }
    // Everything after the blank line is the body, which must be empty for HEAD.
    reply.body = raw.substr(end + 4);
    return true;
}

// Opens a new connection per request. Content-Length is added only when there is a body, and any
// failure to connect, send or read sets status to -1.
HttpReply Exchange(uint16_t port, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    HttpReply reply;
    ff::net::Socket conn = Connect(port);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n" + body;
    if (!conn.valid() ||
        !ff::net::SendAll(conn.get(), std::span(reinterpret_cast<const uint8_t*>(request.data()),
                                                request.size())) ||
        !ReadReply(conn.get(), reply))
        reply.status = -1;
    return reply;
}

// Starts a simulator with port 0 for UDP, TCP and HTTP, so the system picks free ports. It then
// learns the real ports from the first line the simulator prints.
class SimHttp : public testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<sim_test::SimProcess>(std::vector<std::string>{
            "--udp-port", "0", "--tcp-port", "0", "--http", "0", "--password", "pw"});
        const std::string line = sim_->ReadLine();
        unsigned udp = 0, tcp = 0, modules = 0, http = 0;
        // All four numbers must parse, in the order the listening line gives them: udp, tcp,
        // module count, http.
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "listening udp=127.0.0.1:%u tcp=127.0.0.1:%u modules=%u "
                              "http=127.0.0.1:%u",
                              &udp, &tcp, &modules, &http),
                  4)
            << line;
        tcpPort_ = uint16_t(tcp);
        httpPort_ = uint16_t(http);
    }

    std::unique_ptr<sim_test::SimProcess> sim_;
    uint16_t tcpPort_ = 0;
    uint16_t httpPort_ = 0;
};

TEST_F(SimHttp, ServesWhatWasUploadedLast) {
    EXPECT_EQ(Exchange(httpPort_, "GET", "/").status, 404);  // nothing uploaded yet

    const std::string page = "<!DOCTYPE html><title>first</title>";
    ASSERT_EQ(Upload(tcpPort_, MakeImage({{"index.html", page}, {"style.css", "p {}"}})), 1);
    struct Row {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* type;
        std::string content;  // the body expected back
    };
    // The rows cover a query string that is ignored, a percent-encoded "s" in the path, and
    // plain-text bodies for 404 and 405.
    const Row rows[] = {
        {"GET", "/", "", 200, "text/html", page},
        {"GET", "/index.html?lang=en", "", 200, "text/html", page},
        {"GET", "/style.css", "", 200, "text/css", "p {}"},
        {"GET", "/%73tyle.css", "", 200, "text/css", "p {}"},  // percent-decoded
        {"HEAD", "/", "", 200, "text/html", ""},
        {"GET", "/missing.html", "", 404, "text/plain", "Not Found\n"},
        {"POST", "/index.html", "a=1", 405, "text/plain", "Method Not Allowed\n"},
        {"DELETE", "/style.css", "", 405, "text/plain", "Method Not Allowed\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        HttpReply reply = Exchange(httpPort_, r.method, r.path, r.body);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.headers["content-type"], r.type);
        EXPECT_EQ(reply.body, r.content);
        // Every response, errors included, must forbid caching.
        EXPECT_EQ(reply.headers["cache-control"], "no-store");
        // HEAD announces the length GET would send.
        const size_t length = std::string(r.method) == "HEAD" ? page.size() : r.content.size();
        EXPECT_EQ(reply.headers["content-length"], std::to_string(length));
        // Allow appears only on 405; elsewhere operator[] yields "".
        EXPECT_EQ(reply.headers["allow"], r.status == 405 ? "GET, HEAD" : "");
    }

    // A second upload replaces the whole site: "/" is now index.htm and
    // the style sheet is gone with the image that held it.
    ASSERT_EQ(Upload(tcpPort_, MakeImage({{"index.htm", "<title>second</title>"}})), 1);
    EXPECT_EQ(Exchange(httpPort_, "GET", "/").body, "<title>second</title>");
    EXPECT_EQ(Exchange(httpPort_, "GET", "/style.css").status, 404);

    // A refused upload leaves the pages as they were.
    auto broken = MakeImage({{"index.html", "<title>third</title>"}});
    // Breaking the first byte makes the simulator refuse the upload. The check after it shows the
    // second image still serves.
    broken[0] = 'X';
    EXPECT_EQ(Upload(tcpPort_, broken), 0xFC);
    EXPECT_EQ(Exchange(httpPort_, "GET", "/").body, "<title>second</title>");

    EXPECT_EQ(sim_->Stop(), 0);
}

TEST_F(SimHttp, ResponseInFlightFinishesOnTheImageItStartedWith) {
    // Larger than what loopback sockets buffer, so the simulator is still
    // sending the first response while the second image arrives.
    const size_t size = 8u << 20;
    ASSERT_EQ(Upload(tcpPort_, MakeImage({{"big.bin", std::string(size, 'A')}})), 1);

    ff::net::Socket reader = Connect(httpPort_);
    ASSERT_TRUE(reader.valid());
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(ff::net::SendAll(
        reader.get(), std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size())));
    // This only shows the first bytes have arrived; most of the body is still unsent when the next
    // upload starts.
    ASSERT_TRUE(WaitFor(reader.get()));  // the response has begun

    ASSERT_EQ(Upload(tcpPort_, MakeImage({{"big.bin", std::string(size, 'B')}})), 1);
    HttpReply first;
    // ReadReply reads to the close. A full body of nothing but 'A' shows the swap never reached
    // the response already under way.
    ASSERT_TRUE(ReadReply(reader.get(), first));
    EXPECT_EQ(first.status, 200);
    ASSERT_EQ(first.body.size(), size);
    EXPECT_EQ(first.body.find_first_not_of('A'), std::string::npos);

    // A request made after the swap gets the second image.
    const HttpReply second = Exchange(httpPort_, "GET", "/big.bin");
    ASSERT_EQ(second.body.size(), size);
    EXPECT_EQ(second.body.find_first_not_of('B'), std::string::npos);
    EXPECT_EQ(sim_->Stop(), 0);
}

// --image: pages from the start, without an upload; a file a module would
// refuse stops the simulator before it serves anything.
TEST(SimHttpImage, HeldFromTheStart) {
    // The process id keeps the directory apart from that of another test run at the same time.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tavorsim-http-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto good = MakeImage({{"index.html", "<title>held</title>"}});
    auto bad = good;
    bad[35] = 0;  // the fixed word 0x01000000 loses its one set byte
    for (const auto& [name, bytes] : {std::pair{"good.img", good}, std::pair{"bad.img", bad}})
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::vector<std::string> ports = {"--udp-port", "0", "--tcp-port", "0", "--http", "0"};

    auto args = ports;
    args.insert(args.end(), {"--image", (dir / "good.img").string()});
    sim_test::SimProcess sim(args);
    const std::string line = sim.ReadLine();
    unsigned http = 0;
    // Only the part from " http=" on is parsed, so the fields before it are not pinned down here.
    ASSERT_EQ(std::sscanf(line.substr(line.find(" http=")).c_str(), " http=127.0.0.1:%u", &http), 1)
        << line;
    EXPECT_EQ(Exchange(uint16_t(http), "GET", "/").body, "<title>held</title>");
    EXPECT_EQ(sim.Stop(), 0);

    // Both a damaged image and a missing file must stop the simulator before it prints a listening
    // line, with exit code 1.
    for (const char* refused : {"bad.img", "missing.img"}) {
        SCOPED_TRACE(refused);
        args = ports;
        args.insert(args.end(), {"--image", (dir / refused).string()});
        sim_test::SimProcess refusing(args);
        EXPECT_EQ(refusing.ReadLine(), "");
        EXPECT_EQ(refusing.Stop(), 1);
    }
    std::filesystem::remove_all(dir);
}

// The port: a given one must be free; the default is taken only when it is.
struct PortCase {
    const char* name;
    std::vector<std::string> args;
    bool runs;
    const char* httpPart;  // how the listening line goes on after "modules=1"
};

class SimHttpPort : public testing::TestWithParam<PortCase> {};

TEST_P(SimHttpPort, StartsOrRefuses) {
    const PortCase& c = GetParam();
    // Another simulator holds the default port.
    sim_test::SimProcess holder({"--udp-port", "0", "--tcp-port", "0"});
    ASSERT_NE(holder.ReadLine().find(" http=127.0.0.1:8080\n"), std::string::npos);

    std::vector<std::string> args = {"--udp-port", "0", "--tcp-port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    sim_test::SimProcess sim(args);
    const std::string line = sim.ReadLine();
    if (!c.runs) {
        EXPECT_EQ(line, "");
        EXPECT_EQ(sim.Stop(), 1);
        return;
    }
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    // Ten is the length of " modules=1". httpPart must start what follows it; "\n" means the line
    // ends there with no http part.
    EXPECT_EQ(line.substr(line.find(" modules=1") + 10).rfind(c.httpPart, 0), 0u) << line;
    EXPECT_EQ(sim.Stop(), 0);
}

// An explicit port that is taken stops the simulator, while a taken default only turns pages off.
// "LastOptionWins" asks for port 0 and so gets a free port.
const PortCase kPortCases[] = {
    {"GivenPortTaken", {"--http", "8080"}, false, ""},
    {"DefaultPortTakenServesNoPages", {}, true, "\n"},
    {"Off", {"--no-http"}, true, "\n"},
    {"LastOptionWins", {"--no-http", "--http", "0"}, true, " http=127.0.0.1:"},
};

INSTANTIATE_TEST_SUITE_P(Sim, SimHttpPort, testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
