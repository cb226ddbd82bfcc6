/* Replacing a file whole, inside libkitcore. */
#ifndef KITCORE_REPLACE_FILE_H
#define KITCORE_REPLACE_FILE_H

#include <string>
#include <sys/types.h>

namespace kitcore {

/* Writes text to a new file beside path (created exclusively, with mode),
 * flushes it, renames it over path and flushes the folder: a reader sees the
 * old or the new file, never a part, and a link at path is replaced, not
 * followed. Throws std::runtime_error naming the failed step; the temporary
 * is removed then. */
void replaceFile(const std::string &path, const std::string &text, mode_t mode);

} // namespace kitcore

#endif
