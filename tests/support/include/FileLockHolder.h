/*
 * Another process that holds a file's exclusive lock (flock), as a program
 * stopped or stalled while it holds it would: from hold() until release(),
 * the end of its scope, or the end of its bound, whichever comes first. It is
 * forked from the test (which may run many threads) and makes only
 * async-signal-safe calls.
 */
#ifndef PANEL_TEST_FILE_LOCK_HOLDER_H
#define PANEL_TEST_FILE_LOCK_HOLDER_H

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace paneltest {

class FileLockHolder {
  public:
    FileLockHolder(std::string file, int boundMs) : file_(std::move(file)), boundMs_(boundMs) {}
    ~FileLockHolder()
    {
        release();
        if (fromChild_[0] >= 0) {
            ::close(fromChild_[0]);
        }
    }
    FileLockHolder(const FileLockHolder &) = delete;
    FileLockHolder &operator=(const FileLockHolder &) = delete;

    /* True once the other process holds the lock (the file is made when
     * missing). */
    bool hold()
    {
        if (pipe2(toChild_, O_CLOEXEC) != 0 || pipe2(fromChild_, O_CLOEXEC) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            ::close(toChild_[1]); // the end of the hold is this one's closing
            ::close(fromChild_[0]);
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || ::write(fromChild_[1], "h", 1) != 1) {
                _exit(1);
            }
            struct pollfd told {
                toChild_[0], POLLIN, 0
            };
            poll(&told, 1, boundMs_);
            flock(fd, LOCK_UN);
            _exit(::write(fromChild_[1], "r", 1) == 1 ? 0 : 1);
        }
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
        toChild_[0] = fromChild_[1] = -1;
        char said = 0;
        return pid_ > 0 && ::read(fromChild_[0], &said, 1) == 1 && said == 'h';
    }
    /* The other process let the lock go (at the end of its bound). */
    bool released() const
    {
        struct pollfd said {
            fromChild_[0], POLLIN, 0
        };
        return pid_ <= 0 || poll(&said, 1, 0) == 1;
    }
    /* Ends the hold; returns once the other process ended. */
    void release()
    {
        if (toChild_[1] >= 0) {
            ::close(toChild_[1]);
            toChild_[1] = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    std::string file_;
    int boundMs_;
    pid_t pid_ = -1;
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
};

} // namespace paneltest

#endif
