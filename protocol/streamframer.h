#pragma once
// Replies framed by their structure, for a byte stream that has no silence
// between frames (RTU frames carried over TCP by a serial server). The
// function code and, where it has one, the byte count fix a reply's length
// (ReplyLength, as the bus monitor frames what it hears); its CRC confirms it. Bytes that begin no reply are noise, and
// the framer moves on one byte at a time until a reply fits again. A reply may come in any number of pieces, and
// several may come in one.

#include <QByteArray>
#include <vector>

namespace kd {

struct StreamPiece
{
    enum class Kind { Frame, Noise };
    Kind kind = Kind::Frame;
    QByteArray bytes;

    bool operator==(const StreamPiece &o) const { return kind == o.kind && bytes == o.bytes; }
};

class StreamFramer
{
public:
    void feed(const QByteArray &bytes) { m_buffer += bytes; }
    // The frames and the noise settled so far, in the order they came; what
    // may still be the start of a reply is kept for the next feed.
    std::vector<StreamPiece> take();
    // What is kept: the start of a reply not yet whole.
    QByteArray pending() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};

// The whole replies in `bytes`, one after the other, noise left out; the
// start of a reply not yet whole is left out too.
QByteArray RepliesIn(const QByteArray &bytes);

} // namespace kd
