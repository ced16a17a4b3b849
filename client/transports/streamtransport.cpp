/*
 * Keeps one connection behind send() and receive() and moves between three states. drop() goes
 * from Up to Dropped, ensureUp() from there back to Up or, if connecting fails, to Down, which is
 * final. `m_stream` is set exactly while the state is Up.
 */
#include "streamtransport.h"

namespace kd::client {

namespace {
// How long a request may wait for room in the connection's buffer.
constexpr int SendWaitMs = 1000;
} // namespace

StreamTransport::StreamTransport(Connector connect, std::unique_ptr<ByteStream> stream)
      : m_connect(std::move(connect)), m_stream(std::move(stream))
{
    if (!m_stream)
        m_state = State::Down;
}

void StreamTransport::drop(const QString &why)
{
    m_stream.reset();
    m_state = State::Dropped;
    m_why = why;
}

bool StreamTransport::ensureUp()
{
    if (m_state == State::Up)
        return true;
    if (m_state == State::Down || !m_connect)
        return false;
    QString why;
    m_stream = m_connect(&why);
    if (!m_stream) {
        m_state = State::Down;
        m_why = QStringLiteral("%1; connecting again failed: %2").arg(m_why, why);
        return false;
    }
    ++m_reconnects;
    m_state = State::Up;
    m_why.clear();
    return true;
}

// Reading goes through receive(), so a connection the far end has closed can be noticed here, and
// the send() that follows connects again.
void StreamTransport::discardInput()
{
    QByteArray gone;
    (void)receive(gone);
}

bool StreamTransport::send(const QByteArray &bytes, Outcome *error)
{
    if (!ensureUp()) {
        *error = Outcome::Lost;
        return false;
    }
    if (m_stream->send(bytes, SendWaitMs, error))
        return true;
    if (*error == Outcome::Lost) {
        drop(QStringLiteral("the connection broke while sending"));
        // The whole request goes out again on the new connection; a timeout does not get here and
        // keeps the connection.
        if (ensureUp() && m_stream->send(bytes, SendWaitMs, error))
            return true;
    }
    return false;
}

bool StreamTransport::waitReadable(int ms, int wakeFd)
{
    // A connection gone is "readable" at once: receive() then says so.
    return !m_stream || m_stream->waitReadable(ms, wakeFd);
}

bool StreamTransport::receive(QByteArray &into)
{
    if (!ensureUp())
        return false;
    QString why;
    if (m_stream->receive(into, &why))
        return true;
    drop(why);
    return false;
}

} // namespace kd::client
