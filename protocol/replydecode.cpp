#include "replydecode.h"

#include "catalogue.h"
#include "frametext.h"
#include "module_words.h"

namespace kd {

namespace {
uint8_t at(const QByteArray &frame, int i) { return uint8_t(frame.at(i)); }

int signedValue(const QByteArray &frame)
{
    float v = 0;
    byte_to_Integer(v, at(frame, 3), at(frame, 4));
    return int(v);
}

QString unsignedText(const QByteArray &frame)
{
    return QString::number(at(frame, 3) * 256 + at(frame, 4));
}

QString temperatureText(const QByteArray &frame)
{
    const int v = signedValue(frame);
    return v == TemperatureErrorMark ? QStringLiteral("错误") : TenthsText(v);
}

ReplyView text(const char *control, const QString &t)
{
    ReplyView r;
    r.kind = ReplyView::Kind::Text;
    r.control = control;
    r.text = t;
    return r;
}

// Position 4 as a list position, none when the list is shorter.
ReplyView select(const char *control, int position, int entries)
{
    ReplyView r;
    r.kind = ReplyView::Kind::Select;
    r.control = control;
    r.position = position >= 0 && position < entries ? position : -1;
    return r;
}
} // namespace

void byte_to_Integer(float &Nums, uint8_t a, uint8_t B)
{
    int v = a * 256 + B;
    if (v > 32767)
        v -= 65536;
    Nums = float(v);
}

QString TenthsText(int tenths)
{
    const bool negative = tenths < 0;
    const int magnitude = negative ? -tenths : tenths;
    QString out = QString::number(magnitude / 10);
    if (magnitude % 10)
        out += QLatin1Char('.') + QString::number(magnitude % 10);
    return negative ? QLatin1Char('-') + out : out;
}

bool ReplyAccepted(const QByteArray &frame)
{
    if (frame.size() < 2 || frame.size() > INT16_MAX)
        return false;
    return CheckCRC(frame, int16_t(frame.size()));
}

ReplyView DecodeReply(int32_t pending, const QByteArray &frame)
{
    // Codes that read the register value at positions 3 and 4.
    const bool hasValue = frame.size() > 4;
    if (pending == Pending::ResetComm) {
        ReplyView r;
        if (frame.size() > 5 && (at(frame, 4) << 8 | at(frame, 5)) == ResetWord)
            r.kind = ReplyView::Kind::ResetConfirmed;
        return r;
    }
    if (!hasValue)
        return {};
    const int low = at(frame, 4);
    switch (pending) {
    case Pending::Temperature:
        return text("CH1", temperatureText(frame));
    case Pending::ModuleTemperature:
        return text("NtcTemp", temperatureText(frame));
    case Pending::Offset:
        return text("just1", TenthsText(signedValue(frame)));
    case Pending::KValue:
        return text("Array_Rp", unsignedText(frame));
    case Pending::BValue:
        return text("Array_Bx", unsignedText(frame));
    case Pending::Resistance:
        return text("resistance", unsignedText(frame));
    case Pending::StationAddress:
        return text("fhGPRSaddr", unsignedText(frame));
    case Pending::RandomId:
        return text("random_ID", unsignedText(frame));
    case Pending::Baud:
        return select("bt", low, int(DeviceBaudEntries().size()));
    case Pending::StopBits:
        return select("usart_stop", low, int(DeviceStopEntries().size()));
    case Pending::Parity:
        return select("usart_PS", low, int(DeviceParityEntries().size()));
    case Pending::SensorType: {
        int index = -1;
        type_to_ListIndex(uint8_t(low), index);
        return select("Array_type_CH1", index, int(SensorTypeEntries().size()));
    }
    case Pending::Enable: {
        int index = -1;
        type_to_ListIndex(uint8_t(low), index);
        return select("CH_EN", index, int(EnableEntries().size()));
    }
    case Pending::Inputs: {
        ReplyView r;
        r.kind = ReplyView::Kind::Inputs;
        for (int bit = 0; bit < 4; ++bit)
            r.inputs[size_t(bit)] = (low >> bit) & 1;
        return r;
    }
    default:
        return {};
    }
}

} // namespace kd
