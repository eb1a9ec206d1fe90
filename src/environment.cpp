/*
 * Joins text parts into console lines and builds the environment that reaches the real machine.
 * Its members are lambdas, mostly thin ones that forward to a platform or standard library
 * function. real_environment fills the disk, console and clock first and sets the service
 * afterwards, because the service's lambda copies the finished console.
 */
#include "environment.h"

#include <thread>

#include "platform/console.h"
#include "platform/system_proxy.h"
#include "run/generation_run.h"

namespace {

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string line;
    bool first = true;
    for (std::string_view part : parts) {
        // A flag decides on the space, not line.empty(), so an empty first part still counts: {"",
        // "b"} gives " b".
        if (!first) line += ' ';
        line += part;
        first = false;
    }
    return line;
}

}  // namespace

void print_line(const console_io& console, std::initializer_list<std::string_view> parts) {
    console.write(joined(parts));
}

void print_lines(const console_io& console,
                 std::initializer_list<std::initializer_list<std::string_view>> lines) {
    std::string text;
    bool first = true;
    for (const auto& parts : lines) {
        if (!first) text += '\n';
        text += joined(parts);
        first = false;
    }
    // One write for the whole text: {{"a", "b"}, {"c"}} goes out as "a b\nc". With a write per
    // line, another thread's line could come between.
    console.write(text);
}

const environment& real_environment() {
    // Built on the first call; threads that arrive meanwhile wait for it, as C++ guarantees for a
    // local static.
    static const environment real = [] {
        environment env{
            real_disk(),
            {},
            {
                [](std::string_view lines) { print_line({lines}); },
                [](std::string_view text) { return prompt(text); },
                [](std::string_view text) { set_title(text); },
                [] { flush_console(); },
                [] { discard_typed_input(); },
                [] { return std::shared_ptr<void>(std::make_shared<console_handoff>()); },
            },
            {
                [] { return std::chrono::steady_clock::now(); },
                [](std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                   std::chrono::steady_clock::time_point until) { wake.wait_until(hold, until); },
                [](std::chrono::steady_clock::duration span) { std::this_thread::sleep_for(span); },
                [] { return std::chrono::system_clock::now(); },
                [](std::function<void()> body) { return std::thread(std::move(body)); },
            },
        };
        // The client's retry lines go where the run's other lines go; one budget bounds the
        // replies of all workers, however many there are.
        static reply_budget replies;
        // env is a local, so the lambda holds its own copy of the console; replies is static, so
        // &replies stays valid after this function returns.
        env.service = [console = env.console](const ConfigMap& param, int attempts,
                                              const std::string& key) {
            return send_post(param, console,
                             {.attempts = attempts,
                              .idempotency_key = key,
                              .proxy = service_proxy,
                              .budget = &replies});
        };
        env.proxy_for = [](const std::string& url) {
            const system_proxy_settings settings = read_system_proxy();
            // The lambda borrows settings and url, so it must not be kept after this call;
            // auto_proxy_for runs only if choose_proxy asks for it.
            return choose_proxy(settings, url, [&] { return auto_proxy_for(settings, url); });
        };
        return env;
    }();
    return real;
}
