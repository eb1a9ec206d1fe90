// The entry: the start-up dialogue, then the generation run.
#include <exception>
#include <string>

#include "main/start_up.h"
#include "platform/console.h"

int main() {
    set_up_console();
    try {
        if (!start_up()) return 0;  // an orderly end before the run
    } catch (const std::exception& cause) {
        // The one place where start-up failures end.
        print_line({std::string("错误：") + cause.what() + "。程序退出。"});
        return 1;
    }
    // The generation run follows here.
    return 0;
}
