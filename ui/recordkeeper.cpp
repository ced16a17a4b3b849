/*
 * Saves one record at a time on its own thread, with a non-null m_thread as the busy mark, and
 * words the outcome for the window.
 */
#include "recordkeeper.h"

#include <QDir>

#include <QThread>

namespace kd {

RecordKeeper::RecordKeeper(QObject *parent) : QObject(parent) {}

RecordKeeper::~RecordKeeper()
{
    // A queued call that has not run yet is dropped with this object, so the thread is deleted
    // here and kept() is not emitted.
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
                // Deleting a QThread that is still running is fatal, hence the wait. m_thread is
                // cleared before the signal so that a slot can call keep() again.
                m_thread->wait();
                delete m_thread;
                m_thread = nullptr;
                emit kept(k);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

QString KeptText(const records::Kept &k)
{
    switch (k.where) {
    case records::Kept::Where::Store:
        return RecordKeeper::tr("记录已保存: %1").arg(k.place);
    case records::Kept::Where::Spool:
        return RecordKeeper::tr("记录存储不可用 (%1), 记录已存入待同步目录 %2; 存储恢复后运行 kd7263ctl records sync")
            .arg(k.storeWhy, QDir::toNativeSeparators(k.place));
    case records::Kept::Where::Nowhere:
        break;
    }
    return RecordKeeper::tr("记录无法保存: %1").arg(k.storeWhy + QStringLiteral("; ") + k.spoolWhy);
}

} // namespace kd
