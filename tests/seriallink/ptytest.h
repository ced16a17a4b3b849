#pragma once
// The fixture of the tests that open a pseudo-terminal's slave as a serial
// line: a fresh pair for each test, and the line's settings as its master
// sees them.

#include "support/ptypair.h"

#include <QObject>
#include <QString>
#include <QTest>
#include <optional>
#include <termios.h>

class PtyTest : public QObject
{
    Q_OBJECT

protected:
    std::optional<MasterPty> m_pty;
    int m_master = -1;
    QString m_slave;

    termios masterView() const
    {
        termios t{};
        tcgetattr(m_master, &t);
        return t;
    }

private slots:
    void init()
    {
        m_pty.emplace(MasterPty::Reads::NonBlocking);
        QVERIFY(m_pty->isOpen());
        m_master = m_pty->master();
        m_slave = m_pty->slave();
    }
    void cleanup()
    {
        m_pty.reset();
        m_master = -1;
    }
};
