#include "recordkeeper.h"

#include "recordstore.h"
#include "spool.h"

#include <QThread>

namespace kd {

KeptRecord KeepRecord(const records::Record &r, const QString &store, const QString &spoolDir)
{
    KeptRecord k;
    {
        const std::unique_ptr<records::RecordStore> s = records::RecordStore::open(store, &k.why);
        if (s && s->write(r, &k.why)) {
            k.where = KeptRecord::Where::Store;
            k.place = s->location();
            return k;
        }
    }
    records::Spool spool(spoolDir);
    QString spoolWhy;
    if (spool.keep(r, &spoolWhy)) {
        k.where = KeptRecord::Where::Spool;
        k.place = spool.dir();
        return k;
    }
    k.where = KeptRecord::Where::Nowhere;
    k.why = QStringLiteral("%1; %2").arg(k.why, spoolWhy);
    return k;
}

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
        const KeptRecord k = KeepRecord(r, store, spoolDir);
        QMetaObject::invokeMethod(
            this,
            [this, k] {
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

} // namespace kd
