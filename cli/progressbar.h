#pragma once
// A progress bar that redraws itself on standard error when that is a
// terminal, and is nothing elsewhere (a log, a pipe). Lines said meanwhile
// go above it: clear() first.

#include <QString>
#include <cstddef>

namespace kd::cli {

class ProgressBar
{
public:
    ProgressBar();
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    bool shown() const { return m_terminal; }
    // "kd7263ctl: WHAT [####......] DONE/TOTAL TAIL"
    void draw(const QString &what, size_t done, size_t total, const QString &tail);
    // Takes the bar off its line, so the next line said stands alone.
    void clear();

private:
    bool m_terminal;
    bool m_drawn = false;
};

} // namespace kd::cli
