// Log severity, remote log configuration, log archives and the log key (see
// kitcore_logs.h).

#include "kitcore_logs.h"

#include "board_seams.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_crypto.h"
#include "vtlutils_settings.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Severity names are matched exactly against this table, case included, so "debug" is refused
// while "DEBUG" passes. A name has to stand here before changeAllProcessLogSeverity hands it to
// the script, and logSeverityNames returns the entries in this order.
constexpr const char *kSeverities[] = {"DEBUG", "INFO", "WARN", "SYSTEM", "ERROR", "FATAL", "TRACE", "CTRACE", "VIDEO"};
// Our programs and the installed names of the outside processes whose
// severity the script can change.
constexpr const char *kPrograms[] = {
    "all",     "upkeepd",    "seriald",   "security", "supplyd",      "frontd",   "radiod",       "filexferd",
    "periphd", "filestored", "messenger", "mdlinkd",  "dial_manager", "stun_com", "cert_updater", "ip_network_mgr"};
constexpr char kSeverityScript[] = "/data/vtl/scripts/chsevr.sh";
constexpr char kAggregateScript[] = "/data/vtl/scripts/aggregate-logs";
constexpr char kBase64[] = "/bin/base64";

// The build's defaults of the key derivation; a board may set others.
constexpr uint64_t kDefaultKeyAddend = 0x2F;
constexpr uint64_t kDefaultKeyExponent = 65537;
// Keeping remainders below 10^16 means a sum of two of them stays far inside 64 bits and a result
// has at most 16 decimal digits, which generate_log_key relies on when it pads to a fixed width.
constexpr uint64_t kKeyModulus = 10000000000000000ull; // 10^16: the last 16 digits

// Log archives: read by the panel's own programs only.
constexpr mode_t kArchiveMode = 0600;

// The array is taken by reference so that its length N is deduced and the tables need no separate
// count. Comparing through std::string compares the text, not the pointers.
template <size_t N> bool contains(const char *const (&names)[N], const std::string &name)
{
    return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) !=
           std::end(names);
}

// Runs argv[0] with argv (no shell) through the command seam: its standard
// input gets input (when given), its standard output goes to stdoutFd (-1:
// ours). The exit status, or -1 when it could not be run.
int runProgram(const std::vector<std::string> &args, const std::string *input, int stdoutFd = -1)
{
    // The pointers borrow the strings in args, so args must stay alive and unchanged until the
    // spawn call returns. The list ends with a null pointer, as the exec family expects.
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of
    // the write end would stop the reader from ever seeing the end of its input.
    if (input != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = board_spawn(argv[0], argv.data(), pipeFds[0], stdoutFd, -1);
    // The parent gives up its read end at once. If it kept it, a write to a child that had already
    // exited could fill the pipe and block instead of failing with EPIPE.
    if (pipeFds[0] >= 0) {
        close(pipeFds[0]);
    }
    if (child < 0) {
        if (pipeFds[1] >= 0) {
            close(pipeFds[1]);
        }
        return -1;
    }
    if (input != nullptr) {
        // A script that does not read its input must not take this process
        // down with SIGPIPE: block it for this thread and take it back.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        // A pipe may take only part of the text, so done tracks how far the writing got; an
        // interrupted write is tried again. Another write error merely ends the loop, and the
        // child's exit status then decides the result.
        for (size_t done = 0; done < input->size();) {
            const ssize_t n = write(pipeFds[1], input->data() + done, input->size() - done);
            if (n <= 0 && errno != EINTR) {
                break;
            }
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        // Closing the write end is what tells the child that its input is over. It has to come
        // before waitpid, or a child reading to the end and this process would wait for each
        // other.
        close(pipeFds[1]);
        const struct timespec noWait {
        };
        // The zero timeout makes this a poll: it takes a pending SIGPIPE off the queue and returns
        // at once when there is none. It must run before the old mask is restored, since
        // unblocking would deliver the signal.
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    int status = 0;
    // The wait is repeated after a signal interrupts it, so the child is still collected and does
    // not stay a zombie.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by a signal has no exit status and is reported as -1, the same as one that
    // could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Accepts 1 to 18 digits with no sign or blanks. Eighteen digits stay below 10^18, so the later
// strtoull cannot overflow and adding a 32-bit serial number still fits in 64 bits. It returns int
// to match the validator type that keyConstant takes.
int isDecimal(const char *value)
{
    if (value == nullptr || value[0] == '\0' || std::strlen(value) > 18) {
        return 0;
    }
    for (const char *c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
    }
    return 1;
}

// The last decimal digit alone decides whether the number is odd: "47" ends in 7 and passes, "48"
// does not. isDecimal runs first, so there is at least one digit to look at.
int isOddDecimal(const char *value)
{
    return isDecimal(value) != 0 && (value[std::strlen(value) - 1] - '0') % 2 == 1 ? 1 : 0;
}

// A key-derivation constant: the setting, the default without the file;
// false for a file that cannot be used.
bool keyConstant(const char *path, const char *name, int (*valid)(const char *), uint64_t fallback, uint64_t &out)
{
    char value[32] = {};
    const int found = vtlutils_readSecretSettingsFile(path, name, valid, value, sizeof value);
    // Only an absent setting selects the default. Any other failure is passed up, because falling
    // back there would quietly derive a different key from the one the board is set up for.
    if (found == VTLUTILS_SETTING_ABSENT) {
        out = fallback;
        return true;
    }
    if (found != VTLUTILS_SETTING_FOUND) {
        return false;
    }
    out = std::strtoull(value, nullptr, 10);
    return true;
}

// (a + b) % modulus for a, b below modulus, without overflow.
uint64_t addModulo(uint64_t a, uint64_t b, uint64_t modulus)
{
    // Compares before adding so that no intermediate sum passes the modulus. With modulus 10, a =
    // 7 and b = 5: 7 is not below 10 - 5, so the result is 7 - 5 = 2. With b = 0 the second branch
    // returns a unchanged.
    return a >= modulus - b ? a - (modulus - b) : a + b;
}

// (a * b) % modulus by doubling and adding: the board has no 128-bit
// integers to hold the product.
uint64_t multiplyModulo(uint64_t a, uint64_t b, uint64_t modulus)
{
    uint64_t result = 0;
    a %= modulus;
    // Walks the bits of b from the lowest, while a doubles each round. For 7 * 5 modulo 10, b is
    // binary 101: result becomes 7, a goes 7, 4, 8, and the last bit adds 8 to 7, giving 5, which
    // is 35 modulo 10.
    for (; b > 0; b >>= 1) {
        if ((b & 1u) != 0) {
            result = addModulo(result, a, modulus);
        }
        a = addModulo(a, a, modulus);
    }
    return result;
}

// Square and multiply: one round per bit of the exponent, so an 18-digit exponent takes at most 60
// rounds. For 3^5 modulo 100, the result becomes 3, b goes 3, 9, 81, and the last bit gives 3 * 81
// = 243, so 43. An exponent of 0 gives 1.
uint64_t powerModulo(uint64_t base, uint64_t exponent, uint64_t modulus)
{
    uint64_t result = 1;
    uint64_t b = base % modulus;
    for (; exponent > 0; exponent >>= 1) {
        if ((exponent & 1u) != 0) {
            result = multiplyModulo(result, b, modulus);
        }
        b = multiplyModulo(b, b, modulus);
    }
    return result;
}

// The odd number the key is the power of; false without the shared area or
// a usable setting.
bool keyBase(uint64_t &base, uint64_t &exponent)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Cannot get pointer to shared memory");
        return false;
    }
    uint64_t addend = 0;
    // The addend must be odd, which its validator enforces, because it is used to turn an even
    // serial number into an odd one. The exponent may be any accepted decimal.
    if (!keyConstant(KITCORE_LOG_KEY_ADDEND_PATH, "log_key_addend", isOddDecimal, kDefaultKeyAddend, addend) ||
        !keyConstant(KITCORE_LOG_KEY_EXPONENT_PATH, "log_key_exponent", isDecimal, kDefaultKeyExponent, exponent)) {
        return false;
    }
    const uint32_t serial = shm->panelParameters.panel_config_serialNumber;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Serial number: [%X]", static_cast<unsigned>(serial));
    // An odd serial number is used as it is; an even one gets the odd addend, so the base comes
    // out odd either way. With the default addend of 47, serial 16 gives 63 and serial 17 stays
    // 17. The cast widens before the addition, so it cannot wrap at 32 bits.
    base = serial % 2 == 0 ? static_cast<uint64_t>(serial) + addend : serial;
    return true;
}

// Shared by both video functions, so encryption and decryption derive the key in the same way. A
// file can be decrypted only while the serial number and both constants give the key it was
// encrypted with. Returns 1 when no key can be made, else the result of the cipher call.
int cryptVideo(const std::string &source, const std::string &target, bool encrypt)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               encrypt ? "Video file encryption starts (%s -> %s)" : "Video file decryption starts (%s -> %s)",
               source.c_str(), target.c_str());
    std::string key;
    if (generate_log_key(key) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "generate_log_key");
        return 1;
    }
    const int result = vtlutils_crypt_aes128ecb(source.c_str(), target.c_str(),
                                                reinterpret_cast<const unsigned char *>(key.data()), encrypt ? 1 : 0);
    // The key text is overwritten as soon as the cipher call is over, whether it succeeded or not.
    std::fill(key.begin(), key.end(), '\0');
    const char *what = encrypt ? "encrypted" : "decrypted";
    if (result == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Creation of the %s video file %s completed successfully", what,
                   target.c_str());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The creation of the %s video file %s failed", what, target.c_str());
    }
    return result;
}

} // namespace

std::vector<std::string> logSeverityNames()
{
    return {std::begin(kSeverities), std::end(kSeverities)};
}

std::vector<std::string> logProgramNames()
{
    return {std::begin(kPrograms), std::end(kPrograms)};
}

// Both names are checked against the tables before the script is started, so what reaches its
// input is one of the known words. The values go through standard input, and the argument tells
// the script which form follows.
uint32_t changeAllProcessLogSeverity(const std::string &processName, const std::string &severity)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "severity is %s, processName is %s", severity.c_str(), processName.c_str());
    if (!contains(kSeverities, severity)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "wrong severity level");
        return KITCORE_SEVERITY_FAILED;
    }
    if (!contains(kPrograms, processName)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "wrong process name");
        return KITCORE_SEVERITY_FAILED;
    }
    const bool all = processName == "all";
    std::string lines;
    if (all) {
        // The script reads one value per line. For "all" it gets just the severity, such as "WARN
        // \n"; for one program it gets the name first, such as "radiod \nWARN \n".
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PRINT changeAllProcessLogSeverity strings %s", severity.c_str());
        lines = severity + " \n";
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PRINT changeSpecificProcessLogSeverity");
        lines = processName + " \n" + severity + " \n";
    }
    const int status = runProgram({kSeverityScript, all ? "3" : "5"}, &lines);
    if (status < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "can't open pipe changeAllProcessLogSeverity");
        return KITCORE_SEVERITY_FAILED;
    }
    return status == 0 ? 0 : KITCORE_SEVERITY_FAILED;
}

// Returns 0 only for a valid configuration that is active. A valid but inactive one returns -1 as
// well, yet conf is filled in, while after an error conf is left untouched. A null conf is allowed
// and just asks whether remote logging is on.
int get_syslog_configuration(syslog_conf_t *conf)
{
    std::ifstream in(boardenv::path(KITCORE_SYSLOG_CONFIG_PATH));
    if (!in) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Configuration does not exist");
        return -1;
    }
    // The last argument turns off parse exceptions; broken text gives a discarded value instead,
    // which is tested next.
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (document.is_discarded()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "failure parsing");
        return -1;
    }
    const auto syslog = document.is_object() ? document.find("syslog") : document.end();
    // Each member is tested for presence before it is indexed, since indexing a constant JSON
    // object with a missing key is undefined, and for its type, so the conversions below do not
    // throw. A port written as the string "514" is refused.
    if (syslog == document.end() || !syslog->is_object() || !syslog->contains("active") ||
        !(*syslog)["active"].is_boolean() || !syslog->contains("ip") || !(*syslog)["ip"].is_string() ||
        !syslog->contains("port") || !(*syslog)["port"].is_number_integer() || !syslog->contains("logLevel") ||
        !(*syslog)["logLevel"].is_string()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "failure JSON parameters parsing");
        return -1;
    }
    const std::string level = (*syslog)["logLevel"].get<std::string>();
    if (vtllog_severityLevel(level.c_str()) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong logLevel = %s", level.c_str());
        return -1;
    }
    const bool active = (*syslog)["active"].get<bool>();
    const std::string ip = (*syslog)["ip"].get<std::string>();
    const uint16_t port = static_cast<uint16_t>((*syslog)["port"].get<int64_t>());
    if (conf != nullptr) {
        conf->active = active;
        conf->ip = ip;
        conf->port = port;
        conf->logLevel = level;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "en: [%d] ip [%s], port [%d]", active ? 1 : 0, ip.c_str(), static_cast<int>(port));
    return active ? 0 : -1;
}

// Joins the log files of one program, oldest first, into a single file, gzipped on request. With
// compress set, outPath gains ".gz" before the file is created and keeps it even when a later step
// fails. With no matching file the archive holds no log text and the result is still 0.
int logs_concat_and_archive(std::string &outPath, const std::string &programName, int compress)
{
    const std::string prefix = "log4cplus_" + programName + ".log";
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code error;
    for (fs::directory_iterator it(boardenv::path(KITCORE_LOGS_DIR), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The prefix test also takes in names with something after ".log", such as a numbered
        // older log, so lock files that share the prefix have to be left out by their ending.
        const bool lock = name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
        if (name.rfind(prefix, 0) == 0 && !lock && it->is_regular_file(error)) {
            files.emplace_back(it->last_write_time(error), it->path());
        }
    }
    // Pairs compare by write time first and by path when the times are equal, which keeps the
    // joined text in time order and the order repeatable.
    std::sort(files.begin(), files.end());
    if (compress != 0) {
        outPath += ".gz";
    }
    // Made anew: the fixed names in "/tmp" are never written through a link.
    const int fd = vtlutils_createFresh(outPath.c_str(), kArchiveMode);
    if (fd < 0) {
        return 1;
    }
    gzFile gz = compress != 0 ? gzdopen(fd, "wb") : nullptr;
    FILE *plain = compress != 0 ? nullptr : fdopen(fd, "wb");
    // When neither stream could be set up, the descriptor still belongs to this function and must
    // be closed here. Once one exists, closing the stream closes the descriptor too.
    if (gz == nullptr && plain == nullptr) {
        close(fd);
        return 1;
    }
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (const auto &file : files) {
        // A log that cannot be opened, for instance because it was removed since the listing,
        // fails the loop test at once and adds nothing; the archive goes on with the next file.
        std::ifstream in(file.second, std::ios::binary);
        while (ok && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<unsigned>(in.gcount());
            if (n == 0) {
                break;
            }
            // A short write counts as a failure and stops the copying of this and the following
            // files.
            ok = compress != 0 ? gzwrite(gz, buffer.data(), n) == static_cast<int>(n)
                               : std::fwrite(buffer.data(), 1, n, plain) == n;
        }
    }
    if (compress != 0) {
        // Closing flushes buffered data, so a full disk may show only here. The close call stands
        // before "&& ok" so that it runs even after an earlier failure.
        ok = gzclose(gz) == Z_OK && ok; // closes fd
    } else {
        ok = std::fclose(plain) == 0 && ok;
    }
    return ok ? 0 : 1;
}

int logs_history_concat_and_archive(const std::string &archiveName)
{
    // The script writes into a file this process made anew, never through
    // a link planted at the name.
    const int fd = vtlutils_createFresh(archiveName.c_str(), kArchiveMode);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't tar file %s", archiveName.c_str());
        return 1;
    }
    // Only the file itself is needed; the script opens it again by name.
    close(fd);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "command for dev log = %s %s", kAggregateScript, archiveName.c_str());
    if (runProgram({kAggregateScript, archiveName}, nullptr) != 0) {
        // Only what the script wrote stays: not the empty file made for it.
        struct stat status {};
        const std::string real = boardenv::path(archiveName);
        // lstat looks at the name itself, so a link there is not taken for the empty file. A
        // partial archive with some content is kept even though the call fails.
        if (lstat(real.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
            unlink(real.c_str());
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't tar file %s", archiveName.c_str());
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Make tar file %s", archiveName.c_str());
    return 0;
}

// The encoder's standard output goes straight into the new file, so the text never passes through
// this process. path is set to the ".b64" name whether or not the encoding worked, so the result
// must be checked before using it.
int base64_enc_log_file(std::string &path)
{
    const std::string encoded = path + ".b64";
    int result = -1;
    const int out = vtlutils_createFresh(encoded.c_str(), 0640);
    if (out >= 0) {
        result = runProgram({kBase64, path}, nullptr, out);
        close(out);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The system command [%s %s] return %d", kBase64, path.c_str(), result);
    path = encoded;
    return result == 0 ? 0 : 1;
}

// path moves to the ".enc" name only on success; after a failure it still names the plain file.
// The length check comes first because the cipher call gets a bare pointer and no length.
int encrypt_log_file(std::string &path, const std::string &key)
{
    if (key.size() != KITCORE_LOG_KEY_LENGTH) {
        return 4;
    }
    const std::string encrypted = path + ".enc";
    const int result = vtlutils_crypt_aes128ecb(path.c_str(), encrypted.c_str(),
                                                reinterpret_cast<const unsigned char *>(key.data()), 1);
    if (result == 0) {
        path = encrypted;
    }
    return result;
}

// The key is the last 16 decimal digits of base to the power of exponent, as text. On failure it
// returns 2 and leaves key unchanged.
int generate_log_key(std::string &key)
{
    uint64_t base = 0, exponent = 0;
    if (!keyBase(base, exponent)) {
        return 2;
    }
    char digits[KITCORE_LOG_KEY_LENGTH + 1];
    // Zero padding keeps the length fixed: a remainder of 42 becomes "0000000000000042".
    std::snprintf(digits, sizeof digits, "%016llu",
                  static_cast<unsigned long long>(powerModulo(base, exponent, kKeyModulus)));
    key.assign(digits, KITCORE_LOG_KEY_LENGTH);
    std::memset(digits, 0, sizeof digits);
    return 0;
}

// Builds a command that prints the same digits as generate_log_key: same base and exponent, the
// modulus written as 10**16, and the same zero padding to 16 places. Both must change together. An
// empty string means that the base could not be formed.
std::string generate_calc_log_key_command()
{
    uint64_t base = 0, exponent = 0;
    if (!keyBase(base, exponent)) {
        return std::string();
    }
    const std::string expression = "pow(" + std::to_string(base) + ", " + std::to_string(exponent) + ", 10**16)";
    return "/customapps/bin/micropython -c \"x = " + expression + "; print('%016d' % x, end='')\"";
}

int encrypt_video_file(const std::string &source, const std::string &target)
{
    return cryptVideo(source, target, true);
}

int decrypt_video_file(const std::string &source, const std::string &target)
{
    return cryptVideo(source, target, false);
}
