// Frame time of the live view's plot with a full ring: 24 hours at 100 ms
// (864,000 samples a series), drawn over the whole day and over the default
// ten minutes. A frame is the redraw (decimation and the series' update) and
// a paint of the chart into a pixmap (QChartView::grab); the decimation and
// the redraw are timed alone as well.
//   kd7263-livebench [FRAMES]     (default 50)
// Prints the median and the slowest of each, the bytes a sample costs in
// the ring, the process's RSS with the full ring, and the points the plot's
// decimated copy holds (bounded by the plot's width, not by the span).
#include "liveplot.h"
#include "samplering.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kd;

namespace {
constexpr int IntervalMs = 100;

// Slow waves with noise, a sensor broken for an hour, a reply missed now
// and then: what a day on the bench may hold.
void fill(SampleRing &ring)
{
    const size_t n = ring.capacity();
    const qint64 start = 1797240600000 - qint64(n) * IntervalMs;
    uint32_t noise = 12345;
    for (size_t i = 0; i < n; ++i) {
        Sample s;
        s.ms = start + qint64(i) * IntervalMs;
        for (int c = 0; c < SeriesCount; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double wave = 250 + 20 * c + 30 * std::sin(double(i) / (3000.0 + 700 * c));
            s.tenths[size_t(c)] = int16_t(std::lround(wave + double((noise >> 16) % 7) - 3));
            s.state[size_t(c)] = ValueState::Value;
        }
        if (i % 36000 < 3600)
            s.state[2] = ValueState::Broken;
        if (i % 9973 == 0)
            s.state.fill(ValueState::Missing);
        ring.push(s);
    }
}

// Medians and the slowest, in wall time and in the time this thread ran
// (which other programs on a loaded machine do not add to).
struct Figures
{
    double median = 0;
    double slowest = 0;
    double cpuMedian = 0;
};

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <class Step> Figures time(int frames, Step step)
{
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        const double c = threadMs();
        t.start();
        step();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadMs() - c);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2]};
}

void report(const QByteArray &what, const Figures &f, int frames)
{
    std::printf("%-38s median %6.2f ms, slowest %6.2f ms over %d (median CPU %5.2f ms)\n", what.constData(), f.median,
                f.slowest, frames, f.cpuMedian);
}

void measure(LivePlot &plot, const SampleRing &ring, qint64 spanMs, const QByteArray &span, int frames)
{
    plot.setSpanMs(spanMs);
    plot.redraw(); // warm up
    const qint64 end = ring.newest().ms;
    const int columns = int(plot.chart()->plotArea().width());
    int points = 0;
    for (const SeriesTrace &t : Decimate(ring, end - spanMs, end, columns))
        points += t.points();
    std::printf("%s, decimated copy: %d points over %d columns\n", span.constData(), points, columns);
    report(span + ", decimation:", time(frames, [&] { Decimate(ring, end - spanMs, end, columns); }), frames);
    report(span + ", redraw:", time(frames, [&] { plot.redraw(); }), frames);
    report(span + ", paint (grab):", time(frames, [&] { plot.grab(); }), frames);
    report(span + ", frame (redraw and grab):",
           time(frames,
                [&] {
                    plot.redraw();
                    if (plot.grab().isNull())
                        std::fprintf(stderr, "kd7263-livebench: empty frame\n");
                }),
           frames);
}

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50;
    const long before = rssKb();
    SampleRing ring(SampleRing::CapacityFor(IntervalMs));
    fill(ring);
    const long full = rssKb();
    LivePlot plot(ring);
    plot.resize(1100, 520);
    plot.show();
    if (!QTest::qWaitForWindowExposed(&plot))
        std::fprintf(stderr, "kd7263-livebench: the plot was not shown\n");
    std::printf("ring: %zu samples (24 h at %d ms): %.1f bytes a sample held (goal <= 32), %.1f by RSS; "
                "%.1f MiB for the ring, process RSS %.1f MiB; plot %dx%d px\n",
                ring.size(), IntervalMs, double(ring.bytes()) / double(ring.size()),
                double(full - before) * 1024.0 / double(ring.size()), double(ring.bytes()) / 1048576.0,
                double(full) / 1024.0, plot.width(), plot.height());
    measure(plot, ring, HistoryMs, "24 h span", frames);
    measure(plot, ring, 10 * 60 * 1000, "10 min span", frames);
    return 0;
}
