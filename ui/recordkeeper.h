#pragma once
// The window keeps a record as kd7263ctl does (records/keeper.h). Opening a
// store may wait for a server, so it does so on a thread of its own.

#include "keeper.h"

#include <QObject>
#include <QString>

class QThread;

namespace kd {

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
    void kept(const kd::records::Kept &result);

private:
    QThread *m_thread = nullptr;
};

// Where a record went, as the window says it: the store, the spool (and the
// command that takes it on), or nowhere and why.
QString KeptText(const records::Kept &k);

} // namespace kd

Q_DECLARE_METATYPE(kd::records::Kept)
