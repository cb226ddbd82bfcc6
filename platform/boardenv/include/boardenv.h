/*
 * The board environment: where this process's board is.
 *
 * On the board every value is the board's own: system paths are used as they
 * are written, POSIX objects keep their names and the local broker is
 * 127.0.0.1:1883. On a PC the simulated board and the tests move all three,
 * so that many panels run side by side without touching the machine:
 *
 *   PANEL_BOARD_ROOT   folder put in front of every absolute system path
 *   PANEL_IPC_PREFIX   text put in front of POSIX object names
 *                      ("/panelSharedMemory" -> "/<prefix>panelSharedMemory")
 *   PANEL_BROKER_HOST  address of the local broker (default 127.0.0.1)
 *   PANEL_BROKER_PORT  port of the local broker (default 1883)
 *
 * The variables are read once, at the first call; unset or empty means the
 * board's value. A board root makes this a simulated board: the seams
 * (board_seams.h) then refuse every action on the machine itself.
 */
#ifndef BOARDENV_H
#define BOARDENV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARDENV_ROOT_VAR "PANEL_BOARD_ROOT"
#define BOARDENV_IPC_PREFIX_VAR "PANEL_IPC_PREFIX"
#define BOARDENV_BROKER_HOST_VAR "PANEL_BROKER_HOST"
#define BOARDENV_BROKER_PORT_VAR "PANEL_BROKER_PORT"

#define BOARDENV_DEFAULT_BROKER_HOST "127.0.0.1"
#define BOARDENV_DEFAULT_BROKER_PORT 1883

/* The board root without a trailing slash; "" on the board. */
const char *boardenv_root(void);

/* 1 when a board root is set (simulated board or test), else 0. */
int boardenv_isSimulated(void);

/* Resolves a system path: an absolute path gets the board root in front, a
 * relative one is returned unchanged. Writes into out (outSize bytes) and
 * returns out; returns NULL and leaves out empty when the result does not fit
 * or an argument is NULL. */
char *boardenv_path(const char *systemPath, char *out, size_t outSize);

/* Resolves a POSIX object name ("/DevMqttQ"): the instance prefix goes after
 * the leading slash. Returns out, or NULL when it does not fit, the name does
 * not start with '/' or an argument is NULL. */
char *boardenv_ipcName(const char *name, char *out, size_t outSize);

/* The instance prefix of POSIX object names; "" on the board. */
const char *boardenv_ipcPrefix(void);

/* The local broker. */
const char *boardenv_brokerHost(void);
int boardenv_brokerPort(void);

/* Reads the variables again. For tests that change them within one process;
 * not safe while other threads use the values. */
void boardenv_reload(void);

#ifdef __cplusplus
}

#include <mqueue.h>
#include <string>
#include <sys/types.h>

namespace boardenv {
/* The same resolutions for C++ callers; no length limit. */
std::string path(const std::string &systemPath);
std::string ipcName(const std::string &name);
/* Opens a POSIX queue of the board by its system name ("/DevMqttQ"), creating
 * it when absent (mode 0660 for it and for one left by an older start: only
 * the panel's own programs use them; the given size, an existing queue keeps
 * its own), close-on-exec. flags: O_RDONLY, O_WRONLY or O_RDWR.
 * A queue that another user made first (its owner is not this process's
 * user) is never used: that user keeps its own descriptor, whatever the mode.
 * A reader (O_RDONLY, O_RDWR), whose queue it is, removes it and makes it
 * anew; a writer (O_WRONLY) refuses it (EPERM), so that two programs never
 * make two queues under one name. -1 with errno on failure (EPERM also when
 * the other user's queue cannot be removed). */
mqd_t openQueue(const std::string &name, int flags, long maxMessages, long messageSize);
/* Opens the board's POSIX shared-memory object by its system name, O_RDONLY
 * or O_RDWR, close-on-exec. With create, makes it when absent and sets mode
 * on it (made now or left by an older start). An object that another user
 * made first is refused (EPERM) or, with create and remakeForeign, removed
 * and made anew (its holder keeps the old one); *foreignOwner (may be NULL)
 * gets that user, else (uid_t)-1. A descriptor, or -1 with errno. */
int openSharedMemory(const std::string &name, int flags, bool create, mode_t mode, bool remakeForeign,
                     uid_t *foreignOwner);
/* Removes a queue of the board and creates it anew, empty, for reading and
 * writing with exactly the given permission bits whatever the umask (a
 * program's private queue: 0 or 0600; 0660 where the board's programs share
 * it), so nothing left from an earlier run is read. Bits for other users are
 * refused (EINVAL). A queue of another user that cannot be removed is not
 * used (EEXIST). -1 with errno on failure. */
mqd_t recreateQueue(const std::string &name, long maxMessages, long messageSize, mode_t mode);
/* Creates every missing folder of folder (an absolute path as given, not
 * resolved), parents first, each with exactly mode whatever the umask;
 * folders that exist keep theirs. false (errno set) when one cannot be
 * made. */
bool makeFolders(const std::string &folder, mode_t mode);
} // namespace boardenv
#endif

#endif /* BOARDENV_H */
