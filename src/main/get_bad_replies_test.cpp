// Replies a service should never send (deeply nested, over the size bound, in
// an unknown charset, with controls in the title, not HTTP) and a huge valid one.
#include <gtest/gtest.h>

#include "testing/working_folder.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;  // its allocator keeps freed memory a while
#else
constexpr bool sanitized_build = false;
#endif

// Replies a service should never send, against the real binary: what the
// console shows, what is recorded, and what the tool may hold in memory (not
// measured on a sanitized build; the benchmark measures the release build too).
TEST(GetBadReplies, FailOrAreWrittenSafelyWithinBoundedMemory) {
    temp_folder bodies;
    const auto body_file = [&](const std::string& name, const std::string& bytes) {
        write_bytes(bodies.root / name, bytes);
        return shell_path(bodies.root / name);
    };
    const std::string deep_body =
        R"({"data":{"title":"d","content":"c","a":)" + std::string(63 << 20, '[');
    const std::string big_body =
        R"({"data":{"title":"big","content":")" + std::string(60 << 20, 'x') + "\"}}";
    const struct {
        const char* what;
        std::vector<std::string> service;
        std::string keyword;
        std::string printed;  // after the start line
        bool fails;
        std::string article;  // its name, when one is written
        long body_mib = 0;    // the memory bound: 3 x the body + 16 MiB over a plain run
    } cases[] = {
        {"63 MiB of nesting",
         {"--body-file", body_file("deep", deep_body)},
         "k",
         "k 200\n",
         true,
         "",
         63},
        {"a valid 60 MiB article",
         {"--body-file", body_file("big", big_body)},
         "k",
         "k 200\n写出到： 输出文章/big.html\n",
         false,
         "big.html",
         60},
        {"control characters and a right-to-left override in the title",
         {"--title",
          "a\x07\x1b"
          "b\x7f\u202egpj.exe"},
         "k\x1b[31m",
         "k\\x1b[31m 200\n写出到： 输出文章/a  b  gpj.exe.html\n",
         false,
         "a  b  gpj.exe.html"},
        {"an unknown charset",
         {"--charset", "no-such-charset", "--body-file",
          body_file("plain", R"({"data":{"title":"t","content":"c"}})")},
         "k",
         "k 200\n",
         true,
         ""},
        {"a body over 64 MiB", {"--pad-bytes", std::to_string(65 << 20)}, "k", "k 200\n", true, ""},
        // A reply that can't be read fails at once, without a retry line.
        {"a body labelled gzip that isn't",
         {"--raw-file", body_file("fake gzip",
                                  "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                  "Content-Length: 8\r\n\r\nnot gzip")},
         "k",
         "k 200\n",
         true,
         ""},
        {"a status line without a status",
         {"--raw-file", body_file("no status", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}")},
         "k",
         "k 回复无法读取\n",
         true,
         ""},
    };
    long plain_peak = 0;
    {
        sample_service service;
        working_folder folder(config_for(service), "k");
        plain_peak = run_tool(folder, "").peak_kib;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_service service(c.service);
        working_folder folder(config_for(service), to_tool(c.keyword));
        run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(run_part(result.output), "并发 0\n" + c.printed + closing);
        EXPECT_EQ(folder.failures(), c.fails ? c.keyword + "\n" : "(none)");
        EXPECT_EQ(folder.keywords(), "");
        EXPECT_EQ(folder.articles(), c.article.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.article});
        if (c.body_mib && (tool_is_windows() || !sanitized_build)) {
            EXPECT_LT(result.peak_kib - plain_peak, (3 * c.body_mib + 16) * 1024)
                << "peak " << result.peak_kib << " KiB";
        }
    }
}

// A charset name is the network's text: the halt it causes names it, escaped, in its line,
// the closing line and the title, and no byte of it reaches the terminal as it came.
TEST(GetBadReplies, ControlBytesInAReplyNeverReachTheTerminal) {
    temp_folder replies;
    const std::string body = R"({"data":{"title":"t","content":"c"}})";
    write_bytes(replies.root / "reply",
                "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=\x1b[?1049h\x1b"
                "c\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    sample_service service({"--raw-file", shell_path(replies.root / "reply")});
    const std::string list = numbered("k", 30);
    working_folder folder(config_for(service), to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 2);
    const std::string shown = "回复的字符集 \\x1b[?1049h\\x1bc 无法识别";
    EXPECT_NE(result.output.find("原因相同：服务的回复不是文章（状态码 200：" + shown),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("运行已提前停止，原因：服务的回复不是文章（状态码 200：" + shown),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
    EXPECT_EQ(folder.failures(), "(none)");
    expect_nothing_lost(list, folder.kept());
}

}  // namespace
