// What the end-to-end tests share: a working folder ready for a run, the
// settings that point it at a sample service, and the parts of what a run
// prints and leaves behind.
#pragma once
#include <string>
#include <vector>

#include "testing/nothing_lost.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

/// The run's last line, its closing prompt.
extern const std::string closing;

/// A temporary folder whose working folder holds config.py, an empty filter
/// file and the keyword file, each with the bytes given.
struct working_folder : temp_folder {
    working_folder(const std::string& config, const std::string& keywords);
    /// The keyword file as read_text gives it.
    std::string keywords() const;
    /// The failure file as read_text gives it, "(none)" when missing.
    std::string failures() const;
    /// The names in the output folder, as folder_names gives them.
    std::vector<std::string> articles() const;
    /// What the folder keeps of a run's keywords: the keyword file (or
    /// `rest_file`, where a run put what was left), the failure file, and an
    /// article for each keyword named <keyword>.html, the name the sample
    /// service's title gives it.
    kept_files kept(const std::string& rest_file = "词库.txt") const;
};

/// config.py for the service, with `extra` entries. The timeout is far beyond
/// any reply here, so that a loaded machine never reaches it.
std::string config_for(const sample_service& service, const std::string& extra = "");

/// What the run printed: everything after the start-up.
std::string run_part(const std::string& output);

/// stem<first> to stem<first + count - 1>, one a line, no line end after the last.
std::string numbered(const std::string& stem, int count, int first = 0);

/// The lines of text with LF line ends.
std::vector<std::string> lines_of(const std::string& text);

/// No keyword of `list` is lost in the folder, and no article is empty; a
/// temporary a kill cut short is no article (the next start removes it).
void expect_nothing_lost_and_no_article_empty(const working_folder& folder,
                                              const std::string& list);
