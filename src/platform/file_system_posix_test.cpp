// How the POSIX file system files turn the system's errors into failures.
#include "platform/file_system_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Each row goes through posix_error once, which checks the errno table and the wording together.
// Kind and cause are independent: EACCES and EPERM share one text, yet only EACCES is in the
// table, so EPERM falls through to fault::keyword. Rows built with strerror expect the system's
// own words.
TEST(PosixError, KindAndCauseByErrno) {
    const struct {
        int error;
        fault kind;
        std::string cause;
    } cases[] = {
        {ENOSPC, fault::disk, "磁盘已满"},
        {EDQUOT, fault::disk, std::strerror(EDQUOT)},
        {EROFS, fault::disk, "磁盘或文件夹是只读的"},
        {EACCES, fault::disk, "没有权限"},
        {EIO, fault::disk, "磁盘读写出错"},
        {EBUSY, fault::busy, "文件正被其他程序使用"},
        {ETXTBSY, fault::busy, "文件正被其他程序使用"},
        {EWOULDBLOCK, fault::busy, std::strerror(EWOULDBLOCK)},
        {EPERM, fault::keyword, "没有权限"},
        {ENOENT, fault::keyword, "找不到该文件或文件夹"},
        {EEXIST, fault::keyword, "已有同名的文件或文件夹"},
        {EISDIR, fault::keyword, "这是一个文件夹"},
        {ENOTDIR, fault::keyword, "路径中有一部分不是文件夹"},
        {ENAMETOOLONG, fault::keyword, "文件名太长"},
        {EINVAL, fault::keyword, std::strerror(EINVAL)},
    };
    for (const auto& c : cases) {
        const failure made = posix_error("无法写入 输出文章/春.html", c.error);
        EXPECT_TRUE(made.kind == c.kind) << c.error;
        EXPECT_EQ(made.cause, c.cause) << c.error;
        // The context and the cause are joined by a full-width colon, so ENOSPC gives "无法写入
        // 输出文章/春.html：磁盘已满".
        EXPECT_EQ(std::string(made.what()), "无法写入 输出文章/春.html：" + c.cause) << c.error;
    }
}

// A write the device refuses for want of room is the disk's, as a full disk is.
TEST(PosixError, AWriteToAFullDeviceIsTheDisks) {
    // Opening /dev/full succeeds and only writing fails, with ENOSPC, so the constructor stays
    // outside the try. The throw comes from write; ADD_FAILURE is reached only if all three calls
    // succeed.
    output_file out("/dev/full", output_file::at_end);
    try {
        out.write("x");
        out.sync();
        out.close();
        ADD_FAILURE() << "/dev/full took a write";
    } catch (const failure& cause) {
        EXPECT_TRUE(cause.kind == fault::disk) << cause.what();
        EXPECT_EQ(std::string(cause.what()), "无法写入 /dev/full：磁盘已满");
    }
}

}  // namespace
