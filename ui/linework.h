#pragma once
// A tool's long job (a find, a scan, a snapshot) on a thread of its own, so
// the window keeps drawing. The job gets a wake descriptor (serial/wake.h)
// that is raised on Cancel, and hands what it learns back to the GUI thread through post().
// The seam is small on purpose: one start, one cancel, one finished signal.

#include <QObject>
#include <functional>
#include <memory>
#include <thread>

namespace kd {

class WakeSignal;

class LineWork : public QObject
{
    Q_OBJECT
public:
    explicit LineWork(QObject *parent = nullptr);
    // Cancels a job under way and waits for it to end.
    ~LineWork() override;

    bool running() const { return m_running; }
    // False while a job runs.
    bool start(std::function<void(int cancelFd)> job);
    // The job's descriptor is raised; the job ends at its next wait.
    void cancel();
    // Cancels a job under way and waits for its thread: for an owner whose
    // members the job uses, before they go.
    void finish();
    bool cancelled() const { return m_cancelled; }
    // From the job: runs `f` on the GUI thread, in order.
    void post(std::function<void()> f);

signals:
    // On the GUI thread, after everything the job posted.
    void finished();

private:
    // One per job: a raised signal stays raised.
    std::unique_ptr<WakeSignal> m_cancel;
    std::thread m_thread;
    bool m_running = false;
    bool m_cancelled = false;
};

} // namespace kd

#include <QString>

namespace kd {

// The main window's open line, lent to a tool while its session has closed
// the port: what the tool needs to open the same device the same way.
struct LineLease
{
    QString port;   // "COM3"
    QString device; // "/dev/ttyUSB0"
    QString where;  // "COM3 (/dev/ttyUSB0)", as the window names it
    int rate = 9600;
    char parity = 'N';
    int stopBits = 1;
};

} // namespace kd
