#pragma once
// The main window on the real serial library with the module simulator as
// COM1, for the tests that run in real time.

#include "frmmain.h"
#include "posixseriallib.h"
#include "support/simulator.h"
#include "ui/recordingmessages.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace kd {

class E2EWindow
{
public:
    ModuleSimulator sim;
    RecordingMessages messages;
    QTemporaryDir settings;
    std::unique_ptr<PosixSerialLib> lib;
    std::unique_ptr<frmMain> w;
    // The live view's wall clock and file dialog; the system's by default.
    LiveViewHooks live;

    // Starts the simulator and a window that opens it as COM1 at `baud`.
    bool start(const QStringList &options, const QString &baudEntry = "9600", const QString &station = "1")
    {
        if (!sim.start(QStringList{"--fixed"} + options)) {
            qWarning("%s", qPrintable(sim.error()));
            return false;
        }
        return open(sim.linkPath(), baudEntry, station);
    }

    // A window that opens `device` as COM1.
    bool open(const QString &device, const QString &baudEntry = "9600", const QString &station = "1")
    {
        lib = std::make_unique<PosixSerialLib>(QStringList{device});
        MainWindowEnv env{*lib,
                          GetTickCount,
                          [](QObject *p) -> Timer * { return new QtTimer(p); },
                          messages,
                          QStringLiteral("kd7263-tool"),
                          settings.path(),
                          {},
                          live};
        w = std::make_unique<frmMain>(env);
        w->Load();
        combo("ComboPort")->setCurrentIndex(0);
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(baudEntry));
        click("cmdOpenPort");
        edit("Slaveaddr")->setText(station);
        return w->oComm()->PortOpen();
    }

    QComboBox *combo(const QString &n) const { return w->findChild<QComboBox *>(n); }
    QLineEdit *edit(const QString &n) const { return w->findChild<QLineEdit *>(n); }
    void click(const QString &n) const { QTest::mouseClick(w->findChild<QPushButton *>(n), Qt::LeftButton); }

    // What a field shows: a box's text, or a list's selected entry.
    QString shown(const QString &control) const
    {
        if (QComboBox *c = combo(control))
            return c->currentIndex() < 0 ? QString() : c->currentText();
        return edit(control)->text();
    }

    int receivedLines() const { return int(w->MonitorText().count(QStringLiteral("接收: "))); }
};

} // namespace kd
