// The far end of a board UART as a linked pseudo-terminal.
#include "PtyLink.h"

#include "boardenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyLink openLinkedPty(const std::string &uartPath, const std::string &who)
{
    PtyLink link;
    // Non-blocking: a pty master may poll writable and still block a write
    // while nobody reads the other side.
    link.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (link.master < 0 || grantpt(link.master) != 0 || unlockpt(link.master) != 0) {
        throw std::runtime_error(who + ": no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(link.master, name, sizeof name) != 0) {
        throw std::runtime_error(who + ": no slave name");
    }
    link.slaveName = name;
    link.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tty {};
    if (link.slave < 0 || tcgetattr(link.slave, &tty) != 0) {
        throw std::runtime_error(who + ": slave cannot be opened");
    }
    cfmakeraw(&tty);
    tcsetattr(link.slave, TCSANOW, &tty);
    link.linkPath = boardenv::path(uartPath);
    boardenv::makeFolders(link.linkPath.substr(0, link.linkPath.rfind('/')), 0755);
    unlink(link.linkPath.c_str());
    if (symlink(name, link.linkPath.c_str()) != 0) {
        throw std::runtime_error(who + ": cannot link " + link.linkPath + ": " + std::strerror(errno));
    }
    return link;
}

} // namespace sim
