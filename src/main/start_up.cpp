#include "main/start_up.h"

#include <optional>

#include "failure.h"
#include "files/article_file.h"
#include "files/working_files.h"
#include "run/generation_run.h"

bool start_up(const environment& env) {
    const disk_io& disk = env.disk;
    const console_io& console = env.console;
    print_line(console, {"当前目录", disk.current_directory()});
    if (!disk.exists(config_file_name)) {
        console.prompt("文章生成参数设置文件config.py不存在！程序退出。");
        return false;  // before the lock file: a folder without config.py is left as it was
    }
    // Two runs in one folder would take the same keywords and cut each other's files.
    if (!disk.lock_working_folder())
        throw failure("这个文件夹中已有一个本程序正在运行，同一文件夹一次只能运行一个");
    config = load_config(disk, config_file_name);
    print_line(console, {"已读取config.py", render_config(mask_secrets(config))});
    // Chosen once, for the one address every request goes to.
    if (const auto* api = config.find("api"); api && std::holds_alternative<std::string>(*api)) {
        const proxy_choice chosen = env.proxy_for(std::get<std::string>(*api));
        if (!chosen.notice.empty()) print_line(console, {chosen.notice});
        service_proxy = chosen.proxy;
        if (!service_proxy.empty())
            print_line(console, {"通过代理", mask_address_passwords(service_proxy), "连接服务"});
    }
    print_line(console, {"需要过滤的词汇请存放在当前目录下的 过滤词.txt 文件中，按行分割。"});
    print_line(console, {"需要生成文章的关键字文件是 词库.txt 文件中，按行分割。"});
    console.prompt("请确保以上两个文件存在，按回车继续。目标文件不存在则直接退出程序。");
    // The first missing one is made and the program ends: the operator fills it first.
    for (const std::string& name : {filter_file_name, keyword_file_name}) {
        if (disk.exists(name)) continue;
        print_line(console, {"目标文件", disk.absolute(name), "未找到!!!"});
        console.prompt("回车后自动创建文件并退出程序！");
        disk.write(name, "", {});
        return false;
    }
    const std::string filter =
        filter_string(split_lines(disk.read(filter_file_name), filter_file_name));
    config.set("filter", filter);
    print_line(console, {"当前过滤词：", filter});
    // Asked again until it can end a file name; input that has ended answers empty.
    for (;;) {
        const std::string answer =
            console.prompt("请输入要导出的文件后缀格式(例：txt)，直接回车则为默认的html格式");
        const std::optional<std::string> refusal = suffix_refusal(answer, native_name_rules);
        if (!refusal) {
            suffix = answer.empty() ? "html" : answer;
            break;
        }
        print_line(console, {*refusal});
    }
    print_line(console, {"所有的结果存放到输出文章中。"});
    // The list is read before the folder is made, so that a bad list leaves no trace.
    words = keyword_ledger(split_lines(disk.read(keyword_file_name), keyword_file_name));
    disk.claim_output_folder();
    return true;
}
