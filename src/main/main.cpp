// The entry: the start-up dialogue, then the generation run.
#include <exception>
#include <string>

#include "main/start_up.h"
#include "platform/console.h"
#include "run/article_service.h"
#include "run/generation_run.h"

int main() {
    set_up_console();
    try {
        if (!start_up()) return 0;  // an orderly end before the run
        init_http();
        doc();                      // returns once all workers are joined
    } catch (const std::exception& cause) {
        // The one place where failures before the run end the program.
        print_line({std::string("错误：") + cause.what() + "。程序退出。"});
        return 1;
    }
    return 0;
}
