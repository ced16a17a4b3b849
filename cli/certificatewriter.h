#pragma once
// kd7263ctl's certificate writer, a module of its own installed with the
// program: it brings Qt Gui, fonts and a platform plugin, which only
// `records show --pdf` needs; every other command starts without them.

#include <QCoreApplication>
#include <QJsonObject>
#include <QLibrary>
#include <QString>
#include <memory>

// The module's entry points; kd7263ctl finds them by these names.
extern "C" {
// A GUI application, for the fonts; the platform comes from the arguments.
QCoreApplication *kd7263ctl_certificate_application(int &argc, char **argv);
// report::WriteCertificate.
bool kd7263ctl_write_certificate(const QJsonObject &record, const QString &path, QString *why);
}

namespace kd::cli {

class CertificateWriter
{
public:
    // Loads the module from its place beside the program: false, with the
    // cause in `why`, when it is missing or damaged.
    bool load(QString *why);
    // Needs a loaded module; the module stays loaded while the application lives.
    std::unique_ptr<QCoreApplication> application(int &argc, char **argv) const;
    bool write(const QJsonObject &record, const QString &path, QString *why) const;

    // Where the module is looked for: a fixed place relative to the program
    // itself, the same in the build tree and once installed.
    static QString path();

private:
    QLibrary m_library;
    decltype(&kd7263ctl_certificate_application) m_application = nullptr;
    decltype(&kd7263ctl_write_certificate) m_write = nullptr;
};

} // namespace kd::cli
