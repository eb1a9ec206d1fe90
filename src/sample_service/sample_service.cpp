// A sample article service on 127.0.0.1: it answers each form with an article
// made from its title. Its switches make it misbehave on purpose, for tests and
// benchmarks. It prints "port N" once it listens.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Printed to standard error, with exit code 2, when read_settings refuses the arguments or a
// number in them can't be read.
const char* const usage =
    "sample_service [--port N] [--delay-ms N] [--status N] [--reply KIND] [--charset NAME]\n"
    "               [--title TEXT] [--fail-every N] [--log FILE] [--threads N]\n"
    "               [--gzip] [--retry-after VALUE] [--location URL] [--cert FILE --key FILE]\n"
    "  --port N       port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --delay-ms N   wait N ms before each reply\n"
    "  --slow TEXT:N  wait N ms more before the reply for the keyword TEXT\n"
    "  --hold DIR     hold the Nth reply (from 1) until a file named N is in DIR\n"
    "  --status N     answer with this HTTP status (default 200)\n"
    "  --reply KIND   article (default), not-json, no-data, no-title, no-content, close\n"
    "  --charset NAME send the reply in that charset (any ICU knows) and say so in Content-Type\n"
    "  --body-file F  answer every request with the bytes of F (--charset then only names one)\n"
    "  --raw-file F   answer every connection with the bytes of F, status line and headers too, "
    "and close it\n"
    "  --title TEXT   use TEXT as every article's title instead of the keyword\n"
    "  --fail-every N answer every Nth request without \"data\"\n"
    "  --fail-status S ... and with status S\n"
    "  --pad-bytes N  pad each reply with white space after the JSON to N bytes\n"
    "  --log FILE     append 'remote-port TAB raw-form-body TAB headers' per request, headers a "
    "JSON\n"
    "                 object of the User-Agent, Idempotency-Key and Accept-Encoding sent\n"
    "  --threads N    worker threads (default 256; a kept-alive connection holds one)\n"
    "  --gzip         compress each reply with gzip when the request accepts it\n"
    "  --retry-after VALUE   send this Retry-After with every reply\n"
    "  --location URL send this Location with every reply\n"
    "  --cert/--key   serve HTTPS with this certificate and key (PEM)\n"
    "  --proxy-script F  serve the bytes of F at GET /proxy.pac, as a proxy auto-config script\n"
    "--raw-file serves its bytes alone: --gzip, --retry-after and --location don't apply to it.\n";

// One field per switch value, filled by read_settings before any socket is opened and only read
// after that, which is why the worker threads use it without a lock. An empty string or a zero
// mostly means the switch is off.
struct settings {
    int port = 0;
    int delay_ms = 0;
    std::string slow_keyword;
    int slow_ms = 0;
    std::string hold;
    int status = 200;
    // Not checked against the known kinds: a word that no comparison matches gives a full article.
    std::string reply = "article";
    std::string charset;
    std::string body_file;
    std::string raw_file;
    std::string title;
    // Tells --title "" (every title empty) from no --title at all (the keyword is the title),
    // which an empty title alone couldn't.
    bool fixed_title = false;
    int fail_every = 0;
    int fail_status = 0;  // of those answers; 0: --status
    std::size_t pad_bytes = 0;
    std::string log;
    std::string proxy_script;
    int threads = 256;
    bool gzip = false;
    std::string retry_after, location;
    std::string cert, key;
};

// The order here doesn't show in the log, since nlohmann::json keeps an object's keys sorted.
const char* const logged_headers[] = {"User-Agent", "Idempotency-Key", "Accept-Encoding"};

// The headers of logged_headers a request sent, as one line of JSON; a header sent
// more than once has its values joined with ", ", as HTTP reads them.
std::string header_log(const httplib::Headers& headers) {
    // Starts as an object, so that a request with none of the headers logs {} and not null.
    nlohmann::json logged = nlohmann::json::object();
    for (const char* name : logged_headers) {
        const auto [first, last] = headers.equal_range(name);
        // The right side of the assignment is evaluated first (C++17), so contains() is asked
        // before logged[name] on the left inserts a null. Two headers "gzip" and "br" give "gzip,
        // br".
        for (auto header = first; header != last; ++header)
            logged[name] = logged.contains(name)
                               ? logged[name].get<std::string>() + ", " + header->second
                               : header->second;
    }
    // An indent of -1 keeps it on one line, and line breaks inside a value are escaped, so a log
    // entry's last column can't spill over. With "replace", bytes that aren't UTF-8 become U+FFFD;
    // the default handler would throw.
    return logged.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The header lines of a raw request's head (the request line and the blank line included).
httplib::Headers head_headers(const std::string& head) {
    httplib::Headers headers;
    // The first line break ends the request line, which is thereby skipped.
    std::size_t at = head.find("\r\n");
    // "at" stands on the line break before the current line and "end" on the one after it. The
    // step to "end" also runs on continue, so a line without a colon, such as the blank one that
    // closes the head, is passed over and the loop still advances.
    for (std::size_t end;
         at != std::string::npos && (end = head.find("\r\n", at + 2)) != std::string::npos;
         at = end) {
        const std::string line = head.substr(at + 2, end - at - 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Blanks around the value are dropped: "Accept-Encoding:  gzip " gives "gzip". A value of
        // nothing but blanks finds no first character and is stored as "".
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        const std::size_t value_end = line.find_last_not_of(" \t");
        headers.emplace(line.substr(0, colon), value == std::string::npos
                                                   ? ""
                                                   : line.substr(value, value_end + 1 - value));
    }
    return headers;
}

// Whether an Accept-Encoding takes gzip: named, or "*", without q=0.
bool accepts_gzip(const std::string& accept) {
    std::size_t at = 0;
    // The last item sets "at" to size + 1, which ends the loop. An empty header is read as one
    // empty item, which matches no coding.
    while (at <= accept.size()) {
        std::size_t end = accept.find(',', at);
        if (end == std::string::npos) end = accept.size();
        std::string item = accept.substr(at, end - at);
        at = end + 1;
        // With the blanks gone, "gzip ; q=0" reads "gzip;q=0", so the plain searches below find
        // the coding and its q.
        item.erase(
            std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\t'; }),
            item.end());
        std::transform(item.begin(), item.end(), item.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::string coding = item.substr(0, item.find(';'));
        // A q made only of zeros and dots refuses the coding: in "gzip;q=0.000" nothing else
        // follows, while in "gzip;q=0.5" the 5 is found and gzip is accepted.
        const std::size_t q = item.find(";q=");
        const bool refused =
            q != std::string::npos && item.find_first_not_of("0.", q + 3) == std::string::npos;
        if ((coding == "gzip" || coding == "x-gzip" || coding == "*") && !refused) return true;
    }
    return false;
}

std::string gzip(const std::string& bytes) {
    z_stream stream{};
    // 15 is the largest window; the 16 added to it makes zlib write a gzip header and trailer
    // instead of its own format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the most the output can take with these settings, so the single deflate
    // call with Z_FINISH below has room to finish. It needs the initialised stream.
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    // zlib's input pointer isn't const by default, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int done = deflate(&stream, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes really written.
    out.resize(stream.total_out);
    // Comes before the check, so that the stream's memory is freed when deflate failed too.
    deflateEnd(&stream);
    if (done != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// The bytes as they are, with a length. The server library compresses a body set
// whole on its own whenever the client accepts it; the replies must be compressed
// only when --gzip asks for it.
void send_as_is(httplib::Response& response, std::string bytes, const std::string& type) {
    if (bytes.empty()) return response.set_content(bytes, type);  // nothing to compress
    // The library calls the provider after the handler has returned, so the lambda has to own the
    // bytes. Sharing them lets the provider be copied without copying the body.
    auto body = std::make_shared<const std::string>(std::move(bytes));
    response.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

std::string to_charset(const std::string& utf8, const std::string& charset) {
    UErrorCode status = U_ZERO_ERROR;
    // A first call with no buffer only measures: ICU returns the length needed and reports a
    // buffer overflow, which is the expected outcome here and not an error. For "关于", 6 bytes in
    // UTF-8, it gives 4 for GBK.
    const int32_t size = ucnv_convert(charset.c_str(), "UTF-8", nullptr, 0, utf8.data(),
                                      int32_t(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw std::runtime_error("cannot convert to " + charset);
    // ICU functions do nothing when handed a status that already holds a failure, so the overflow
    // must be cleared before the real call.
    status = U_ZERO_ERROR;
    std::string out(std::size_t(size), '\0');
    // The buffer has no room for a closing zero; ICU reports that as a warning, which U_FAILURE
    // doesn't count.
    ucnv_convert(charset.c_str(), "UTF-8", out.data(), size, utf8.data(), int32_t(utf8.size()),
                 &status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot convert to " + charset);
    return out;
}

// Builds the JSON in UTF-8, the form to_charset takes as input. "not-json" and "close" never get
// here: the handler in main deals with them first.
std::string article_body(const settings& s, const httplib::Request& request, bool fail) {
    const std::string keyword = request.get_param_value("title");
    const std::string filter = request.get_param_value("filter");
    // --title changes the title and the heading only; the first paragraph still names the keyword,
    // so a reply can be matched to its request.
    const std::string title = s.fixed_title ? s.title : keyword;
    nlohmann::json data = nlohmann::json::object();
    if (s.reply != "no-title") data["title"] = title;
    if (s.reply != "no-content")
        data["content"] = "<h1>" + title + "</h1>\n<p>关于" + keyword +
                          "的第一段。</p>\n<p>第二段，避开：" + filter +
                          "。</p>\n<p>第三段。</p>\n";
    nlohmann::json document = nlohmann::json::object();
    // A failing request looks just like "no-data": the whole document is {"code":0}.
    if (s.reply != "no-data" && !fail) document["data"] = data;
    document["code"] = 0;
    return document.dump();
}

std::string file_bytes(const std::string& file) {
    // Opened at its end, so that tellg gives the size; seekg then goes back to the start for the
    // read.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// Replies no HTTP server would send: one connection at a time, each request
// read whole (closing on unread bytes would reset the connection instead),
// answered with the bytes as they are, then closed.
int serve_raw(const settings& s) {
    // Read once, before listening: later changes to the file don't show in the replies.
    const std::string reply = file_bytes(s.raw_file);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(s.port));
    socklen_t size = sizeof address;
    // The order matters: each call needs the one before it to have succeeded. getsockname comes
    // last and overwrites the address, which turns a requested port 0 into the port the system
    // picked.
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    // endl flushes, so that a program reading this through a pipe gets the line at once.
    std::cout << "port " << ntohs(address.sin_port) << std::endl;
    while (true) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size);
        if (connection < 0) continue;
        std::string request;
        std::size_t head = std::string::npos, length = 0;
        char buffer[65536];
        // Reads until the head is complete and "length" bytes follow it. With a head of 120 bytes
        // and a Content-Length of 30 it stops at 150; without that field it stops at the end of
        // the head.
        while (head == std::string::npos || request.size() < head + length) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            // The client closed or the read failed: the loop ends with what has come, and the
            // reply is still tried.
            if (got <= 0) break;
            request.append(buffer, std::size_t(got));
            // Searches all that has been received, since the blank line may be split between two
            // reads.
            const std::size_t end = request.find("\r\n\r\n");
            // Goes on reading while the head is incomplete, and doesn't parse it again once it is
            // known.
            if (head != std::string::npos || end == std::string::npos) continue;
            head = end + 4;
            std::string lower = request.substr(0, head);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // Header names are matched in lower case, and the leading line break ties the match to
            // the start of a line. The text searched for is 17 characters long, hence the 17
            // below; stoul skips the blanks before the number.
            const std::size_t field = lower.find("\r\ncontent-length:");
            if (field != std::string::npos) length = std::stoul(lower.substr(field + 17));
        }
        // Only a request whose head came whole is logged; its body may be short if the client
        // stopped early.
        if (!s.log.empty() && head != std::string::npos) {
            std::ofstream log(s.log, std::ios::app | std::ios::binary);
            log << ntohs(peer.sin_port) << '\t' << request.substr(head) << '\t'
                << header_log(head_headers(request.substr(0, head))) << '\n';
        }
        // A client that stops reading part way ends the sending; no signal for it.
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t put =
                send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            // send may take only part of the bytes, so the next round goes on from where this one
            // ended.
            sent += std::size_t(put);
        }
        shutdown(connection, SHUT_WR);
        close(connection);
    }
}

// Returns false for an unknown switch or a missing value; a number that can't be read throws from
// stoi or stoull instead. main answers both with the usage text. A switch given twice keeps its
// last value.
bool read_settings(int argc, char** argv, settings& s) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // The one switch without a value, so it is handled before the next argument is taken as
        // one.
        if (name == "--gzip") {
            s.gzip = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        // --slow is split at its last colon, so the keyword may hold colons itself: "a:b:200"
        // waits 200 ms for "a:b".
        if (name == "--port")
            s.port = std::stoi(value);
        else if (name == "--delay-ms")
            s.delay_ms = std::stoi(value);
        else if (name == "--slow")
            s.slow_keyword = value.substr(0, value.rfind(':')),
            s.slow_ms = std::stoi(value.substr(value.rfind(':') + 1));
        else if (name == "--hold")
            s.hold = value;
        else if (name == "--status")
            s.status = std::stoi(value);
        else if (name == "--reply")
            s.reply = value;
        else if (name == "--charset")
            s.charset = value;
        else if (name == "--body-file")
            s.body_file = value;
        else if (name == "--raw-file")
            s.raw_file = value;
        else if (name == "--title")
            s.title = value, s.fixed_title = true;
        else if (name == "--fail-every")
            s.fail_every = std::stoi(value);
        else if (name == "--fail-status")
            s.fail_status = std::stoi(value);
        else if (name == "--pad-bytes")
            s.pad_bytes = std::stoull(value);
        else if (name == "--log")
            s.log = value;
        else if (name == "--threads")
            s.threads = std::stoi(value);
        else if (name == "--retry-after")
            s.retry_after = value;
        else if (name == "--location")
            s.location = value;
        else if (name == "--cert")
            s.cert = value;
        else if (name == "--key")
            s.key = value;
        else if (name == "--proxy-script")
            s.proxy_script = value;
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    try {
        if (!read_settings(argc, argv, s)) throw std::invalid_argument("bad switch");
    } catch (const std::exception&) {
        std::cerr << usage;
        return 2;
    }
    // Raw mode has its own loop and doesn't return once it listens. Of the other switches it uses
    // only --port and --log.
    if (!s.raw_file.empty()) return serve_raw(s);
    std::unique_ptr<httplib::Server> server;
    if (s.cert.empty())
        server = std::make_unique<httplib::Server>();
    else
        server = std::make_unique<httplib::SSLServer>(s.cert.c_str(), s.key.c_str());
    // An SSLServer is invalid when its certificate or key can't be loaded.
    if (!server->is_valid()) {
        std::cerr << "cannot set up the server (certificate?)\n";
        return 1;
    }
    const int threads = s.threads;
    // The server takes ownership of the pool. A worker stays with its connection while that is
    // kept alive, so the number of threads bounds how many connections are served at once.
    server->new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
    // In effect no limit, so that the server doesn't close a busy connection after a number of
    // requests. The timeout below is in seconds.
    server->set_keep_alive_max_count(1 << 30);
    server->set_keep_alive_timeout(60);
    // The reply goes out in several writes; without this each kept-alive request
    // waits for the client's delayed acknowledgement (some 40 ms).
    server->set_tcp_nodelay(true);

    const std::string body_bytes = s.body_file.empty() ? "" : file_bytes(s.body_file);
    // The handler below captures these by reference. They outlive its calls because main stays in
    // listen_after_bind while the server runs.
    std::mutex log_lock;
    // Counts for --fail-every apart from "arrived": it goes up only after the waits, so slow
    // requests may be counted in another order than they are logged. Atomic, because the workers
    // share it.
    std::atomic<long> requests{0};
    long arrived = 0;  // guarded by log_lock: requests are numbered in the log's order
    if (!s.proxy_script.empty()) {
        const std::string script = file_bytes(s.proxy_script);
        // Captures the script by value, since the variable is gone before the server starts to
        // listen.
        server->Get("/proxy.pac", [script](const httplib::Request&, httplib::Response& response) {
            response.set_content(script, "application/x-ns-proxy-autoconfig");
        });
    }
    server->Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        long number;
        {
            // Numbering and logging share one lock, so the Nth entry this run writes belongs to
            // request N, the number --hold waits for. The lock is released before the waits, or
            // one held reply would stop all the others.
            std::lock_guard<std::mutex> hold(log_lock);
            number = ++arrived;
            if (!s.log.empty()) {
                std::ofstream log(s.log, std::ios::app | std::ios::binary);
                log << request.remote_port << '\t' << request.body << '\t'
                    << header_log(request.headers) << '\n';
            }
        }
        // Released by the test that holds it, when it has seen what it waits for meanwhile.
        while (!s.hold.empty() && !std::filesystem::exists(s.hold + "/" + std::to_string(number)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The waits add up: --delay-ms starts after a hold is released, and --slow comes on top
        // for its keyword.
        if (s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
        if (s.slow_ms > 0 && request.get_param_value("title") == s.slow_keyword)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.slow_ms));
        response.status = s.status;
        if (!s.retry_after.empty()) response.set_header("Retry-After", s.retry_after);
        if (!s.location.empty()) response.set_header("Location", s.location);
        // Returns before the --fail-every count, so that switch has no effect on this kind.
        if (s.reply == "close") {
            // Headers promise a body that never comes: the client sees a broken connection.
            response.set_content_provider(
                100, "application/json",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        // With --fail-every 3, requests 3, 6 and 9 fail. The test for > 0 comes first and keeps
        // the remainder from dividing by zero.
        const bool fail = s.fail_every > 0 && ++requests % s.fail_every == 0;
        if (fail && s.fail_status) response.status = s.fail_status;
        std::string body =
            s.reply == "not-json" ? "<html>不是JSON</html>" : article_body(s, request, fail);
        // Only ever lengthens: a body of 60 bytes with --pad-bytes 100 gets 40 spaces, a longer
        // one stays whole. JSON allows white space after the document, so it still parses. The
        // count is taken before the charset conversion and gzip.
        if (body.size() < s.pad_bytes) body.resize(s.pad_bytes, ' ');
        // A body file's bytes as they are; a charset given is then only named.
        if (!s.body_file.empty())
            body = body_bytes;
        else if (!s.charset.empty())
            body = to_charset(body, s.charset);
        // Compression comes last, as the client undoes it first and then reads the charset.
        // Content-Encoding is set only here, so it goes out just when the body really is gzip.
        if (s.gzip && accepts_gzip(request.get_header_value("Accept-Encoding"))) {
            body = gzip(body);
            response.set_header("Content-Encoding", "gzip");
        }
        send_as_is(
            response, std::move(body),
            s.charset.empty() ? "application/json" : "application/json; charset=" + s.charset);
    });

    int port = s.port;
    // Both ways of binding report failure as a negative port, so one check below covers them.
    if (port == 0)
        port = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
        port = -1;
    if (port < 0) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << "port " << port << std::endl;
    // Blocks while the server runs; the exit code is 1 if listening ends in failure.
    return server->listen_after_bind() ? 0 : 1;
}
