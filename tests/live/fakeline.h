#pragma once
// A module on the fake serial library at a port of the session, on
// simulated time: what the live poller and the recorder run on in tests.

#include "fakes/fakeclock.h"
#include "fakes/fakemodule.h"
#include "fakes/fakeseriallib.h"
#include "requestsession.h"

#include <QtGlobal>
#include <memory>

struct FakeLine
{
    static constexpr int Port = 3;
    // 2026-12-14T09:30:00Z
    static constexpr qint64 Base = 1797240600000;

    kd::FakeSerialLib lib;
    kd::FakeClock clock{0};
    std::unique_ptr<kd::RequestSession> session;
    std::unique_ptr<kd::FakeModule> module;

    // With `open`, the port is open at `rate`.
    explicit FakeLine(int32_t rate = 9600, bool open = true)
    {
        lib.present = {Port};
        session = std::make_unique<kd::RequestSession>(lib, clock.counter(), timers());
        if (open && session->Open(Port, rate, 0, 0) != kd::cComm::Opened)
            qFatal("the fake port did not open");
        module = std::make_unique<kd::FakeModule>(lib, &clock);
    }
    kd::RequestSession::TimerFactory timers()
    {
        return [this](QObject *p) -> kd::Timer * { return new kd::FakeTimer(clock, p); };
    }
    // The wall clock: Base and the simulated time.
    std::function<qint64()> wallClock()
    {
        return [this] { return Base + qint64(clock.elapsed()); };
    }
};
