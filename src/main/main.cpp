// The entry: the start-up dialogue, then the generation run, in the machine's own environment.
#include <exception>
#include <string>

#include "environment.h"
#include "main/start_up.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "run/article_service.h"
#include "run/generation_run.h"

int main() {
    set_up_heap();  // before any thread starts
    set_up_console();
    const environment& env = real_environment();
    run_options options;
#ifdef ARTICLE_BATCH_NO_FLUSH
    options.flush = flush_policy::none;  // a build for the benchmark only: what flushing costs
#endif
    int status = 0;
    try {
        if (start_up(env)) {
            init_http();
            status = doc(env, options);
        }
    } catch (const std::exception& cause) {
        // Anything that stops the program before its run ends here, reported once.
        print_line(env.console, {std::string("错误：") + cause.what() + "。程序退出。"});
        // A window opened by a double click would close before the report could be read.
        if (input_is_interactive()) env.console.prompt("回车结束！");
        status = 1;
    }
    env.disk.leave_output_folder();
    env.console.flush();
    restore_console();
    return status;
}
