#pragma once
// A request session on the fake serial library and simulated time, and a
// module behind it that sends each reply twice.

#include "fakes/fakeclock.h"
#include "fakes/fakemodule.h"
#include "fakes/fakeseriallib.h"
#include "requestsession.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <algorithm>
#include <memory>

namespace kd::sessiontest {

constexpr int Port = 3;

struct Line
{
    FakeSerialLib lib;
    FakeClock clock{0};
    std::unique_ptr<RequestSession> session;
    QList<QPair<uint64_t, ReplyMatch>> answers; // when, what

    // `streamDeadlineMs` > 0: the port is a network endpoint with that
    // deadline (the rate given is then the window's choice only).
    explicit Line(int32_t rate = 9600, int streamDeadlineMs = 0)
    {
        lib.present = {Port};
        if (streamDeadlineMs > 0)
            lib.streamDeadline[Port] = streamDeadlineMs;
        session = std::make_unique<RequestSession>(lib, clock.counter(),
                                                   [this](QObject *p) -> Timer * { return new FakeTimer(clock, p); });
        if (session->Open(Port, rate, 0, 0) != cComm::Opened)
            qFatal("the fake port did not open");
        QObject::connect(session.get(), &RequestSession::LiveAnswered, session.get(),
                         [this](const QByteArray &, const ReplyMatch &m) {
                             answers.append({clock.elapsed(), m});
                         });
    }
};

// A module (or a gateway before it) that answers `turnaroundMs` after a
// request and sends every reply twice, the copy `afterMs` later.
class TwiceModule
{
public:
    TwiceModule(Line &line, int turnaroundMs, int afterMs)
          : module(line.lib, &line.clock), turnaround(turnaroundMs), m_copyTimer(line.clock)
    {
        const auto answer = line.lib.onWrite;
        line.lib.onWrite = [this, &line, answer, afterMs](int port, const QByteArray &request) {
            const qsizetype before = line.lib.incoming[port].size();
            answer(port, request);
            const QByteArray sent = line.lib.incoming[port].mid(before);
            line.lib.incoming[port].truncate(before);
            replies[request] = sent;
            const uint64_t at = line.clock.elapsed() + uint64_t(turnaround);
            m_copies.append({at, sent});
            m_copies.append({at + uint64_t(afterMs), sent});
            // A reply to the next request may come before an earlier copy.
            std::stable_sort(m_copies.begin(), m_copies.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
        };
        m_copyTimer.setInterval(1);
        m_copyTimer.setEnabled(true);
        QObject::connect(&m_copyTimer, &Timer::tick, &m_copyTimer, [this, &line] {
            while (!m_copies.isEmpty() && m_copies.front().first <= line.clock.elapsed())
                line.lib.incoming[Port] += m_copies.takeFirst().second;
        });
    }

    FakeModule module;
    int turnaround;                       // ms from a request to its whole reply; the next request takes a change
    QMap<QByteArray, QByteArray> replies; // request -> what was sent for it (once)

private:
    FakeTimer m_copyTimer;
    QList<QPair<uint64_t, QByteArray>> m_copies;
};

} // namespace kd::sessiontest
