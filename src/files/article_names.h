// The names of one run's articles where the file system takes names that
// differ only in case for one: each title keeps a file of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

/// Which name each article of a run gets. Only hashes are kept, not the names:
/// a run may write a million articles.
class article_names {
   public:
    using fold_function = std::string (*)(std::string_view name);
    /// `fold` gives a name as the file system compares names.
    explicit article_names(fold_function fold) : fold_(fold) {}

    /// The name of an article whose own name is `natural`: that name, unless an
    /// article of another own name took one equal to it but for case; then the
    /// first of numbered(2), numbered(3), ... that is free or already this own
    /// name's. The same own name always gets the same name. For any thread.
    std::string take(const std::string& natural,
                     const std::function<std::string(unsigned)>& numbered);

    /// Forgets every name taken, for a new run.
    void clear();

   private:
    fold_function fold_;
    std::mutex lock_;
    // A taken name, folded, to the own name of the article that has it (both by name_hash).
    std::unordered_map<std::uint64_t, std::uint64_t> owners_;  // guarded by lock_
};

/// The path of a title's article in the run whose names are `names`:
/// article_path, and where names differ only in case are one file, " (2)",
/// " (3)" ... before the suffix for a title whose name an earlier article of
/// the run has but for case. Each run has names of its own, made with
/// case_folded_name.
std::string run_article_path(article_names& names, std::string_view title, std::string_view suffix);
