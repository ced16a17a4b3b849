/*
 * Opens a client link on a lent line and words the reason when that fails. OpenLeasedLink copies
 * the lease into the link's options and installs a trace factory, so that traced frames pass
 * through MonitorTrace and LineWork::post to the host's monitor. LeasedLinkFailureText picks its
 * message by the kind of failure first, then by the line error or the exchange's outcome.
 */
#include "leasedlink.h"

#include "operations.h"
#include "serialline.h"

#include <QCoreApplication>

namespace kd {

namespace {
struct LeasedLinkText
{
    Q_DECLARE_TR_FUNCTIONS(kd::LeasedLink)
};

// Hands each frame to the window's monitor, on the GUI thread.
class MonitorTrace : public client::ExchangeTrace
{
public:
    MonitorTrace(LineWork &work, std::function<void(bool, const QByteArray &)> monitor)
          : m_work(work), m_monitor(std::move(monitor))
    {}
    void frame(const char *direction, const QByteArray &, const QByteArray &wire) override
    {
        // Compares the text, not the pointer; a direction other than "TX" counts as received.
        const bool sent = qstrcmp(direction, "TX") == 0;
        // The queued call owns copies of the monitor and the frame, so it stays valid after this
        // trace is gone.
        m_work.post([monitor = m_monitor, sent, wire] { monitor(sent, wire); });
    }
    void end() override {}

private:
    LineWork &m_work;
    std::function<void(bool, const QByteArray &)> m_monitor;
};
} // namespace

std::unique_ptr<client::Link> OpenLeasedLink(const LineLease &lease, int station, int wakeFd, LineWork &work,
                                             const LineHost &host, client::LinkFailure *failure)
{
    client::LinkOptions o;
    // A network line's device is its endpoint, as the user gave it.
    QString unused;
    o.endpoint = client::ParseEndpoint(lease.device, QString(), &unused).value_or(client::Endpoint{});
    o.baud = lease.rate;
    o.parity = lease.parity;
    o.stopBits = lease.stopBits;
    o.station = station;
    o.wakeFd = wakeFd;
    // `work` is held by reference and must outlive the link; the monitor is copied, so `host` need
    // not.
    o.trace = [&work, monitor = host.monitor](std::optional<int>, const LineFraming &, const QString &) {
        return std::make_unique<MonitorTrace>(work, monitor);
    };
    return client::Link::open(o, failure);
}

QString LeasedLinkFailureText(const LineLease &lease, const client::LinkFailure &failure)
{
    using Kind = client::LinkFailure::Kind;
    switch (failure.kind) {
    case Kind::Line:
        switch (failure.line) {
        case LineError::Permission:
            return LeasedLinkText::tr("没有权限打开 %1。请把当前用户加入 dialout 组: %2, 然后注销并重新登录")
                .arg(lease.where, QLatin1String(DialoutCommand));
        case LineError::Busy:
            return LeasedLinkText::tr("%1 已被其他程序占用, 请先关闭占用它的程序").arg(lease.where);
        // The window had this line open before lending it, so a missing device reads as one that
        // has gone since.
        case LineError::Missing:
        case LineError::Lost:
            return LeasedLinkText::tr("%1 已断开, 设备可能已被拔出").arg(lease.where);
        default:
            return LeasedLinkText::tr("无法打开 %1").arg(lease.where);
        }
    case Kind::Exchange:
        // Lost and Stopped are picked out first; the other outcomes read as no reply from the
        // station.
        return failure.outcome == client::Outcome::Lost
            ? LeasedLinkText::tr("%1 已断开, 设备可能已被拔出").arg(lease.where)
            : failure.outcome == client::Outcome::Stopped
            ? LeasedLinkText::tr("已取消")
            : LeasedLinkText::tr("站地址 %1 无应答, 请检查波特率和站地址").arg(failure.station);
    case Kind::Refused:
        return RefusalMessage(uint8_t(failure.exception));
    default:
        return LeasedLinkText::tr("无法打开 %1").arg(lease.where);
    }
}

} // namespace kd
