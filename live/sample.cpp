/*
 * Turns a sample's states and a module's sensor codes into the words shown for them, and tells
 * whether a whole sample went without an answer.
 */
#include "sample.h"

#include <QStringList>

namespace kd {

bool Sample::unanswered() const
{
    for (ValueState r : state)
        if (r != ValueState::Missing)
            return false;
    return true;
}

QString StatusText(const Sample &s)
{
    // A refusal goes first because the series states cannot tell it from silence: both are
    // Missing.
    if (s.refused)
        return QStringLiteral("refused");
    if (s.unanswered())
        return QStringLiteral("no reply");
    QStringList parts;
    for (int i = 0; i < SeriesCount; ++i) {
        const char *why = nullptr;
        switch (s.state[size_t(i)]) {
        case ValueState::Value:
            // Goes on with the next series, so one with a value adds nothing to the text.
            continue;
        case ValueState::Broken:
            why = "broken";
            break;
        case ValueState::Disabled:
            why = "disabled";
            break;
        case ValueState::Missing:
            why = "no reply";
            break;
        }
        const QString who = i == ModuleSeries ? QStringLiteral("module") : QStringLiteral("CH%1").arg(i + 1);
        parts << who + QLatin1Char(' ') + QLatin1String(why);
    }
    return parts.isEmpty() ? QStringLiteral("ok") : parts.join(QStringLiteral("; "));
}

QString ModuleIdentity::typeName(int channel) const
{
    const std::optional<uint8_t> code = types[size_t(channel)];
    // -1 stands both for a type not read and for a code the table lacks.
    const int index = code ? SensorTypeIndex(*code) : -1;
    return index < 0 ? QStringLiteral("?") : QString::fromLatin1(SensorTypes[size_t(index)].name);
}

} // namespace kd
