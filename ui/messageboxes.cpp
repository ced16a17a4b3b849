/*
 * Builds a new message box on the stack for each call and blocks until the user answers it, so the
 * caller's next statement runs after the reply.
 */
#include "messageboxes.h"

#include "uifont.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace kd {

void QtMessageBoxes::show(QWidget *parent, const QString &text, Icon icon, const QString &title)
{
    QMessageBox box(parent);
    box.setWindowTitle(title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
    // Texts end lines with CR LF; a label wants LF alone.
    box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box.setIcon(icon == Icon::Information   ? QMessageBox::Information
                    : icon == Icon::Warning ? QMessageBox::Warning
                                            : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setFont(kd::SongFont(9));
    box.setWindowModality(Qt::ApplicationModal);
    // The nested event loop still delivers timers and signals, so state may have changed on
    // return.
    box.exec();
}

} // namespace kd
