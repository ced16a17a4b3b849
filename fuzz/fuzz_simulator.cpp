// The simulator's request handling: arbitrary bytes as one frame off the
// line, through the same steps as the simulator's handler (libmodbus frames
// it, the module's rules check it, libmodbus answers). The answer must be a
// well-formed reply to that request, a well-formed refusal, or nothing; and
// the module must hold what a reply says it holds. The CRC is checked with
// the tool's own code, so the two implementations are held against each other.
#include "check.h"
#include "codes.h"
#include "frametext.h"
#include "modbusengine.h"
#include "module.h"
#include "module_words.h"

#include <modbus.h>

namespace {

constexpr uint8_t Station = 1;

bool crcRight(const QByteArray &f)
{
    return kd::CheckCRC(f, int16_t(f.size()));
}

void checkRefusal(const QByteArray &request, const QByteArray &reply, int code)
{
    FUZZ_CHECK(reply.size() == 5 && crcRight(reply));
    FUZZ_CHECK(uint8_t(reply.at(0)) == Station);
    FUZZ_CHECK(uint8_t(reply.at(1)) == (uint8_t(request.at(1)) | 0x80));
    FUZZ_CHECK(uint8_t(reply.at(2)) == code);
}

// Communication settings a module can run with, whatever was written.
void checkSettings(const sim::CommSettings &c)
{
    FUZZ_CHECK(c.station >= 1 && c.station <= 247);
    FUZZ_CHECK(sim::baudRate(c.baudCode) != 0);
    FUZZ_CHECK(c.stopCode < sim::StopBitsTexts.size() && c.parityCode < sim::ParityLetters.size());
}

void checkReply(const QByteArray &request, const QByteArray &reply, sim::Module &module)
{
    FUZZ_CHECK(reply.size() >= 5 && crcRight(reply));
    FUZZ_CHECK(uint8_t(reply.at(0)) == Station && reply.at(1) == request.at(1));
    const uint16_t first = fuzz::wordAt(request, 2);
    const uint16_t count = fuzz::wordAt(request, 4);
    switch (uint8_t(request.at(1))) {
    case 0x03:
        FUZZ_CHECK(reply.size() == 5 + 2 * count && uint8_t(reply.at(2)) == 2 * count);
        for (int i = 0; i < count; ++i)
            FUZZ_CHECK(fuzz::wordAt(reply, 3 + 2 * i) == module.value(uint16_t(first + i)));
        module.applied(request);
        break;
    case 0x06: {
        FUZZ_CHECK(reply == request);
        const sim::Module::Effect effect = module.applied(request);
        const bool command = first == kd::RestartRegister || first == kd::ResetRegister;
        FUZZ_CHECK((effect != sim::Module::Effect::None) == command);
        // Command words do not stay in their registers; data does.
        FUZZ_CHECK(module.value(first) == (command ? 0 : count));
        if (first == kd::ResetRegister)
            FUZZ_CHECK(module.stored().station == sim::FactorySettings.station
                       && module.stored().baudCode == sim::FactorySettings.baudCode);
        break;
    }
    case 0x10:
        FUZZ_CHECK(reply.size() == 8 && reply.left(6) == request.left(6));
        FUZZ_CHECK(module.applied(request) == sim::Module::Effect::None);
        for (int i = 0; i < count; ++i)
            FUZZ_CHECK(module.value(uint16_t(first + i)) == fuzz::wordAt(request, 7 + 2 * i));
        break;
    default:
        FUZZ_CHECK(false); // the module refuses every other function
    }
    checkSettings(module.stored());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sim::ModbusEngine engine;
    FUZZ_CHECK(engine.isValid());
    sim::Options options;
    options.id = 0x1234;
    sim::Module module(options);

    const QByteArray frame = fuzz::bytesOf(data, size);
    QString why;
    const std::optional<QByteArray> taken = engine.receive(frame, why);
    if (!taken) {
        FUZZ_CHECK(!why.isEmpty());
        return 0;
    }
    // libmodbus takes only whole frames with a right CRC, for this module.
    FUZZ_CHECK(*taken == frame && crcRight(frame));
    FUZZ_CHECK(frame.at(0) == 0 || uint8_t(frame.at(0)) == Station);

    QByteArray request = *taken;
    request[0] = char(Station); // a broadcast is answered under the module's own address
    // The reset window: open for inputs with an odd CRC, so both sides are covered.
    const bool window = uint8_t(frame.back()) & 1;
    if (const auto refusal = module.check(request, window)) {
        FUZZ_CHECK(refusal->code >= 1 && refusal->code < MODBUS_EXCEPTION_MAX && !refusal->reason.isEmpty());
        checkRefusal(request, engine.exception(request, refusal->code), refusal->code);
        return 0;
    }
    checkReply(request, engine.reply(request, module.mapping()), module);
    // The fault option answers any request with any code 1..255.
    const int code = uint8_t(frame.at(frame.size() - 2)) | 1;
    checkRefusal(request, engine.exception(request, code), code);
    return 0;
}
