#pragma once
// The splash window: a borderless picture with a bottom strip naming the
// product and linking to the maker's web address. It counts 100 ms ticks of
// its timer: at tick 15 it has the main window shown, at tick 20 it closes.
// A click on the picture closes it at once. Its timer runs exactly while
// SplashPending is true, as set at each activation of the window.

#include "timer.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;

namespace kd {

class frmSplash : public QWidget
{
    Q_OBJECT
public:
    // Makes the splash's timer; tests hand in a fake one.
    using TimerFactory = std::function<Timer *(QObject *parent)>;

    // `showMain` loads the main window if needed and shows it.
    explicit frmSplash(std::function<void()> showMain, TimerFactory makeTimer = {}, QWidget *parent = nullptr);

    Timer *timer() const { return Timer1; }
    int32_t splashTicks() const { return SplashTicks; }
    const QImage &picture() const { return m_picture; }
    QGroupBox *frame() const { return Frame1; }
    QLabel *captionLabel() const { return Label1; }
    QLabel *urlLabel() const { return labURL; }

    // Layout unit: twips at the window's logical resolution.
    int twips(int t) const;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_Click();
    void setUrlColour(const QColor &c);
    bool onPicture(const QPoint &pos) const;

    std::function<void()> m_showMain;
    QImage m_picture;
    Timer *Timer1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *labURL = nullptr;
    int32_t SplashTicks = 0;
    bool m_pressOnPicture = false;
    bool m_pressOnUrl = false;
};

} // namespace kd
