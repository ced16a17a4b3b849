#pragma once
// kd7263ctl monitor: listens to a line another master drives, never sending
// a byte, and shows each exchange in the register map's words with its
// value, response time and status; statistics at the end.

#include "busframer.h"
#include "exchangewords.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace kd::cli {

struct MonitorOptions
{
    QString port; // "COMn" or a device path; empty for COM1
    int baud = 9600;
    char parity = 'N';
    int stopBits = 1;
    std::vector<int> stations; // only these; empty for all
    double durationS = 0;      // 0: until Ctrl-C
    bool json = false;
    bool raw = false;
    QString pcap;
};

int Monitor(const MonitorOptions &o);

// An exchange as one line for people, and as one compact JSON object.
using client::ExchangeLine;
QByteArray ExchangeJson(const BusExchange &e);

} // namespace kd::cli
