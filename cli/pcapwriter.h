#pragma once
// A capture file Wireshark reads: the classic pcap format, each frame a
// record under a user link type (Wireshark is told it carries Modbus RTU).
// Every record goes to the file as it comes, so a capture cut short keeps
// all that came before.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kd::cli {

// USER0: the first link type pcap leaves to users.
constexpr uint32_t PcapUserLinkType = 147;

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
    // One frame, stamped `usSinceEpoch`; false with `why` once a write fails
    // (the file then holds every whole record before it).
    bool write(const QByteArray &frame, int64_t usSinceEpoch, QString *why);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int64_t frames() const { return m_frames; }

private:
    bool writeAll(const QByteArray &bytes, QString *why);

    int m_fd = -1;
    QString m_path;
    int64_t m_frames = 0;
    int64_t m_size = 0; // bytes of whole records, where a failed one is cut off
};

} // namespace kd::cli
