// The splash and start-up on a fake timer: every tick comes exactly when the
// simulated clock says, and the main window is a stand-in shown through the
// same callback the program uses.

#include "ui/systemlanguage.h"
#include "fakes/fakeclock.h"
#include "frmsplash.h"
#include "modopenfile.h"
#include "productinfo.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace kd;

namespace {

// What the desktop does when the user presses on a window: it becomes the
// active one (there is no window manager here to do it).
void activate(QWidget *w)
{
    QApplication::setActiveWindow(w);
}

// One run of the splash from start-up on. The constructor wires fake clock, main window and URL
// opener into the program's own Main(); tests then move the clock with at() or closedBy() and
// press with click(). The destructor puts back the global state, also when a failed check leaves a
// test early.
struct SplashRig
{
    FakeClock clock;
    int shows = 0;
    // Simulated time of the first call to show the main window; -1 while there was none.
    int showsAt = -1;
    std::unique_ptr<QWidget> mainWindow; // stands in for frmMain
    // The splash deletes itself after closing. The guarded pointer then turns null, which open()
    // and the destructor rely on.
    QPointer<frmSplash> splash;
    QList<QUrl> opened;
    ModOpenFile::UrlOpener previousOpener;

    SplashRig()
    {
        SpeakSystemLanguage();
        // Set before the splash exists, so a click on the link is recorded in `opened` and starts
        // no browser.
        previousOpener = ModOpenFile::SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        splash = Main(
            [this] {
                // Only the first call sets the time, but every call is counted, so a second one
                // makes `shows` differ from the 1 the tests expect.
                if (!shows++)
                    showsAt = int(clock.elapsed());
                if (!mainWindow)
                    mainWindow = std::make_unique<QWidget>();
                mainWindow->show();
                // The new window takes the activation away from the splash, so a later click on
                // the splash is a real change of active window.
                activate(mainWindow.get());
            },
            [this](QObject *parent) { return new FakeTimer(clock, parent); });
        QCoreApplication::processEvents();
        // The first activation starts the splash's timer. It happens before the clock moves, so
        // ticks fall on whole multiples of 100 ms.
        activate(splash);
    }

    ~SplashRig()
    {
        // The opener holds a pointer to this rig and must be replaced before the rig goes. The
        // splash goes next, while the clock its timer runs on still exists.
        ModOpenFile::SetUrlOpener(previousOpener);
        delete splash.data();
        mainWindow.reset();
        SplashPending = false;
    }

    bool open() const { return splash && splash->isVisible(); }

    void at(int ms)
    {
        // `ms` is a time since the start, not a step: at(1700) after at(1000) advances 700. It
        // must not lie in the past, since the unsigned difference would wrap to a huge step.
        clock.advance(uint64_t(ms) - clock.elapsed());
        QCoreApplication::processEvents();
    }

    // Moves on in 100 ms steps until `ms` and gives the time the splash
    // closed, or -1.
    int closedBy(int ms)
    {
        // The step equals the timer's interval, so a closing tick is caught at its exact time. A
        // splash that is already closed gives the present time at once: after a click at 1000 the
        // result is 1000.
        while (int(clock.elapsed()) < ms && open())
            at(int(clock.elapsed()) + 100);
        return open() ? -1 : int(clock.elapsed());
    }

    void click(QWidget *w, QPoint pos = QPoint())
    {
        // Pressing on a window activates it before the click arrives. After the main window has
        // come, this activation is what stops the splash's timer.
        activate(splash);
        // No position means the widget's centre. QPoint(0, 0) counts as null too, so the very
        // corner can't be asked for.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos.isNull() ? w->rect().center() : pos);
        QCoreApplication::processEvents();
    }

    // The strip is pressed near its lower right corner, clear of both labels, so that the frame
    // itself gets the click. A name not listed here clicks nothing.
    void clickOn(const QString &what)
    {
        if (what == QLatin1String("picture"))
            click(splash, QPoint(400, 300));
        else if (what == QLatin1String("strip"))
            click(splash->frame(), QPoint(splash->frame()->width() - 20, splash->frame()->height() - 10));
        else if (what == QLatin1String("label"))
            click(splash->captionLabel());
        else if (what == QLatin1String("link"))
            click(splash->urlLabel());
    }
};

int px(int twips)
{
    // There are 1440 twips to the inch, which at 96 dpi makes 15 to the pixel: 12015 gives 801 and
    // 5190 gives 346.
    return qRound(twips * 96 / 1440.0);
}

} // namespace

// The tests share the global SplashPending and the one application object, so each must leave the
// flag false and no window behind.
class TestFrmSplash : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void layout_data();
    void layout();
    void windowAndTexts();
    void activationFollowsSplashPending_data();
    void activationFollowsSplashPending();
    void timeline_data();
    void timeline();
    void programEndsWithItsLastWindow_data();
    void programEndsWithItsLastWindow();
    void linkColours();
    void shellOpen_data();
    void shellOpen();
};

void TestFrmSplash::cleanup()
{
    // Runs after each test and each data row, once the test's rig is gone, and reports state that
    // would otherwise disturb the next one.
    QCOMPARE(SplashPending, false);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFrmSplash::layout_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");
    // In pixels 0, 642, 802 by 67: one pixel wider than the 801 of the window.
    QTest::newRow("Frame1") << "Frame1" << QRect(0, 9630, 12030, 1005);
    QTest::newRow("Label1") << "Label1" << QRect(135, 270, 7260, 285);
}

void TestFrmSplash::layout()
{
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    SplashRig rig;
    // px() holds only at 96 dpi. On another display setting this fails first and names the cause.
    QCOMPARE(rig.splash->logicalDpiX(), 96);
    const QWidget *w =
        control == QLatin1String("Frame1") ? static_cast<QWidget *>(rig.splash->frame()) : rig.splash->captionLabel();
    QCOMPARE(w->geometry(), QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
}

void TestFrmSplash::windowAndTexts()
{
    SplashRig rig;
    frmSplash *s = rig.splash;
    QVERIFY(s->isVisible());
    QCOMPARE(s->size(), QSize(px(12015), px(10680)));
    QCOMPARE(s->size(), QSize(801, 712));
    QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(s->windowType(), Qt::Tool); // no task-bar entry
    // Qt doesn't set this by itself for a tool window. Without it, closing the splash as the last
    // window would not end the program.
    QVERIFY(s->testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(s->geometry().center(), s->screen()->availableGeometry().center());

    // The picture fills the window above the strip, drawn at its own size.
    QCOMPARE(s->picture().size(), QSize(800, 641));
    const QImage shot = s->grab().toImage();
    // One point near each of two opposite corners: a scaled or shifted picture would normally miss
    // at least one of them.
    QCOMPARE(shot.pixelColor(10, 10), s->picture().pixelColor(10, 10));
    QCOMPARE(shot.pixelColor(790, 630), s->picture().pixelColor(790, 630));

    QCOMPARE(s->frame()->title(), QStringLiteral("版权信息"));
    QCOMPARE(s->captionLabel()->text(), QStringLiteral("KD7263 温度变送模块调试软件 Arvelon V1.0"));
    QCOMPARE(s->urlLabel()->text(), QString::fromLatin1(kd::MakerUrl));
    QCOMPARE(s->urlLabel()->pos(), QPoint(px(5190), px(540)));
    QCOMPARE(s->urlLabel()->size(), s->urlLabel()->sizeHint());
    QVERIFY(s->urlLabel()->alignment() & Qt::AlignRight);
    for (const QWidget *w :
         {static_cast<const QWidget *>(s->captionLabel()), static_cast<const QWidget *>(s->urlLabel())}) {
        // SimSun is asked for first; the Noto family is the fallback where it isn't installed.
        QCOMPARE(w->font().families().value(0), QStringLiteral("SimSun"));
        QVERIFY(w->font().families().contains(QStringLiteral("Noto Serif CJK SC")));
        QCOMPARE(w->font().pointSize(), 9);
    }

    QCOMPARE(s->timer()->interval(), 100);
}

void TestFrmSplash::activationFollowsSplashPending_data()
{
    QTest::addColumn<bool>("pending");
    QTest::newRow("pending") << true;
    QTest::newRow("main window shown") << false;
}

void TestFrmSplash::activationFollowsSplashPending()
{
    QFETCH(bool, pending);
    SplashRig rig;
    QVERIFY(SplashPending);
    QVERIFY(rig.splash->timer()->isEnabled()); // its first activation

    // Another window has to be active first, or activating the splash would change nothing and
    // send no event.
    QWidget other;
    other.show();
    activate(&other);
    SplashPending = pending;
    // The timer is put into the opposite of the expected state, so the check below passes only if
    // the activation switched it.
    rig.splash->timer()->setEnabled(!pending);
    activate(rig.splash);
    QCOMPARE(rig.splash->timer()->isEnabled(), pending);
    SplashPending = false;
}

void TestFrmSplash::timeline_data()
{
    // An empty `click` means none. `mainAt` -1 means the main window never comes, `closedAt` -1
    // that the splash is still open after 10 s.
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("clickAt");
    QTest::addColumn<int>("mainAt");
    QTest::addColumn<int>("closedAt");
    // At 100 ms a tick, the main window comes on the 15th and the splash closes on the 20th.
    QTest::newRow("left alone") << "" << 0 << 1500 << 2000;
    // Closing the splash before 1.5 s also cancels the main window; the same click at 1.7 s finds
    // it already shown.
    QTest::newRow("picture at 1.0 s") << "picture" << 1000 << -1 << 1000;
    QTest::newRow("picture at 1.7 s") << "picture" << 1700 << 1500 << 1700;
    QTest::newRow("link at 0.5 s") << "link" << 500 << 1500 << 2000;
    QTest::newRow("strip at 0.5 s") << "strip" << 500 << 1500 << 2000;
    // Turning back to the splash after the main window came stops its timer.
    QTest::newRow("strip at 1.7 s") << "strip" << 1700 << 1500 << -1;
    QTest::newRow("label at 1.7 s") << "label" << 1700 << 1500 << -1;
    QTest::newRow("link at 1.7 s") << "link" << 1700 << 1500 << -1;
}

void TestFrmSplash::timeline()
{
    QFETCH(QString, click);
    QFETCH(int, clickAt);
    QFETCH(int, mainAt);
    QFETCH(int, closedAt);
    SplashRig rig;

    if (!click.isEmpty()) {
        rig.at(clickAt);
        QVERIFY(rig.open());
        rig.clickOn(click);
    }
    QCOMPARE(rig.closedBy(10000), closedAt);
    // Runs on past the closing, so a main window that came late would still be counted. If the
    // splash stayed open the clock is already there and moves by 0.
    rig.at(10000);
    QCOMPARE(rig.showsAt, mainAt);
    QCOMPARE(rig.shows, mainAt < 0 ? 0 : 1);
    // The flag is cleared when the main window is shown, so it stays set if the splash was closed
    // before that.
    QCOMPARE(SplashPending, mainAt < 0);

    if (closedAt < 0) {
        // Stopped, not closed: the picture still closes it.
        QVERIFY(!rig.splash->timer()->isEnabled());
        rig.clickOn(QStringLiteral("picture"));
        QVERIFY(!rig.open());
    } else {
        // A closed splash may still await its deferred deletion; until then its timer must at
        // least be stopped.
        QVERIFY(!rig.splash || !rig.splash->timer()->isEnabled());
    }
    // Outside a running event loop, processEvents() can leave deferred deletions waiting, so they
    // are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!rig.splash); // a closed splash releases itself

    const QList<QUrl> expectedOpened =
        click == QLatin1String("link") ? QList<QUrl>{QUrl(QString::fromLatin1(kd::MakerUrl))} : QList<QUrl>{};
    QCOMPARE(rig.opened, expectedOpened);
    SplashPending = false;
}

void TestFrmSplash::programEndsWithItsLastWindow_data()
{
    QTest::addColumn<int>("clickAt");
    QTest::addColumn<bool>("ends");
    QTest::newRow("picture at 1.0 s") << 1000 << true;
    QTest::newRow("picture at 1.7 s") << 1700 << false;
}

void TestFrmSplash::programEndsWithItsLastWindow()
{
    QFETCH(int, clickAt);
    QFETCH(bool, ends);
    // Runs the application's own event loop, as the program does: it ends by
    // itself only when its last window closes.
    constexpr int StillRunning = 7, Hung = 99;
    SplashRig rig;
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Fires once exec() is running, so the click and the closing happen inside the real loop. The
    // simulated clock moves in one go; the two delays below are real time.
    QTimer::singleShot(0, qApp, [&] {
        rig.at(clickAt);
        rig.clickOn(QStringLiteral("picture"));
        // If the splash was the last window, the loop has ended before these 200 ms are over.
        // Otherwise this ends it with a code of its own.
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(StillRunning); });
    });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(Hung); });
    const int rc = QApplication::exec();

    // Quitting by the last window returns 0, the other two ways out 7 and 99, so the code tells
    // which one ended the loop.
    QCOMPARE(rc, ends ? 0 : StillRunning);
    QCOMPARE(lastClosed.count(), ends ? 1 : 0);
    QCOMPARE(rig.shows, ends ? 0 : 1);
    QVERIFY(!rig.splash);
    if (!ends)
        QVERIFY(rig.mainWindow->isVisible());
    SplashPending = false;
}

void TestFrmSplash::linkColours()
{
    SplashRig rig;
    QLabel *url = rig.splash->urlLabel();
    auto colour = [url] { return url->palette().color(QPalette::WindowText); };
    const QColor initial = colour();
    QCOMPARE(initial, QApplication::palette(url).color(QPalette::WindowText));

    QTest::mouseMove(url, url->rect().center());
    QCOMPARE(colour(), QColor(0, 0, 255));
    QTest::mouseMove(rig.splash->captionLabel(), rig.splash->captionLabel()->rect().center());
    QCOMPARE(colour(), QColor(0, 0, 255)); // over the other label: unchanged
    // Reaching the bare strip, not merely leaving the link, turns the colour back, and to plain
    // black.
    QTest::mouseMove(rig.splash->frame(),
                     QPoint(rig.splash->frame()->width() - 20, rig.splash->frame()->height() - 10));
    QCOMPARE(colour(), QColor(Qt::black));
    QTest::mouseMove(url, url->rect().center());
    QCOMPARE(colour(), QColor(0, 0, 255));
}

void TestFrmSplash::shellOpen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("inDirectory");
    // "file:" marks a path to be placed in the temporary directory; an empty entry means the
    // opener must not be called.
    QTest::addColumn<QString>("url");
    QTest::newRow("web address") << QString::fromLatin1(kd::MakerUrl) << false << QString::fromLatin1(kd::MakerUrl);
    QTest::newRow("address without scheme") << "www.example.com/kd7263" << false << "http://www.example.com/kd7263";
    QTest::newRow("blanks around it") << "  https://example.org/a  " << false << "https://example.org/a";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("document in the directory") << "manual.txt" << true << "file:manual.txt";
    // The test puts the temporary directory in front of the leading slash, which makes the path
    // absolute; the directory argument is passed as well.
    QTest::newRow("absolute document path") << "/manual.txt" << true << "file:/manual.txt";
    QTest::newRow("shell text stays text")
        << "https://example.org/a;rm -rf x" << false << "https://example.org/a;rm%20-rf%20x";
}

void TestFrmSplash::shellOpen()
{
    QFETCH(QString, file);
    QFETCH(bool, inDirectory);
    QFETCH(QString, url);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty file will do, since only its path is compared.
    QFile doc(dir.filePath(QStringLiteral("manual.txt")));
    QVERIFY(doc.open(QIODevice::WriteOnly));
    doc.close();

    // Paths in the table are relative to the temporary directory.
    QString given = file;
    if (file.startsWith(QLatin1Char('/')))
        given = dir.path() + file;
    QString expected = url;
    // Drops the five characters of "file:" and one leading slash if present, so "file:manual.txt"
    // and "file:/manual.txt" both become the document in the temporary directory.
    if (url.startsWith(QLatin1String("file:")))
        expected =
            QUrl::fromLocalFile(dir.filePath(url.mid(5).remove(0, url.mid(5).startsWith(QLatin1Char('/')) ? 1 : 0)))
                .toString();

    QList<QUrl> opened;
    const ModOpenFile::UrlOpener previous = ModOpenFile::SetUrlOpener([&](const QUrl &u) {
        opened << u;
        return false; // the desktop could not open it: nothing is reported
    });
    ModOpenFile::ShellOpen(given, inDirectory ? dir.path() : QString(), ModOpenFile::SW_SHOWNOACTIVATE);
    // The opener refers to the local list, so it is put back before the first check that could
    // leave the function.
    ModOpenFile::SetUrlOpener(previous);

    if (expected.isEmpty()) {
        QVERIFY(opened.isEmpty());
    } else {
        QCOMPARE(opened.size(), 1);
        // Both sides are compared fully encoded, so a blank has to appear as %20 whichever way the
        // URL was built.
        QCOMPARE(opened.first().toString(QUrl::FullyEncoded), QUrl(expected).toString(QUrl::FullyEncoded));
    }
}

QTEST_MAIN(TestFrmSplash)
#include "tst_frmsplash.moc"
