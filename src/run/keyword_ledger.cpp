#include "run/keyword_ledger.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/file_system.h"

namespace {

constexpr std::size_t recent_versions =
    3;  // enough for the file a rename replaced and the one after

// Lines as one line_list, joined by LF.
line_list list_of(const std::vector<std::string_view>& lines) {
    line_list list;
    for (std::string_view line : lines) {
        if (!list.ends.empty()) list.joined += '\n';
        list.joined += line;
        list.ends.push_back(list.joined.size());
    }
    list.count = list.ends.size();
    return list;
}

}  // namespace

keyword_ledger::keyword_ledger(line_list list)
    : list_(std::move(list)),
      listed_(list_.size()),
      gone_(list_.size(), never),
      recent_{{{}, list_.size()}} {}

std::optional<taken_keyword> keyword_ledger::take(ledger_clock::time_point now) {
    if (list_.empty()) return std::nullopt;
    const std::size_t place = list_.size() - 1;
    const std::uint64_t ticket = next_ticket_++;
    entry& taken = taken_[ticket];
    taken.keyword = std::string(list_[place]);
    taken.taken_at = now;
    taken.place = place;
    list_.pop_back();
    places_[place] = ticket;
    ++unfinished_taken_;
    return taken_keyword{ticket, taken.keyword};
}

void keyword_ledger::written(std::uint64_t ticket) {
    entry& taken = taken_.at(ticket);
    taken.now = state::written;
    taken.mark = ++last_mark_;
    written_[taken.mark] = ticket;
}

void keyword_ledger::durable(std::uint64_t mark) {
    for (auto at = written_.begin(); at != written_.end() && at->first <= mark;
         at = written_.erase(at)) {
        taken_.at(at->second).now = state::durable;
        --unfinished_taken_;
    }
}

std::size_t keyword_ledger::unfinished() const { return list_.size() + unfinished_taken_; }

bool keyword_ledger::ends_empty(const std::vector<std::uint64_t>& top, std::size_t listed) const {
    if (listed > 0) return list_[listed - 1].empty();
    return !top.empty() && taken_.at(top.back()).keyword.empty();
}

std::size_t keyword_ledger::file_size(const std::vector<std::uint64_t>& top,
                                      std::size_t listed) const {
    std::size_t size = 0;
    for (std::uint64_t ticket : top)
        size += taken_.at(ticket).keyword.size() + native_line_end.size();
    if (!top.empty() && listed == 0)
        size -= native_line_end.size();  // no line end after the last line
    if (ends_empty(top, listed)) size += native_line_end.size();
    return size + list_.native_size(listed);
}

std::string keyword_ledger::file_text(const std::vector<std::uint64_t>& top,
                                      std::size_t listed) const {
    std::string text;
    for (std::uint64_t ticket : top) text += taken_.at(ticket).keyword + "\n";
    if (!top.empty() && listed == 0) text.pop_back();
    text += list_.first(listed);
    // Without one more line end a last empty line would read back as no line at all.
    if (ends_empty(top, listed)) text += '\n';
    return text;
}

file_update keyword_ledger::plan(ledger_clock::time_point now, bool at_end) const {
    // Finished keywords at the end of the listed lines can be cut away.
    std::size_t listed = listed_;
    for (auto at = places_.rbegin(); at != places_.rend() && at->first + 1 == listed; ++at) {
        if (taken_.at(at->second).now != state::durable) break;
        --listed;
    }
    // A rewrite when finished keywords are held in the file by one in flight for
    // long, or sit in the top part.
    // Only a keyword in flight holds others: a written one is gone after the next flush anyway.
    bool held = false, finished_on_top = false;
    bool blocker_seen = false;
    for (auto at = places_.rbegin(); at != places_.rend(); ++at) {
        if (at->first >= listed) continue;  // cut away by this update
        const entry& taken = taken_.at(at->second);
        if (taken.now == state::in_flight && now - std::max(taken.taken_at, last_rewrite_) >= hold)
            blocker_seen = true;
        if (taken.now == state::durable && blocker_seen) held = true;
    }
    for (std::uint64_t ticket : top_)
        if (taken_.at(ticket).now == state::durable) finished_on_top = true;
    if ((held || finished_on_top) && (at_end || now - last_rewrite_ >= hold)) {
        file_update update;
        update.kind = file_update::rewrite;
        for (std::uint64_t ticket : top_)
            if (taken_.at(ticket).now != state::durable) update.top.push_back(ticket);
        // The lowest keyword in flight for a while that holds finished ones below
        // it goes to the top, and with it every unfinished one above it, written
        // ones too: the listed lines end below it, so none is listed twice and the
        // finished ones go now, not a rewrite later. Below it they stay: the young
        // ones will finish soon, and the others hold nothing.
        update.listed = list_.size();
        bool finished_below = false;
        auto moved = places_.end();
        for (auto at = places_.begin(); at != places_.end(); ++at) {
            const entry& taken = taken_.at(at->second);
            if (taken.now == state::durable) {
                finished_below = true;
            } else if (finished_below && taken.now == state::in_flight &&
                       now - std::max(taken.taken_at, last_rewrite_) >= hold / 2) {
                moved = at;
                break;
            } else {
                update.listed = at->first + 1;
            }
        }
        for (; moved != places_.end(); ++moved)
            if (taken_.at(moved->second).now != state::durable) update.top.push_back(moved->second);
        update.text = file_text(update.top, update.listed);
        update.size = update.text.size();
        return update;
    }
    if (listed == listed_) return {};
    file_update update;
    update.kind = file_update::cut;
    update.top = top_;
    update.listed = listed;
    update.size = file_size(top_, listed);
    return update;
}

bool keyword_ledger::written_as(std::string_view bytes) const {
    if (!top_.empty()) return false;
    const std::string_view text = list_.first(listed_);
    std::size_t at = 0;
    const auto takes = [&](std::string_view part) {
        if (bytes.substr(at, part.size()) != part) return false;
        at += part.size();
        return true;
    };
    // Compared line by line, with native line ends: no copy of a large file.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!takes(text.substr(start, end - start))) return false;
        if (end < text.size() && !takes(native_line_end)) return false;
        start = end + 1;
    }
    // A last empty line needs its line end; after a last line that isn't, one line end opens no
    // further line.
    const bool empty_last = ends_empty(top_, listed_);
    if (empty_last && !takes(native_line_end)) return false;
    return at == bytes.size() ||
           (listed_ > 0 && !empty_last && takes(native_line_end) && at == bytes.size());
}

file_update keyword_ledger::rewrite_all() const {
    file_update update;
    update.kind = file_update::rewrite;
    for (std::uint64_t ticket : top_)
        if (taken_.at(ticket).now != state::durable) update.top.push_back(ticket);
    update.listed = list_.size();
    for (const auto& [place, ticket] : places_)
        if (taken_.at(ticket).now != state::durable)
            update.listed = std::max(update.listed, place + 1);
    update.text = file_text(update.top, update.listed);
    update.size = update.text.size();
    return update;
}

void keyword_ledger::done(const file_update& update, ledger_clock::time_point now) {
    if (update.kind == file_update::none) return;
    if (update.kind == file_update::rewrite) last_rewrite_ = now;
    ++version_;
    // Lines of the list the new version no longer holds, neither listed nor on top,
    // and lines of the last edit whose keywords it no longer keeps on top.
    std::set<std::size_t> on_top_places, kept_lines;
    for (std::uint64_t ticket : update.top) {
        const entry& taken = taken_.at(ticket);
        (taken.of_this_list ? on_top_places : kept_lines).insert(taken.place);
    }
    const auto leaves = [&](std::size_t place) {
        if (place >= update.listed && !on_top_places.count(place) && gone_[place] == never)
            gone_[place] = version_;
    };
    for (std::size_t place = update.listed; place < listed_; ++place) leaves(place);
    for (std::uint64_t ticket : top_) {
        const entry& taken = taken_.at(ticket);
        if (taken.of_this_list)
            leaves(taken.place);
        else if (!kept_lines.count(taken.place) && edit_gone_[taken.place] == never)
            edit_gone_[taken.place] = version_;
    }

    top_ = update.top;
    listed_ = update.listed;
    written_version written{{}, listed_};
    for (std::uint64_t ticket : top_) written.top.push_back(taken_.at(ticket).keyword);
    recent_.push_front(std::move(written));
    if (recent_.size() > recent_versions) recent_.pop_back();
    forget_finished();
}

void keyword_ledger::forget_finished() {
    for (std::uint64_t ticket : top_) {
        entry& taken = taken_.at(ticket);
        if (taken.in_list) places_.erase(taken.place);
        taken.in_list = false;
    }
    places_.erase(places_.lower_bound(listed_), places_.end());
    // What is finished for good and no longer in the file is forgotten.
    const std::set<std::uint64_t> on_top(top_.begin(), top_.end());
    for (auto at = taken_.begin(); at != taken_.end();) {
        const entry& taken = at->second;
        const bool listed = taken.in_list ? taken.place < listed_ : on_top.count(at->first) > 0;
        if (taken.now == state::durable && !listed) {
            if (taken.in_list) places_.erase(taken.place);
            at = taken_.erase(at);
        } else {
            if (!listed)
                at->second.in_list = false;  // in flight, but no longer anywhere in the file
            ++at;
        }
    }
}

std::uint32_t keyword_ledger::base_of(const std::vector<std::string_view>& sorted_edit) const {
    // The version the edit differs least from: each version's keywords, less twice
    // those the edit holds too, is smallest there.
    const std::size_t versions = version_ - list_version_ + 1;
    std::vector<std::int64_t> change(versions + 1, 0);
    const auto count = [&](std::uint32_t from, std::uint32_t until, std::string_view line) {
        const std::int64_t weight =
            std::binary_search(sorted_edit.begin(), sorted_edit.end(), line) ? -1 : 1;
        change[from - list_version_] += weight;
        change[std::min<std::uint64_t>(until, version_ + 1) - list_version_] -= weight;
    };
    for (std::size_t place = 0; place < gone_.size(); ++place)
        count(list_version_, gone_[place], list_[place]);
    for (std::size_t line = 0; line < edit_taken_.size(); ++line)
        count(list_version_, edit_gone_[line], edit_taken_[line]);
    std::uint32_t best = version_;
    std::int64_t best_score = 0, score = 0;
    for (std::size_t v = 0; v < versions; ++v) {
        score += change[v];
        if (v == 0 || score <= best_score)
            best = std::uint32_t(list_version_ + v), best_score = score;
    }
    return best;
}

adopted_edit keyword_ledger::adopt(const line_list& as_read) {
    std::vector<std::string_view> edited;
    for (std::size_t i = 0; i < as_read.size(); ++i) edited.push_back(as_read[i]);

    // An append to a version the run wrote, whose last line did not end: the
    // first new line was written onto it. That version is the base; its lines,
    // then the new ones. (An append after a line end needs no help: the merge
    // against the version it matches best finds the new lines.)
    std::optional<std::uint32_t> base;
    for (std::size_t back = 0; back < recent_.size() && !base; ++back) {
        const written_version& version = recent_[back];
        std::string text;
        for (const std::string& line : version.top) text += line + "\n";
        if (!version.top.empty() && version.listed == 0) text.pop_back();
        text += list_.first(version.listed);
        const std::size_t lines = version.top.size() + version.listed;
        // A version whose last line is empty was written with a line end after it.
        const bool ends_empty = version.listed > 0
                                    ? list_[version.listed - 1].empty()
                                    : !version.top.empty() && version.top.back().empty();
        if (lines == 0 || ends_empty || as_read.size() < lines ||
            !std::string_view(as_read.joined).starts_with(text) ||
            as_read.ends[lines - 1] == text.size())
            continue;
        const std::string_view joined = edited[lines - 1];
        const std::size_t own = text.size() - (as_read.ends[lines - 1] - joined.size());
        edited[lines - 1] = joined.substr(0, own);
        edited.insert(edited.begin() + std::ptrdiff_t(lines), joined.substr(own));
        base = std::uint32_t(version_ - back);
    }
    std::vector<std::string_view> sorted_edit = edited;
    std::sort(sorted_edit.begin(), sorted_edit.end());
    if (!base) base = base_of(sorted_edit);

    // What the base version held, to match the edited lines against: each edited
    // line takes a line of the same text, one not taken if there is one, else one
    // in flight, else one finished.
    enum kind { untaken = 0, in_flight = 1, finished = 2, added = 3 };
    struct held_line {
        std::string_view text;
        int kind;
        std::uint64_t ticket;
    };
    std::vector<held_line> held;
    const auto kind_of = [&](std::uint64_t ticket) {
        return taken_.at(ticket).now == state::durable ? finished : in_flight;
    };
    std::map<std::size_t, std::uint64_t> taken_at;  // taken keywords of this list, by place
    std::map<std::size_t, std::uint64_t>
        kept;  // tickets the last edit kept on top, by their line in edit_taken_
    for (const auto& [ticket, taken] : taken_)
        if (taken.of_this_list) taken_at[taken.place] = ticket;
    for (std::uint64_t ticket : top_)
        if (const entry& taken = taken_.at(ticket); !taken.of_this_list) kept[taken.place] = ticket;
    for (std::size_t place = 0; place < gone_.size(); ++place) {
        if (gone_[place] <= *base) continue;
        if (place < list_.size()) {
            held.push_back({list_[place], untaken, 0});
        } else if (const auto at = taken_at.find(place); at != taken_at.end()) {
            held.push_back({list_[place], kind_of(at->second), at->second});
        } else {
            held.push_back({list_[place], finished, 0});
        }
    }
    // Lines of the last edit that workers had taken, where the base held them: one
    // kept on top is its ticket, counted once, or a copy the operator added would
    // match it; the others are finished, also once their tickets are forgotten.
    for (std::size_t line = 0; line < edit_taken_.size(); ++line) {
        if (edit_gone_[line] <= *base) continue;
        if (const auto at = kept.find(line); at != kept.end())
            held.push_back({edit_taken_[line], kind_of(at->second), at->second});
        else
            held.push_back({edit_taken_[line], finished, 0});
    }
    std::vector<std::size_t> edited_order(edited.size());
    for (std::size_t i = 0; i < edited_order.size(); ++i) edited_order[i] = i;
    std::stable_sort(edited_order.begin(), edited_order.end(),
                     [&](std::size_t a, std::size_t b) { return edited[a] < edited[b]; });
    std::stable_sort(held.begin(), held.end(), [](const held_line& a, const held_line& b) {
        return a.text != b.text ? a.text < b.text : a.kind < b.kind;
    });

    std::vector<int> verdict(edited.size(), added);
    std::vector<std::uint64_t> matched_ticket(edited.size(), 0);
    adopted_edit change;
    std::size_t h = 0;
    for (std::size_t e = 0; e < edited_order.size() || h < held.size();) {
        const bool edited_first =
            h == held.size() || (e < edited_order.size() && edited[edited_order[e]] < held[h].text);
        const bool held_first =
            e == edited_order.size() || (h < held.size() && held[h].text < edited[edited_order[e]]);
        if (edited_first) {
            ++change.added;
            ++e;
        } else if (held_first) {
            if (held[h].kind == untaken) ++change.removed;
            ++h;
        } else {
            verdict[edited_order[e]] = held[h].kind;
            matched_ticket[edited_order[e]] = held[h].ticket;
            ++e, ++h;
        }
    }

    // The list from now on: the edited lines in their order, less those taken.
    // What workers took is remembered for edits made from the versions that hold
    // it: those finished, this one only; those in flight, until they leave the top.
    std::vector<std::string_view> list, taken_lines;
    std::vector<bool> kept_lines;
    std::vector<std::uint64_t> top;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (verdict[i] == in_flight) {
            top.push_back(matched_ticket[i]);
            taken_.at(matched_ticket[i]).place = taken_lines.size();
        }
        if (verdict[i] == untaken || verdict[i] == added) {
            list.push_back(edited[i]);
        } else {
            taken_lines.push_back(edited[i]);
            kept_lines.push_back(verdict[i] == in_flight);
        }
    }
    list_ = list_of(list);
    edit_taken_ = list_of(taken_lines);
    listed_ = list_.size();
    list_version_ = ++version_;  // versions of the old list mean nothing now
    gone_.assign(list_.size(), never);
    edit_gone_.clear();
    for (bool kept : kept_lines) edit_gone_.push_back(kept ? never : list_version_ + 1);
    recent_.clear();
    places_.clear();
    top_ = std::move(top);
    for (auto& [ticket, taken] : taken_) taken.in_list = taken.of_this_list = false;
    // Finished keywords the edit kept, and those in flight it dropped, are listed no more.
    forget_finished();
    return change;
}
