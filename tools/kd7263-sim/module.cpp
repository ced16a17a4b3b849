/*
 * Models the module's registers and the temperatures behind them. The registers live in a
 * libmodbus mapping, which replies read and writes change: check judges a request without touching
 * them, and applied must follow a stored write to carry out commands and bring the readings up to
 * date. Over time, drift and measure move the simulated temperatures. Each of these paths ends in
 * refreshReadings, which alone works out the temperature registers from the simulated values and
 * the Enable and Offset registers.
 */
#include "module.h"

#include "codes.h"
#include "module_words.h"

#include <modbus.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace sim {
namespace {

bool inChannels(uint16_t address, uint16_t first)
{
    return address >= first && address < first + Channels;
}

uint16_t word(const QByteArray &frame, int at)
{
    // High byte first: 0x01 0x2C gives 300. The casts to uint8_t keep bytes of 0x80 and above from
    // being sign-extended into the result.
    return uint16_t(uint8_t(frame[at]) << 8 | uint8_t(frame[at + 1]));
}

// Holds a sum at the ends of the 16-bit range, so that 32780 becomes 32767 rather than wrapping to
// a negative temperature.
int16_t clampTenths(int v)
{
    return int16_t(std::clamp(v, -32768, 32767));
}

} // namespace

Access access(uint16_t a)
{
    if (a <= Reg::Inputs || a == Reg::ModuleTemp || a == Reg::Id || inChannels(a, Reg::Temp)
        || inChannels(a, Reg::Resistance))
        return Access::Read; // 0x0000..0x0003 are reserved and read as zero
    if (a == Reg::Station || a == Reg::BaudCode || a == Reg::StopCode || a == Reg::ParityCode
        || inChannels(a, Reg::Type) || inChannels(a, Reg::Offset) || inChannels(a, Reg::Enable) || inChannels(a, Reg::B)
        || inChannels(a, Reg::K))
        return Access::ReadWrite;
    if (a == kd::RestartRegister || a == kd::ResetRegister)
        return Access::Command;
    return Access::None;
}

QString hexDigits(unsigned v, int width)
{
    return QString::number(v, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString bytesText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString addressText(uint16_t a)
{
    return QStringLiteral("0x") + hexDigits(a, 4);
}

bool isSigned(uint16_t a)
{
    return a == Reg::ModuleTemp || inChannels(a, Reg::Temp) || inChannels(a, Reg::Offset) || inChannels(a, Reg::B);
}

QString describe(const CommSettings &c)
{
    return QStringLiteral("station=%1 baud=%2 parity=%3 stop=%4")
        .arg(c.station)
        .arg(baudRate(c.baudCode))
        .arg(QLatin1Char(ParityLetters.at(c.parityCode)))
        .arg(QLatin1String(StopBitsTexts.at(c.stopCode)));
}

Module::Module(const Options &o)
      : m_setTemp(o.temp), m_nowTemp(o.temp), m_approach(o.settleTo), m_profile(o.profile), m_noiseSd(o.noiseSd),
        m_ignoreOffset(o.ignoreOffset), m_broken(o.broken), m_setModuleTemp(o.moduleTemp)
{
    // Holding registers only, Reg::Count of them from address 0; libmodbus sets them to zero, so
    // registers not set below read as 0.
    m_map = modbus_mapping_new_start_address(0, 0, 0, 0, 0, Reg::Count, 0, 0);
    if (!m_map)
        throw std::bad_alloc();
    set(Reg::Inputs, o.inputs);
    set(Reg::Station, o.station);
    set(Reg::BaudCode, o.baudCode);
    set(Reg::StopCode, o.stopCode);
    set(Reg::ParityCode, o.parityCode);
    if (o.id) {
        set(Reg::Id, *o.id);
    } else {
        // Without a given id, each run draws a random 16-bit one.
        std::random_device rd;
        set(Reg::Id, uint16_t(rd()));
    }
    for (int c = 0; c < Channels; ++c) {
        set(Reg::Type + c, o.type[c]);
        set(Reg::Offset + c, uint16_t(o.offset[c]));
        set(Reg::Enable + c, o.enabled[c] ? 1 : 0);
        set(Reg::B + c, uint16_t(o.b[c]));
        set(Reg::K + c, o.k[c]);
        set(Reg::Resistance + c, o.resistance[c]);
    }
    // Comes last because the readings depend on the Enable and Offset registers just filled in.
    refreshReadings();
}

Module::~Module()
{
    modbus_mapping_free(m_map);
}

uint16_t Module::value(uint16_t address) const
{
    // Addresses past the mapping read as 0 here, whereas set leaves it to its callers to stay
    // below Reg::Count.
    return address < Reg::Count ? m_map->tab_registers[address] : 0;
}

void Module::set(uint16_t address, uint16_t value)
{
    m_map->tab_registers[address] = value;
}

std::vector<uint16_t> Module::snapshot() const
{
    return std::vector<uint16_t>(m_map->tab_registers, m_map->tab_registers + Reg::Count);
}

CommSettings Module::stored() const
{
    return {value(Reg::Station), value(Reg::BaudCode), value(Reg::StopCode), value(Reg::ParityCode)};
}

// Takes the request as an RTU frame: station in byte 0, function in byte 1, first address in bytes
// 2 and 3, then a count or value in bytes 4 and 5. The frame must be complete, as its length is
// not checked here. An empty result means the request may be carried out.
std::optional<Refusal> Module::check(const QByteArray &req, bool resetWindowOpen) const
{
    const uint8_t function = uint8_t(req[1]);
    const uint16_t first = word(req, 2);
    switch (function) {
    case 0x03: {
        const int count = word(req, 4);
        if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
            return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, QStringLiteral("count %1").arg(count)};
        // Counting in int lets a range run past 0xFFFF without wrapping to 0: two registers from
        // 0xFFFF reach 0x10000, which counts as no register. One unreadable register refuses the
        // entire read.
        for (int a = first; a < first + count; ++a) {
            const Access x = a < 0x10000 ? access(uint16_t(a)) : Access::None;
            if (x != Access::Read && x != Access::ReadWrite)
                return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS,
                               QStringLiteral("read of %1").arg(addressText(uint16_t(a)))};
        }
        return std::nullopt;
    }
    case 0x06:
        return checkWrite(first, word(req, 4), true, resetWindowOpen);
    case 0x10: {
        const int count = word(req, 4);
        // Byte 6 repeats the size in bytes and the data begins at byte 7: a count of 2 needs a 4
        // there, with its words at 7 and 9.
        if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || uint8_t(req[6]) != count * 2)
            return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, QStringLiteral("count %1").arg(count)};
        for (int i = 0; i < count; ++i) {
            if (first + i > 0xFFFF)
                return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, QStringLiteral("write past 0xFFFF")};
            // Nothing is stored during the check, so a refusal at a later word leaves the earlier
            // ones unwritten as well.
            if (auto r = checkWrite(uint16_t(first + i), word(req, 7 + 2 * i), false, resetWindowOpen))
                return r;
        }
        return std::nullopt;
    }
    default:
        return Refusal{MODBUS_EXCEPTION_ILLEGAL_FUNCTION, QStringLiteral("function 0x") + hexDigits(function, 2)};
    }
}

std::optional<Refusal> Module::checkWrite(uint16_t a, uint16_t v, bool single, bool resetWindowOpen) const
{
    const auto badValue = [&] {
        return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE,
                       QStringLiteral("value %1 for %2").arg(v).arg(addressText(a))};
    };
    // The address is judged before the value, so a write to a read-only or unknown register gets
    // the address exception whatever the value.
    switch (access(a)) {
    case Access::None:
    case Access::Read:
        return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, QStringLiteral("write to %1").arg(addressText(a))};
    case Access::Command:
        // Command words come one at a time, never inside a block write.
        if (!single)
            return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS,
                           QStringLiteral("block write to %1").arg(addressText(a))};
        if (a == kd::RestartRegister)
            return v == kd::RestartWord ? std::nullopt : std::optional<Refusal>(badValue());
        // A wrong word is refused as a bad value even with the window closed; only the right word
        // gets as far as the window check.
        if (v != kd::ResetWord)
            return badValue();
        if (!resetWindowOpen)
            return Refusal{MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE,
                           QStringLiteral("reset word outside the window after power-up or restart")};
        return std::nullopt;
    case Access::ReadWrite:
        break;
    }
    // Offset, B and K have no test below, so they take any 16-bit value.
    bool ok = true;
    if (a == Reg::Station)
        ok = v >= 1 && v <= 247;
    else if (a == Reg::BaudCode)
        ok = baudRate(v) != 0;
    else if (a == Reg::StopCode)
        ok = v < StopBitsTexts.size();
    else if (a == Reg::ParityCode)
        ok = v < ParityLetters.size();
    else if (inChannels(a, Reg::Type))
        ok = isSensorType(v);
    else if (inChannels(a, Reg::Enable))
        ok = v <= 1;
    return ok ? std::nullopt : std::optional<Refusal>(badValue());
}

Module::Effect Module::applied(const QByteArray &req)
{
    Effect effect = Effect::None;
    if (uint8_t(req[1]) == 0x06) {
        const uint16_t a = word(req, 2);
        // The reply has stored the command word in the mapping like any other value; it is cleared
        // so that the register does not keep it.
        if (a == kd::RestartRegister) {
            set(a, 0);
            effect = Effect::Restart;
        } else if (a == kd::ResetRegister) {
            set(a, 0);
            set(Reg::Station, FactorySettings.station);
            set(Reg::BaudCode, FactorySettings.baudCode);
            set(Reg::StopCode, FactorySettings.stopCode);
            set(Reg::ParityCode, FactorySettings.parityCode);
            effect = Effect::Reset;
        }
    }
    // A write to Enable or Offset shows in the readings at once, without waiting for the next
    // measurement.
    refreshReadings();
    return effect;
}

std::vector<uint16_t> Module::dataWritten(const QByteArray &req)
{
    std::vector<uint16_t> out;
    const uint8_t function = uint8_t(req[1]);
    // A single write counts as one register and a block as its count field; other functions give
    // an empty list. Command registers are left out below.
    const int count = function == 0x06 ? 1 : function == 0x10 ? word(req, 4) : 0;
    for (int i = 0; i < count; ++i) {
        const uint16_t a = uint16_t(word(req, 2) + i);
        if (access(a) == Access::ReadWrite)
            out.push_back(a);
    }
    return out;
}

void Module::drift(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> step(-1, 1);
    // A random walk: each call moves a channel by -1, 0 or 1 tenth, and the clamp keeps it within
    // MaxDrift of zero.
    for (int &d : m_drift)
        d = std::clamp(d + step(rng), -MaxDrift, MaxDrift);
    m_moduleDrift = std::clamp(m_moduleDrift + step(rng), -MaxDrift, MaxDrift);
    refreshReadings();
}

// Straight lines between the points, beginning at `start` at second 0: from 200 with a point of
// 300 at 10 s, second 5 gives 250. After the last point its value holds, and with no points
// `start` does. Points must be in order of time; two at the same second make a step, as the
// comparison passes over both once that second is reached.
double ProfileAt(const std::vector<Options::ProfilePoint> &points, int16_t start, double seconds)
{
    double fromTenths = start, fromSeconds = 0;
    for (const Options::ProfilePoint &p : points) {
        if (seconds < p.seconds) {
            const double share = (seconds - fromSeconds) / (p.seconds - fromSeconds);
            return fromTenths + (p.tenths - fromTenths) * share;
        }
        fromTenths = p.tenths;
        fromSeconds = p.seconds;
    }
    return fromTenths;
}

void Module::measure(std::mt19937 &rng, double seconds)
{
    for (int c = 0; c < Channels; ++c) {
        // A move set by moveTo outranks the profile, which outranks the approach; a channel with
        // none of them keeps its temperature. The clamp holds a finished move at its target, and a
        // duration of 0 jumps there.
        if (const auto &m = m_moving[c]) {
            const double done = m->over > 0 ? std::clamp((seconds - m->start) / m->over, 0.0, 1.0) : 1.0;
            m_nowTemp[c] = int16_t(std::lround(m->from + (m->to - m->from) * done));
        } else if (!m_profile[c].empty()) {
            m_nowTemp[c] = int16_t(std::lround(ProfileAt(m_profile[c], m_setTemp[c], seconds)));
        } else if (const auto &a = m_approach[c]) {
            // Linear from the set temperature: 200 to 300 over 60 s stands at 250 after 30 s, then
            // stays at 300.
            const double done = a->seconds > 0 ? std::min(1.0, seconds / a->seconds) : 1.0;
            m_nowTemp[c] = int16_t(std::lround(m_setTemp[c] + (a->target - m_setTemp[c]) * done));
        }
        if (m_noiseSd[c] > 0) {
            // The deviation is scaled by 10 to tenths, so 0.2 becomes 2.
            std::normal_distribution<double> noise(0, m_noiseSd[c] * 10);
            m_noise[c] = int(std::lround(noise(rng)));
        }
    }
    refreshReadings();
}

void Module::moveTo(int channel, int16_t tenths, double over, double seconds)
{
    // Starts from the present temperature before drift, noise and offset, so a move that
    // interrupts another goes on from where that one stood. The temperature itself changes at the
    // next measure, whose `seconds` must run on the same clock.
    m_moving[channel] = Moving{m_nowTemp[channel], tenths, seconds, over};
}

double Module::approachSeconds(int channel) const
{
    return m_approach[channel] ? m_approach[channel]->seconds : 0;
}

void Module::refreshReadings()
{
    for (int c = 0; c < Channels; ++c) {
        // A broken or disabled channel shows the error mark. Otherwise the parts add up in tenths
        // before clamping: 250 with drift 1, noise -2 and offset 5 reads 254.
        const bool measuring = !m_broken[c] && value(Reg::Enable + c) != 0;
        const int16_t offset = m_ignoreOffset[c] ? 0 : int16_t(value(Reg::Offset + c));
        const int16_t t = measuring ? clampTenths(m_nowTemp[c] + m_drift[c] + m_noise[c] + offset) : ErrorMark;
        set(Reg::Temp + c, uint16_t(t));
    }
    // The module's own sensor reports the error mark only when set to it.
    const int16_t mt = m_setModuleTemp == ErrorMark ? ErrorMark : clampTenths(m_setModuleTemp + m_moduleDrift);
    set(Reg::ModuleTemp, uint16_t(mt));
}

} // namespace sim
