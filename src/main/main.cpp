// The entry: the start-up dialogue, then the generation run.
#include <exception>
#include <string>

#include "files/article_temporary.h"
#include "main/start_up.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "run/article_service.h"
#include "run/generation_run.h"

int main() {
    share_one_heap();  // before any thread starts
    set_up_console();
    int status = 0;
    try {
        if (start_up()) {
            init_http();
            status = doc();
        }
    } catch (const std::exception& cause) {
        // Anything that stops the program before its run ends here, reported once.
        print_line({std::string("错误：") + cause.what() + "。程序退出。"});
        // A window opened by a double click would close before the report could be read.
        if (input_is_interactive()) prompt("回车结束！");
        status = 1;
    }
    leave_output_folder();
    flush_console();
    restore_console();
    return status;
}
