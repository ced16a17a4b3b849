/*
 * Redraws one line of standard error by returning to its start and erasing it. Whether to draw is
 * settled once, at construction.
 */
#include "progressbar.h"

#include "hostsystem.h"

#include <QByteArray>
#include <cstdio>

namespace kd::cli {

namespace {
constexpr size_t Width = 30;
}

ProgressBar::ProgressBar() : m_terminal(IsTerminal(Stream::Err)) {}

ProgressBar::~ProgressBar()
{
    // A bar still standing gets a newline, so what follows starts on its own line.
    if (m_terminal && m_drawn)
        std::fputc('\n', stderr);
}

void ProgressBar::draw(const QString &what, size_t done, size_t total, const QString &tail)
{
    if (!m_terminal)
        return;
    // 5 of 20 fills 5 * 30 / 20 = 7 cells; a total of 0 shows a full bar instead of dividing by
    // zero.
    const size_t filled = total ? std::min(Width, done * Width / total) : Width;
    std::fprintf(stderr, "\r\033[Kkd7263ctl: %s [%s%s] %zu/%zu %s", qPrintable(what),
                 QByteArray(int(filled), '#').constData(), QByteArray(int(Width - filled), '.').constData(), done,
                 total, qPrintable(tail));
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::clear()
{
    if (m_terminal && m_drawn) {
        std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }
}

} // namespace kd::cli
