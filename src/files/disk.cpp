#include "files/disk.h"

#include "files/text_file.h"

const disk_io& real_disk() {
    static const disk_io disk{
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
