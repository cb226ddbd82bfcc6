/*
 * Forks children that switch to another user id and make queues, shared memory, files, folders,
 * links or pipes, so that a test meets objects it does not own. Folders are opened before the
 * fork, and the child works through the inherited descriptor. One-shot helpers report through the
 * child's exit status. The long-lived classes wait in their constructor for a first message on a
 * pipe and end and reap the child later: one serves requests about an object, one keeps making a
 * name again, and one plants names when a watched folder changes.
 */
#include "OtherUser.h"

#include "BoardUser.h"
#include "TestUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mqueue.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace paneltest {

namespace {

// Bounds the payload in both directions: ask refuses longer data, and the child cuts a longer
// length down to it.
constexpr size_t kMaxBytes = 1024;
// The limit of one poll. A poll interrupted by a signal starts again with the full time.
constexpr int kAnswerBoundMs = 30000;
// Exit status reserved for a child that could not take on the other user's id or set up what it
// needs first. Plants and bodies therefore report values below it.
constexpr int kCannotBecome = 255;

// One request and one answer per call, fixed size: the child allocates
// nothing (it is forked from a process with threads).
struct Request {
    char op; // 'S' send, 'W' write, 'C' count, 'R' read, 'Q' quit
    // Used by 'W' and 'R'; the queue operations ignore it.
    uint32_t offset;
    // Bytes of data to send or write, or for 'R' the number of bytes wanted.
    uint32_t length;
    char data[kMaxBytes];
};

struct Answer {
    int32_t result; // >= 0 done, else -errno
    // Set by 'R' alone; the other operations leave it at zero.
    uint32_t length;
    char data[kMaxBytes];
};

// The whole buffer through read or write, whatever the pieces and signals.
template <typename Call, typename Byte> bool whole(Call call, int fd, Byte *p, size_t size)
{
    // Counts what has been moved: after a call that handles 400 of 1000 bytes, the next one asks
    // for the remaining 600. End of file or an error other than EINTR gives false, even when a
    // part has already gone through.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = call(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readWhole(int fd, void *buffer, size_t size)
{
    return whole(::read, fd, static_cast<char *>(buffer), size);
}

bool writeWhole(int fd, const void *buffer, size_t size)
{
    return whole(::write, fd, static_cast<const char *>(buffer), size);
}

// In the child: makes the object as the other user and serves requests
// until told to end or its parent is gone. System calls only.
[[noreturn]] void serve(OtherUsersObject::Kind kind, const char *name, size_t size, long depth, int in, int out)
{
    // Static storage, so the child needs neither the heap nor much stack for the two buffers.
    static Request request;
    static Answer answer;
    answer = Answer{};
    int object = -1;
    // The switch comes before the object is made, because its creator becomes its owner.
    if (becomeBoardUser(kOtherUser, 0) != 0) {
        answer.result = -EPERM;
    } else {
        // Without this the inherited umask could take write permission for others out of the 0666
        // below.
        umask(0);
        if (kind == OtherUsersObject::Kind::Queue) {
            struct mq_attr attributes {};
            attributes.mq_maxmsg = depth;
            attributes.mq_msgsize = static_cast<long>(size);
            // O_EXCL makes a name that already exists a failure, so the object is surely this
            // user's. O_NONBLOCK makes a send to a full queue fail with EAGAIN instead of holding
            // the child until the parent's wait runs out. On Linux the queue descriptor is a file
            // descriptor, so one int serves both kinds.
            object = static_cast<int>(mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666, &attributes));
        } else {
            // A new shared memory object has size zero; ftruncate gives it its length before any
            // request reads or writes it.
            object = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
            if (object >= 0 && ftruncate(object, static_cast<off_t>(size)) != 0) {
                close(object);
                object = -1;
            }
        }
        answer.result = object >= 0 ? 0 : -errno;
    }
    // This first answer is sent without a request: the constructor waits for it to learn whether
    // the object exists. After a failure there is nothing to serve, so the child ends.
    if (!writeWhole(out, &answer, sizeof answer) || object < 0) {
        _exit(1);
    }
    // Ends on 'Q' and also when the parent's end of the pipe closes, since readWhole then meets
    // end of file.
    while (readWhole(in, &request, sizeof request) && request.op != 'Q') {
        // Cleared for each request, so bytes and length of an earlier read do not travel with a
        // later answer.
        answer = Answer{};
        const size_t length = request.length < kMaxBytes ? request.length : kMaxBytes;
        ssize_t done = -1;
        switch (request.op) {
        case 'S':
            // Priority 0 for all messages keeps them in the order sent. The result is 0 for
            // success, not a byte count.
            done = mq_send(object, request.data, length, 0) == 0 ? 0 : -1;
            break;
        case 'W':
            // Shared memory objects are files of a memory file system on Linux, so they can be
            // written and read at an offset without a mapping.
            done = pwrite(object, request.data, length, request.offset);
            break;
        case 'C': {
            struct mq_attr attributes {};
            done = mq_getattr(object, &attributes) == 0 ? attributes.mq_curmsgs : -1;
            break;
        }
        case 'R':
            // At or past the end of the object pread returns 0, which gives a successful answer of
            // length 0.
            done = pread(object, answer.data, length, request.offset);
            answer.length = done > 0 ? static_cast<uint32_t>(done) : 0;
            break;
        default:
            // done is still -1 here, so an unknown operation is answered with -EINVAL.
            errno = EINVAL;
        }
        answer.result = done >= 0 ? static_cast<int32_t>(done) : -errno;
        if (!writeWhole(out, &answer, sizeof answer)) {
            break;
        }
    }
    _exit(0);
}

bool answerComes(int fd)
{
    // A hang-up makes the descriptor ready too, so when the child has died the read that follows
    // fails at once instead of after the full bound. A timeout gives false.
    struct pollfd p {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, kAnswerBoundMs)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

} // namespace

// Failures are kept in error_ rather than thrown. On success the object exists by the time the
// constructor returns.
OtherUsersObject::OtherUsersObject(Kind kind, const std::string &name, size_t size, long depth)
{
    int requests[2];
    int answers[2];
    // Close-on-exec keeps these ends out of programs the test starts. An inherited write end would
    // stop the child from seeing end of file when this process goes.
    if (pipe2(requests, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    if (pipe2(answers, O_CLOEXEC) != 0) {
        // The destructor does not know the first pipe yet, so both of its ends are closed here.
        close(requests[0]);
        close(requests[1]);
        error_ = "no pipe";
        return;
    }
    child_ = fork();
    if (child_ == 0) {
        // The child must drop its own copy of the write end, or its read would never report that
        // the parent has gone.
        close(requests[1]);
        close(answers[0]);
        // serve does not return, so the child never runs the parent's part below.
        serve(kind, name.c_str(), size, depth, requests[0], answers[1]);
    }
    // With the parent's copies of the child's ends closed, a child that dies shows up as end of
    // file on the answers pipe.
    close(requests[0]);
    close(answers[1]);
    // Stored before the fork result is looked at, so the destructor closes both ends even when the
    // fork failed.
    toChild_ = requests[1];
    fromChild_ = answers[0];
    if (child_ < 0) {
        error_ = "cannot fork";
        return;
    }
    Answer answer{};
    if (!answerComes(fromChild_) || !readWhole(fromChild_, &answer, sizeof answer)) {
        error_ = "the other user's process did not answer";
    } else if (answer.result != 0) {
        error_ = std::string("the other user could not make ") + name + ": " + std::strerror(-answer.result);
    }
}

OtherUsersObject::~OtherUsersObject()
{
    // Either the 'Q' or the closed pipe ends the child's loop; both come before the wait below,
    // which has no time limit.
    if (toChild_ >= 0) {
        Request request{};
        request.op = 'Q';
        writeWhole(toChild_, &request, sizeof request);
        close(toChild_);
    }
    if (fromChild_ >= 0) {
        close(fromChild_);
    }
    // The test for a positive id matters: waitpid with -1 would wait for any child of the process,
    // not this one.
    if (child_ > 0) {
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Makes one round trip: a request out, a bounded wait, one answer back. The result stays -1 when
// no answer arrives, and is otherwise the child's value, zero or more on success and a negative
// errno on failure. One call must finish before the next, since answers carry nothing that ties
// them to a request.
std::string OtherUsersObject::ask(char op, size_t offset, const std::string &data, long *result)
{
    *result = -1;
    if (!made() || data.size() > kMaxBytes) {
        return std::string();
    }
    Request request{};
    request.op = op;
    request.offset = static_cast<uint32_t>(offset);
    request.length = static_cast<uint32_t>(data.size());
    std::memcpy(request.data, data.data(), data.size());
    Answer answer{};
    if (!writeWhole(toChild_, &request, sizeof request) || !answerComes(fromChild_) ||
        !readWhole(fromChild_, &answer, sizeof answer)) {
        return std::string();
    }
    *result = answer.result;
    // The length is limited to the buffer before it is used to build the string.
    return std::string(answer.data, answer.length < kMaxBytes ? answer.length : kMaxBytes);
}

bool OtherUsersObject::send(const std::string &message)
{
    long result = -1;
    ask('S', 0, message, &result);
    // Zero alone means sent; a full queue, for example, comes back as -EAGAIN.
    return result == 0;
}

bool OtherUsersObject::write(size_t offset, const std::string &bytes)
{
    long result = -1;
    ask('W', offset, bytes, &result);
    // A partial write counts as a failure, since the result must equal the number of bytes given.
    return result == static_cast<long>(bytes.size());
}

long OtherUsersObject::waiting()
{
    long result = -1;
    ask('C', 0, std::string(), &result);
    // Zero is an empty queue; a negative value means that the count could not be had.
    return result;
}

std::string OtherUsersObject::read(size_t offset, size_t length)
{
    long result = -1;
    // ask takes the length from the size of its data, so a filler string of zeros carries the
    // number of bytes wanted. A request for 5000 bytes is cut to 1024, and the answer may be
    // shorter still near the object's end.
    const std::string bytes = ask('R', offset, std::string(std::min(length, kMaxBytes), '\0'), &result);
    return result >= 0 ? bytes : std::string();
}

long queueOwner(const std::string &name)
{
    // Opened without O_CREAT, so looking at a name never makes the queue.
    const mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st {};
    const bool seen = queue != static_cast<mqd_t>(-1) && fstat(queue, &st) == 0;
    if (queue != static_cast<mqd_t>(-1)) {
        mq_close(queue);
    }
    // The owner is returned as a long to leave -1 for a queue that is missing or cannot be opened.
    return seen ? static_cast<long>(st.st_uid) : -1;
}

long sharedMemoryOwner(const std::string &name)
{
    // Like queueOwner, this gives -1 when the object is missing or this process may not read it.
    const int object = shm_open(name.c_str(), O_RDONLY, 0);
    struct stat st {};
    const bool seen = object >= 0 && fstat(object, &st) == 0;
    if (object >= 0) {
        close(object);
    }
    return seen ? static_cast<long>(st.st_uid) : -1;
}

// Runs body in a forked child under the given user id and returns its status, 0 to 254. Changes
// that body makes to memory stay in the child. The result is -1 when the fork or the switch failed
// or a signal ended the child.
int asOtherUser(const std::function<int()> &body, uid_t uid)
{
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and stream buffers copied from the parent. An exit status
        // has eight bits, so body must keep to 0 to 254: 256 would arrive as 0, and 255 reads as a
        // failed switch.
        _exit(becomeBoardUser(uid, 0) == 0 ? body() & 0xFF : kCannotBecome);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != kCannotBecome ? WEXITSTATUS(status) : -1;
}

bool makeAsOtherUser(const std::string &path, const std::optional<std::string> &content, uid_t uid)
{
    const size_t slash = path.rfind('/');
    // The slash stays on the folder, so "/x" gives "/" and "x" rather than an empty folder name. A
    // name without a slash is taken in the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Opened as the current user: the other user needs rights on this folder but not on the path
    // that leads to it.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    const int made = asOtherUser(
        [&] {
            // Changes the child's umask alone, so the modes below hold exactly and the test
            // process keeps its own.
            umask(0);
            // No content means a folder; an empty string still makes a file, of size zero.
            if (!content) {
                return mkdirat(dir, name.c_str(), 0755) == 0 ? 0 : 1;
            }
            // An existing name makes this fail, whether it is a file or a link, so nothing already
            // there is written to.
            const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                return 1;
            }
            const bool written = writeWhole(fd, content->data(), content->size());
            // close stands first in the condition so that it runs even when the write failed.
            return close(fd) == 0 && written ? 0 : 1;
        },
        uid);
    close(dir);
    return made == 0;
}

OtherUsersFiles::OtherUsersFiles(const std::string &folder, std::vector<std::string> names)
    : folder_(folder), names_(std::move(names))
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    // Stops at the first name that cannot be made. Files made before it stay until the destructor.
    made_ = asOtherUser([&] {
                umask(0);
                for (const std::string &name : names_) {
                    const int file =
                        openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                    if (file < 0) {
                        return 1;
                    }
                    close(file);
                }
                return 0;
            }) == 0;
    close(dir);
}

OtherUsersFiles::~OtherUsersFiles()
{
    // Runs as the test process, not as the other user. If the folder cannot be opened, the checks
    // on dir below skip each name.
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &name : names_) {
        struct stat st {};
        // Only what that user still has there: a name may have gone to another since.
        if (dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == kOtherUser &&
            S_ISREG(st.st_mode)) {
            unlinkat(dir, name.c_str(), 0);
        }
    }
    if (dir >= 0) {
        close(dir);
    }
}

size_t OtherUsersFiles::standing() const
{
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t count = 0;
    for (const std::string &name : names_) {
        struct stat st {};
        // The files were made empty, so one that has been written to no longer counts, nor does
        // one replaced by a link or by another user's file. Each true condition adds 1.
        count += dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == kOtherUser &&
                 S_ISREG(st.st_mode) && st.st_size == 0;
    }
    if (dir >= 0) {
        close(dir);
    }
    return count;
}

std::vector<std::string> guessableAsideNames(pid_t pid, int count)
{
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n) {
        // For pid 42 and count 2 this gives ".removed-42-0" and ".removed-42-1"; a count of zero
        // or less gives no names.
        names.push_back(".removed-" + std::to_string(pid) + "-" + std::to_string(n));
    }
    return names;
}

std::vector<std::string> leftAside(const std::string &folder, pid_t pid, const std::vector<std::string> &besides)
{
    std::vector<std::string> names;
    // The closing hyphen keeps pid 42 from matching a name of pid 421, such as ".removed-421-0".
    const std::string mine = ".removed-" + std::to_string(pid) + "-";
    const std::unordered_set<std::string> others(besides.begin(), besides.end());
    std::error_code error;
    // The error code replaces exceptions: a folder that cannot be read gives an empty list, and an
    // error midway ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(mine, 0) == 0 && others.count(name) == 0) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified; sorting gives callers a stable list to compare.
    std::sort(names.begin(), names.end());
    return names;
}

const char *nameOf(Planted planted)
{
    // There is no default case, so a compiler can warn when a new value is added without a name.
    switch (planted) {
    case Planted::Folder:
        return "a folder";
    case Planted::DanglingLink:
        return "a dangling link";
    case Planted::Pipe:
        return "a pipe";
    }
    return "?";
}

namespace {

// In the child, as the other user: planted at name in folder; 0 or errno.
int plantAt(int folder, const char *name, Planted planted)
{
    umask(0);
    switch (planted) {
    // The folder gets a subfolder with a file in it, so a plain rmdir of the name fails. Mode 0755
    // leaves changes inside to its owner or a privileged process.
    case Planted::Folder: {
        if (mkdirat(folder, name, 0755) != 0) {
            return errno;
        }
        // The inner entries are made through this descriptor; if the name has become a link in the
        // meantime, the open fails.
        const int made = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0 || mkdirat(made, "inner", 0755) != 0) {
            return errno;
        }
        const int file = openat(made, "inner/theirs.txt", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file < 0 || !writeWhole(file, "theirs", 6)) {
            // writeWhole can also fail on a write of zero bytes, which sets no errno; EIO keeps
            // such a failure from being reported as 0.
            return errno != 0 ? errno : EIO;
        }
        close(file);
        close(made);
        return 0;
    }
    case Planted::DanglingLink:
        return symlinkat("/nonexistent/of-another-user", folder, name) == 0 ? 0 : errno;
    case Planted::Pipe:
        // A pipe can be made without privileges. Whoever opens it for reading without O_NONBLOCK
        // waits until a writer comes.
        return mknodat(folder, name, S_IFIFO | 0666, 0) == 0 ? 0 : errno;
    }
    return EINVAL;
}

// The child's result: 0 or an errno (1 to 254).
int errnoOf(int result)
{
    // A negative value from asOtherUser is no errno of the plant, so EPERM stands in for a failed
    // fork or switch.
    return result < 0 ? EPERM : result;
}

} // namespace

int plantAsOtherUser(const std::string &path, Planted planted)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    // The errno travels back as the exit status, which works because Linux errno values are below
    // 255.
    const int result = asOtherUser([&] { return plantAt(dir, name.c_str(), planted); });
    close(dir);
    return errnoOf(result);
}

// Puts something that is not a queue at a queue's name, which mq_open cannot do, by working in the
// mounted queue file system. It needs the privilege to mount. Returns 0, the plant's errno, or
// ECHILD when the child could not get that far.
int plantAtQueueNameAsOtherUser(const std::string &name, Planted planted)
{
    // A mount point of this process's own; the queue file system is mounted
    // on it only in the child's mount namespace.
    char mountPoint[] = "/tmp/panel-mqueue-XXXXXX";
    if (mkdtemp(mountPoint) == nullptr) {
        return errno;
    }
    // A queue named "/q" appears as "q" in the mounted folder, so one leading slash is dropped.
    const char *leaf = name.c_str() + (name.empty() || name[0] != '/' ? 0 : 1);
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: the new namespace comes first, then its mounts are made private so
        // that the next mount does not spread back to the parent, then the queue file system is
        // mounted. All of it needs privileges, so the user is switched afterwards.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("mqueue", mountPoint, "mqueue", 0, nullptr) != 0) {
            _exit(kCannotBecome);
        }
        const int folder = open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || becomeBoardUser(kOtherUser, 0) != 0) {
            _exit(kCannotBecome);
        }
        _exit(plantAt(folder, leaf, planted) & 0xFF);
    }
    int status = 0;
    // Skipped when the fork failed, as there is then no child to wait for.
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The mount existed in the child's namespace alone and went with it; here the folder is empty
    // and can be removed.
    rmdir(mountPoint);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotBecome) {
        return ECHILD;
    }
    return WEXITSTATUS(status);
}

namespace {

// In the child, as the other user: makes the name each time it is gone,
// keeping nothing open; tells the parent once, after its first try (the
// name made, or taken already).
[[noreturn]] void loopMaking(OtherUsersLoop::Kind kind, int folder, const char *name, int told)
{
    if (becomeBoardUser(kOtherUser, 0) != 0) {
        _exit(kCannotBecome);
    }
    umask(0);
    // Runs without a pause until stop kills it, so a freed name is soon taken again. While the
    // name stands, the exclusive creation just fails and the loop goes on.
    for (bool first = true;;) {
        int made = -1;
        switch (kind) {
        case OtherUsersLoop::Kind::Queue: {
            struct mq_attr attributes {};
            attributes.mq_maxmsg = 2;
            attributes.mq_msgsize = 16;
            const mqd_t queue = mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666, &attributes);
            // Closing leaves the queue in place, since its name lasts until it is unlinked. A
            // successful close gives 0, which marks the name as made.
            made = queue != static_cast<mqd_t>(-1) ? mq_close(queue) : -1;
            break;
        }
        case OtherUsersLoop::Kind::SharedMemory: {
            const int object = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
            made = object >= 0 ? close(object) : -1;
            break;
        }
        case OtherUsersLoop::Kind::File: {
            const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            made = file >= 0 ? close(file) : -1;
            break;
        }
        case OtherUsersLoop::Kind::Folder:
            made = mkdirat(folder, name, 0755);
            break;
        }
        if (first) {
            // A name that is already taken counts as a good start. Any other error ends the child,
            // and the constructor then reads end of file instead of the byte.
            if (made != 0 && errno != EEXIST) {
                _exit(1);
            }
            first = false;
            const char byte = 1;
            writeWhole(told, &byte, 1);
            close(told);
        }
    }
}

// Whether the other user's name stands there now.
bool theirsStands(OtherUsersLoop::Kind kind, const std::string &name)
{
    switch (kind) {
    case OtherUsersLoop::Kind::Queue:
        // queueOwner's -1 for a missing queue does not match the user's id, so absence reads as
        // false.
        return queueOwner(name) == static_cast<long>(kOtherUser);
    case OtherUsersLoop::Kind::SharedMemory:
        return sharedMemoryOwner(name) == static_cast<long>(kOtherUser);
    case OtherUsersLoop::Kind::File:
    case OtherUsersLoop::Kind::Folder: {
        struct stat st {};
        // lstat judges a link by its own owner, not by what it points to. The type of the entry is
        // not checked.
        return lstat(name.c_str(), &st) == 0 && st.st_uid == kOtherUser;
    }
    }
    return false;
}

} // namespace

OtherUsersLoop::OtherUsersLoop(Kind kind, const std::string &name) : kind_(kind), name_(name)
{
    const bool path = kind == Kind::File || kind == Kind::Folder;
    const size_t slash = name.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    // A file or folder is named relative to its folder: "/tmp/d/x" is split into "/tmp/d/" and
    // "x". Queue and shared memory names go to the child whole, leading slash included.
    const std::string leaf = path && slash != std::string::npos ? name.substr(slash + 1) : name;
    const int folder = path ? open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    int told[2];
    // Kinds without a path have folder at -1, which is no error for them.
    if ((path && folder < 0) || pipe2(told, O_CLOEXEC) != 0) {
        error_ = "no folder or pipe for the loop";
        if (folder >= 0) {
            close(folder);
        }
        return;
    }
    child_ = fork();
    if (child_ == 0) {
        close(told[0]);
        loopMaking(kind, folder, leaf.c_str(), told[1]);
    }
    // With this copy closed, a child that ends before sending its byte gives end of file, so the
    // wait below does not run to its limit.
    close(told[1]);
    if (folder >= 0) {
        close(folder);
    }
    fromChild_ = told[0];
    char byte = 0;
    if (child_ < 0) {
        error_ = "cannot fork";
    } else if (!answerComes(fromChild_) || ::read(fromChild_, &byte, 1) != 1) {
        error_ = "the other user's loop cannot make " + name;
    }
}

OtherUsersLoop::~OtherUsersLoop()
{
    stop();
}

void OtherUsersLoop::stop()
{
    // The child is reaped before this returns, so the name is not made again afterwards, though
    // one already made stays. Both members are reset to -1, which lets the destructor call stop
    // again without harm.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    if (fromChild_ >= 0) {
        close(fromChild_);
        fromChild_ = -1;
    }
}

bool OtherUsersLoop::madeAgain()
{
    // False at once when no loop is running. A name that was never removed counts as well, so the
    // caller removes it before asking.
    return child_ > 0 && waitUntil([this] { return theirsStands(kind_, name_); });
}

namespace {

// Includes the terminating zero, so an ending has at most 255 bytes.
constexpr size_t kMaxEnding = 256;

// A plant of the watch with its ending in place: the child allocates nothing.
struct WatchPlant {
    char ending[kMaxEnding];
    Planted what;
};

// In the child: becomes the other user, tells the parent, and at each
// change of a name of the watched folder that begins with beginning puts
// every plant at that name's prefix. System calls only.
[[noreturn]] void watchPlanting(int events, int folder, const char *beginning, const WatchPlant *plants, size_t count,
                                int told)
{
    if (becomeBoardUser(kOtherUser, 0) != 0) {
        _exit(kCannotBecome);
    }
    const char ready = 'R';
    if (!writeWhole(told, &ready, 1)) {
        _exit(1);
    }
    close(told);
    // Aligned because the event records are read in place. One read can return many of them.
    alignas(struct inotify_event) static char buffer[64 * 1024];
    static char target[NAME_MAX + 1];
    const size_t beginningLength = std::strlen(beginning);
    for (;;) {
        const ssize_t n = ::read(events, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            _exit(1);
        }
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Records vary in length: a fixed header and then len bytes of name. Moving on before
            // the checks below lets a skipped event simply continue with the next.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // Events without a name have len 0, and their name must not be read.
            const char *underscore = event->len > 0 ? std::strchr(event->name, '_') : nullptr;
            if (underscore == nullptr || std::strncmp(event->name, beginning, beginningLength) != 0) {
                continue;
            }
            // Counts up to and including the first underscore. With beginning "ab", a change of
            // "ab12_x" gives prefix 5, and the ending "y" is planted as "ab12_y".
            const size_t prefix = static_cast<size_t>(underscore - event->name) + 1;
            for (size_t i = 0; i < count; ++i) {
                const size_t ending = std::strlen(plants[i].ending);
                // Leaves room for the terminating zero; a name that would be too long is passed
                // over.
                if (prefix + ending >= sizeof target) {
                    continue;
                }
                std::memcpy(target, event->name, prefix);
                std::memcpy(target + prefix, plants[i].ending, ending + 1);
                // The result is not used, as the name may be taken already. A plant can raise an
                // event of its own, but planting again then fails on the existing name, so the
                // events die out.
                plantAt(folder, target, plants[i].what);
            }
        }
    }
}

} // namespace

OtherUsersWatch::OtherUsersWatch(const std::string &folder, const std::string &beginning,
                                 const std::vector<Plant> &plants)
{
    // Filled before the fork, so the child finds the endings ready in its copy of the memory.
    std::vector<WatchPlant> copies(plants.size());
    for (size_t i = 0; i < plants.size(); ++i) {
        // Checked before anything is opened, so returning here leaves nothing to close.
        if (plants[i].ending.size() >= kMaxEnding) {
            error_ = "an ending too long: " + plants[i].ending;
            return;
        }
        std::memcpy(copies[i].ending, plants[i].ending.c_str(), plants[i].ending.size() + 1);
        copies[i].what = plants[i].what;
    }
    // The watch is set here: the way to the folder need not be open to
    // that user, only the folder itself.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int events = inotify_init1(IN_CLOEXEC);
    int told[2] = {-1, -1};
    if (dir < 0 || events < 0 ||
        inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0 ||
        pipe2(told, O_CLOEXEC) != 0) {
        error_ = "no watch on " + folder + ": " + std::strerror(errno);
    } else {
        // The watch exists before the fork, so changes made while the child is still starting wait
        // in its event queue.
        child_ = fork();
        if (child_ == 0) {
            close(told[0]);
            watchPlanting(events, dir, beginning.c_str(), copies.data(), copies.size(), told[1]);
        }
        close(told[1]);
        char byte = 0;
        if (child_ < 0) {
            error_ = "cannot fork";
        } else if (!answerComes(told[0]) || ::read(told[0], &byte, 1) != 1 || byte != 'R') {
            error_ = "the other user's watch did not start";
        }
        close(told[0]);
    }
    // The child holds its own copies of both descriptors, so closing them here does not end the
    // watch.
    if (dir >= 0) {
        close(dir);
    }
    if (events >= 0) {
        close(events);
    }
}

OtherUsersWatch::~OtherUsersWatch()
{
    // The child's loop has no request to stop, so it is killed and then reaped. What it planted
    // stays in the folder.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace paneltest
