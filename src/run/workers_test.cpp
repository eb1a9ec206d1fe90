// The workers in-process, with the service and the disk stood in for, so that
// the order of writes, flushes and cuts can be seen.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "failure.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "run/generation_run.h"

namespace {

// A keyword file in memory, and a log of what the run did to the outside.
struct stand_in {
    std::mutex lock;
    std::string keyword_file;  // native line ends
    std::int64_t version = 0;
    std::vector<std::string> events;
    std::set<std::string> written;  // keywords whose article or failure line is written
    std::set<std::string> flushed;  // of those, the ones on stable storage
    std::vector<std::string> lost;  // keywords that left the file before their result was safe

    std::set<std::string> listed() const {
        std::set<std::string> keywords;
        std::string lf;
        for (char c : keyword_file)
            if (c != '\r') lf += c;
        line_list lines = split_lines(lf, "词库.txt");
        for (std::size_t i = 0; i < lines.size(); ++i) keywords.insert(std::string(lines[i]));
        return keywords;
    }
    // Keywords that are gone from the file must be safe.
    void check_left(const std::set<std::string>& before) {
        const std::set<std::string> after = listed();
        for (const std::string& keyword : before)
            if (!after.count(keyword) && !flushed.count(keyword)) lost.push_back(keyword);
    }
};

stand_in* disk = nullptr;

std::string keyword_of(const std::string& article_path) {
    return article_path.substr(article_path.find('/') + 1, article_path.rfind('.') - article_path.find('/') - 1);
}

run_io stand_in_for_the_outside(stand_in& outside, std::function<service_reply(const ConfigMap&)> post) {
    disk = &outside;
    run_io io;
    io.post = std::move(post);
    io.write_article = [](const std::string& path, std::string_view) {
        std::lock_guard<std::mutex> hold(disk->lock);
        disk->events.push_back("article " + keyword_of(path));
        disk->written.insert(keyword_of(path));
    };
    io.append = [](const std::string&, std::string_view text) {
        std::lock_guard<std::mutex> hold(disk->lock);
        const std::string keyword(text.substr(0, text.size() - 1));
        disk->events.push_back("failure " + keyword);
        disk->written.insert(keyword);
    };
    io.flush = [] {
        std::lock_guard<std::mutex> hold(disk->lock);
        disk->events.push_back("flush");
        disk->flushed.insert(disk->written.begin(), disk->written.end());
    };
    const auto identity = [] { return file_identity{1, 1, disk->keyword_file.size(), disk->version, disk->version}; };
    io.keyword_file.identify = [identity](const std::string&) {
        std::lock_guard<std::mutex> hold(disk->lock);
        return std::optional<file_identity>(identity());
    };
    io.keyword_file.read = [](const std::string&, const file_identity&) -> guarded_step {
        throw failure("not read in these tests");
    };
    io.keyword_file.cut = [identity](const std::string&, const file_identity& expected, std::size_t size, guard) {
        std::lock_guard<std::mutex> hold(disk->lock);
        if (expected != identity()) return guarded_step(guarded_step::changed);
        const std::set<std::string> before = disk->listed();
        disk->keyword_file.resize(size);
        ++disk->version;
        disk->events.push_back("cut");
        disk->check_left(before);
        guarded_step done;
        done.after = identity();
        return done;
    };
    io.keyword_file.replace = [identity](const std::string&, std::string_view text,
                                         const std::optional<file_identity>& expected, guard) {
        std::lock_guard<std::mutex> hold(disk->lock);
        if (expected != identity()) return guarded_step(guarded_step::changed);
        const std::set<std::string> before = disk->listed();
        disk->keyword_file.clear();
        for (char c : text) disk->keyword_file += c == '\n' ? std::string(native_line_end) : std::string(1, c);
        ++disk->version;
        disk->events.push_back("replace");
        disk->check_left(before);
        guarded_step done;
        done.after = identity();
        return done;
    };
    return io;
}

service_reply article_for(const ConfigMap& param) {
    const std::string title = std::get<std::string>(*param.find("title"));
    service_reply reply;
    reply.status = 200;
    reply.body = R"({"data": {"title": ")" + title + R"(", "content": "c"}})";
    return reply;
}

class Workers : public testing::Test {
protected:
    void SetUp() override {
        config = ConfigMap();
        suffix = "html";
    }
    void TearDown() override { flush_console(); }
    // Runs the workers on the list and returns the status; what they printed goes to `printed`.
    int run(std::size_t workers, const std::string& list, std::string& printed) {
        outside.keyword_file = list;
        words = keyword_ledger(split_lines(list, "词库.txt"));
        testing::internal::CaptureStdout();
        const int status = run_workers(workers, io);
        flush_console();
        printed = testing::internal::GetCapturedStdout();
        return status;
    }
    run_io io;
    stand_in outside;
};

TEST_F(Workers, AKeywordLeavesTheFileOnlyOnceItsResultIsFlushed) {
    // Replies come back out of order: each keyword's request takes a different time.
    io = stand_in_for_the_outside(outside, [](const ConfigMap& param) {
        const std::string title = std::get<std::string>(*param.find("title"));
        std::this_thread::sleep_for(std::chrono::milliseconds(title.size() * 37 % 150));
        if (title == "k7") throw failure("no reply");
        return article_for(param);
    });
    std::string list;
    for (int i = 0; i < 24; ++i) list += (i ? "\n" : "") + ("k" + std::to_string(i));
    std::string printed;
    EXPECT_EQ(run(4, list, printed), 0);
    EXPECT_EQ(outside.keyword_file, "");
    EXPECT_TRUE(outside.lost.empty()) << outside.lost.front();
    EXPECT_EQ(outside.written.size(), 24u);
    EXPECT_NE(std::find(outside.events.begin(), outside.events.end(), "failure k7"), outside.events.end());
    EXPECT_EQ(outside.events.back(), "cut");
}

TEST_F(Workers, AFailureFileThatCantBeWrittenStopsWorkersAndSaysSoOnce) {
    io = stand_in_for_the_outside(outside, [](const ConfigMap&) -> service_reply { throw failure("no reply"); });
    io.append = [](const std::string&, std::string_view) { throw failure("无法写入 失败的关键字.txt：磁盘已满"); };
    std::string printed;
    EXPECT_EQ(run(3, "a\nb\nc\nd\ne", printed), 2);
    // Workers may print before the last start line; the cause comes once, the count last.
    const std::string cause = "错误：无法写入 失败的关键字.txt：磁盘已满。此并发已停止。\n";
    std::string starts = printed;
    ASSERT_NE(starts.find(cause), std::string::npos) << printed;
    starts.erase(starts.find(cause), cause.size());
    EXPECT_EQ(starts, "并发 0\n并发 1\n并发 2\n还有 5 个关键字未完成，仍保留在 词库.txt 中。\n");
    EXPECT_EQ(outside.listed(), (std::set<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(Workers, AKeywordFileThatCantBeCutStopsTheRun) {
    io = stand_in_for_the_outside(outside, [](const ConfigMap& param) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return article_for(param);
    });
    io.keyword_file.replace = [](const std::string& path, std::string_view, const std::optional<file_identity>&,
                                 guard) -> guarded_step {
        if (path == "词库.txt") throw failure("无法替换 词库.txt：只读");
        std::lock_guard<std::mutex> hold(disk->lock);
        disk->events.push_back("left");
        return {};
    };
    std::string list;
    for (int i = 0; i < 100; ++i) list += (i ? "\n" : "") + ("k" + std::to_string(i));
    std::string printed;
    EXPECT_EQ(run(2, list, printed), 2);
    EXPECT_NE(printed.find("错误：无法替换 词库.txt：只读。不再开始新的关键字。\n"
                           "尚未完成的关键字已写入 词库（未完成）.txt。\n"),
              std::string::npos)
        << printed;
    EXPECT_LT(outside.written.size(), 100u);  // it stopped early
    EXPECT_EQ(outside.keyword_file, list);    // every keyword still listed
    EXPECT_NE(printed.find("个关键字未完成，仍保留在 词库（未完成）.txt 中。\n"), std::string::npos) << printed;
}

TEST_F(Workers, AFlushThatFailsStopsTheRunWithEveryKeywordListed) {
    io = stand_in_for_the_outside(outside, [](const ConfigMap& param) { return article_for(param); });
    io.flush = [] { throw failure("无法写入 .：磁盘读写出错"); };
    std::string list;
    for (int i = 0; i < 50; ++i) list += (i ? "\n" : "") + ("k" + std::to_string(i));
    std::string printed;
    EXPECT_EQ(run(4, list, printed), 2);
    const std::string cause = "错误：无法写入 .：磁盘读写出错。不再开始新的关键字。\n";
    ASSERT_NE(printed.find(cause), std::string::npos) << printed;
    EXPECT_EQ(printed.find(cause, printed.find(cause) + 1), std::string::npos) << "said twice: " << printed;
    EXPECT_EQ(outside.keyword_file, list);
    EXPECT_NE(printed.find("还有 50 个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos) << printed;
}

}  // namespace
