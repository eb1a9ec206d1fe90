// Keeping 词库.txt among other programs, in the fake environment: the
// forgetting disk stands for the file system and the test for the others.
#include "run/keyword_file.h"

#include <gtest/gtest.h>

#include "failure.h"
#include "files/working_files.h"
#include "testing/fake_environment.h"
#include "testing/temp_folder.h"

namespace {

using std::chrono::milliseconds;

struct KeywordFileKeeper : testing::Test {
    void start(const std::string& list) {
        fake = std::make_unique<fake_environment>(
            std::map<std::string, std::string>{{keyword_file_name, native_text(list)}});
        ledger = keyword_ledger(split_lines(list, keyword_file_name));
        keeper.emplace(fake->env());
    }
    // The workers finish the last `count` keywords, and their results reach the disk.
    void finish(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) ledger.written(ledger.take(now())->ticket);
        ledger.durable(ledger.write_mark());
    }
    void keep() { keeper->keep(ledger, now(), false); }
    void pass(milliseconds span) { fake->clock.advance(span); }
    // Another program writes the file (LF: the disk writes the native line end).
    void edit(const std::string& text) { fake->disk.io().write(keyword_file_name, text, {}); }
    ledger_clock::time_point now() const { return fake->clock.now(); }
    std::optional<std::string> file() const { return fake->disk.now(keyword_file_name); }

    std::unique_ptr<fake_environment> fake;
    keyword_ledger ledger;
    std::optional<keyword_file> keeper;
};

TEST_F(KeywordFileKeeper, FinishedKeywordsAreCutAway) {
    start("a\nb\nc\nd");
    finish(2);
    keep();
    EXPECT_EQ(file(), native_text("a\nb"));
    EXPECT_TRUE(keeper->in_step(now()));
    EXPECT_EQ(fake->console.printed(), "");
}

TEST_F(KeywordFileKeeper, AnEditIsTakenInOnlyOnceItHasStayedTheSameASecond) {
    start("a\nb\nc");
    finish(1);
    edit("新\na\nb\nc");
    keep();
    pass(keyword_file::settle - milliseconds(1));
    keep();
    EXPECT_EQ(file(), native_text("新\na\nb\nc")) << "taken in while it may still be written";
    EXPECT_FALSE(keeper->in_step(now()));
    // Saved again meanwhile: the second begins anew.
    edit("新\na\nb\nc\n");
    pass(milliseconds(1));
    keep();
    pass(keyword_file::settle - milliseconds(1));
    keep();
    EXPECT_EQ(fake->console.printed(), "");
    pass(milliseconds(1));
    keep();
    EXPECT_EQ(
        fake->console.printed(),
        "词库.txt 在运行中被修改，已采用修改后的内容：新增 1 行，去掉了 0 个尚未开始的关键字。\n");
    EXPECT_EQ(file(), native_text("新\na\nb"));  // c was finished before the edit: not done again
    EXPECT_TRUE(keeper->in_step(now()));
}

// An editor that saved the file before the run wrote it afresh still holds the
// file the rename replaced, and saves into it again: that save is taken in too.
TEST_F(KeywordFileKeeper, ASaveIntoTheFileARenameReplacedIsTakenIn) {
    const std::string taken_in =
        "词库.txt 在运行中被修改，已采用修改后的内容：新增 1 行，去掉了 0 个尚未开始的关键字。\n";
    start("a\nb\nc");
    fake->disk.holds_replaced = true;
    edit("a\nb\nc\nd");
    keep();
    pass(keyword_file::settle);
    keep();  // taken in and written afresh: the editor's file is replaced
    EXPECT_EQ(file(), native_text("a\nb\nc\nd"));
    EXPECT_EQ(fake->console.printed(), taken_in);
    EXPECT_FALSE(keeper->in_step(now())) << "the replaced file is not watched";
    fake->disk.write_replaced("a\nb\nc\nd\ne");
    keep();
    pass(keyword_file::settle - milliseconds(1));
    keep();
    EXPECT_EQ(file(), native_text("a\nb\nc\nd")) << "taken in while it may still be written";
    pass(milliseconds(1));
    keep();
    EXPECT_EQ(fake->console.printed(), taken_in + taken_in);
    EXPECT_EQ(file(), native_text("a\nb\nc\nd\ne"));
    // The file this write replaced, left alone, is watched no longer than the run's end waits.
    EXPECT_FALSE(keeper->in_step(now()));
    pass(keyword_file::closing_watch);
    EXPECT_TRUE(keeper->in_step(now()));
}

TEST_F(KeywordFileKeeper, AFileRemovedIsWrittenAgainWithWhatIsUnfinished) {
    start("a\nb\nc");
    fake->disk.io().remove(keyword_file_name);
    keep();
    pass(keyword_file::settle);
    keep();
    EXPECT_EQ(fake->console.printed(),
              "词库.txt 在运行中被移走或删除，已按尚未完成的关键字重新写出。\n");
    EXPECT_EQ(file(), native_text("a\nb\nc"));
}

TEST_F(KeywordFileKeeper, AFileAnotherProgramHoldsWaitsThenIsChangedWithTheCheckAlone) {
    start("a\nb\nc");
    fake->disk.held_open.insert(keyword_file_name);
    finish(1);
    keep();
    keep();
    EXPECT_EQ(file(), native_text("a\nb\nc"));
    EXPECT_EQ(fake->console.printed(),
              "词库.txt 正被其他程序使用，暂不更新；运行继续，文件释放后再更新。\n");  // once
    EXPECT_FALSE(keeper->in_step(now()));
    pass(keyword_file::insist_after);
    keep();
    EXPECT_EQ(file(), native_text("a\nb"));
    EXPECT_TRUE(keeper->in_step(now()));
}

TEST_F(KeywordFileKeeper, WhatIsLeftGoesBesideAFileThatCantBeWritten) {
    start("a\nb\nc");
    finish(1);
    fake->disk.before = [](std::string_view operation, const std::string& path) {
        if (operation == "cut" && path == keyword_file_name)
            throw failure("无法截短 词库.txt：只读");
    };
    EXPECT_THROW(keep(), failure);
    keeper->write_left(ledger);
    EXPECT_EQ(fake->disk.now(left_file_name), native_text("a\nb"));
    EXPECT_EQ(keeper->holder(), left_file_name);
    EXPECT_EQ(keeper->held_lines(ledger), 2u);
}

}  // namespace
