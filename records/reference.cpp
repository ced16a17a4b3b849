#include "reference.h"

#include "record.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kd::records {

namespace {

bool HasControl(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    return std::any_of(chars.begin(), chars.end(), [](uint c) { return IsTerminalControl(char32_t(c)); });
}

} // namespace

QString Reference::title() const
{
    const QString what = QStringList{make, model}.join(QLatin1Char(' ')).trimmed();
    QStringList parts;
    if (!what.isEmpty())
        parts << what;
    if (!serial.isEmpty())
        parts << QStringLiteral("S/N ") + serial;
    return parts.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(id, parts.join(QStringLiteral(", ")));
}

QJsonObject Reference::toJson() const
{
    const auto when = [](const QDateTime &t) { return t.isValid() ? QJsonValue(TimeText(t)) : QJsonValue(); };
    return {{QStringLiteral("id"), id},
            {QStringLiteral("make"), make},
            {QStringLiteral("model"), model},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("certificate"), certificate},
            {QStringLiteral("expanded"), expanded},
            {QStringLiteral("k"), k},
            {QStringLiteral("drift"), drift ? QJsonValue(*drift) : QJsonValue()},
            {QStringLiteral("due"), due.toString(Qt::ISODate)},
            {QStringLiteral("added"), when(added)},
            {QStringLiteral("changed"), when(changed)}};
}

std::optional<QString> ReferenceProblem(const Reference &r)
{
    if (r.id.isEmpty() || r.id.size() > MaxReferenceIdLength || r.id.trimmed() != r.id || HasControl(r.id)
        || r.id.contains(QLatin1Char(' ')))
        return QStringLiteral("a reference's identifier is 1 to %1 characters without spaces or control characters")
            .arg(MaxReferenceIdLength);
    const std::pair<const char *, const QString *> texts[] = {
        {"make", &r.make}, {"model", &r.model}, {"serial", &r.serial}, {"certificate", &r.certificate}};
    for (const auto &[name, text] : texts)
        if (text->trimmed().isEmpty() || text->size() > MaxReferenceTextLength || HasControl(*text))
            return QStringLiteral("the reference's %1 is 1 to %2 characters without control characters")
                .arg(QLatin1String(name))
                .arg(MaxReferenceTextLength);
    if (!std::isfinite(r.expanded) || r.expanded <= 0)
        return QStringLiteral("the reference's expanded uncertainty is °C above 0");
    if (!std::isfinite(r.k) || r.k <= 0)
        return QStringLiteral("the reference's coverage factor k is above 0");
    if (r.drift && (!std::isfinite(*r.drift) || *r.drift < 0))
        return QStringLiteral("the reference's drift is °C from 0");
    if (!r.due.isValid())
        return QStringLiteral("the reference needs its calibration's due date");
    return std::nullopt;
}

} // namespace kd::records
