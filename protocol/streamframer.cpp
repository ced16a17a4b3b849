#include "streamframer.h"

#include "busframer.h"
#include "frametext.h"

namespace kd {

namespace {

// The length of the reply that begins at `at`: 0 when more bytes are
// needed to tell, -1 when none begins there.
int LengthAt(const QByteArray &bytes, qsizetype at)
{
    return ReplyLength(bytes.mid(at, 3));
}

bool WholeReplyAt(const QByteArray &bytes, qsizetype at, int *length)
{
    const int n = LengthAt(bytes, at);
    if (n <= 0 || at + n > bytes.size())
        return false;
    *length = n;
    return CheckCRC(bytes.mid(at, n), int16_t(n));
}

} // namespace

std::vector<StreamPiece> StreamFramer::take()
{
    std::vector<StreamPiece> out;
    qsizetype noiseFrom = 0;
    qsizetype at = 0;
    const auto settle = [&](qsizetype upTo) {
        if (upTo > noiseFrom)
            out.push_back({StreamPiece::Kind::Noise, m_buffer.mid(noiseFrom, upTo - noiseFrom)});
    };
    while (at < m_buffer.size()) {
        int length = 0;
        if (WholeReplyAt(m_buffer, at, &length)) {
            settle(at);
            out.push_back({StreamPiece::Kind::Frame, m_buffer.mid(at, length)});
            at += length;
            noiseFrom = at;
            continue;
        }
        const int n = LengthAt(m_buffer, at);
        if (n < 0 || (n > 0 && at + n <= m_buffer.size())) {
            ++at; // fits nothing, or its CRC is wrong: try the next byte
            continue;
        }
        // This may be a reply still coming; but a whole reply further on
        // shows it was noise (a stray byte whose "length" runs past it).
        qsizetype later = at + 1;
        for (; later < m_buffer.size(); ++later)
            if (WholeReplyAt(m_buffer, later, &length))
                break;
        if (later >= m_buffer.size())
            break;
        at = later;
    }
    settle(at);
    m_buffer.remove(0, at);
    return out;
}

QByteArray RepliesIn(const QByteArray &bytes)
{
    StreamFramer f;
    f.feed(bytes);
    QByteArray frames;
    for (const StreamPiece &p : f.take())
        if (p.kind == StreamPiece::Kind::Frame)
            frames += p.bytes;
    return frames;
}

} // namespace kd
