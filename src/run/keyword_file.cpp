#include "run/keyword_file.h"

#include "failure.h"
#include "files/working_files.h"

keyword_file::keyword_file(const environment& env)
    : env_(&env), ours_(env.disk.identify(keyword_file_name)) {}

bool keyword_file::in_step(ledger_clock::time_point now) const {
    const bool replaced_quiet =
        !replaced_ || (replaced_seen_ == replaced_was_ && now - replaced_at_ >= closing_watch);
    return !update_pending_ && !seen_ && replaced_quiet;
}

namespace {

void say_edit_taken_in(const console_io& console, const adopted_edit& change) {
    print_line(console, {"词库.txt 在运行中被修改，已采用修改后的内容：新增 " +
                         std::to_string(change.added) + " 行，去掉了 " +
                         std::to_string(change.removed) + " 个尚未开始的关键字。"});
}

}  // namespace

bool keyword_file::settled(const std::optional<file_identity>& there,
                           ledger_clock::time_point now) {
    if (!seen_ || *seen_ != there) {
        seen_ = there;
        seen_since_ = now;
        return false;
    }
    return now - seen_since_ >= settle;
}

// Reads what another program left in the file and takes it in. Returns false
// when it changed again meanwhile or is still being written.
bool keyword_file::take_in(keyword_ledger& words, const std::optional<file_identity>& there) {
    if (!there) {
        print_line(env_->console,
                   {"词库.txt 在运行中被移走或删除，已按尚未完成的关键字重新写出。"});
    } else {
        guarded_step read = env_->disk.read_if_unchanged(keyword_file_name, *there);
        if (read.outcome != guarded_step::done) {
            if (read.outcome == guarded_step::changed) seen_.reset();
            return false;
        }
        say_edit_taken_in(env_->console,
                          words.adopt(split_lines(std::move(read.bytes), keyword_file_name)));
    }
    // Taken in: what it holds is known now, but it must be written afresh in the run's form.
    ours_ = there;
    plain_ = false;
    edit_taken_in_ = true;
    seen_.reset();
    return true;
}

void keyword_file::watch_replaced(keyword_ledger& words, ledger_clock::time_point now) {
    const std::optional<file_identity> identity = replaced_->identity();
    if (identity == replaced_was_) {
        if (now - replaced_at_ >= watch) replaced_.reset();
        return;
    }
    // Written after the rename by a program that had it open: an edit, once it stays the same.
    if (identity != replaced_seen_) {
        replaced_seen_ = identity;
        replaced_since_ = now;
        return;
    }
    if (now - replaced_since_ < settle) return;
    const std::string bytes = replaced_->read();
    replaced_.reset();
    say_edit_taken_in(env_->console, words.adopt(split_lines(bytes, keyword_file_name)));
    edit_taken_in_ = true;  // the merged list goes into the file at once
}

void keyword_file::apply(keyword_ledger& words, const file_update& update,
                         ledger_clock::time_point now) {
    if (update.kind == file_update::none) {
        update_pending_ = false;
        return;
    }
    const guard how = in_use_since_ && now - *in_use_since_ >= insist_after ? guard::check_only
                                                                            : guard::exclusive;
    const guarded_step step =
        update.kind == file_update::cut
            ? env_->disk.cut_if_unchanged(keyword_file_name, *ours_, update.size, how)
            : replace_file_if_unchanged(env_->disk, keyword_file_name, update.text, ours_, how);
    update_pending_ = step.outcome != guarded_step::done;
    if (step.outcome == guarded_step::in_use) {
        if (!in_use_since_) {
            in_use_since_ = now;
            print_line(env_->console,
                       {"词库.txt 正被其他程序使用，暂不更新；运行继续，文件释放后再更新。"});
        }
        return;
    }
    if (step.outcome == guarded_step::changed) return;  // the next update sees what changed
    in_use_since_.reset();
    edit_taken_in_ = false;
    // Workers that waited for the lock meanwhile were not held by a slow request.
    words.done(update, env_->clock.now());
    ours_ = step.after;
    plain_ = true;
    if (step.replaced) {
        replaced_ = step.replaced;
        replaced_was_ = replaced_seen_ = replaced_->identity();
        replaced_at_ = now;
    }
}

void keyword_file::keep(keyword_ledger& words, ledger_clock::time_point now, bool at_end) {
    if (replaced_) watch_replaced(words, now);
    const std::optional<file_identity> there = env_->disk.identify(keyword_file_name);
    if (there != ours_) {
        // Changed by another program: nothing is done to it until it has stayed the same a while.
        if (!settled(there, now) || !take_in(words, there)) {
            update_pending_ = true;
            return;
        }
    }
    file_update update = words.plan(now, at_end);
    // Cuts count on the run's own line ends: a file not yet known to have them is read once and,
    // unless it has, written afresh with the first change; what was taken in is written afresh at
    // once.
    if (update.kind != file_update::none && !plain_ && ours_ && !edit_taken_in_) {
        const guarded_step read = env_->disk.read_if_unchanged(keyword_file_name, *ours_);
        plain_ = read.outcome == guarded_step::done && words.written_as(read.bytes);
    }
    if ((update.kind != file_update::none && (!plain_ || !ours_)) || edit_taken_in_)
        update = words.rewrite_all();
    apply(words, update, now);
}

void keyword_file::write_left(const keyword_ledger& words) {
    const file_update all = words.rewrite_all();
    const guarded_step step =
        replace_file_if_unchanged(env_->disk, left_file_name, all.text,
                                  env_->disk.identify(left_file_name), guard::check_only);
    if (step.outcome != guarded_step::done)
        throw failure("无法写入 " + left_file_name, "文件正被其他程序使用", fault::busy);
    left_written_ = true;
    left_lines_ = all.top.size() + all.listed;
}
