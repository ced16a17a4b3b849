#pragma once
// How the window keeps a record: in the store, else in the spool complete on
// disk until `kd7263ctl records sync`, else nowhere, said. Opening a store
// may wait for a server, so the window keeps records on a thread of its own.

#include "record.h"

#include <QObject>
#include <QString>
#include <functional>

class QThread;

namespace kd {

struct KeptRecord
{
    enum class Where { Store, Spool, Nowhere };
    Where where = Where::Nowhere;
    QString place; // the store (its password left out) or the spool folder
    QString why;   // why not the store; with Nowhere, why not the spool too
};

// Blocking; the store's connection is made and closed on the calling thread.
KeptRecord KeepRecord(const records::Record &r, const QString &store, const QString &spoolDir);

// One record at a time, off the GUI thread.
class RecordKeeper : public QObject
{
    Q_OBJECT
public:
    explicit RecordKeeper(QObject *parent = nullptr);
    // Waits for a record on its way: it is kept whole or not at all.
    ~RecordKeeper() override;
    bool busy() const { return m_thread != nullptr; }
    // False while one is on its way.
    bool keep(const records::Record &r, const QString &store, const QString &spoolDir);

signals:
    void kept(const kd::KeptRecord &result);

private:
    QThread *m_thread = nullptr;
};

} // namespace kd

Q_DECLARE_METATYPE(kd::KeptRecord)
