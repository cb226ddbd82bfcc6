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
#include <vector>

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

/* What else than a file or an object of its own another user may put at a
 * name before the panel makes it: a folder (holding a folder with a file, so
 * that a removal must empty it), a link to a name that does not exist, a
 * pipe. */
enum class Planted { Folder, DanglingLink, Pipe };
const char *nameOf(Planted planted);

/* Puts it at a path of this machine as the other user (the folder that
 * holds it must let that user add a name, as makeAsOtherUser). 0 when it
 * was put there, else the error. */
int plantAsOtherUser(const std::string &path, Planted planted);

/* The same at a queue's name (resolved), in the queue file system of this
 * process's IPC namespace (mounted for the try in a mount namespace of its
 * own): 0 when it was put there, else the error. */
int plantAtQueueNameAsOtherUser(const std::string &name, Planted planted);

/* Empty files of the other user's (mode 0644) at names in folder (a folder
 * of this machine that lets that user add a name), made for a case and
 * removed at its end. */
class OtherUsersFiles {
  public:
    OtherUsersFiles(const std::string &folder, std::vector<std::string> names);
    ~OtherUsersFiles();
    OtherUsersFiles(const OtherUsersFiles &) = delete;
    OtherUsersFiles &operator=(const OtherUsersFiles &) = delete;

    /* All were made. */
    bool made() const { return made_; }
    const std::vector<std::string> &names() const { return names_; }
    /* How many still stand as they were made: the other user's files. */
    size_t standing() const;

  private:
    std::string folder_;
    std::vector<std::string> names_;
    bool made_ = false;
};

/* A removal moves a folder it removes aside, to a name beside it that
 * begins ".removed-<pid>-" (the id of the process that removes it). */
/* Those that a process's id and a count from 0 would give
 * (".removed-<pid>-<n>", n < count): names another user who knows the id
 * of the process that is about to remove something (at a boot, much the
 * same each time) can make first. */
std::vector<std::string> guessableAsideNames(pid_t pid, int count);
/* The names of folder that process pid moved aside and left there, but for
 * those in besides (names someone else made there). */
std::vector<std::string> leftAside(const std::string &folder, pid_t pid, const std::vector<std::string> &besides = {});

/* Another user's process that makes a name again each time it is gone, as
 * fast as it can, until this object ends: a queue (of 2 messages of 16
 * bytes) or a shared-memory object at a POSIX name (resolved), or a file or
 * a folder at a path of this machine (the folder that holds it must let that
 * user add a name). It keeps nothing open. */
class OtherUsersLoop {
  public:
    enum class Kind { Queue, SharedMemory, File, Folder };
    /* Returns once the loop has tried the name once: made it, or found it
     * taken (made() false when it cannot make it at all). */
    OtherUsersLoop(Kind kind, const std::string &name);
    /* Ends the loop (SIGKILL) and waits for it; what it made last stays. */
    ~OtherUsersLoop();
    OtherUsersLoop(const OtherUsersLoop &) = delete;
    OtherUsersLoop &operator=(const OtherUsersLoop &) = delete;

    bool made() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    /* Waits, bounded, until the loop has made the name again after a removal
     * (the name is free or the other user's at the call). */
    bool madeAgain();
    /* Ends the loop now. */
    void stop();

  private:
    Kind kind_;
    std::string name_;
    pid_t child_ = -1;
    int fromChild_ = -1;
    std::string error_;
};

/* Another user's process that watches a shared folder (such as "/dev/shm")
 * and, the moment a name appears, disappears or moves there whose beginning
 * is beginning, puts each plant at its prefix (the name up to and with its
 * first '_') followed by the plant's ending: as another user who sees a
 * board's prefix show and makes the board's other names first, as fast as
 * the kernel tells it (inotify), again at every change of such a name,
 * until this object ends. The folder must let that user add a name (as
 * makeAsOtherUser). */
class OtherUsersWatch {
  public:
    struct Plant {
        std::string ending;
        Planted what;
    };
    /* Returns once the watch is set. */
    OtherUsersWatch(const std::string &folder, const std::string &beginning, const std::vector<Plant> &plants);
    /* Ends the watch (SIGKILL) and waits for it; what it planted stays. */
    ~OtherUsersWatch();
    OtherUsersWatch(const OtherUsersWatch &) = delete;
    OtherUsersWatch &operator=(const OtherUsersWatch &) = delete;

    bool watching() const { return error_.empty(); }
    const std::string &error() const { return error_; }

  private:
    pid_t child_ = -1;
    std::string error_;
};

} // namespace paneltest

#endif
