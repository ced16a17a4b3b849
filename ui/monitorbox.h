#pragma once
// The traffic monitor: an editable plain-text box that entries are appended
// to. Entries end with CR LF; inside the box a line break is one paragraph,
// and text() gives the CR LF form back.

#include <QPlainTextEdit>

namespace kd {

class MonitorBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit MonitorBox(QWidget *parent = nullptr);
    // Replaces the whole content.
    void setText(const QString &text);
    QString text() const;
    // Appends at the very end, with no break before, and moves the caret there.
    void appendRaw(const QString &text);
};

} // namespace kd
