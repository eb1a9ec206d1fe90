#include "main/start_up.h"

#include <filesystem>
#include <optional>

#include "failure.h"
#include "files/article_file.h"
#include "files/article_temporary.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/generation_run.h"

namespace {

// Anything of that name will do: a folder in its place fails later, when it is read.
bool exists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(to_path(name), error);
}

}  // namespace

bool start_up() {
    print_line({"当前目录", current_directory()});
    if (!exists(config_file_name)) {
        prompt("文章生成参数设置文件config.py不存在！程序退出。");
        return false;  // before the lock file: a folder without config.py is left as it was
    }
    // Two runs in one folder would take the same keywords and cut each other's files.
    if (!lock_working_folder())
        throw failure("这个文件夹中已有一个本程序正在运行，同一文件夹一次只能运行一个");
    config = load_config(config_file_name);
    print_line({"已读取config.py", render_config(mask_secrets(config))});
    print_line({"需要过滤的词汇请存放在当前目录下的 过滤词.txt 文件中，按行分割。"});
    print_line({"需要生成文章的关键字文件是 词库.txt 文件中，按行分割。"});
    prompt("请确保以上两个文件存在，按回车继续。目标文件不存在则直接退出程序。");
    // The first missing one is made and the program ends: the operator fills it first.
    for (const std::string& name : {filter_file_name, keyword_file_name}) {
        if (exists(name)) continue;
        print_line({"目标文件", absolute_text(name), "未找到!!!"});
        prompt("回车后自动创建文件并退出程序！");
        write2file(name, "");
        return false;
    }
    const std::string filter = filter_string(read_file(filter_file_name));
    config.set("filter", filter);
    print_line({"当前过滤词：", filter});
    // Asked again until it can end a file name; input that has ended answers empty.
    for (;;) {
        const std::string answer = prompt("请输入要导出的文件后缀格式(例：txt)，直接回车则为默认的html格式");
        const std::optional<std::string> refusal = suffix_refusal(answer, native_name_rules);
        if (!refusal) {
            suffix = answer.empty() ? "html" : answer;
            break;
        }
        print_line({*refusal});
    }
    print_line({"所有的结果存放到输出文章中。"});
    // The list is read before the folder is made, so that a bad list leaves no trace.
    words = keyword_ledger(read_file(keyword_file_name));
    make_output_folder();
    // Other runs may share the output folder: each writes through temporaries of its own.
    claim_output_folder();
    return true;
}
