#pragma once
// A capture file Wireshark reads: the classic pcap format, each frame a
// record. A serial line has no addresses, and a request and its echo (a
// write of one register) are the same bytes, so Wireshark's Modbus RTU
// dissector could not tell them apart; it tells a query from a response by
// the port it goes to or comes from. So each frame goes as a UDP datagram
// on raw IPv4: requests from the master (127.0.0.1:1024) to the station
// (127.0.1.N:502), replies back; bytes of no frame from 127.0.0.2 with no
// Modbus port. Wireshark is told once that UDP port 502 carries Modbus RTU.
// Every record goes to the file as it comes, so a capture cut short keeps
// all that came before.

#include "appendfile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kd::cli {

// Raw IPv4, no link header.
constexpr uint32_t PcapIpv4LinkType = 228;
// The port the stations answer on in the capture.
constexpr uint16_t PcapStationPort = 502;

// Who put a frame on the line.
enum class PcapSender { Master, Station, Unknown };

class PcapWriter
{
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // Creates (or empties) `path` and writes the file header; false with
    // `why` set when it cannot.
    bool open(const QString &path, QString *why);
    // One frame, stamped `usSinceEpoch`, sent by `sender`; false with `why`
    // once a write fails (the file then holds every whole record before it).
    bool write(const QByteArray &frame, int64_t usSinceEpoch, PcapSender sender, QString *why);
    void close();
    bool isOpen() const { return m_out.isOpen(); }
    int64_t frames() const { return m_frames; }

private:
    bool writeAll(const QByteArray &bytes, QString *why);

    AppendFile m_out; // a failed record is cut off
    QString m_path;
    int64_t m_frames = 0;
};

} // namespace kd::cli
