/*
 * Test support: collects what the process logs through the capture hook.
 *
 *   vtllog::Capture capture;              // installs the hook
 *   ... code under test ...
 *   EXPECT_TRUE(capture.contains("Device global ID [3] deleted"));
 *   EXPECT_TRUE(capture.noneContains(pinCode));
 *
 * Lines are captured whatever the threshold. The hook is one per process: use
 * one Capture at a time; its destructor removes the hook.
 */
#ifndef VTLLOG_CAPTURE_H
#define VTLLOG_CAPTURE_H

#include "logging_vtl.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vtllog {

struct CapturedLine {
    int kind;  /* VTLLOG_KIND_LINE or VTLLOG_KIND_SYSTEM_EVENT */
    int level; /* the line's level; the category for a system event record */
    std::string text;
};

class Capture {
  public:
    static constexpr int kAnyKind = -1;

    Capture() { vtllog_setCaptureHook(&Capture::hook, this); }
    ~Capture() { vtllog_setCaptureHook(nullptr, nullptr); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    std::vector<CapturedLine> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    /* Number of captured lines and records of a kind that contain the text. */
    std::size_t count(const std::string &text, int kind = kAnyKind) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const CapturedLine &line : lines_) {
            if ((kind == kAnyKind || line.kind == kind) && line.text.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    bool contains(const std::string &text, int kind = kAnyKind) const { return count(text, kind) > 0; }

    /* True when no line or record holds the secret. An empty secret is a
     * fault of the test itself and gives false. */
    bool noneContains(const std::string &secret) const { return !secret.empty() && count(secret) == 0; }

    /* The same for a secret of decimal digits (a code, a PIN), as a number
     * of its own: digits inside a longer run of digits (a time stamp, a
     * serial number) are no leak of it. */
    bool noneContainsNumber(const std::string &digits) const
    {
        if (digits.empty()) {
            return false;
        }
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        std::lock_guard<std::mutex> lock(mutex_);
        for (const CapturedLine &line : lines_) {
            for (std::size_t at = line.text.find(digits); at != std::string::npos;
                 at = line.text.find(digits, at + 1)) {
                const std::size_t end = at + digits.size();
                if ((at == 0 || !isDigit(line.text[at - 1])) && (end == line.text.size() || !isDigit(line.text[end]))) {
                    return false;
                }
            }
        }
        return true;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    static void hook(void *context, int kind, int level, const char *text)
    {
        Capture *self = static_cast<Capture *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(CapturedLine{kind, level, text != nullptr ? text : ""});
    }

    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

} // namespace vtllog

#endif /* VTLLOG_CAPTURE_H */
