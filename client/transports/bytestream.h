#pragma once
// A connected byte stream (a TCP connection today): what the network
// transports send and receive through. The system's socket calls live behind
// it, in one file per platform; tests plug in a scripted one.

#include "exchange.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace kd::client {

class ByteStream
{
public:
    virtual ~ByteStream() = default;
    // All of `bytes` within `ms`; false with Lost or TimedOut in `error`.
    virtual bool send(const QByteArray &bytes, int ms, Outcome *error) = 0;
    // Up to `ms` for input (or the far end closing), or for `wakeFd`.
    virtual bool waitReadable(int ms, int wakeFd) = 0;
    // Appends what has come; false once the far end closed or the
    // connection broke (`why` says which).
    virtual bool receive(QByteArray &into, QString *why) = 0;
};

// Makes a new connection to the same place; nullptr with `why`.
using Connector = std::function<std::unique_ptr<ByteStream>(QString *why)>;

} // namespace kd::client
