// config.py's notation: any text is read or refused with a failure, never
// worse; and what the echo writes of a map reads back to the same map.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config_file.h"
#include "failure.h"
#include "files/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As load_config reads it: UTF-8 checked and lines joined by LF first.
    ConfigMap map;
    try {
        map = parse_config(
            split_lines(std::string(reinterpret_cast<const char*>(data), size), "config.py").joined,
            "config.py");
    } catch (const failure&) {
        return 0;
    }
    const std::string echo = render_config(map);
    const ConfigMap again =
        parse_config(echo, "echo");  // fails the run if the echo is not notation
    if (again.entries() != map.entries()) std::abort();
    return 0;
}
