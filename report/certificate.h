#pragma once
// A record's certificate: one A4 page of PDF, text not a picture, in the
// language the program speaks (see InstallLanguage). Title, module ID,
// station and line; for a calibration each channel with its reference,
// before, correction, after, tolerance and result; for a provisioning the
// settings before and after and the checks; the operator, the time in local
// time and UTC, the tool's version and the record's UUID.

#include <QJsonObject>
#include <QString>

namespace kd::report {

// Writes the certificate of `record`, a record's JSON (as Record::toJson
// gives it; "kind": "calibration" with its "calibration" object for a
// calibration) to `path`. The file appears whole or not at all: false, with
// the cause in `why`, when it cannot be written; when the system refused,
// `why` is its reason in English and `systemError` (if given) its errno, for
// a caller that words it in another language. Needs a QGuiApplication for
// the fonts.
bool WriteCertificate(const QJsonObject &record, const QString &path, QString *why, int *systemError = nullptr);

// The name a certificate is offered under: the module and when the record
// was made, in local time ("kd7263-4660-calibration-2027-01-02-1713.pdf";
// without a module ID, "kd7263-calibration-…").
QString CertificateFileName(const QJsonObject &record);

} // namespace kd::report
