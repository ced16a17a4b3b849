#pragma once
// A main window on the fake serial library and simulated time.

#include "fakes/fakeclock.h"
#include "fakes/fakeseriallib.h"
#include "frmmain.h"
#include "ui/recordingmessages.h"
#include "ui/systemlanguage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

namespace kd {

struct WindowHarness
{
    FakeSerialLib lib;
    FakeClock clock;
    RecordingMessages messages;
    QTemporaryDir settingsDir;
    std::unique_ptr<frmMain> window;
    // Runs where an auto-find step lets pending window events run (nothing by
    // default: time is simulated, so there is nothing to wait for).
    std::function<void()> pump;
    // The live view's wall clock (the fake clock from `wallStart` ms since the
    // epoch) and file dialog (none unless a test sets one).
    qint64 wallStart = 0;
    FileChooser chooseFile;

    static constexpr char AppName[] = "kd7263-tool";

    MainWindowEnv env()
    {
        SpeakSystemLanguage();
        return MainWindowEnv{lib,
                             clock.counter(),
                             [this](QObject *parent) -> Timer * { return new FakeTimer(clock, parent); },
                             messages,
                             QString::fromLatin1(AppName),
                             settingsDir.path(),
                             [this] {
                                 if (pump)
                                     pump();
                             },
                             LiveViewHooks{[this] { return wallStart + qint64(clock.elapsed()); },
                                           [this](QWidget *p, const QString &c, const QString &s, const QString &f) {
                                               return chooseFile ? chooseFile(p, c, s, f) : QString();
                                           }}};
    }

    // Builds and loads a window with these ports present.
    frmMain &load(const QList<int> &ports = {3})
    {
        lib.present = QSet<int>(ports.begin(), ports.end());
        window = std::make_unique<frmMain>(env());
        window->Load();
        return *window;
    }

    void saveSetting(const QString &key, const QString &value)
    {
        QSettings s(settingsDir.filePath(QString::fromLatin1(AppName) + ".ini"), QSettings::IniFormat);
        s.setValue("Config/" + key, value);
    }
    QString savedSetting(const QString &key)
    {
        QSettings s(settingsDir.filePath(QString::fromLatin1(AppName) + ".ini"), QSettings::IniFormat);
        return s.value("Config/" + key).toString();
    }

    template <class T> T *get(const QString &name) const
    {
        T *w = window->findChild<T *>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    QComboBox *combo(const QString &name) const { return get<QComboBox>(name); }
    QLineEdit *edit(const QString &name) const { return get<QLineEdit>(name); }
    void click(const QString &button) const { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }

    // Loads with COM3 at 9600 and opens it.
    frmMain &loadOpen(int port = 3)
    {
        load({port});
        combo("ComboPort")->setCurrentIndex(0);
        combo("Combt")->setCurrentIndex(5);
        click("cmdOpenPort");
        if (!window->oComm()->PortOpen())
            qFatal("port did not open");
        lib.calls.clear();
        return *window;
    }

    // Plays the bytes in as the module's reply and lets the window decode it.
    void reply(const QByteArray &bytes, int port = 3)
    {
        lib.incoming[port] += bytes;
        // 50 ms poll, more than 100 ms of silence, then the 300 ms wait.
        clock.advance(50 + 150 + 300 + 50);
    }
};

} // namespace kd
