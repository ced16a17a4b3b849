#include "pcapwriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kd::cli {

namespace {

constexpr uint32_t Magic = 0xA1B2C3D4; // microsecond stamps, our byte order
constexpr uint16_t VersionMajor = 2;
constexpr uint16_t VersionMinor = 4;
constexpr uint32_t SnapLength = 65535;

template <class T> void put(QByteArray &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

} // namespace

PcapWriter::~PcapWriter()
{
    close();
}

bool PcapWriter::open(const QString &path, QString *why)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *why =
            QStringLiteral("cannot write the capture %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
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
    put<uint32_t>(header, PcapUserLinkType);
    return writeAll(header, why);
}

bool PcapWriter::write(const QByteArray &frame, int64_t usSinceEpoch, QString *why)
{
    if (m_fd < 0)
        return false;
    QByteArray record;
    put<uint32_t>(record, uint32_t(usSinceEpoch / 1000000));
    put<uint32_t>(record, uint32_t(usSinceEpoch % 1000000));
    put<uint32_t>(record, uint32_t(frame.size()));
    put<uint32_t>(record, uint32_t(frame.size()));
    record += frame;
    if (!writeAll(record, why))
        return false;
    ++m_frames;
    return true;
}

bool PcapWriter::writeAll(const QByteArray &bytes, QString *why)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // A record half written would spoil the reading of the rest.
            if (ftruncate(m_fd, m_size) != 0) {
                // the part stays; a reader stops at it
            }
            *why = QStringLiteral("the capture %1 stopped after %2 frames: %3")
                       .arg(m_path, QString::number(m_frames), QString::fromLocal8Bit(std::strerror(err)));
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        done += n;
    }
    m_size += bytes.size();
    return true;
}

void PcapWriter::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace kd::cli
