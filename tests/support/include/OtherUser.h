/*
 * Another local user of the board's machine: uid and gid 65534, no
 * capabilities, no supplementary group. A forked child becomes that user
 * (setgroups, setresgid, setresuid) before it makes anything, so what it
 * makes is that user's as on a board where such a process runs before or
 * beside the panel. For the checks that the panel refuses, or makes anew,
 * what someone else made first under a fixed name.
 */
#ifndef PANEL_TEST_OTHER_USER_H
#define PANEL_TEST_OTHER_USER_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace paneltest {

constexpr uid_t kOtherUser = 65534;

/* A POSIX object of the board that the other user made first, open to
 * everyone (0666), and that it keeps open: its child process holds the
 * descriptor and acts through it on request, so it still reaches the object
 * it made after the name was given to another. */
class OtherUsersObject {
  public:
    enum class Kind { Queue, SharedMemory };
    /* name: the resolved POSIX name (TempBoardRoot::ipcName). A queue of
     * depth messages of size bytes; a shared-memory object of size zero
     * bytes. */
    OtherUsersObject(Kind kind, const std::string &name, size_t size, long depth = 2);
    /* Ends the child (the object stays: the board's clean-up removes it). */
    ~OtherUsersObject();
    OtherUsersObject(const OtherUsersObject &) = delete;
    OtherUsersObject &operator=(const OtherUsersObject &) = delete;

    /* The object was made, by the other user; else why not. */
    bool made() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    /* Through the other user's descriptor: a message into its queue (true
     * when sent), bytes written at offset of its object (true when all
     * were). */
    bool send(const std::string &message);
    bool write(size_t offset, const std::string &bytes);
    /* Through the same descriptor: the messages waiting in its queue, or -1;
     * the bytes at offset of its object ("" when it cannot read them). */
    long waiting();
    std::string read(size_t offset, size_t length);

  private:
    std::string ask(char op, size_t offset, const std::string &data, long *result);

    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string error_;
};

/* The owner of the board's queue or shared-memory object name (resolved),
 * or -1 when there is none. */
long queueOwner(const std::string &name);
long sharedMemoryOwner(const std::string &name);

/* Runs body in a forked child that has become the other user (or uid, a
 * third user where a test needs one): its result (0 to 254), or -1 when the
 * child could not become that user or ended abnormally. body makes system
 * calls only: the child is a fork of a process with threads. The process
 * must be able to change its user (root, or CAP_SETUID, CAP_SETGID and
 * CAP_SETPCAP). */
int asOtherUser(const std::function<int()> &body, uid_t uid = kOtherUser);

/* The other user's file with content (mode 0666), or folder (no content:
 * mode 0755), at a path of this machine (as it is, not resolved). The folder
 * that holds it must let that user add a name (a shared folder, such as a
 * board's "/tmp" at mode 1777); the way to it need not be open to that user:
 * it is reached through a descriptor opened here. True when it was made. */
bool makeAsOtherUser(const std::string &path, const std::optional<std::string> &content, uid_t uid = kOtherUser);

} // namespace paneltest

#endif
