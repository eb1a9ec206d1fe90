#include "run/service_signal.h"

#include <climits>

#include "platform/console.h"

namespace {

constexpr auto never = throttles::never;
constexpr auto same = halt_group::status_and_kind;
constexpr std::optional<try_kind> any;
constexpr long lowest = LONG_MIN, highest = LONG_MAX;

// The first row that matches is the one. A reply of a "not now" status is never
// read, so its rows hold for any kind; a 500 is read, and only when it is no
// article does it say "not now" to its keyword.
// clang-format off
constexpr service_signal table[] = {
    // statuses         kind                           location not_now throttle  absent groups
    {lowest, highest,   try_kind::article,             false,   false,  never,    false, halt_group::not_failed,
     "", ""},
    {lowest, highest,   try_kind::own_name,            false,   false,  never,    false, halt_group::alone,
     "文章无法写出（{cause}）", "请检查服务返回的标题和 输出文章 文件夹"},
    {lowest, highest,   try_kind::unreadable,          false,   false,  never,    false, same,
     "服务的回复无法读取（{cause}）", "请检查服务是否正常，以及 api 是否指向文章服务"},
    {lowest, highest,   try_kind::over_budget,         false,   true,   never,    false, same,
     "同时读取的回复超过 256 MiB 的上限", "请减少 concurrency"},
    {0, 0,              try_kind::no_reply,            false,   true,   never,    true,  same,
     "{cause}", "请检查 api 和网络"},
    {0, 0,              try_kind::no_proxy,            false,   true,   never,    true,  same,
     "{cause}", "请检查代理是否正常，以及系统的代理设置（Internet 选项）"},
    {0, 0,              try_kind::certificate,         false,   false,  never,    false, same,
     "{cause}", "请检查 api 地址的证书：须由受信任的机构签发、与网址中的主机名相符且未过期；"
     "单位自己的证书机构须先加入系统的受信任根证书（见 README）"},
    {0, 0,              any,                           false,   false,  never,    false, same,
     "{cause}", "请检查 config.py 中的 api、timeout 和网络"},
    {408, 408,          any,                           false,   true,   never,    true,  same,
     "服务回复 {status}", "请检查服务是否正常"},
    {429, 429,          any,                           false,   true,   throttles::always, false, same,
     "服务回复 {status}", "请检查服务是否正常"},
    {502, 502,          any,                           false,   true,   never,    true,  same,
     "服务回复 {status}", "请检查服务是否正常"},
    {503, 503,          any,                           false,   true,   throttles::while_others_succeed, true, same,
     "服务回复 {status}", "请检查服务是否正常"},
    {504, 504,          any,                           false,   true,   never,    true,  same,
     "服务回复 {status}", "请检查服务是否正常"},
    {500, 500,          try_kind::not_article,         false,   true,   never,    false, same,
     "服务回复 {status}（{cause}）", "请检查服务是否正常"},
    {300, 399,          any,                           true,    false,  never,    false, same,
     "服务把请求转到了 {location}", "请把 api 改为这个地址"},
    {401, 401,          any,                           false,   false,  never,    false, same,
     "服务回复 {status}（需要登录）", "请检查 config.py 中的用户名、密码、密钥等凭据"},
    {403, 403,          any,                           false,   false,  never,    false, same,
     "服务回复 {status}（禁止访问）", "请检查 config.py 中的用户名、密码、密钥等凭据"},
    // Only a proxy asks for its login so: the one the system names, or one before the service.
    {407, 407,          any,                           false,   false,  never,    false, same,
     "代理服务器回复 {status}（需要登录代理）",
     "本程序不会登录代理：请让代理允许本机不登录使用，或在系统的代理设置（Internet 选项）中换用不需要登录的代理"},
    {404, 405,          any,                           false,   false,  never,    false, same,
     "服务回复 {status}（没有这个地址，或它不收 POST）", "请检查 config.py 中的 api 是否正确"},
    {410, 410,          any,                           false,   false,  never,    false, same,
     "服务回复 {status}（没有这个地址，或它不收 POST）", "请检查 config.py 中的 api 是否正确"},
    {200, 299,          any,                           false,   false,  never,    false, same,
     "服务的回复不是文章（状态码 {status}：{cause}）",
     "请检查 api 是否指向文章服务；网络要求先登录时（如单位或酒店的登录页），请先在浏览器中登录"},
    {lowest, highest,   any,                           false,   false,  never,    false, same,
     "服务回复 {status}（{cause}）", "请检查 config.py 中的 api 和其他设置"},
};
// clang-format on

// The row for a try of that kind; no kind: a reply not yet read, which only the rows for any
// kind hold for.
const service_signal& row_of(long status, std::optional<try_kind> kind, bool has_location) {
    for (const service_signal& row : table)
        if (status >= row.lowest && status <= row.highest && (!row.kind || row.kind == kind) &&
            (!row.needs_location || has_location))
            return row;
    return table[std::size(table) - 1];  // the last row matches everything
}

// The row's text with its fields filled in. The cause may quote the network (a charset
// name, a library's error) and Location is the network's: both are shown escaped.
std::string filled(std::string_view text, const try_met& met) {
    std::string out;
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        out += text.substr(0, open);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;  // the table's texts close every field
        const std::string_view field = text.substr(open + 1, close - open - 1);
        if (field == "status") out += std::to_string(met.status);
        if (field == "cause") out += visible(met.cause);
        if (field == "location") out += visible(met.location);
        text.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace

const service_signal& signal_of(const try_met& met) {
    return row_of(met.status, met.kind, !met.location.empty());
}

bool not_now_status(long status) {
    return status != 0 && row_of(status, std::nullopt, false).not_now;
}

named_fault name_fault(const try_met& met) {
    const service_signal& row = signal_of(met);
    return {filled(row.fault, met), row.advice};
}

std::optional<halt_key> halt_key_of(const try_met& met, std::uint64_t ticket) {
    switch (signal_of(met).groups) {
        case halt_group::not_failed:
            return std::nullopt;
        case halt_group::status_and_kind:
            return halt_key{met.status, met.kind, std::nullopt};
        case halt_group::alone:
            break;
    }
    return halt_key{met.status, met.kind, ticket};
}
