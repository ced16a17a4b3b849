#pragma once
// The window's modal messages go through this seam, so that tests can answer
// and record them instead of blocking on a real dialog.

#include <QString>

class QWidget;

namespace kd {

class MessageBoxes
{
public:
    enum class Icon { None, Information, Warning };

    virtual ~MessageBoxes() = default;
    // Shows `text` with a single OK button and returns once it is answered.
    // An empty title means the program's own name.
    virtual void show(QWidget *parent, const QString &text, Icon icon = Icon::None,
                      const QString &title = QString()) = 0;
};

// Real modal QMessageBox.
class QtMessageBoxes final : public MessageBoxes
{
public:
    void show(QWidget *parent, const QString &text, Icon icon, const QString &title) override;
};

} // namespace kd
