/*
 * Fills the slots of disk_io with the real file operations, mostly functions defined elsewhere,
 * and small lambdas where a call needs adapting or two steps belong together.
 */
#include "files/disk.h"

#include "files/article_temporary.h"
#include "files/text_file.h"
#include "files/working_files.h"

const disk_io& real_disk() {
    static const disk_io disk{
        current_directory,
        [](const std::string& name) { return absolute_text(name); },
        [](const std::string& name) {
            // With an error code the call returns false instead of throwing.
            std::error_code error;
            return std::filesystem::exists(to_path(name), error);
        },
        read_file_bytes,
        lock_working_folder,
        [] {
            // Must come first: claim_output_folder lists this folder and fails if it can't.
            make_output_folder();
            // Other runs may share the output folder: each writes through temporaries of its own.
            claim_output_folder();
        },
        leave_output_folder,
        write_text,
        rename_file,
        [](const std::string& path) {
            std::error_code ignored;
            std::filesystem::remove(to_path(path), ignored);
        },
        sync_file_system,
        identify,
        read_if_unchanged,
        cut_if_unchanged,
        rename_if_unchanged,
    };
    return disk;
}
