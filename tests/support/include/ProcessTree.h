/*
 * The processes a process started, at any depth (found through their
 * parents in /proc), and their end. Each one found is stopped first, so that
 * none starts another while the rest are looked for; once a look finds no
 * new one, all are killed. For a test program whose case ran past its bound
 * and for the guard once its program has ended: nothing a test started
 * outlives it. Header only: the guard links no test support.
 */
#ifndef PANEL_TEST_PROCESS_TREE_H
#define PANEL_TEST_PROCESS_TREE_H

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace paneltest {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;               // 'Z' (and 'X'): it has ended, its parent has not reaped it yet
    unsigned long long start = 0; // clock ticks after boot: with pid, names one process
    std::string name;             // the kernel's short name (comm)
};

/* /proc/<pid>/stat; false when there is no such process. */
inline bool readProcessEntry(pid_t pid, ProcessEntry &entry)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    buffer[n] = '\0';
    // The name is in brackets and may hold spaces and brackets itself: the
    // fields follow the last ')'.
    const char *nameStart = std::strchr(buffer, '(');
    const char *nameEnd = std::strrchr(buffer, ')');
    if (nameStart == nullptr || nameEnd == nullptr || nameEnd < nameStart) {
        return false;
    }
    char state = 0;
    int parent = 0;
    unsigned long long start = 0;
    // Fields 3 (state), 4 (parent), 5-21 skipped, 22 (start time).
    if (std::sscanf(nameEnd + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &parent, &start) != 3) {
        return false;
    }
    entry.pid = pid;
    entry.parent = static_cast<pid_t>(parent);
    entry.state = state;
    entry.start = start;
    entry.name.assign(nameStart + 1, nameEnd);
    return true;
}

/* Whether the process that had pid and start runs (a zombie has ended; a
 * pid taken again by another process is not it). */
inline bool processRuns(pid_t pid, unsigned long long start)
{
    ProcessEntry e;
    return readProcessEntry(pid, e) && e.start == start && e.state != 'Z' && e.state != 'X';
}

/* Every process under root, at any depth, that has not ended. */
inline std::vector<ProcessEntry> liveDescendants(pid_t root)
{
    std::multimap<pid_t, ProcessEntry> byParent;
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *d = readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(d->d_name, &end, 10);
            ProcessEntry e;
            if (end != d->d_name && *end == '\0' && readProcessEntry(static_cast<pid_t>(pid), e)) {
                byParent.emplace(e.parent, e);
            }
        }
        closedir(proc);
    }
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto children = byParent.equal_range(parent);
        for (auto it = children.first; it != children.second; ++it) {
            if (it->second.pid == root) {
                continue;
            }
            parents.push_back(it->second.pid); // a zombie has no children left; harmless
            if (it->second.state != 'Z' && it->second.state != 'X') {
                found.push_back(it->second);
            }
        }
    }
    return found;
}

/* Ends every process under root (SIGKILL, after SIGSTOP), and returns
 * those it ended. A process is signalled through a descriptor of its own
 * where the kernel offers one, so a pid that ended and was taken again
 * meanwhile is never signalled; it is signalled only while its parent is
 * root or one of those already held. */
inline std::vector<ProcessEntry> endDescendants(pid_t root)
{
    struct Held {
        ProcessEntry entry;
        int fd;
    };
    std::vector<Held> held;
    std::set<pid_t> seen{root};
    const auto send = [](const Held &h, int signal) {
        if (h.fd >= 0) {
            syscall(SYS_pidfd_send_signal, h.fd, signal, nullptr, 0);
        } else {
            kill(h.entry.pid, signal);
        }
    };
    // A look that finds no new process ends the search; the bound only
    // stops a tree that grows faster than it can be stopped.
    for (int look = 0; look < 200; ++look) {
        bool fresh = false;
        for (const ProcessEntry &e : liveDescendants(root)) {
            if (seen.count(e.pid) != 0) {
                continue;
            }
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, e.pid, 0));
            ProcessEntry now;
            if (!readProcessEntry(e.pid, now) || now.start != e.start || seen.count(now.parent) == 0) {
                if (fd >= 0) {
                    close(fd);
                }
                continue; // gone, or another process under that pid; a child of it is found again
            }
            seen.insert(e.pid);
            held.push_back({now, fd});
            send(held.back(), SIGSTOP);
            fresh = true;
        }
        if (!fresh) {
            break;
        }
    }
    std::vector<ProcessEntry> ended;
    for (const Held &h : held) {
        send(h, SIGKILL);
        if (h.fd >= 0) {
            close(h.fd);
        }
        ended.push_back(h.entry);
    }
    return ended;
}

} // namespace paneltest

#endif
