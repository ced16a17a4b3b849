#include "certificatewriter.h"

#include "hostsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kd::cli {

bool CertificateWriter::load(QString *why)
{
    const QString file = path();
    // QLibrary would go on to try other names, and report the last one.
    if (!QFileInfo::exists(file)) {
        *why = QStringLiteral("no file %1").arg(file);
        return false;
    }
    m_library.setFileName(file);
    // The application it makes lives on its code until the program ends.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!m_library.load()) {
        *why = m_library.errorString();
        return false;
    }
#define KD_RESOLVE(entry) reinterpret_cast<decltype(&entry)>(m_library.resolve(#entry))
    m_application = KD_RESOLVE(kd7263ctl_certificate_application);
    m_write = KD_RESOLVE(kd7263ctl_write_certificate);
#undef KD_RESOLVE
    if (!m_application || !m_write) {
        *why = QStringLiteral("%1 is not kd7263ctl's certificate writer").arg(m_library.fileName());
        m_library.unload();
        return false;
    }
    return true;
}

std::unique_ptr<QCoreApplication> CertificateWriter::application(int &argc, char **argv) const
{
    return std::unique_ptr<QCoreApplication>(m_application(argc, argv));
}

bool CertificateWriter::write(const QJsonObject &record, const QString &path, QString *why) const
{
    return m_write(record, path, why);
}

QString CertificateWriter::path()
{
    // The program's own file as the kernel knows it: no application object
    // exists yet to ask, and no search path is involved.
    const QString program = ProgramFile();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QLatin1Char('/')
                           + QLatin1String(KD_CERTIFICATE_MODULE));
}

} // namespace kd::cli
