/*
 * Stores monitor text with bare LF breaks and converts at the edges: CR LF shrinks on the way in,
 * and text() widens each LF on the way out.
 */
#include "monitorbox.h"

#include <QTextCursor>

namespace kd {

namespace {
QString toBox(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}
} // namespace

MonitorBox::MonitorBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void MonitorBox::setText(const QString &text)
{
    setPlainText(toBox(text));
}

QString MonitorBox::text() const
{
    return toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void MonitorBox::appendRaw(const QString &text)
{
    // A separate cursor does the insert, so text the user has selected isn't overwritten.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(toBox(text));
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

} // namespace kd
