/*
 * Shows a frameless picture window at program start and, from one timer, first runs the callback
 * that brings up the main window and then closes itself. The constructor builds everything with
 * the timer stopped; window activation starts it, and Timer1_Timer counts the ticks. A click on
 * the picture ends the sequence early, while a click on the address label opens that address.
 * Mouse input on the frame and the label arrives through the event filter, and input on the
 * picture through the window's own handlers.
 */
#include "frmsplash.h"

#include "modopenfile.h"
#include "productinfo.h"
#include "startup.h"
#include "uifont.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

// The picture sits in a static library; its resource must be registered, and
// Q_INIT_RESOURCE must not be used inside a namespace.
static void loadSplashResources()
{
    Q_INIT_RESOURCE(splash);
}

namespace kd {

namespace {
// With 100 ms ticks, the callback runs at tick 15, about 1.5 s after the timer starts, and the
// close follows at tick 20, about 2 s.
constexpr int TickMs = 100;
constexpr int ShowMainAtTick = 15;
constexpr int CloseAtTick = 20;
// QT_TRANSLATE_NOOP only marks the text for the translation tools; the lookup happens in Form_Load
// through tr(), so the context here must match the class.
const char Caption[] = QT_TRANSLATE_NOOP("kd::frmSplash", "KD7263 温度变送模块调试软件 Arvelon");

QRect twipsRect(const frmSplash *w, int left, int top, int width, int height)
{
    return {w->twips(left), w->twips(top), w->twips(width), w->twips(height)};
}
} // namespace

frmSplash::frmSplash(std::function<void()> showMain, TimerFactory makeTimer, QWidget *parent)
      : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_showMain(std::move(showMain))
{
    // A tool window does not end the program by closing; this one must, when
    // it is the last window (a click on the picture before the main window).
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);

    // Must come before the load below, or the ":/splash" path would not resolve.
    loadSplashResources();
    m_picture.load(QStringLiteral(":/splash/splash.png"));

    setFixedSize(twips(12015), twips(10680));

    Timer1 = makeTimer ? makeTimer(this) : new QtTimer(this);
    Timer1->setEnabled(false);
    Timer1->setInterval(TickMs);
    connect(Timer1, &Timer::tick, this, &frmSplash::Timer1_Timer);

    Frame1 = new QGroupBox(tr("版权信息"), this);
    Frame1->setFont(kd::SongFont(9));
    Frame1->setGeometry(twipsRect(this, 0, 9630, 12030, 1005));
    // Without tracking, moves arrive only while a button is held, and the hover colour would not
    // change.
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setFont(kd::SongFont(9));
    Label1->setGeometry(twipsRect(this, 135, 270, 7260, 285));

    labURL = new QLabel(Frame1);
    labURL->setFont(kd::SongFont(9));
    labURL->setGeometry(twipsRect(this, 5190, 540, 2160, 180));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);
    labURL->setText(QString::fromLatin1(kd::MakerUrl));
    labURL->adjustSize(); // the label fits its text, keeping its left edge

    Form_Load();

    if (const QScreen *screen = this->screen()) {
        QRect r(QPoint(), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

int frmSplash::twips(int t) const
{
    // A twip is 1/1440 inch: at 96 DPI the width of 12015 becomes 801 pixels.
    return qRound(t * logicalDpiX() / 1440.0);
}

void frmSplash::Form_Load()
{
    Label1->setText(tr(Caption) + QLatin1Char(' ') + QString::fromLatin1(kd::ProductVersion));
}

void frmSplash::Form_Activate()
{
    // Activation starts the timer only while the main window is still due; once SplashPending is
    // cleared, it stops the timer instead.
    Timer1->setEnabled(SplashPending);
}

void frmSplash::Timer1_Timer()
{
    ++SplashTicks;
    if (SplashTicks == ShowMainAtTick) {
        // Cleared before the callback, so an activation during the main window's load already sees
        // it.
        SplashPending = false;
        // The main window's load runs here to its end; nothing of the splash
        // is touched after it (its ticks may close it meanwhile).
        if (m_showMain)
            m_showMain();
    } else if (SplashTicks == CloseAtTick) {
        Timer1->setEnabled(false);
        SplashTicks = 0;
        close();
    }
}

void frmSplash::Form_Click()
{
    // Stopping the timer before tick 15 means the callback is not run.
    Timer1->setEnabled(false);
    close();
}

void frmSplash::labURL_Click()
{
    ModOpenFile::ShellOpen(labURL->text(), QString(), ModOpenFile::SW_SHOWNOACTIVATE);
}

void frmSplash::setUrlColour(const QColor &c)
{
    QPalette pal = labURL->palette();
    pal.setColor(QPalette::WindowText, c);
    labURL->setPalette(pal);
}

bool frmSplash::onPicture(const QPoint &pos) const
{
    // Mouse events that child widgets ignore propagate to this window, so the frame's area has to
    // be excluded.
    return rect().contains(pos) && !Frame1->geometry().contains(pos);
}

bool frmSplash::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(e);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == labURL) {
        switch (e->type()) {
        case QEvent::MouseMove:
            setUrlColour(QColor(0, 0, 255));
            return true;
        case QEvent::MouseButtonPress:
            m_pressOnUrl = static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *me = static_cast<QMouseEvent *>(e);
            // The label keeps the mouse grab after a press, so a release can arrive from outside
            // it; that does not count as a click.
            const bool click =
                m_pressOnUrl && me->button() == Qt::LeftButton && labURL->rect().contains(me->position().toPoint());
            m_pressOnUrl = false;
            if (click)
                labURL_Click();
            return true;
        }
        default:
            break;
        }
    } else if (watched == Frame1 && e->type() == QEvent::MouseMove) {
        // Moving from the label onto the frame turns the address black again; the event still goes
        // on to the base class.
        setUrlColour(Qt::black);
    }
    return QWidget::eventFilter(watched, e);
}

void frmSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_picture);
}

void frmSplash::mousePressEvent(QMouseEvent *e)
{
    m_pressOnPicture = e->button() == Qt::LeftButton && onPicture(e->position().toPoint());
    QWidget::mousePressEvent(e);
}

void frmSplash::mouseReleaseEvent(QMouseEvent *e)
{
    const bool click = m_pressOnPicture && e->button() == Qt::LeftButton && onPicture(e->position().toPoint());
    // Reset on each release, so a later one needs its own press on the picture.
    m_pressOnPicture = false;
    if (click)
        Form_Click();
    else
        QWidget::mouseReleaseEvent(e);
}

} // namespace kd
