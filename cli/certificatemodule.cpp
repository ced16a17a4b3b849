// The certificate writer's module: the only part of kd7263ctl that links Qt Gui.

#include "certificate.h"
#include "certificatewriter.h"

#include <QGuiApplication>
#include <cstdio>

namespace {

QtMessageHandler g_next = nullptr;

// Outside a login session (su, a service) Qt notes once that it has no
// runtime folder and uses one of its own; a PDF needs none, so that note
// would only alarm.
void Filtered(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_next)
        g_next(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

extern "C" {

Q_DECL_EXPORT QCoreApplication *kd7263ctl_certificate_application(int &argc, char **argv)
{
    static const bool filtered = (g_next = qInstallMessageHandler(Filtered), true);
    Q_UNUSED(filtered);
    return new QGuiApplication(argc, argv);
}

Q_DECL_EXPORT bool kd7263ctl_write_certificate(const QJsonObject &record, const QString &path, QString *why)
{
    return kd::report::WriteCertificate(record, path, why);
}
}
