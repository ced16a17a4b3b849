#pragma once
// The traffic monitor: an editable plain-text box that entries are appended
// to. Entries end with CR LF; inside the box a line break is one paragraph,
// and text() gives the CR LF form back. An entry's time is drawn in a margin
// beside its first line, never in the text; when the box lets its oldest
// lines go (setMaximumBlockCount) a line at its top says how many.

#include "monitorlog.h"

#include <QPlainTextEdit>

class QLabel;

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
    // The same, with `stamp` shown beside the entry's first line.
    void appendEntry(const QString &text, const MonitorStamp &stamp);

    void setTimeShown(MonitorTime how);
    MonitorTime timeShown() const { return m_time; }
    // The time shown beside the paragraph `block` (0 the first), empty for none.
    QString timeOf(int block) const;
    // Lines let go since the content was last replaced.
    qint64 droppedLines() const { return m_dropped; }
    // The line at the top that says so; hidden until lines go.
    QLabel *dropNotice() const { return m_notice; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Margin;
    friend class Margin;
    void paintMargin(QPaintEvent *event);
    void updateMargins();
    int marginWidth() const;
    void insertAtEnd(const QString &text, const MonitorStamp *stamp);

    Margin *m_margin = nullptr;
    QLabel *m_notice = nullptr;
    MonitorTime m_time = MonitorTime::SinceOpen;
    qint64 m_dropped = 0;
};

} // namespace kd
