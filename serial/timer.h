#pragma once
// A window timer as the port object and the auto-detector borrow it: it can be
// enabled, disabled, given an interval and read back, and it ticks every
// interval while enabled. Every listener of tick() receives every tick.
// Tests put a fake in its place to drive time exactly.

#include <QObject>
#include <QTimer>

namespace kd {

class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Enabling an enabled timer keeps its countdown; disabling stops it.
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
    // A new interval on a running timer restarts its countdown.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;

signals:
    void tick();
};

// The real one, on QTimer.
class QtTimer final : public Timer
{
    Q_OBJECT
public:
    explicit QtTimer(QObject *parent = nullptr);
    void setEnabled(bool on) override;
    bool isEnabled() const override;
    void setInterval(int ms) override;
    int interval() const override;

private:
    QTimer m_timer;
};

} // namespace kd
