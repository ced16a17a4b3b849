// The certificate writer's module: the only part of kd7263ctl that links Qt Gui.

#include "certificate.h"
#include "certificatewriter.h"

#include <QGuiApplication>

extern "C" {

Q_DECL_EXPORT QCoreApplication *kd7263ctl_certificate_application(int &argc, char **argv)
{
    return new QGuiApplication(argc, argv);
}

Q_DECL_EXPORT bool kd7263ctl_write_certificate(const QJsonObject &record, const QString &path, QString *why)
{
    return kd::report::WriteCertificate(record, path, why);
}
}
