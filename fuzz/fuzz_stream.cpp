// Replies framed from a stream by their structure. Input: a byte that cuts
// the rest into segments, then the bytes a serial server sent. Fed whole or
// cut, every frame the framer gives is a reply of the length its function
// says with a right CRC, and frames, noise and what it keeps waiting are the
// input, byte for byte, nothing lost or invented. (A cut may give other
// frames than the whole: a reply taken as soon as it is whole can lie inside
// a longer one that would also have fitted.)
#include "busframer.h"
#include "check.h"
#include "frametext.h"
#include "streamframer.h"

#include <vector>

namespace {

struct Framed
{
    QByteArray frames, all;
};

Framed frame(const QByteArray &bytes, int cut)
{
    kd::StreamFramer f;
    Framed out;
    for (qsizetype at = 0; at < bytes.size(); at += cut) {
        f.feed(bytes.mid(at, cut));
        for (const kd::StreamPiece &p : f.take()) {
            out.all += p.bytes;
            if (p.kind == kd::StreamPiece::Kind::Frame) {
                FUZZ_CHECK(kd::ReplyLength(p.bytes) == p.bytes.size());
                FUZZ_CHECK(kd::CheckCRC(p.bytes, int16_t(p.bytes.size())));
                out.frames += p.bytes;
            }
        }
    }
    out.all += f.pending();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int cut = 1 + data[0] % 16;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    const Framed whole = frame(bytes, int(bytes.size()) + 1);
    const Framed pieces = frame(bytes, cut);
    FUZZ_CHECK(whole.all == bytes);
    FUZZ_CHECK(pieces.all == bytes);
    FUZZ_CHECK(kd::RepliesIn(bytes) == whole.frames);
    return 0;
}
