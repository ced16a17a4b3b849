/*
 * Writes frames into a pcap file, each wrapped in made-up IPv4 and UDP headers. open() replaces
 * the file and puts down the 24-byte file header, then write() adds a 16-byte record header and a
 * datagram for each frame. Both go through writeAll(), which closes the file at the first failure;
 * from then on write() returns false until open() succeeds again.
 */
#include "pcapwriter.h"

namespace kd::cli {

namespace {

constexpr uint32_t Magic = 0xA1B2C3D4; // microsecond stamps, our byte order
constexpr uint16_t VersionMajor = 2;
constexpr uint16_t VersionMinor = 4;
constexpr uint32_t SnapLength = 65535;

constexpr uint16_t MasterPort = 1024;
constexpr uint8_t IpHeaderBytes = 20;
constexpr uint8_t UdpHeaderBytes = 8;
constexpr uint8_t UdpProtocol = 17;

// Copies the value in the machine's own byte order. A pcap reader learns that order from the magic
// number, so the file's own fields go through here and the network headers through put16().
template <class T> void put(QByteArray &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Network order, for the IP and UDP headers.
void put16(QByteArray &out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v & 0xFF);
}

// 127.0.0.1, the master; 127.0.1.N, station N; 127.0.0.2, the line itself.
QByteArray Address(bool master, bool known, uint8_t station)
{
    const char bytes[4] = {127, 0, char(master || !known ? 0 : 1), char(master ? 1 : known ? station : 2)};
    return QByteArray(bytes, 4);
}

// The frame as a UDP datagram on raw IPv4 (no UDP checksum, which IPv4 allows).
QByteArray Datagram(const QByteArray &frame, PcapSender sender)
{
    // The first byte of a Modbus RTU frame is the station; an empty frame counts as station 0, so
    // at(0) is not reached.
    const uint8_t station = frame.isEmpty() ? 0 : uint8_t(frame.at(0));
    const bool known = sender != PcapSender::Unknown;
    const QByteArray master = Address(true, true, 0);
    const QByteArray other = Address(false, known, station);
    const bool fromMaster = sender == PcapSender::Master;
    const uint16_t stationPort = known ? PcapStationPort : MasterPort;
    QByteArray ip;
    ip += char(0x45); // version 4, five words of header
    ip += char(0);
    // An 8-byte frame gives 20 + 8 + 8 = 36 here, and 16 as the UDP length further down.
    put16(ip, uint16_t(IpHeaderBytes + UdpHeaderBytes + frame.size()));
    put16(ip, 0); // identification
    put16(ip, 0); // no fragments
    ip += char(64);
    ip += char(UdpProtocol);
    put16(ip, 0); // checksum, below
    ip += fromMaster ? master : other;
    ip += fromMaster ? other : master;
    // The sum runs while the checksum field still holds zero, and carries are folded back into the
    // low 16 bits. For an 8-byte frame from the master to station 1 it is 0x18437, folded 0x8438,
    // stored inverted as 0x7BC7.
    uint32_t sum = 0;
    for (int i = 0; i < IpHeaderBytes; i += 2)
        sum += uint32_t(uint8_t(ip.at(i))) << 8 | uint8_t(ip.at(i + 1));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t check = uint16_t(~sum);
    ip[10] = char(check >> 8);
    ip[11] = char(check & 0xFF);
    put16(ip, fromMaster ? MasterPort : stationPort);
    put16(ip, fromMaster ? stationPort : MasterPort);
    put16(ip, uint16_t(UdpHeaderBytes + frame.size()));
    put16(ip, 0);
    return ip + frame;
}

} // namespace

PcapWriter::~PcapWriter()
{
    close();
}

bool PcapWriter::open(const QString &path, QString *why)
{
    close();
    if (const int e = m_out.open(path, AppendFile::Mode::Replace)) {
        *why = QStringLiteral("cannot write the capture %1: %2").arg(path, AppendFile::errorText(e));
        return false;
    }
    m_path = path;
    QByteArray header;
    put<uint32_t>(header, Magic);
    put<uint16_t>(header, VersionMajor);
    put<uint16_t>(header, VersionMinor);
    put<int32_t>(header, 0); // stamps are UTC
    put<uint32_t>(header, 0);
    put<uint32_t>(header, SnapLength);
    put<uint32_t>(header, PcapIpv4LinkType);
    return writeAll(header, why);
}

bool PcapWriter::write(const QByteArray &frame, int64_t usSinceEpoch, PcapSender sender, QString *why)
{
    // A closed file leaves `why` as it was.
    if (!m_out.isOpen())
        return false;
    const QByteArray packet = Datagram(frame, sender);
    QByteArray record;
    // Seconds and the rest in microseconds: 5250000 becomes 5 and 250000.
    put<uint32_t>(record, uint32_t(usSinceEpoch / 1000000));
    put<uint32_t>(record, uint32_t(usSinceEpoch % 1000000));
    // Length kept and length on the line are the same, as no frame is shortened.
    put<uint32_t>(record, uint32_t(packet.size()));
    put<uint32_t>(record, uint32_t(packet.size()));
    record += packet;
    if (!writeAll(record, why))
        return false;
    ++m_frames;
    return true;
}

bool PcapWriter::writeAll(const QByteArray &bytes, QString *why)
{
    // A record half written would spoil the reading of the rest: it is cut
    // off whole.
    if (const int e = m_out.write(bytes)) {
        *why = QStringLiteral("the capture %1 stopped after %2 frames: %3")
                   .arg(m_path, QString::number(m_frames), AppendFile::errorText(e));
        m_out.close();
        return false;
    }
    return true;
}

void PcapWriter::close()
{
    m_out.close();
}

} // namespace kd::cli
