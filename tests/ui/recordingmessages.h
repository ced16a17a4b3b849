#pragma once
// Answers the window's message boxes at once and records them, with the
// monitor's content at the moment each was shown.

#include "messageboxes.h"

#include <QList>
#include <QString>
#include <functional>

namespace kd {

class RecordingMessages : public MessageBoxes
{
public:
    struct Shown
    {
        QString text;
        Icon icon;
        QString title;
    };
    QList<Shown> shown;
    // Runs while the box is "open" (e.g. to look at the window then).
    std::function<void(const Shown &)> onShow;

    void show(QWidget *, const QString &text, Icon icon, const QString &title) override
    {
        shown.append(Shown{text, icon, title});
        if (onShow)
            onShow(shown.last());
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.text;
        return out;
    }
};

} // namespace kd
