#include "link.h"

#include "frames.h"
#include "frametext.h"
#include "lineio.h"
#include "portmap.h"

#include <QRegularExpression>
#include <QStringList>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace kd::cli {

namespace {
constexpr int TcpDefaultPort = 502;
constexpr int TcpTimeoutMs = 1000;
constexpr int BitsPerCharacter = 11;          // start, 8 data, parity, stop: the longest framing
constexpr int LongestExchangeBytes = 8 + 255; // a request, then the longest reply
constexpr int ReplyMarginMs = 100;            // the module's turnaround and the host's scheduling

int DefaultTimeoutMs(int rate)
{
    return ReplyMarginMs + LongestExchangeBytes * BitsPerCharacter * 1000 / rate;
}

QByteArray Word(uint16_t w)
{
    return QByteArray{1, char(w >> 8)} + char(w & 0xFF);
}

bool Retryable(int error)
{
    return error == ETIMEDOUT || error == EMBBADCRC || error == EMBBADSLAVE || error == EMBBADDATA;
}
} // namespace

void Link::modbus_deleter::operator()(void *ctx) const
{
    modbus_close(static_cast<modbus_t *>(ctx));
    modbus_free(static_cast<modbus_t *>(ctx));
}

QString ExceptionName(int code)
{
    switch (code) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION:
        return QStringLiteral("illegal function");
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS:
        return QStringLiteral("illegal data address");
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE:
        return QStringLiteral("illegal data value");
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE:
        return QStringLiteral("slave device failure");
    default:
        return QStringLiteral("exception %1").arg(code);
    }
}

std::optional<QString> DeviceOf(const QString &port, QString *why)
{
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const QString name = port.isEmpty() ? QStringLiteral("COM1") : port;
    const QRegularExpressionMatch m = comName.match(name);
    if (!m.hasMatch())
        return name;
    const QStringList devices = PortMap::devicePaths();
    const int n = m.captured(1).toInt();
    if (n >= 1 && n <= devices.size())
        return devices.at(n - 1);
    *why =
        QStringLiteral("there is no %1 (%2 ports here): see `kd7263ctl ports`").arg(name.toUpper()).arg(devices.size());
    return std::nullopt;
}

Link::~Link()
{
    m_ctx.reset();
    CloseDevice(m_lockFd);
}

std::unique_ptr<Link> Link::open(const LinkOptions &o, Failure *failure)
{
    std::unique_ptr<Link> link(new Link);
    link->m_o = o;
    modbus_t *ctx = nullptr;
    if (!o.tcp.isEmpty()) {
        link->m_tcp = true;
        const qsizetype colon = o.tcp.lastIndexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? o.tcp : o.tcp.left(colon);
        const QString service = colon < 0 ? QString::number(TcpDefaultPort) : o.tcp.mid(colon + 1);
        link->m_where = host + QLatin1Char(':') + service;
        ctx = modbus_new_tcp_pi(host.toLocal8Bit().constData(), service.toLocal8Bit().constData());
        if (!ctx) {
            *failure = {BadUsage, QStringLiteral("bad --tcp %1: give HOST or HOST:PORT").arg(o.tcp)};
            return nullptr;
        }
        link->m_ctx.reset(ctx);
        if (modbus_connect(ctx) != 0) {
            *failure = {Failed,
                        QStringLiteral("cannot reach %1 (%2): check the gateway's address and power")
                            .arg(link->m_where, QString::fromLocal8Bit(modbus_strerror(errno)))};
            return nullptr;
        }
    } else {
        QString why;
        const std::optional<QString> device = DeviceOf(o.port, &why);
        if (!device) {
            *failure = {Failed, why};
            return nullptr;
        }
        link->m_where =
            QStringLiteral("%1 at %2 baud, 8 %3 %4")
                .arg(o.port.isEmpty() || *device == o.port ? *device
                                                           : QStringLiteral("%1 (%2)").arg(o.port.toUpper(), *device))
                .arg(o.baud)
                .arg(QLatin1Char(o.parity))
                .arg(o.stopBits);
        // Our own descriptor holds the lock; libmodbus opens the device again.
        const OpenedDevice lock = OpenLocked(*device, false);
        if (lock.fd < 0) {
            *failure = {Failed, OpenErrorText(*device, lock.error, lock.errorNumber)};
            return nullptr;
        }
        link->m_lockFd = lock.fd;
        ctx = modbus_new_rtu(device->toLocal8Bit().constData(), o.baud, o.parity, 8, o.stopBits);
        if (!ctx) {
            *failure = {BadUsage, QStringLiteral("bad line settings for %1").arg(*device)};
            return nullptr;
        }
        link->m_ctx.reset(ctx);
        if (modbus_connect(ctx) != 0) {
            const int err = errno;
            *failure = {Failed,
                        OpenErrorText(*device,
                                      err == EBUSY        ? OpenError::Busy
                                          : err == EACCES ? OpenError::Permission
                                                          : OpenError::Other,
                                      err)};
            return nullptr;
        }
        const int fd = modbus_get_socket(ctx);
        SetExclusive(fd);
        // libmodbus knows only the rates with a constant; the line is set
        // here at any rate. A pseudo-terminal has no parity to set.
        if (!SetLine(fd, o.baud, IsPseudoTerminal(fd) ? 'N' : o.parity, o.stopBits)) {
            *failure = {Failed,
                        QStringLiteral("the adapter at %1 cannot be set to %2 baud, 8 %3 %4")
                            .arg(*device)
                            .arg(o.baud)
                            .arg(QLatin1Char(o.parity))
                            .arg(o.stopBits)};
            return nullptr;
        }
    }
    const int ms = o.timeoutMs > 0 ? o.timeoutMs : link->m_tcp ? TcpTimeoutMs : DefaultTimeoutMs(o.baud);
    modbus_set_response_timeout(ctx, uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000);
    modbus_set_slave(ctx, o.station);
    return link;
}

void Link::trace(const char *direction, const QByteArray &bytes) const
{
    if (m_o.verbose)
        std::fprintf(stderr, "%s %s\n", direction, qPrintable(GetHEXString(bytes)));
}

std::optional<QByteArray> Link::exchangeOnce(const QByteArray &request, int *error)
{
    auto *ctx = static_cast<modbus_t *>(m_ctx.get());
    QByteArray raw = request;
    if (modbus_send_raw_request(ctx, reinterpret_cast<uint8_t *>(raw.data()), int(raw.size())) < 0) {
        *error = errno;
        return std::nullopt;
    }
    if (m_tcp) {
        // What libmodbus put before it: transaction 0, protocol 0, length.
        trace("TX", QByteArray(4, '\0') + Word(uint16_t(request.size())) + request);
    } else {
        QByteArray frame = request;
        AppendCrc(frame);
        trace("TX", frame);
    }
    uint8_t rsp[MODBUS_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(ctx, rsp);
    if (n <= 0) {
        // 0: libmodbus dropped a reply from another station.
        *error = n == 0 ? EMBBADSLAVE : errno;
        return std::nullopt;
    }
    const QByteArray adu(reinterpret_cast<const char *>(rsp), n);
    trace("RX", adu);
    const int header = modbus_get_header_length(ctx);
    return m_tcp ? adu.mid(header - 1) : adu.left(n - CrcBytes);
}

// libmodbus drops a reply whose station is not the one asked, so a read
// addressed to station 0 (which the module answers under its own station)
// goes on the descriptor directly.
std::optional<QByteArray> Link::exchangeBroadcast(const QByteArray &request, int *error)
{
    const int fd = modbus_get_socket(static_cast<modbus_t *>(m_ctx.get()));
    QByteArray frame = request;
    AppendCrc(frame);
    FlushInput(fd);
    trace("TX", frame);
    if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) {
        *error = errno;
        return std::nullopt;
    }
    const int ms = m_o.timeoutMs > 0 ? m_o.timeoutMs : DefaultTimeoutMs(m_o.baud);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QByteArray received;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
            *error = ETIMEDOUT;
            return std::nullopt;
        }
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno != EAGAIN) {
            *error = errno;
            return std::nullopt;
        }
        received.append(buf, int(std::max<ssize_t>(n, 0)));
        const ReplyMatch m = MatchReply(frame, received);
        if (m.kind != ReplyMatch::Kind::None) {
            trace("RX", m.frame);
            return m.frame.left(m.frame.size() - CrcBytes);
        }
    }
}

std::optional<QByteArray> Link::exchange(const QByteArray &request, Failure *failure)
{
    int error = 0;
    for (int attempt = 0; attempt <= m_o.retries; ++attempt) {
        if (attempt > 0)
            modbus_flush(static_cast<modbus_t *>(m_ctx.get()));
        const bool broadcast = !m_tcp && m_o.station == BroadcastStation;
        std::optional<QByteArray> reply =
            broadcast ? exchangeBroadcast(request, &error) : exchangeOnce(request, &error);
        if (reply && reply->size() >= 3 && (uint8_t(reply->at(1)) & Fn::ExceptionFlag)) {
            const int code = uint8_t(reply->at(2));
            const QString number = QStringLiteral("exception %1").arg(code, 2, 10, QLatin1Char('0'));
            const QString name = ExceptionName(code);
            *failure = {
                Failed,
                QStringLiteral("the module refused the request: %1%2")
                    .arg(name.startsWith(QLatin1String("exception")) ? number : name + " (" + number + ")")
                    .arg(code == MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS ? QStringLiteral(": is this a KD7263 module?")
                             : code == MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE ? QStringLiteral(": restart the module")
                                                                                : QString()),
                code};
            return std::nullopt;
        }
        if (reply && reply->size() >= 2 && reply->at(1) == request.at(1))
            return reply;
        if (reply)
            error = EMBBADDATA;
        if (!Retryable(error))
            break;
    }
    *failure = {Failed, failureText(error)};
    return std::nullopt;
}

QString Link::failureText(int error) const
{
    const QString station = QString::number(m_o.station);
    switch (error) {
    case ETIMEDOUT:
        return m_tcp ? QStringLiteral("no answer from station %1 through %2: check the gateway's serial settings "
                                      "and the station")
                           .arg(station, m_where)
                     : QStringLiteral("no answer from station %1 on %2: check wiring, power and line settings, "
                                      "or try `kd7263ctl find`")
                           .arg(station, m_where);
    case EMBBADCRC:
        return QStringLiteral("damaged reply (bad CRC) on %1: check the wiring, its termination and the rate")
            .arg(m_where);
    case EMBBADSLAVE:
    case EMBBADDATA:
        return QStringLiteral("a reply on %1 did not answer the request: is another master or module "
                              "at station %2 on the line?")
            .arg(m_where, station);
    case EIO:
    case ENXIO:
    case ECONNRESET:
    case EPIPE:
    case EBADF:
        return QStringLiteral("the line on %1 broke (adapter unplugged, gateway gone?): connect it again").arg(m_where);
    default:
        return QStringLiteral("the exchange on %1 failed: %2")
            .arg(m_where, QString::fromLocal8Bit(modbus_strerror(error)));
    }
}

std::optional<QVector<uint16_t>> Link::read(uint16_t reg, uint16_t count, Failure *failure)
{
    const QByteArray request = ReadHoldingFrame(uint8_t(m_o.station), reg, count).chopped(CrcBytes);
    const std::optional<QByteArray> reply = exchange(request, failure);
    if (!reply)
        return std::nullopt;
    if (reply->size() != 3 + 2 * count || uint8_t(reply->at(2)) != 2 * count) {
        *failure = {Failed, failureText(EMBBADDATA)};
        return std::nullopt;
    }
    QVector<uint16_t> words(count);
    for (int i = 0; i < count; ++i)
        words[i] = uint16_t(uint8_t(reply->at(3 + 2 * i)) << 8 | uint8_t(reply->at(4 + 2 * i)));
    return words;
}

bool Link::write(uint16_t reg, const QVector<uint16_t> &words, Failure *failure)
{
    const QByteArray frame = words.size() == 1 ? WriteSingleFrame(uint8_t(m_o.station), reg, words.first())
                                               : WriteMultipleFrame(uint8_t(m_o.station), reg, words);
    const QByteArray request = frame.chopped(CrcBytes);
    const std::optional<QByteArray> reply = exchange(request, failure);
    if (!reply)
        return false;
    // 0x06 echoes the request; 0x10 echoes its address and count.
    if (reply->mid(1, 5) != request.mid(1, 5)) {
        *failure = {Failed, failureText(EMBBADDATA)};
        return false;
    }
    return true;
}

} // namespace kd::cli
