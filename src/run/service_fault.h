// What the service's replies say about the service rather than the keyword,
// and how a failure is named when many keywords meet it.
#pragma once
#include <string>
#include <string_view>

/// 408, 429, 502, 503, 504: the service can't take the request now; nothing is said about the
/// keyword.
bool not_now_status(long status);

/// How a keyword failed, in words the same for every keyword that failed the same
/// way, and what the operator should check when many do.
struct named_fault {
    std::string fault;   // "服务回复 404（找不到）"
    std::string advice;  // "请检查 config.py 中的 api 是否正确"
};

/// `status`: the reply's, 0 when there was none; `cause`: the failure's own
/// text; `location`: the reply's Location header, if any.
named_fault name_fault(long status, std::string_view cause, std::string_view location);
