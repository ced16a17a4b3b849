#pragma once
// A module behind the fake serial library: each read or write it is sent is
// answered at once from a table of registers (the reply waits in the port
// for the next poll), the way the simulator answers over a pseudo-terminal
// but on simulated time. Flags make it silent or refuse.
//
//   FakeModule module(lib);          // station 1 on port 3, the simulator's defaults
//   module.regs[RegisterOf(Param::Temperature, 2)] = uint16_t(-2048);
//   module.silentFor = 1;             // the next request gets no reply

#include "fakes/fakeclock.h"
#include "fakes/fakeseriallib.h"
#include "frames.h"
#include "registermap.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace kd {

class FakeModule
{
public:
    struct Request
    {
        uint64_t at; // FakeClock::elapsed when it was written
        QByteArray frame;
    };

    explicit FakeModule(FakeSerialLib &lib, const FakeClock *clock = nullptr, int port = 3)
          : m_lib(lib), m_clock(clock), m_port(port)
    {
        for (int c = 0; c < ChannelCount; ++c) {
            regs[RegisterOf(Param::Temperature, c)] = uint16_t(std::array<int, 4>{250, 245, 260, 235}[size_t(c)]);
            regs[RegisterOf(Param::SensorType, c)] = std::array<uint16_t, 4>{0x00, 0x01, 0x10, 0x1F}[size_t(c)];
            regs[RegisterOf(Param::Enable, c)] = 1;
            regs[RegisterOf(Param::Resistance, c)] = uint16_t(1000 + c);
        }
        regs[RegisterOf(Param::ModuleTemperature)] = 315;
        regs[RegisterOf(Param::RandomId)] = 4660;
        m_lib.onWrite = [this](int port, const QByteArray &bytes) {
            if (port == m_port)
                answer(bytes);
        };
    }
    ~FakeModule() { m_lib.onWrite = nullptr; }

    uint8_t station = 1;
    QMap<uint16_t, uint16_t> regs;
    int silentFor = 0;      // requests left that get no reply (-1: all)
    uint8_t refuseWith = 0; // an exception code for every request; 0 answers
    QList<Request> requests;

    // The requests that read `count` registers from `reg`.
    int readsOf(uint16_t reg, uint16_t count) const
    {
        const QByteArray read = ReadHoldingFrame(station, reg, count);
        int n = 0;
        for (const Request &r : requests)
            n += r.frame == read ? 1 : 0;
        return n;
    }

private:
    void answer(const QByteArray &f)
    {
        requests.append({m_clock ? m_clock->elapsed() : 0, f});
        if (silentFor != 0) {
            if (silentFor > 0)
                --silentFor;
            return;
        }
        if (f.size() < 8 || (uint8_t(f[0]) != station && uint8_t(f[0]) != BroadcastStation))
            return;
        const uint8_t fn = uint8_t(f[1]);
        const uint16_t reg = uint16_t(uint8_t(f[2]) << 8 | uint8_t(f[3]));
        const uint16_t word = uint16_t(uint8_t(f[4]) << 8 | uint8_t(f[5]));
        QByteArray reply;
        reply.append(char(station));
        uint8_t refusal = refuseWith;
        if (fn == Fn::ReadHolding) {
            for (uint16_t r = reg; !refusal && r < reg + word; ++r)
                if (!regs.contains(r))
                    refusal = uint8_t(ExceptionCode::IllegalDataAddress);
            reply.append(char(fn)).append(char(2 * word));
            for (uint16_t r = reg; r < reg + word; ++r)
                reply.append(char(regs.value(r) >> 8)).append(char(regs.value(r) & 0xFF));
        } else if (fn == Fn::WriteSingle) {
            regs[reg] = word;
            reply = f.left(6);
            reply[0] = char(station);
        }
        if (refusal)
            reply = QByteArray(1, char(station)) + char(fn | Fn::ExceptionFlag) + char(refusal);
        AppendCrc(reply);
        m_lib.incoming[m_port] += reply;
    }

    FakeSerialLib &m_lib;
    const FakeClock *m_clock;
    int m_port;
};

} // namespace kd
