// The request builders with arbitrary inputs. Input: the operation's row,
// the channel (a signed byte), then "station text\nvalue text" in UTF-8.
// Every operation either builds a well-formed frame for exactly the inputs
// the value rules accept, or names the one input that stopped it.
#include "catalogue.h"
#include "check.h"
#include "frametext.h"
#include "module_words.h"

#include <cmath>

namespace {

// One decoded fuzz input. The channel may be anything from -128 to 127, so channels the module
// lacks are tried too.
struct Input
{
    kd::Op op;
    int channel;
    QString station;
    QString value;
};

Input read(const QByteArray &in)
{
    // Under two bytes there is no operation or channel to decode, so this fixed read with empty
    // texts is used.
    Input i{kd::Op::ReadTemperature, 0, {}, {}};
    if (in.size() < 2)
        return i;
    // Operations count from 1, so the remainder is shifted by one and any byte names an existing
    // operation.
    i.op = kd::Op(uint8_t(in.at(0)) % kd::OperationCount + 1);
    // Read as signed so that byte 0xFF becomes channel -1.
    i.channel = int8_t(in.at(1));
    const QString text = QString::fromUtf8(in.mid(2));
    // Only the first newline separates; later ones stay in the value. Without one, everything is
    // the station and the value is empty.
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    i.station = nl < 0 ? text : text.left(nl);
    i.value = nl < 0 ? QString() : text.mid(nl + 1);
    return i;
}

// A number typed as text lands within half a unit of the word, which holds
// a negative number as its two's complement.
void checkRounded(const QString &text, double scale, kd::Param p, uint16_t word)
{
    // Called only for values already accepted, so text that does not read as a number is itself a
    // broken property.
    const auto n = kd::ReadNumber(text);
    FUZZ_CHECK(n.has_value());
    const double typed = *n * scale;
    // The sign comes from the typed number, as the word alone cannot tell 65521 from -15. An
    // offset of -1.5 scales to -15, is held as 65521, and is read back here as -15.
    const int32_t v = typed < 0 ? int32_t(int16_t(word)) : int32_t(word);
    FUZZ_CHECK(v >= kd::Info(p).min && v <= kd::Info(p).max);
    FUZZ_CHECK(std::fabs(typed - v) <= 0.5);
}

// The word a list position stands for, by the lists' own tables.
std::optional<uint16_t> positionWord(kd::Param p, const QString &text)
{
    bool ok = false;
    const int pos = text.trimmed().toInt(&ok);
    if (!ok || pos < 0)
        return std::nullopt;
    // Here the position is an index into the table and the word is the code found there, so the
    // bound is checked before indexing. For other lists the position is itself the code, and
    // WordFor judges its range.
    if (p == kd::Param::SensorType || p == kd::Param::Enable) {
        if (pos >= int(kd::SensorTypes.size()))
            return std::nullopt;
        return kd::WordFor(p, kd::SensorTypes[size_t(pos)].code);
    }
    return kd::WordFor(p, pos);
}

// The word the frame should carry, worked out apart from BuildRequest. Empty means the value has
// to be refused; restart and reset have fixed words and ignore the value.
std::optional<uint16_t> expectedWord(const kd::OpInfo &o, const QString &value)
{
    switch (o.param) {
    case kd::Param::Offset:
        return kd::OffsetWord(value);
    case kd::Param::K:
        return kd::KWord(value);
    case kd::Param::B:
        return kd::BWord(value);
    case kd::Param::StationAddress:
        return kd::StationAddressWord(value);
    case kd::Param::Restart:
        return kd::RestartWord;
    case kd::Param::ResetComm:
        return kd::ResetWord;
    default:
        return positionWord(o.param, value);
    }
}

// Typed numbers each have their own reason, while parameters chosen from a list share Position. It
// has to name the same reason BuildRequest gives.
kd::BadInput badValue(kd::Param p)
{
    switch (p) {
    case kd::Param::Offset:
        return kd::BadInput::Offset;
    case kd::Param::K:
        return kd::BadInput::KValue;
    case kd::Param::B:
        return kd::BadInput::BValue;
    case kd::Param::StationAddress:
        return kd::BadInput::StationAddress;
    default:
        return kd::BadInput::Position;
    }
}

void checkWords(const kd::OpInfo &o, const QString &value, uint16_t word)
{
    // An offset's word counts tenths, hence the scale of 10: "1.26" becomes 12.6 and must be held
    // as 13. List positions and fixed words involve no rounding.
    switch (o.param) {
    case kd::Param::Offset:
        return checkRounded(value, 10, o.param, word);
    case kd::Param::K:
    case kd::Param::B:
    case kd::Param::StationAddress:
        return checkRounded(value, 1, o.param, word);
    default:
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Input in = read(fuzz::bytesOf(data, size));
    const kd::OpInfo &o = kd::OpInfoOf(in.op);
    FUZZ_CHECK(o.op == in.op);
    const kd::ParamInfo &p = kd::Info(o.param);
    const kd::Request r = kd::BuildRequest(in.op, in.station, in.channel, in.value);

    // A frame or a reason, never both.
    FUZZ_CHECK(r.ok() != r.frame.isEmpty());

    const auto station = kd::StationByte(in.station);
    // A write to all channels ignores the channel, so a bad one must not stop it.
    const bool needsChannel = p.perChannel && o.action != kd::Action::WriteAll;
    const bool channelOk = in.channel >= 0 && in.channel < kd::ChannelCount;
    // A read carries no value; the 0 only stands in so that the missing-word test below does not
    // take it for a refused value.
    const auto word = o.action == kd::Action::Read ? std::optional<uint16_t>(0) : expectedWord(o, in.value);
    // The order of these tests is part of the property: with several bad inputs, the station is
    // named first, then the channel, then the value.
    if (!station) {
        FUZZ_CHECK(r.bad == kd::BadInput::Station);
        return 0;
    }
    FUZZ_CHECK(*station <= kd::MaxStation);
    FUZZ_CHECK(std::fabs(*kd::ReadNumber(in.station) - *station) <= 0.5);
    if (needsChannel && !channelOk) {
        FUZZ_CHECK(r.bad == kd::BadInput::Channel);
        return 0;
    }
    if (!word) {
        FUZZ_CHECK(r.bad == badValue(o.param));
        return 0;
    }
    FUZZ_CHECK(r.ok());

    const QByteArray &f = r.frame;
    FUZZ_CHECK(kd::CheckCRC(f, int16_t(f.size())));
    FUZZ_CHECK(uint8_t(f.at(0)) == *station);
    // A write to all channels starts at the register of channel 0.
    FUZZ_CHECK(fuzz::wordAt(f, 2) == kd::RegisterOf(o.param, needsChannel ? in.channel : 0));
    FUZZ_CHECK(kd::ExpectedReplyLength(f) > 0);
    switch (o.action) {
    case kd::Action::Read:
        // Eight bytes: station, function, two for the register, two for the count and two for the
        // CRC. A single write has the same layout with the value in place of the count.
        FUZZ_CHECK(f.size() == 8 && uint8_t(f.at(1)) == kd::Fn::ReadHolding && fuzz::wordAt(f, 4) == 1);
        FUZZ_CHECK(kd::readable(p));
        break;
    case kd::Action::Write:
        FUZZ_CHECK(f.size() == 8 && uint8_t(f.at(1)) == kd::Fn::WriteSingle && fuzz::wordAt(f, 4) == *word);
        FUZZ_CHECK(kd::writable(p));
        break;
    case kd::Action::WriteAll:
        // Nine bytes surround the data: station, function, register, count, one byte giving the
        // data length, and the CRC. The data starts at byte 7, with the same word for each
        // channel.
        FUZZ_CHECK(f.size() == 9 + 2 * kd::ChannelCount && uint8_t(f.at(1)) == kd::Fn::WriteMultiple);
        FUZZ_CHECK(fuzz::wordAt(f, 4) == kd::ChannelCount && uint8_t(f.at(6)) == 2 * kd::ChannelCount);
        for (int c = 0; c < kd::ChannelCount; ++c)
            FUZZ_CHECK(fuzz::wordAt(f, 7 + 2 * c) == *word);
        FUZZ_CHECK(p.allChannels && kd::writable(p));
        break;
    }
    if (o.action != kd::Action::Read)
        checkWords(o, in.value, *word);
    // Operations without a value do not look at the value box.
    if (o.valueFrom == kd::ValueFrom::Nothing)
        FUZZ_CHECK(kd::BuildRequest(in.op, in.station, in.channel).frame == f);
    return 0;
}
