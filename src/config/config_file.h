// The configuration: its values, the ordered map of them, the notation of
// config.py (read as data, never run) and the one-line rendering of the echo.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct disk_io;

/// null, boolean, integer, real or string.
using ConfigValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

/// Keys in the order they first occur; setting a present key keeps its place.
class ConfigMap {
   public:
    using entry = std::pair<std::string, ConfigValue>;

    void set(std::string key, ConfigValue value);
    /// The value of key, or nullptr when it is absent.
    const ConfigValue* find(std::string_view key) const;
    const std::vector<entry>& entries() const { return entries_; }

   private:
    // Lets find take a string_view without making a string of it.
    struct key_hash : std::hash<std::string_view> {
        using is_transparent = void;
    };

    std::vector<entry> entries_;
    // Each key's place in entries_, so that a file of many keys is read in linear time.
    std::unordered_map<std::string, std::size_t, key_hash, std::equal_to<>> places_;
};

/// Parses the notation; a failure names `name`, the line and column, and what was expected.
ConfigMap parse_config(std::string_view text, std::string_view name);

/// Reads a configuration file from `disk` and parses it. Fails if it can't be
/// read, isn't UTF-8 or isn't valid.
ConfigMap load_config(const disk_io& disk, const std::string& file);

/// {key: value, ...} with strings quoted and escaped, reals in their shortest form.
std::string render_config(const ConfigMap& config);

/// One value as the rendering writes it: 'text', 42, 5.0, 1e+16, True, None.
std::string render_value(const ConfigValue& value);

/// A copy for display, with the values of keys that name a credential shown as '******'.
ConfigMap mask_secrets(const ConfigMap& config);

/// The text with the password of any address in it (scheme://user:password@host/...)
/// shown as '******'.
std::string mask_address_passwords(std::string text);
