// The client of the article service: one keyword's form posted, the reply handed back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "failure.h"
#include "run/reply_budget.h"

struct console_io;

/// A reply as it came: its status, its body (decoded when it came compressed) in
/// the charset it names (none: UTF-8), and the headers the run may act on.
/// Move-only: it holds its body's share of the reply budget until it ends.
struct service_reply {
    long status = 0;
    std::string body;        // of a "not now" status (not_now_status), only its first 64 KiB
    std::string charset;     // lower-cased, from Content-Type; empty when none is named
    bool too_large = false;  // the body went beyond 64 MiB, decoded, and was not read to its end
    /// The body would have taken the budget beyond its limit (other workers hold the
    /// rest): it was not read further, and is empty. No fault of the keyword: it may be
    /// taken again later.
    bool over_budget = false;
    std::string retry_after;   // the Retry-After header as sent, white space around it dropped;
                               // empty when none
    std::string location;      // the Location header, the same way
    reply_budget::share held;  // the body's bytes, counted against the budget
};

/// The failure of a reply the tool can't read (fault::unreadable): a body that
/// doesn't decode as it is labelled, a head that isn't HTTP or is too large, no
/// end of interim replies. The same bytes would come again: never retried.
struct unreadable_reply : failure {
    unreadable_reply(const std::string& text, long status)
        : failure(text, fault::unreadable), status(status) {}
    long status;  // the reply's, when its status line was read; else 0
};

/// The body as UTF-8, moved out of the reply. Fails when the body was too
/// large, or its charset is unknown or its bytes aren't valid in it.
std::string reply_text(service_reply&& reply);

/// Sets up the HTTP library; call once, before any worker starts.
void init_http();

/// The connection a thread keeps open to the service from call to call: while
/// it lives, send_post on its thread uses it; it is closed when it ends.
struct service_connection {
    service_connection();
    ~service_connection();
    service_connection(const service_connection&) = delete;
    service_connection& operator=(const service_connection&) = delete;

    void* handle;               // the HTTP library's handle
    service_connection* outer;  // the thread's connection before this one, back in use after it
    // What the handle is set up for: the same again sets only what each request has of its own.
    std::string url, roots, proxy;
    long timeout_ms = 0;
    void* headers = nullptr;  // the request's header lines, the key's rewritten in place
};

/// The form of param: every entry but api, timeout and concurrency, in order,
/// as name=value percent-encoded from UTF-8, space as '+', joined by '&'.
std::string form_body(const ConfigMap& param);

/// What a call of send_post carries beside the form. Every member has an
/// initializer, so that a caller names only those it sets.
struct post_options {
    int attempts = 3;
    /// When given, every attempt carries it as the Idempotency-Key, so the
    /// service can tell a repeated request.
    std::string idempotency_key = {};
    /// A file of certificate authorities to trust in place of the system's
    /// roots; empty for the system's.
    std::string trusted_roots = {};
    /// The proxy every attempt goes through, "http://host:port" (HTTPS through
    /// it as a tunnel); empty: straight to the service.
    std::string proxy = {};
    /// What all workers' replies together may hold; none: unbounded.
    reply_budget* budget = nullptr;
};

/// Posts param's form to the URL in api, with up to options.attempts attempts
/// of at most timeout seconds each, writing a retry line to `console` after
/// each failed one. Every attempt names the tool and its version (User-Agent)
/// and takes every compression the HTTP library can decode.
/// Returns the first reply, whatever its status or body (a proxy's refusal of the
/// tunnel is a reply of its status, without a body); a body beyond what
/// options.budget has room for is not read (service_reply::over_budget). Fails
/// at once, writing nothing, when api or timeout is missing or the key holds
/// anything but printable ASCII, or when a reply came that the tool can't read
/// (unreadable_reply); fails after the last attempt when none got a reply,
/// naming the last attempt's cause: fault::no_reply when the network or the service
/// gave none, fault::no_proxy when the proxy could not be reached, fault::certificate when the
/// server's certificate is not one the tool can trust, fault::keyword when the settings are at
/// fault. Uses the thread's service_connection, or one for this call alone when it has none.
service_reply send_post(const ConfigMap& param, const console_io& console,
                        const post_options& options = {});

/// A key for one keyword's requests, in the form of a random (version 4) UUID:
/// the same for the same run_secret and ticket, different for another ticket,
/// so each attempt and each new take of a keyword can carry it unstored.
std::string idempotency_key(std::uint64_t run_secret, std::uint64_t ticket);
