// The form encoder: whatever the names and values, the form decodes back to
// them, in order, less api, timeout and concurrency.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "run/article_service.h"

namespace {

std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NUL separates the names and values: name, value, name, value, ...
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    ConfigMap param;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) param.set(parts[i], parts[i + 1]);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [key, value] : param.entries())
        if (key != "api" && key != "timeout" && key != "concurrency")
            expected.emplace_back(key, std::get<std::string>(value));

    const std::string form = form_body(param);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t start = 0; start <= form.size() && !form.empty();) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos) end = form.size();
        const std::string field = form.substr(start, end - start);
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) std::abort();
        fields.emplace_back(decoded(field.substr(0, equals)), decoded(field.substr(equals + 1)));
        start = end + 1;
    }
    if (fields != expected) std::abort();
    return 0;
}
