// The main window on Windows' own platform (Wine on Xvfb), on the COM port
// that Wine maps to the Linux simulator (KD_TEST_COM; the Windows leg of
// scripts/windows.sh starts the simulator with --fixed --temp 1=25): the
// port listed from the registry, a temperature read and shown in its field
// and in the monitor, the choices saved in the registry, and the window
// drawn in a sans face where SimSun is missing. KD_WINDOW_SHOT names a PNG
// file for a picture of the window after the read.

#include "frmmain.h"
#include "language.h"
#include "posixseriallib.h"
#include "settingsstore.h"
#include "ui/recordingmessages.h"
#include "uifont.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <windows.h>

using namespace kd;

namespace {
constexpr int ReplyTimeoutMs = 10000;
const QString AppName = QStringLiteral("kd7263-tool-winetest");

// A value under HKCU as the registry holds it, read without Qt.
QString RegistryText(const wchar_t *key, const wchar_t *name)
{
    wchar_t buf[256] = {};
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return QString();
    return QString::fromWCharArray(buf);
}
} // namespace

class tst_WineWindow : public QObject
{
    Q_OBJECT
private:
    QString m_com;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
        m_com = qEnvironmentVariable("KD_TEST_COM");
        if (m_com.isEmpty())
            QSKIP("KD_TEST_COM names no COM port mapped to the simulator");
        OpenSettings(DefaultSettingsStore(AppName))->clear();
    }

    void cleanupTestCase() { OpenSettings(DefaultSettingsStore(AppName))->clear(); }

    void settingsLiveInTheRegistry()
    {
        const QString store = DefaultSettingsStore(AppName);
        QVERIFY(IsRegistryStore(store));
        OpenSettings(store)->setValue(QStringLiteral("Config/language"), QStringLiteral("en"));
        QCOMPARE(RegistryText(L"Software\\kd7263\\kd7263-tool-winetest\\Config", L"language"), QStringLiteral("en"));
        QCOMPARE(SavedLanguage(store), QStringLiteral("en"));
        // A file named as a store still means a file.
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("kd7263-tool.ini"));
        QVERIFY(!IsRegistryStore(ini));
        OpenSettings(ini)->setValue(QStringLiteral("Config/language"), QStringLiteral("zh"));
        QVERIFY(QFileInfo(ini).isFile());
        QCOMPARE(SavedLanguage(ini), QStringLiteral("zh"));
    }

    void latinTextIsNotSerif()
    {
        const QFont song = SongFont(10.5);
        const QFontInfo drawn(song);
        if (QFontDatabase::hasFamily(QStringLiteral("SimSun")))
            QCOMPARE(drawn.family(), QStringLiteral("SimSun"));
        else
            QVERIFY2(!drawn.family().contains(QStringLiteral("Serif")) && drawn.family() != QStringLiteral("C059"),
                     qPrintable(drawn.family()));
        UseSystemDialogFont();
        const QString dialog = QFontInfo(QApplication::font()).family();
        QVERIFY2(!dialog.contains(QStringLiteral("Serif")) && dialog != QStringLiteral("C059"), qPrintable(dialog));
    }

    void readsATemperatureIntoItsFieldAndMonitor()
    {
        RecordingMessages messages;
        // The system's port list: COMn as the registry names it.
        PosixSerialLib lib;
        MainWindowEnv env{lib, kd::GetTickCount, [](QObject *p) -> Timer * { return new QtTimer(p); }, messages,
                          AppName};
        env.menuBar = true;
        frmMain w(env);
        w.Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *ports = w.findChild<QComboBox *>(QStringLiteral("ComboPort"));
        auto *rates = w.findChild<QComboBox *>(QStringLiteral("Combt"));
        const int port = ports->findText(m_com);
        QVERIFY2(port >= 0, qPrintable(m_com + " is not in the port list"));
        ports->setCurrentIndex(port);
        rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
        QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("cmdOpenPort")), Qt::LeftButton);
        QVERIFY2(w.oComm()->PortOpen(), qPrintable(messages.texts().join('\n')));
        w.findChild<QLineEdit *>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
        w.findChild<QComboBox *>(QStringLiteral("CHx"))->setCurrentIndex(0);

        QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("Command8")), Qt::LeftButton);
        auto *field = w.findChild<QLineEdit *>(QStringLiteral("CH1"));
        QVERIFY2(QTest::qWaitFor([&] { return !field->text().trimmed().isEmpty(); }, ReplyTimeoutMs),
                 qPrintable(w.MonitorText()));
        QCOMPARE(field->text(), QStringLiteral("25"));
        // The monitor shows the request and the module's reply: 250 tenths.
        const QString monitor = w.MonitorText();
        QVERIFY2(monitor.contains(QStringLiteral("发送")), qPrintable(monitor));
        const QRegularExpressionMatch reply =
            QRegularExpression(QStringLiteral("接收: \\r\\n(01 03 [0-9A-F ]+)")).match(monitor);
        QVERIFY2(reply.hasMatch(), qPrintable(monitor));
        QVERIFY2(reply.captured(1).contains(QStringLiteral("00 FA")), qPrintable(reply.captured(1)));
        QVERIFY2(messages.shown.isEmpty(), qPrintable(messages.texts().join('\n')));

        // The choices that opened the port, saved in the registry.
        const wchar_t *config = L"Software\\kd7263\\kd7263-tool-winetest\\Config";
        QCOMPARE(RegistryText(config, L"ComPort"), QString::number(port));
        QCOMPARE(RegistryText(config, L"Baudrate"), QString::number(rates->currentIndex()));

        if (const QString shot = qEnvironmentVariable("KD_WINDOW_SHOT"); !shot.isEmpty())
            QVERIFY2(w.grab().save(shot, "PNG"), qPrintable(shot));
    }
};

QTEST_MAIN(tst_WineWindow)
#include "tst_wine_window.moc"
