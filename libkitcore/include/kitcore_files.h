/*
 * libkitcore file and process helpers: a command line's output, deleting,
 * replacing and emptying files and folders, reading and comparing files, and
 * writing values into files. Paths are system paths (resolved under the board
 * root on a simulated board). Deleting, copying and emptying work in this
 * process (no shell); only exec_and_read_from_shell runs a shell, for command
 * lines the caller builds from its own constants and checked values.
 */
#ifndef KITCORE_FILES_H
#define KITCORE_FILES_H

#include "kitcore_state.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

/* A file operation that could not be carried out. */
#define KITCORE_FILE_OPERATION_FAILED 65u

/* Runs command through the shell (board_popen) and replaces output with all
 * it printed. exitStatus (optional) gets the exit status; errnoOut (only with
 * exitStatus) the error number after the close. True for status 0. Never pass
 * text from outside: the line is a shell command. */
bool exec_and_read_from_shell(const std::string &command, std::string &output, int *exitStatus = nullptr,
                              int *errnoOut = nullptr);
/* The command's whole output; empty when it could not be started. */
std::string exec_and_read_from_shell(const std::string &command);

/* Removes path recursively; its last element may be a file-name pattern
 * (the certificates folder followed by "/" and "*"), every match is removed. 0 also when nothing
 * matches; 65 when an entry could not be removed. */
uint32_t vtlutils_deleteFiles(const char *path);
/* Copies source over target, whole or not at all (a copy beside the target,
 * synced, then renamed onto it). 0, or 65. */
uint32_t vtlutils_replaceFileWith(const char *target, const char *source);
/* mode 1: removes every entry of directory but the names in exceptions
 * ("a,b"); other modes: empties every entry but those (a plain file there is
 * left as it is). 0; 65 when directory cannot be opened or an entry could
 * not be removed. */
uint32_t vtlutils_emptyExcept(const char *directory, const char *exceptions, int mode);

/* The whole file; empty when it cannot be read (logged). */
std::vector<uint8_t> readFileToBytes(const std::string &path);
/* True when both files could be read and are equal byte for byte. */
bool compareFileContentsCompact(const std::string &pathA, const std::string &pathB);
/* Writes each triple's value into directory + its file name and replaces the
 * file name by the full path written; every triple is tried. True when all
 * were written. */
bool saveListToFilesystem(const std::string &directory, KeyValueFileList &list);

namespace kitcore {

/* Writes text to a new file beside path (created exclusively, with mode),
 * flushes it, renames it over path and flushes the folder: a reader sees the
 * old or the new file, never a part, and a link at path is replaced, not
 * followed. path is a real path (already under the board root). Throws
 * std::runtime_error naming the failed step; the temporary is removed then. */
void replaceFile(const std::string &path, const std::string &text, mode_t mode);

} // namespace kitcore

#endif /* KITCORE_FILES_H */
