/*
 * Turns CR LF into single line feeds on the way into a plain-text editor and back again on the way
 * out, and paints the times of stamped entries beside them. Both append calls meet in insertAtEnd,
 * which hangs the stamp on a paragraph and works out how many old ones were pushed out. That count
 * and the chosen time format decide the layout in updateMargins. The side strip hands its paint
 * event back to the box.
 */
#include "monitorbox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kd {

namespace {
// insertAtEnd counts the line feeds left here as new paragraphs: "a\r\nb\r\n" becomes "a\nb\n" and
// counts two.
QString toBox(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// An entry's time, on its first paragraph; it goes with the paragraph.
struct StampData : QTextBlockUserData
{
    explicit StampData(const MonitorStamp &s) : stamp(s) {}
    MonitorStamp stamp;
};
} // namespace

// The block geometry calls are protected in QPlainTextEdit, hence the way back through m_box,
// which as parent outlives the strip.
class MonitorBox::Margin : public QWidget
{
public:
    explicit Margin(MonitorBox *box) : QWidget(box), m_box(box) {}

protected:
    void paintEvent(QPaintEvent *event) override { m_box->paintMargin(event); }

private:
    MonitorBox *m_box;
};

MonitorBox::MonitorBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_margin = new Margin(this);
    m_margin->setObjectName(QStringLiteral("monitorTimes"));
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("monitorDropNotice"));
    m_notice->setAutoFillBackground(true);
    m_notice->hide();
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (dy)
            m_margin->scroll(0, dy);
        else
            m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    });
    updateMargins();
}

void MonitorBox::setText(const QString &text)
{
    setPlainText(toBox(text));
    m_dropped = 0;
    updateMargins();
}

QString MonitorBox::text() const
{
    return toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void MonitorBox::appendRaw(const QString &text)
{
    insertAtEnd(text, nullptr);
}

void MonitorBox::appendEntry(const QString &text, const MonitorStamp &stamp)
{
    insertAtEnd(text, &stamp);
}

void MonitorBox::insertAtEnd(const QString &text, const MonitorStamp *stamp)
{
    const QString boxed = toBox(text);
    const int before = blockCount();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // Must precede insertText, which can move the cursor off the entry's first paragraph. A
    // stamped paragraph left open by text without a final break keeps its earlier time. The block
    // owns the data.
    if (stamp && !c.block().userData())
        c.block().setUserData(new StampData(*stamp));
    c.insertText(boxed);
    // The box lets its oldest paragraphs go past its maximum.
    const int added = int(boxed.count(QLatin1Char('\n')));
    // With a maximum of 100 and 100 paragraphs present, an entry with one break gives 100 + 1 -
    // 100 = 1 gone.
    const int gone = before + added - blockCount();
    if (gone > 0) {
        m_dropped += gone;
        updateMargins();
    }
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

void MonitorBox::setTimeShown(MonitorTime how)
{
    m_time = how;
    updateMargins();
    m_margin->update();
}

QString MonitorBox::timeOf(int block) const
{
    const QTextBlock b = document()->findBlockByNumber(block);
    // The cast relies on StampData being the only user data set on these blocks.
    const auto *data = b.isValid() ? static_cast<const StampData *>(b.userData()) : nullptr;
    return data ? StampText(data->stamp, m_time) : QString();
}

int MonitorBox::marginWidth() const
{
    if (m_time == MonitorTime::None)
        return 0;
    // Measured from a fixed sample, so the text does not rewrap as times grow longer.
    const QString widest = m_time == MonitorTime::Wall ? QStringLiteral("00:00:00.000") : QStringLiteral("0000000 ms");
    return fontMetrics().horizontalAdvance(widest) + 6;
}

void MonitorBox::updateMargins()
{
    const int top = m_dropped > 0 ? fontMetrics().height() + 2 : 0;
    setViewportMargins(marginWidth(), top, 0, 0);
    const QRect cr = contentsRect();
    // Starts level with the viewport, which lets paintMargin use the editor's vertical positions
    // unchanged.
    m_margin->setGeometry(cr.left(), cr.top() + top, marginWidth(), cr.height() - top);
    m_margin->setVisible(marginWidth() > 0);
    if (m_dropped > 0) {
        m_notice->setText(
            QCoreApplication::translate("kd::MonitorBox", "… 较早的 %1 行已从监视框删去 (保存监视记录… 可保存全部)")
                .arg(m_dropped));
        m_notice->setGeometry(cr.left(), cr.top(), cr.width() - verticalScrollBar()->sizeHint().width(), top);
    }
    m_notice->setVisible(m_dropped > 0);
}

void MonitorBox::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    updateMargins();
}

void MonitorBox::paintMargin(QPaintEvent *event)
{
    QPainter p(m_margin);
    p.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    p.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        // Covers wrapped lines too: a paragraph wrapped to three lines of 16 pixels puts the next
        // time 48 lower.
        const qreal height = blockBoundingRect(block).height();
        if (const auto *data = static_cast<const StampData *>(block.userData()))
            p.drawText(QRectF(0, top, m_margin->width() - 3, fontMetrics().height()), Qt::AlignRight,
                       StampText(data->stamp, m_time));
        top += height;
        block = block.next();
    }
}

} // namespace kd
