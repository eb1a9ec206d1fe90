/*
 * Hands out article names that stay distinct after folding, by recording, as hashes, which own
 * name holds each folded name; run_article_path uses this only when case_blind_file_names is set.
 */
#include "files/article_names.h"

#include "files/article_file.h"
#include "files/working_files.h"
#include "platform/file_system.h"

std::string article_names::take(const std::string& natural,
                                const std::function<std::string(unsigned)>& numbered) {
    const std::uint64_t own = name_hash(natural);
    std::string name = natural;
    for (unsigned number = 2;; ++number) {
        const std::uint64_t folded = name_hash(fold_(name));
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The lookup and the claim are one step under the lock, so two threads can't both take
            // a free name. After "Ab", "ab" folds alike but has another own hash, so it moves on
            // to numbered(2).
            const auto [owner, taken] = owners_.try_emplace(folded, own);
            if (taken || owner->second == own) return name;
        }
        name = numbered(number);
    }
}

void article_names::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    owners_ = {};
}

std::string run_article_path(article_names& names, std::string_view title,
                             std::string_view suffix) {
    // Elsewhere every name is a file of its own: nothing to keep.
    if (!case_blind_file_names) return article_path(title, suffix);
    const std::string name =
        names.take(article_name(title, suffix, "", native_name_rules), [&](unsigned number) {
            return article_name(title, suffix, " (" + std::to_string(number) + ")",
                                native_name_rules);
        });
    return output_folder_name + "/" + name;
}
