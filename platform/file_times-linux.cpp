/*
 * Gives an open input file's modification time in whole Unix seconds, without nanoseconds; nothing
 * on failure.
 */
#include <sys/stat.h>

#include "platform/files.h"

namespace ff::files {

std::optional<int64_t> InputFile::ModificationTime() const {
    struct stat st {};
    if (!ok() || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace ff::files
