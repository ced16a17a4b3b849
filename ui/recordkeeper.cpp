/*
 * Runs one Keeper call at a time on a worker thread and delivers its result back on this object's
 * thread.
 */
#include "recordkeeper.h"

#include <QThread>

namespace kd {

RecordKeeper::RecordKeeper(QObject *parent) : QObject(parent) {}

RecordKeeper::~RecordKeeper()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool RecordKeeper::keep(const records::Record &r, const QString &store, const QString &spoolDir)
{
    if (m_thread)
        return false;
    m_thread = QThread::create([this, r, store, spoolDir] {
        const records::Kept k = records::Keeper(store, spoolDir).keep(r);
        QMetaObject::invokeMethod(
            this,
            [this, k] {
                // The worker may still be returning from posting this call, so join it before the
                // delete.
                m_thread->wait();
                delete m_thread;
                m_thread = nullptr;
                // Emitted after the reset, so a directly connected slot can call keep again.
                emit kept(k);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

} // namespace kd
