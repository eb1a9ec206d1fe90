// What the service's replies, and the lack of one, tell the run's rules about
// the service rather than the keyword: one table, a row for each status class
// and kind of try. A new signal is a row here and, at most, one rule.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

/// How a try of a keyword ended, by kind.
enum class try_kind : std::uint8_t {
    article,       // a reply that made an article (whatever became of it on the disk)
    not_article,   // a reply the worker could not read as an article
    own_name,      // an article whose name or file the disk refuses: the keyword's own
    no_reply,      // the network or the service gave no reply at all
    no_proxy,      // the proxy the system names could not be reached
    certificate,   // the server's certificate is not one this machine trusts
    before_reply,  // a fault before any reply: a setting
    unreadable,    // a reply the tool can't read: not HTTP, a head too large, a false encoding
    over_budget,   // a reply the workers together had no room for: taken again later
};

/// The one event the run's rules see: a try of a keyword met this.
struct try_met {
    long status = 0;  // of the reply; 0 without one
    try_kind kind = try_kind::article;
    std::string cause;     // the failure's own text, for the lines
    std::string location;  // the reply's Location header, to name a redirect
    std::optional<std::chrono::seconds> retry_after;  // what the reply's Retry-After asks for
};

enum class throttles : std::uint8_t { never, always, while_others_succeed };

/// How the halt groups failures: those of one group "failed the same way".
enum class halt_group : std::uint8_t {
    not_failed,       // an article: it breaks every row
    status_and_kind,  // with every failure of the same status and kind
    alone,            // its own: the keyword's title or file, never like another's
};

/// One row of the table: what a try of this status class and kind means.
struct service_signal {
    long lowest, highest;          // the status class
    std::optional<try_kind> kind;  // none: any kind
    bool needs_location;
    bool not_now;        // the service can't take it now: the keyword is taken again later
    throttles throttle;  // it asks the tool to slow down
    bool absent;         // unless it throttles, no more than a gateway's word: toward an outage
    halt_group groups;
    const char* fault;   // the line, with {status}, {cause} and {location} filled in
    const char* advice;  // what to check when many keywords meet it
};

/// The row for what a try met.
const service_signal& signal_of(const try_met& met);
/// Whether a reply of this status says "not now" before its body is read.
bool not_now_status(long status);

/// How a try failed, in words the same for every keyword that failed the same way,
/// and what the operator should check when many do.
struct named_fault {
    std::string fault;   // "服务回复 404（找不到）"
    std::string advice;  // "请检查 config.py 中的 api 是否正确"
};
named_fault name_fault(const try_met& met);

/// The group of a failure for the halt: equal keys failed the same way.
struct halt_key {
    long status = 0;
    try_kind kind = try_kind::article;
    std::optional<std::uint64_t> alone;  // the keyword's ticket, for a failure of its own
    bool operator==(const halt_key&) const = default;
};
/// None for an article.
std::optional<halt_key> halt_key_of(const try_met& met, std::uint64_t ticket);
