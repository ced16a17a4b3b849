#pragma once
// A connection that plays a script: each receive() hands over the next
// segment (as the far end sent it), and a step may close the connection
// instead. Steps come in answer to a request: none before the first send,
// but for those marked `early` (left over from before). What was sent is kept. A connector made with connector() gives
// a new FakeStream with the next script, or fails with a reason.

#include "transports/bytestream.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <memory>

namespace kd {

struct StreamStep
{
    QByteArray segment;
    bool closes = false; // the far end closes instead of sending
    bool early = false;  // there before any request was sent
};

class FakeStream final : public client::ByteStream
{
public:
    explicit FakeStream(std::deque<StreamStep> script, QList<QByteArray> *sent)
          : m_script(std::move(script)), m_sent(sent)
    {}

    bool send(const QByteArray &bytes, int, client::Outcome *error) override
    {
        if (m_closed) {
            *error = client::Outcome::Lost;
            return false;
        }
        m_sent->append(bytes);
        m_asked = true;
        return true;
    }
    // Nothing left: nothing comes (the caller's deadline decides).
    bool waitReadable(int, int) override { return due(); }
    bool receive(QByteArray &into, QString *why) override
    {
        if (!due())
            return true;
        const StreamStep s = m_script.front();
        m_script.pop_front();
        if (s.closes) {
            m_closed = true;
            *why = QStringLiteral("closed by the far end");
            return false;
        }
        into += s.segment;
        return true;
    }

private:
    bool due() const { return !m_script.empty() && (m_asked || m_script.front().early); }

    std::deque<StreamStep> m_script;
    QList<QByteArray> *m_sent;
    bool m_closed = false;
    bool m_asked = false;
};

// Connections made one after another, each with its script; an empty
// `refuse` text at a place lets that connection be made.
struct FakeNetwork
{
    std::deque<std::deque<StreamStep>> scripts;
    QList<QByteArray> sent;
    QString refuse; // once scripts run out, connecting fails with this
    int connects = 0;

    client::Connector connector()
    {
        return [this](QString *why) -> std::unique_ptr<client::ByteStream> {
            if (scripts.empty()) {
                *why = refuse;
                return nullptr;
            }
            ++connects;
            auto s = std::make_unique<FakeStream>(scripts.front(), &sent);
            scripts.pop_front();
            return s;
        };
    }
    std::unique_ptr<client::ByteStream> first()
    {
        QString why;
        return connector()(&why);
    }
};

} // namespace kd
