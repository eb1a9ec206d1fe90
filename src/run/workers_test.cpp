// The workers in-process, in the fake environment: a scripted service, a
// manual clock, and a disk in memory that forgets what was not flushed, so that
// a power cut can be made at every step of a whole run.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "failure.h"
#include "files/working_files.h"
#include "run/generation_run.h"
#include "run/keyword_file.h"
#include "testing/fake_environment.h"
#include "testing/nothing_lost.h"
#include "testing/temp_folder.h"

namespace {

std::set<std::string> lines_in(const std::optional<std::string>& bytes) {
    std::set<std::string> lines;
    if (!bytes) return lines;
    const line_list list = split_lines(*bytes, "test");
    for (std::size_t i = 0; i < list.size(); ++i) lines.insert(std::string(list[i]));
    return lines;
}

std::string content_of(const std::string& keyword) { return "article of " + keyword + "\nthe end"; }

std::string article_of(const std::string& keyword) {
    return output_folder_name + "/" + keyword + ".html";
}

// The service: each keyword's reply takes its own time on the clock; some get none.
service_io service(const clock_io& clock, std::set<std::string> unreached = {},
                   std::map<std::string, int> slow = {}) {
    return [=](const ConfigMap& param, int, const std::string&) {
        const std::string title = std::get<std::string>(*param.find("title"));
        const auto hung = slow.find(title);
        const int ms = hung != slow.end() ? hung->second : int(title.size() * 37 % 40);
        clock.sleep_for(std::chrono::milliseconds(ms));
        if (unreached.count(title)) {
            failure none("no reply");
            none.kind = fault::no_reply;
            throw none;
        }
        service_reply reply;
        reply.status = 200;
        reply.body = R"({"data": {"title": ")" + title + R"(", "content": "article of )" + title +
                     R"(\nthe end"}})";
        return reply;
    };
}

std::string numbered(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "\n" : "") + ("k" + std::to_string(i));
    return list;
}

class Workers : public testing::Test {
   protected:
    void SetUp() override {
        config = ConfigMap();
        suffix = "html";
    }
    // An environment whose disk holds the list as 词库.txt.
    void prepare(const std::string& list, bool flush_each_file) {
        this->list = list;
        fake = std::make_unique<fake_environment>(
            std::map<std::string, std::string>{{keyword_file_name, native_text(list)}});
        disk = &fake->disk;
        options = run_options();
        options.flush = flush_each_file ? flush_policy::each_file : flush_policy::file_system;
    }
    // Runs the workers on the list and returns the status; what they printed goes to `printed`.
    int run(std::size_t workers, std::string& printed) {
        words = keyword_ledger(split_lines(list, "词库.txt"));
        const int status = run_workers(workers, fake->env(), options);
        printed = fake->console.printed();
        return status;
    }
    const clock_io& clock() const { return fake->env().clock; }
    // Every keyword is still listed, has its whole article, or is in the failure file.
    void expect_none_lost() {
        expect_nothing_lost(
            list, {disk->now(keyword_file_name).value_or(""),
                   disk->now(failure_file_name).value_or(""), [&](const std::string& keyword) {
                       return disk->now(article_of(keyword)) == native_text(content_of(keyword));
                   }});
    }
    std::string list;
    std::unique_ptr<fake_environment> fake;
    forgetting_disk* disk = nullptr;
    run_options options;
};

// After every step of the run: what a power cut there could leave loses no
// keyword, and holds no empty or cut article.
struct power_cut_at_each_step {
    const forgetting_disk* disk;
    std::set<std::string> keywords;
    std::size_t steps = 0;
    std::vector<std::string> faults;

    void operator()() {
        ++steps;
        if (faults.size() >= 5) return;
        const auto in_every = [&](const std::string& path, const std::string& keyword) {
            for (const auto& state : disk->after_power_cut(path))
                if (!lines_in(state).count(keyword)) return false;
            return true;
        };
        const auto whole_in_every = [&](const std::string& path, const std::string& content) {
            for (const auto& state : disk->after_power_cut(path))
                if (state != native_text(content)) return false;
            return true;
        };
        for (const std::string& keyword : keywords)
            if (!in_every(keyword_file_name, keyword) && !in_every(failure_file_name, keyword) &&
                !whole_in_every(article_of(keyword), content_of(keyword)))
                faults.push_back("step " + std::to_string(steps) + ": " + keyword + " lost");
        for (const std::string& path : disk->paths()) {
            if (!path.starts_with(output_folder_name + "/") ||
                path.find("~写入中") != std::string::npos)
                continue;
            const std::string keyword = path.substr(output_folder_name.size() + 1,
                                                    path.size() - 6 - output_folder_name.size());
            for (const auto& state : disk->after_power_cut(path))
                if (state && *state != native_text(content_of(keyword)))
                    faults.push_back("step " + std::to_string(steps) + ": " + path + " holds '" +
                                     *state + "'");
        }
    }
};

TEST_F(Workers, APowerCutAtAnyStepLosesNoKeyword) {
    for (const bool each_file : {false, true}) {
        SCOPED_TRACE(each_file ? "each file flushed" : "the file system flushed");
        prepare(numbered(40), each_file);
        // k7 gets no reply; k30 is slow enough to be moved to the top of the file.
        fake->service = service(clock(), {"k7"}, {{"k30", 900}});
        power_cut_at_each_step check{disk, lines_in(list), 0, {}};
        disk->after = [&] { check(); };
        std::string printed;
        EXPECT_EQ(run(4, printed), 0);
        disk->after = nullptr;
        for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
        EXPECT_GT(check.steps, 80u);
        EXPECT_EQ(disk->now(keyword_file_name), "");
        EXPECT_EQ(disk->now(failure_file_name), native_text("k7\n"));
        expect_none_lost();
        if (!each_file) {
            EXPECT_GT(disk->syncs, 0u);
        }
    }
}

TEST_F(Workers, AFullDiskLeavesItsKeywordsListedAndFailsNone) {
    for (const bool each_file : {false, true}) {
        SCOPED_TRACE(each_file ? "each file flushed" : "the file system flushed");
        prepare(numbered(30), each_file);
        fake->service = service(clock());
        int articles = 0;
        disk->before = [&](std::string_view operation, const std::string& path) {
            if (operation == "write" && path.find("~写入中") != std::string::npos && ++articles > 6)
                throw failure("无法写入 " + path, "磁盘已满", fault::disk);
        };
        std::string printed;
        EXPECT_EQ(run(3, printed), 2);
        const std::string cause = "磁盘已满。不再开始新的关键字。\n";
        ASSERT_NE(printed.find(cause), std::string::npos) << printed;
        EXPECT_EQ(printed.find(cause, printed.find(cause) + 1), std::string::npos)
            << "said twice: " << printed;
        EXPECT_EQ(disk->now(failure_file_name), std::nullopt);  // every reply was good
        expect_none_lost();
        EXPECT_NE(printed.find("个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos)
            << printed;
        for (const std::string& path : disk->paths())
            EXPECT_FALSE(disk->now(path) && path.find("~写入中") != std::string::npos)
                << path << " left behind";
    }
}

TEST_F(Workers, AnArticleWhoseNameIsAFolderFailsOnlyItsKeyword) {
    for (const bool each_file : {false, true}) {
        SCOPED_TRACE(each_file ? "each file flushed" : "the file system flushed");
        prepare(numbered(12), each_file);
        fake->service = service(clock());
        disk->make_folder(article_of("k3"));
        std::string printed;
        EXPECT_EQ(run(2, printed), 0);
        EXPECT_EQ(disk->now(failure_file_name), native_text("k3\n"));
        EXPECT_EQ(disk->now(keyword_file_name), "");
        expect_none_lost();
    }
}

TEST_F(Workers, AFailureFileThatCantBeWrittenKeepsTheKeywordsListedAndSaysSoOnce) {
    prepare("a\nb\nc\nd\ne", !file_system_flush);
    fake->service = service(clock(), {"a", "b", "c", "d", "e"});
    disk->before = [](std::string_view operation, const std::string& path) {
        if (operation == "write" && path == failure_file_name)
            throw failure("无法写入 失败的关键字.txt", "磁盘已满", fault::disk);
    };
    std::string printed;
    EXPECT_EQ(run(3, printed), 2);
    // Alike failures are recorded once the row breaks, here at the end: the cause comes once,
    // then the count.
    const std::string cause = "错误：无法写入 失败的关键字.txt：磁盘已满。\n";
    std::string starts = printed;
    ASSERT_NE(starts.find(cause), std::string::npos) << printed;
    starts.erase(starts.find(cause), cause.size());
    EXPECT_EQ(starts, "并发 0\n并发 1\n并发 2\n还有 5 个关键字未完成，仍保留在 词库.txt 中。\n");
    EXPECT_EQ(lines_in(disk->now(keyword_file_name)),
              (std::set<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(Workers, AKeywordFileThatCantBeReplacedStopsTheRun) {
    prepare(numbered(100), !file_system_flush);
    fake->service = service(clock(), {}, {{"k99", 30}});
    disk->before = [](std::string_view operation, const std::string& path) {
        if ((operation == "replace" || operation == "cut") && path == keyword_file_name)
            throw failure("无法替换 词库.txt", "只读", fault::disk);
    };
    std::string printed;
    EXPECT_EQ(run(2, printed), 2);
    // A keyword still in flight may print between the cause and where the rest went.
    const std::size_t cause = printed.find("错误：无法替换 词库.txt：只读。不再开始新的关键字。\n");
    ASSERT_NE(cause, std::string::npos) << printed;
    EXPECT_NE(printed.find("尚未完成的关键字已写入 词库（未完成）.txt。\n", cause),
              std::string::npos)
        << printed;
    EXPECT_EQ(disk->now(keyword_file_name), native_text(list));  // every keyword still listed
    // What is left beside it: what was unfinished when the run stopped, those
    // finished before the stop left out, and the count says so.
    const std::set<std::string> left = lines_in(disk->now(left_file_name));
    EXPECT_FALSE(left.empty());
    EXPECT_LT(left.size(), 100u) << "keywords finished before the stop are left again";
    for (const std::string& keyword : lines_in(list)) {
        if (disk->now(article_of(keyword)) != native_text(content_of(keyword))) {
            EXPECT_EQ(left.count(keyword), 1u) << keyword << " has no article and is not left";
        }
    }
    EXPECT_NE(printed.find("还有 " + std::to_string(left.size()) +
                           " 个关键字未完成，仍保留在 词库（未完成）.txt 中。\n"),
              std::string::npos)
        << printed;
}

TEST_F(Workers, AFlushThatFailsStopsTheRunWithEveryKeywordListed) {
    prepare(numbered(50), false);
    fake->service = service(clock());
    disk->before = [](std::string_view operation, const std::string&) {
        if (operation == "sync_all") throw failure("无法写入 .", "磁盘读写出错", fault::disk);
    };
    std::string printed;
    EXPECT_EQ(run(4, printed), 2);
    const std::string cause = "错误：无法写入 .：磁盘读写出错。不再开始新的关键字。\n";
    ASSERT_NE(printed.find(cause), std::string::npos) << printed;
    EXPECT_EQ(printed.find(cause, printed.find(cause) + 1), std::string::npos)
        << "said twice: " << printed;
    EXPECT_EQ(disk->now(keyword_file_name), native_text(list));
    EXPECT_NE(printed.find("还有 50 个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos)
        << printed;
    for (const std::string& path : disk->paths())
        EXPECT_FALSE(disk->now(path) && path.find("~写入中") != std::string::npos)
            << path << " left behind";
}

// A service that answers nothing: after a row of keywords without a reply the
// run takes no more but one probe at a time; the first answer resumes it.
TEST_F(Workers, AnOutageIsAPauseThatEndsWhenTheServiceAnswers) {
    prepare(numbered(60), !file_system_flush);
    std::mutex lock;
    int probes = 0, probing = 0, most_probing = 0, asked_while_down = 0;
    const auto answer = service(clock());
    fake->service = [&](const ConfigMap& param, int attempts, const std::string& key) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (attempts == 1) {
                ++probes;
                most_probing = std::max(most_probing, ++probing);
            }
            const bool down = probes < 3;  // the third probe is answered
            if (attempts != 1 && down) ++asked_while_down;
            if (down) {
                if (attempts == 1) --probing;
                failure none("no reply");
                none.kind = fault::no_reply;
                throw none;
            }
        }
        service_reply reply = answer(param, attempts, key);
        std::lock_guard<std::mutex> hold(lock);
        if (attempts == 1) --probing;
        return reply;
    };
    std::string printed;
    EXPECT_EQ(run(3, printed), 0);
    // Ten in a row make an outage (twice three workers is less); the nine before it are held back,
    // not failed.
    EXPECT_EQ(disk->now(failure_file_name), std::nullopt);
    EXPECT_LE(asked_while_down, 10 + 2) << "keywords were taken after the outage began";
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(most_probing, 1);
    EXPECT_EQ(lines_in(disk->now(keyword_file_name)).size(), 0u);
    expect_none_lost();
    for (const std::string said :
         {"无法连接服务：连续 10 个关键字没有收到任何回复", "服务已恢复，继续运行。\n"}) {
        ASSERT_NE(printed.find(said), std::string::npos) << printed;
        EXPECT_EQ(printed.find(said, printed.find(said) + 1), std::string::npos)
            << "said twice: " << printed;
    }
}

TEST_F(Workers, AnOutageWithoutEndStopsTheRunWithTheRestListed) {
    prepare(numbered(60), !file_system_flush);
    fake->service = [&](const ConfigMap&, int, const std::string&) -> service_reply {
        throw failure("no reply", fault::no_reply);
    };
    std::string printed;
    EXPECT_EQ(run(4, printed), 2);
    EXPECT_EQ(disk->now(failure_file_name), std::nullopt);
    EXPECT_EQ(lines_in(disk->now(keyword_file_name)).size(), 60u);
    EXPECT_NE(printed.find("无法连接服务："), std::string::npos) << printed;
    EXPECT_NE(printed.find("错误：服务在 30 分钟内一直没有回复，运行结束。\n还有 60 "
                           "个关键字未完成，仍保留在 词库.txt 中。\n"),
              std::string::npos)
        << printed;
}

// Settings the service can't be asked with (no api, say) fail keyword after
// keyword the same way: the run stops instead of moving the list to the failure file.
TEST_F(Workers, KeywordsThatAllFailTheSameWayStopTheRun) {
    prepare(numbered(60), !file_system_flush);
    fake->service = [&](const ConfigMap&, int, const std::string&) -> service_reply {
        throw failure("config.py 中没有 api");
    };
    std::string printed;
    EXPECT_EQ(run(4, printed), 2);
    // The first 20 (twice four workers is less), and those in flight meanwhile, failed for the
    // settings: none is recorded as failed.
    EXPECT_FALSE(disk->now(failure_file_name).has_value());
    EXPECT_EQ(lines_in(disk->now(keyword_file_name)).size(), 60u);
    expect_none_lost();
    EXPECT_NE(printed.find("错误：最先完成的 20 个关键字都失败了，原因相同：config.py 中没有 api，"
                           "请检查 config.py 中的 api、timeout 和网络。不再开始新的关键字；"
                           "这些关键字不算失败，仍留在词库中。\n"),
              std::string::npos)
        << printed;
    // Said again last, and in the title, which no longer says the run was done.
    EXPECT_TRUE(
        printed.ends_with("中。\n运行已提前停止，原因：config.py 中没有 api。请检查 config.py "
                          "中的 api、timeout 和网络，改好后再次启动即可继续。\n"))
        << printed;
    EXPECT_TRUE(fake->console.titles().back().starts_with(
        "article_batch：已提前停止（config.py 中没有 api） — "))
        << fake->console.titles().back();
    EXPECT_EQ(printed.find("无法连接服务："), std::string::npos) << printed;
}

// A 500 that is no article says the service failed for now: its keyword is taken again and
// fails after its five takes, while the others go on; a 500 that is an article is written.
TEST_F(Workers, A500ThatIsNoArticleIsTakenAgainAndOneThatIsIsWritten) {
    prepare(numbered(20), !file_system_flush);
    std::mutex lock;
    std::map<std::string, int> asked;
    const auto answer = service(clock());
    fake->service = [&](const ConfigMap& param, int attempts, const std::string& key) {
        const std::string title = std::get<std::string>(*param.find("title"));
        {
            std::lock_guard<std::mutex> hold(lock);
            ++asked[title];
        }
        service_reply reply = answer(param, attempts, key);
        reply.status = title == "k3" || title == "k5" ? 500 : 200;
        if (title == "k3") reply.body = "Internal Server Error";
        return reply;
    };
    std::string printed;
    EXPECT_EQ(run(4, printed), 0);
    EXPECT_EQ(asked["k3"], 5);
    EXPECT_EQ(asked["k5"], 1);
    EXPECT_EQ(lines_in(disk->now(failure_file_name)), std::set<std::string>{"k3"});
    EXPECT_EQ(disk->now(article_of("k5")), native_text(content_of("k5")));
    expect_none_lost();
    EXPECT_EQ(printed.find("无法连接服务"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("放慢"), std::string::npos) << printed;
}

}  // namespace
