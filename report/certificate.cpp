/*
 * Draws a record, given as JSON, as a PDF certificate and saves it so that an earlier file at the
 * path is replaced only by a whole one. WriteCertificate draws everything into memory twice, once
 * to count the pages and once to print the total, and only then opens the file. Certificate lays
 * the page out from top to bottom: a block measures its height, asks room() for it, draws at m_y
 * and moves m_y down. A character that no font can show is noted while drawing and makes
 * WriteCertificate give up before the disk is touched.
 */
#include "certificate.h"
#include "folderrefusal.h"

#include "framing.h"
#include "language.h"
#include "moduleidentity.h"

#include <QBuffer>
#include <QDate>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kd::report {

namespace {

// Drawing units per point: fine enough that text metrics do not round.
constexpr int Resolution = 600;
// A point is 1/72 inch, so one is 600 / 72 = 8.33 units and a line of 0.6 Pt is 5 units wide. This
// holds only while the PDF writer is set to Resolution.
constexpr qreal Pt = Resolution / 72.0;
// Stands for a value the record does not have. It is also compared against, as calibrationPart()
// does with the finishing time, so a changed text has to stay distinct from real values.
const QString None = QStringLiteral("—");

// Anything but a JSON number, a missing key included, gives the dash. A caller that adds a unit
// therefore tests isDouble() first where "— ℃" must not appear.
QString Fixed(const QJsonValue &v, int decimals)
{
    return v.isDouble() ? QString::number(v.toDouble(), 'f', decimals) : None;
}

// A value of the record as text: numbers as written, objects as compact JSON.
QString Plain(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers lose the decimal point, so 19200.0 prints as "19200". Others keep ten
        // significant digits, which hides binary rounding: 0.30000000000000004 prints as "0.3".
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d, 'g', 10);
    }
    case QJsonValue::String:
        // An empty string prints like a missing value, so that no cell or label stands beside a
        // blank.
        return v.toString().isEmpty() ? None : v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return None;
    }
}

// "2026-12-14 08:30:00 (UTC+08:00)".
QString Clock(const QDateTime &t)
{
    // The offset is the one in force at `t` itself, so a summer date shows summer time. The sign
    // is printed apart and the rest worked out on the absolute value: -12600 seconds give 12600 /
    // 3600 = 3 hours and 1800 / 60 = 30 minutes, "UTC-03:30", where signed division would put a
    // second minus before the minutes.
    const int offset = t.offsetFromUtc();
    const QString zone = QStringLiteral("UTC%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (") + zone + QLatin1Char(')');
}

// `align` holds for the cells under the head; drawRow centres the titles whatever it says.
struct Column
{
    QString title;
    qreal share; // of the table's width, before the shares are scaled to fill it
    Qt::Alignment align = Qt::AlignLeft;
};

// A heading over columns side by side.
struct Group
{
    QString title;
    int columns;
};

struct Item
{
    QString label;
    QString value;
    bool wide = false; // a line of its own
};

} // namespace

// One object serves one drawing: the page counter and the missing character start at zero and are
// not reset, so each pass needs a new one. Painter, device and record are held by reference and
// have to outlive it.
class Certificate
{
    Q_DECLARE_TR_FUNCTIONS(kd::report::Certificate)

public:
    // `pages`: how many the certificate has, once a first drawing counted
    // them; 0 while counting.
    Certificate(QPainter &painter, QPagedPaintDevice &device, const QRectF &page, const QJsonObject &record, int pages)
          : m_p(painter), m_device(device), m_page(page), m_r(record), m_y(page.top()), m_pages(pages),
            m_cal(record.value(QLatin1String("calibration")).toObject())
    {}

    void draw()
    {
        // Set before anything is drawn, since room() compares against it. It keeps one and a half
        // lines of 8-point text free at the foot; footLine() uses the stretch from 0.3 to 1.3
        // lines below it.
        m_bottom = m_page.bottom() - lineHeight(8) * 1.5;
        header();
        verdict();
        if (calibration()) {
            calibrationPart();
        } else {
            identity();
            provisioningPart();
        }
        footer();
    }

    // Final only after draw() has returned, as header() raises the count page by page.
    int pages() const { return m_page_no; }
    // A character drawn that no installed font has (0: none): the page shows
    // a box in its place, and its text lacks it.
    char32_t missing() const { return m_missing; }

private:
    bool calibration() const { return m_r.value(QLatin1String("kind")).toString() == QLatin1String("calibration"); }

    // The line the module was on: "COM3 (/dev/ttyUSB0), 19200 bit/s 8E1".
    QString lineText() const
    {
        const QString device = m_r.value(QLatin1String(IdentityKey::Device)).toString();
        QString line = m_r.value(QLatin1String(IdentityKey::Port)).toString();
        // The device is added only where it says more than the port does; with both the same, the
        // name is printed once.
        if (!device.isEmpty() && device != line)
            line += QStringLiteral(" (%1)").arg(device);
        const QJsonValue parity = m_r.value(QLatin1String(IdentityKey::Parity));
        // Without a stored parity there is no framing text at all. With one, missing stop bits
        // count as 1 and missing data bits as 8.
        const QString framing = parity.isString()
            ? FramingText(LineFraming{ParityFromText(parity.toString()),
                                      m_r.value(QLatin1String(IdentityKey::StopBits)).toInt(1),
                                      m_r.value(QLatin1String(IdentityKey::DataBits)).toInt(8)})
            : QString();
        const int baud = m_r.value(QLatin1String(IdentityKey::Baud)).toInt();
        // With an empty framing the text would end in a space after "bit/s", which trimmed()
        // removes: 9600 baud alone adds ", 9600 bit/s".
        if (baud > 0)
            line += QStringLiteral(", %1 bit/s %2").arg(baud).arg(framing).trimmed();
        return line.isEmpty() ? None : line;
    }

    void identity()
    {
        const QJsonValue id = m_r.value(QLatin1String(IdentityKey::Id));
        pairs({{tr("模块 ID"), id.isDouble() ? QString::number(id.toInt()) : None},
               {tr("站号"), Plain(m_r.value(QLatin1String(IdentityKey::Station)))},
               {tr("线路"), lineText(), true}});
        m_y += 4 * Pt;
        rule();
    }

    QFont font(qreal points, bool bold = false, bool narrow = false) const
    {
        // Latin from a Latin font: the CJK fonts' shaping swaps digits for
        // glyphs that a PDF reader cannot map back to text. Chinese from a
        // font with Simplified glyph forms that, unlike Noto CJK, gives no
        // ideograph the glyph of a radical, which Qt's PDF writer would
        // then map back to the radical (马 copied as ⻢).
        QFont f;
        f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Droid Sans Fallback"),
                       QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                       QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"), QStringLiteral("SimSun")});
        // A hair off 100 % turns ligatures off: "fi" stays two letters for a
        // reader's search.
        f.setLetterSpacing(QFont::PercentageSpacing, 100.001);
        f.setPointSizeF(points);
        f.setBold(bold);
        if (narrow)
            f.setStretch(QFont::SemiCondensed);
        return f;
    }

    // Measured against the painter's device, so the height comes in drawing units and not in
    // screen pixels. It always uses the regular font of that size, whatever the painter has set,
    // and adds 35 % for spacing.
    qreal lineHeight(qreal points) const { return QFontMetricsF(font(points), m_p.device()).height() * 1.35; }

    QString resultWord(const QString &name) const
    {
        // Compares with the names as the record stores them. A name not listed is printed as it
        // stands, so a new kind of result still shows on the page.
        if (name == QLatin1String("pass"))
            return tr("合格");
        if (name == QLatin1String("fail"))
            return tr("不合格");
        if (name == QLatin1String("aborted"))
            return tr("中断");
        if (name == QLatin1String("conditional pass"))
            return tr("有条件合格");
        if (name == QLatin1String("conditional fail"))
            return tr("有条件不合格");
        return name.isEmpty() ? None : name;
    }

    // The height `s` takes in `width` at the painter's font, wrapped.
    qreal wrappedHeight(const QString &s, qreal width) const
    {
        // Uses the font the painter has now, so the caller sets the font before asking. The
        // rectangle is practically endless in height, which lets the text wrap as far as it needs;
        // an empty string still takes one line, and a fifth is added as spacing.
        const QFontMetricsF metrics(m_p.font(), m_p.device());
        const QRectF r = metrics.boundingRect(QRectF(0, 0, width, 1e9), int(Qt::TextWordWrap), s);
        return std::max(r.height(), metrics.height()) * 1.2;
    }

    // Text in `rect`, wrapped, never cut: the rect is as tall as wrappedHeight said.
    void text(const QRectF &rect, const QString &s, Qt::Alignment align = Qt::AlignLeft)
    {
        const QFontMetricsF metrics(m_p.font(), m_p.device());
        // Goes by whole code points, so a character outside the basic plane is not tested as two
        // surrogate halves. Spaces and control characters draw nothing and are passed over. The
        // first missing character is kept, since one is enough to refuse the certificate.
        for (const char32_t c : s.toUcs4())
            if (!m_missing && QChar::isPrint(c) && !QChar::isSpace(c) && !metrics.inFontUcs4(c))
                m_missing = c;
        // A label beside a wrapped value sits at its first line.
        const Qt::Alignment vertical = align & Qt::AlignVertical_Mask ? Qt::Alignment() : Qt::AlignVCenter;
        // A caller that names no vertical alignment gets its text centred in the rectangle. The
        // wrap flag has to be the one wrappedHeight() measured with, or the lines would break
        // elsewhere than planned.
        m_p.drawText(rect, int(align | vertical | Qt::TextWordWrap), s);
    }

    // Room for `h` more on this page, else a new one.
    void room(qreal h)
    {
        if (m_y + h <= m_bottom)
            return;
        // The foot line belongs to the page being left, so it is drawn before newPage(); header()
        // needs m_y back at the top. A break leaves header()'s 9-point font on the painter, which
        // is why pairs() and table() choose their fonts again after asking for room.
        footLine();
        m_device.newPage();
        m_y = m_page.top();
        header();
    }

    QString number() const
    {
        // The date part is in UTC, so the number does not depend on the time zone of the computer
        // that prints it: a record of 2026-12-14T03:30:00+08:00 with a uuid starting 1a2b3c4d
        // becomes KD7263-20261213-1A2B3C4D. A time that cannot be read gives eight zeros.
        const QDateTime t = QDateTime::fromString(m_r.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
        const QString uuid = m_r.value(QLatin1String("uuid")).toString();
        return QStringLiteral("KD7263-%1-%2")
            .arg(t.isValid() ? t.toUTC().toString(QStringLiteral("yyyyMMdd")) : QStringLiteral("00000000"),
                 uuid.left(8).toUpper());
    }

    // On every page: the title, the certificate's number and page x of N.
    void header()
    {
        // The one place where the count goes up; table() notices a page break by watching it.
        ++m_page_no;
        const QString heading = calibration() ? tr("KD7263 温度变送器校准证书") : tr("KD7263 温度变送器配置证书");
        // A title too long for one line, as a translation may be, shrinks by half points down to
        // 11. The height below is still that of 17 points, so the header takes the same room at
        // any size.
        qreal points = 17;
        while (points > 11
               && QFontMetricsF(font(points, true), m_p.device()).horizontalAdvance(heading) > m_page.width())
            points -= 0.5;
        m_p.setFont(font(points, true));
        const qreal h = lineHeight(17) * 1.2;
        text(QRectF(m_page.left(), m_y, m_page.width(), h), heading, Qt::AlignHCenter);
        m_y += h;
        m_p.setFont(font(9));
        const qreal nh = lineHeight(9);
        text(QRectF(m_page.left(), m_y, m_page.width() / 2, nh), tr("证书编号：%1").arg(number()));
        // While counting, the total is not known and the page's own number stands in. The header's
        // height does not depend on either number, so the second drawing breaks its pages where
        // the first did and the counted total is right.
        text(QRectF(m_page.left() + m_page.width() / 2, m_y, m_page.width() / 2, nh),
             tr("第 %1 页 共 %2 页").arg(m_page_no).arg(m_pages > 0 ? m_pages : m_page_no), Qt::AlignRight);
        m_y += nh;
        rule();
    }

    // At the foot of every page but the last, the number again.
    void footLine()
    {
        m_p.setFont(font(8));
        text(QRectF(m_page.left(), m_bottom + lineHeight(8) * 0.3, m_page.width(), lineHeight(8)),
             tr("证书编号：%1　第 %2 页 共 %3 页　（续下页）")
                 .arg(number())
                 .arg(m_page_no)
                 .arg(m_pages > 0 ? m_pages : m_page_no),
             Qt::AlignHCenter);
    }

    // Asks for no room, as it directly follows the first page's header.
    void verdict()
    {
        const QString result = m_r.value(QLatin1String("result")).toString();
        m_p.setFont(font(13, true));
        const qreal rh = lineHeight(13);
        text(QRectF(m_page.left(), m_y, m_page.width(), rh), tr("结论：%1").arg(resultWord(result)), Qt::AlignHCenter);
        m_y += rh + 2 * Pt;
    }

    void rule()
    {
        m_p.setPen(QPen(Qt::black, 0.6 * Pt));
        m_p.drawLine(QPointF(m_page.left(), m_y), QPointF(m_page.right(), m_y));
        m_y += 5 * Pt;
    }

    void heading(const QString &s)
    {
        m_p.setFont(font(11, true));
        const qreal h = lineHeight(11);
        // Asks for two and a half lines although it fills one, so that a heading is not left alone
        // at the foot of a page with its content on the next.
        room(h * 2.5);
        text(QRectF(m_page.left(), m_y, m_page.width(), h), s);
        m_y += h;
    }

    // A paragraph of small text, wrapped.
    void paragraph(const QString &s, qreal points = 9)
    {
        if (s.isEmpty())
            return;
        m_p.setFont(font(points));
        const qreal h = wrappedHeight(s, m_page.width());
        room(h);
        text(QRectF(m_page.left(), m_y, m_page.width(), h), s);
        m_y += h;
    }

    // Labels and values, two to a line unless wide; values wrap.
    void pairs(const std::vector<Item> &items)
    {
        // The label takes 17 % of the full width in both layouts, so a value in a half line has 50
        // - 17 = 33 % of the width, less 4 points of gap, and a wide one 83 % less the same gap.
        const qreal half = m_page.width() / 2, label = m_page.width() * 0.17;
        size_t i = 0;
        while (i < items.size()) {
            // One item wide, or two side by side.
            const bool two = !items[i].wide && i + 1 < items.size() && !items[i + 1].wide;
            const size_t n = two ? 2 : 1;
            qreal h = lineHeight(10);
            // Finds the tallest of the labels and values on this line, each measured in the weight
            // it is drawn in, so that the next line starts below all of them.
            for (size_t k = 0; k < n; ++k) {
                const qreal width = (items[i].wide ? m_page.width() : half) - label - 4 * Pt;
                m_p.setFont(font(10));
                h = std::max(h, wrappedHeight(items[i + k].value, width));
                m_p.setFont(font(10, true));
                h = std::max(h, wrappedHeight(items[i + k].label, label - 2 * Pt));
            }
            // Asked for the line as a whole, so a label and its wrapped value stay on the same
            // page.
            room(h);
            for (size_t k = 0; k < n; ++k) {
                const Item &it = items[i + k];
                const qreal x = m_page.left() + (k == 1 ? half : 0);
                const qreal width = it.wide ? m_page.width() : half;
                m_p.setFont(font(10, true));
                text(QRectF(x, m_y, label - 2 * Pt, h), it.label, Qt::AlignLeft | Qt::AlignTop);
                m_p.setFont(font(10));
                text(QRectF(x + label, m_y, width - label - 4 * Pt, h), it.value, Qt::AlignLeft | Qt::AlignTop);
            }
            m_y += h;
            i += n;
        }
    }

    // A table whose rows wrap and go on to the next page, its head again there.
    void table(const std::vector<Column> &columns, const std::vector<QStringList> &rows)
    {
        // Shares need not add up to 1. Those of the results table come to 0.90, so its 0.09 column
        // gets 0.09 / 0.90 = 10 % of the page's width.
        qreal shares = 0;
        for (const Column &c : columns)
            shares += c.share;
        const auto width = [&](size_t c) { return columns[c].share / shares * m_page.width(); };
        // Measures with the same font and the same 4 points of side padding that drawRow uses; the
        // two have to change together or text would outgrow its row. A row with too few cells is
        // read through value(), which gives an empty string for the rest.
        const auto heightOf = [&](const QStringList &cells, bool head) {
            m_p.setFont(font(8, head, true));
            qreal h = lineHeight(8);
            for (size_t c = 0; c < columns.size(); ++c)
                h = std::max(h, wrappedHeight(cells.value(int(c)), width(c) - 4 * Pt));
            return h;
        };
        QStringList titles;
        for (const Column &c : columns)
            titles << c.title;
        const auto drawRow = [&](const QStringList &cells, bool head) {
            const qreal h = heightOf(cells, head);
            // Painted before the titles, which it would otherwise cover.
            if (head)
                m_p.fillRect(QRectF(m_page.left(), m_y, m_page.width(), h), QColor(230, 230, 230));
            m_p.setFont(font(8, head, true));
            qreal x = m_page.left();
            for (size_t c = 0; c < columns.size(); ++c) {
                text(QRectF(x + 2 * Pt, m_y, width(c) - 4 * Pt, h), cells.value(int(c)),
                     head ? Qt::AlignHCenter : columns[c].align);
                x += width(c);
            }
            m_y += h;
            m_p.setPen(QPen(Qt::gray, 0.3 * Pt));
            m_p.drawLine(QPointF(m_page.left(), m_y), QPointF(m_page.right(), m_y));
            // Text is drawn in the pen's colour, so without this the next row would come out in
            // the gray of the line.
            m_p.setPen(Qt::black);
        };
        // Room for the head and the first row together, so that a head does not stand at the foot
        // of a page without a row under it.
        room(heightOf(titles, true) + (rows.empty() ? 0 : heightOf(rows.front(), false)));
        drawRow(titles, true);
        for (const QStringList &row : rows) {
            // room() does not say whether it broke the page, so a changed page number tells, and
            // the head is then drawn again above the row.
            const int page = m_page_no;
            room(heightOf(row, false));
            if (m_page_no != page)
                drawRow(titles, true);
            drawRow(row, false);
        }
        m_y += 6 * Pt;
    }

    QString obj(const QJsonObject &o, const char *key) const { return Plain(o.value(QLatin1String(key))); }

    QString localTime(const QJsonValue &v) const
    {
        // A value that is missing or not a string reads as an empty string, which is no valid time
        // and prints as the dash.
        const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        return t.isValid() ? Clock(t.toLocalTime()) : None;
    }

    QString methodText() const
    {
        const QJsonArray points = m_cal.value(QLatin1String("points")).toArray();
        const QString tool = tr("软件 KD7263 %1").arg(Plain(m_r.value(QLatin1String("version"))));
        // No list of points means the adjustment was made at a single reference temperature, which
        // has its own wording.
        if (points.isEmpty())
            return tr("与参考温度比较, 单点; 按该点的误差调整偏移, 调整后再次测量; %1").arg(tool);
        // Present as a number only where the offset was set at one chosen point; otherwise the
        // text speaks of the mean error over the points.
        const QJsonValue at = m_cal.value(QLatin1String("adjusted_at"));
        const QString how = at.isDouble() ? tr("在 %1 ℃ 点调整偏移").arg(Fixed(at, 1)) : tr("按各点平均误差调整偏移");
        // The count fills %1 first. The last two texts go in with one call, so a percent sign with
        // a digit inside either is not taken for a placeholder.
        return tr("与参考温度比较, %1 个校准点, 每点在调整前与调整后各测量一次; %2; %3")
            .arg(points.size())
            .arg(how, tool);
    }

    QString ruleText() const
    {
        // Only words the rule; the decisions themselves are read from the record. With a tolerance
        // of 0.5 and U of 0.2 the guard band text means pass up to 0.3, fail above 0.7 and a
        // conditional result between. Any other stored rule is described as simple acceptance.
        if (m_cal.value(QLatin1String("decision_rule")).toString() == QLatin1String("guard band"))
            return tr("保护带等于 U (ILAC-G8): |误差| ≤ 允差 − U 为合格, |误差| > 允差 + U 为不合格, "
                      "其间为有条件合格或有条件不合格");
        return tr("简单接受 (ILAC-G8): |误差| ≤ 允差为合格, 否则不合格; 不确定度未计入判定");
    }

    QString sensors() const
    {
        QStringList out;
        for (const QJsonValue &v : m_cal.value(QLatin1String("channels")).toArray())
            out << tr("CH%1 %2").arg(Plain(v.toObject().value(QLatin1String("channel"))),
                                     Plain(v.toObject().value(QLatin1String("sensor_type"))));
        return out.isEmpty() ? None : out.join(QStringLiteral(", "));
    }

    // A channel's reason in the page's language.
    QString reasonOf(const QJsonObject &ch) const
    {
        const QString stored = ch.value(QLatin1String("reason")).toString();
        // Other languages get the reason as stored. For Chinese it is built anew from the reason
        // code and the channel's numbers, since the stored sentence cannot be translated. An empty
        // reason stays empty, and results() then prints no line for it.
        if (stored.isEmpty() || !chinese())
            return stored;
        const QString code = ch.value(QLatin1String("reason_code")).toString();
        const QString written = Fixed(ch.value(QLatin1String("offset_written")), 1);
        QStringList errors;
        for (const QJsonValue &v : ch.value(QLatin1String("points")).toArray()) {
            const QJsonObject p = v.toObject();
            errors << tr("%1 ℃ 点误差 %2 ℃")
                          .arg(Fixed(p.value(QLatin1String("reference")), 1),
                               Fixed(p.value(QLatin1String("error")), 2));
        }
        const QString each = errors.join(tr("、"));
        if (code == QLatin1String("offset_ignored"))
            return tr("已写入并读回偏移 %1 ℃, 但读数未随之变化 (%2): 模块未应用偏移").arg(written, each);
        if (code == QLatin1String("outside_tolerance"))
            return tr("已写入偏移 %1 ℃; 校准后 %2, 超出允差").arg(written, each);
        if (code == QLatin1String("correction_too_large"))
            return tr("修正值 %1 ℃ 超出上限, 未写入; 请检查传感器、类型和参考")
                .arg(Fixed(ch.value(QLatin1String("correction")), 1));
        if (code == QLatin1String("never_settled") || code == QLatin1String("not_settled_after_write"))
            return tr("在时限内读数未稳定");
        if (code == QLatin1String("not_at_point"))
            return tr("读数在时限内未到达校准点");
        if (code == QLatin1String("no_readings"))
            return tr("在时限内没有读数");
        if (code == QLatin1String("write_failed") || code == QLatin1String("read_back_differs"))
            return tr("写入偏移失败或读回不符");
        if (code == QLatin1String("line_lost"))
            return tr("线路中断");
        if (code == QLatin1String("cancelled"))
            return tr("已取消");
        if (code == QLatin1String("dry_run"))
            return tr("仅测量, 未写入");
        // A code not handled above is shown itself, so the cause can still be traced from the
        // paper.
        return tr("未通过 (原因代码 %1)").arg(code.isEmpty() ? None : code);
    }

    // The page speaks the language its texts are translated to: kd7263ctl's
    // certificate writer is a module of its own, with its own copy of the
    // installed-language state, so the translation itself tells.
    static bool chinese() { return tr("合格") == QStringLiteral("合格"); }

    void calibrationPart()
    {
        const QJsonObject lab = m_cal.value(QLatin1String("laboratory")).toObject();
        const QJsonObject ref = m_cal.value(QLatin1String("reference_standard")).toObject();
        const QJsonObject ambient = m_cal.value(QLatin1String("ambient")).toObject();
        heading(tr("实验室与客户"));
        pairs({{tr("实验室"), obj(lab, "name"), true},
               {tr("地址"), obj(lab, "address"), true},
               {tr("客户"), obj(m_cal, "customer"), true}});
        heading(tr("被校项目"));
        const QJsonValue id = m_r.value(QLatin1String(IdentityKey::Id));
        pairs({{tr("型号"), tr("KD7263 四通道温度变送器"), true},
               {tr("序列号"), obj(m_cal, "serial")},
               {tr("模块 ID"), id.isDouble() ? tr("%1 (ID 寄存器)").arg(id.toInt()) : None},
               {tr("站号"), Plain(m_r.value(QLatin1String(IdentityKey::Station)))},
               {tr("线路"), lineText(), true},
               {tr("传感器"), sensors(), true}});
        heading(tr("方法与条件"));
        // A record without a start of its own falls back on the time the record carries.
        const QString started =
            localTime(m_cal.value(QLatin1String("started")).isString() ? m_cal.value(QLatin1String("started"))
                                                                       : m_r.value(QLatin1String("time")));
        // The dash serves as a marker here: without a finishing time only the start is printed,
        // and no end is claimed.
        const QString finished = localTime(m_cal.value(QLatin1String("finished")));
        // The date of issue is taken from the clock while drawing, so the same record printed on a
        // later day carries a later date. Ambient temperature and humidity are tested for a number
        // first, so that a missing one prints a plain dash without a unit.
        pairs({{tr("方法"), methodText(), true},
               {tr("校准日期"),
                finished == None ? tr("开始 %1").arg(started) : tr("开始 %1, 结束 %2").arg(started, finished), true},
               {tr("签发日期"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))},
               {tr("允差"), tr("±%1 ℃").arg(Fixed(m_cal.value(QLatin1String("tolerance")), 2))},
               {tr("环境温度"),
                ambient.value(QLatin1String("temperature")).isDouble()
                    ? tr("%1 ℃").arg(Fixed(ambient.value(QLatin1String("temperature")), 1))
                    : None},
               {tr("相对湿度"),
                ambient.value(QLatin1String("humidity")).isDouble()
                    ? tr("%1 %RH").arg(Fixed(ambient.value(QLatin1String("humidity")), 0))
                    : None},
               {tr("稳定判据"),
                tr("%1 秒内标准差 ≤ %2 ℃, 斜率 ≤ %3 ℃/分")
                    .arg(Plain(m_cal.value(QLatin1String("settle_s"))), Fixed(m_cal.value(QLatin1String("max_sd")), 2),
                         Fixed(m_cal.value(QLatin1String("max_slope_per_min")), 2)),
                true},
               {tr("判定规则"), ruleText(), true}});
        heading(tr("参考标准与溯源"));
        // Joined to the due date below, so that a standard used past its date says so right beside
        // it.
        const QString expired =
            ref.value(QLatin1String("expired_allowed")).toBool() ? tr(" (已过期, 经允许使用)") : QString();
        pairs({{tr("参考标准"), obj(ref, "name"), true},
               {tr("证书编号"), obj(ref, "certificate")},
               {tr("有效期至"), obj(ref, "due") + expired},
               {tr("扩展不确定度"),
                ref.value(QLatin1String("expanded")).isDouble()
                    ? tr("U = %1 ℃ (k = %2)")
                          .arg(Fixed(ref.value(QLatin1String("expanded")), 3), Plain(ref.value(QLatin1String("k"))))
                    : None,
                true},
               {tr("溯源"), tr("经参考标准的校准证书溯源至国家或国际测量标准"), true}});
        results();
        // Nothing is calculated here: each U in the table comes ready from the record. A change in
        // how U is put together has to be carried into this text by hand.
        paragraph(
            tr("U 为扩展不确定度, 包含因子 k = 2 (约 95 % 置信概率), 由参考标准的 U/k、模块分辨力 0.1 ℃ (矩形分布)、"
               "读数平均值的重复性 SD/√n 和参考标准的漂移 (矩形分布) 合成。读数和误差按模块分辨力 0.1 ℃ 给出。"));
        paragraph(tr("本证书所列结果仅对所校准的项目有效。"), 9.5);
    }

    void results()
    {
        heading(tr("校准结果"));
        const Qt::Alignment right = Qt::AlignRight;
        const std::vector<Column> columns{{tr("通道"), 0.06, Qt::AlignHCenter}, {tr("参考 ℃"), 0.09, right},
                                          {tr("校准前 ℃"), 0.1, right},         {tr("误差 ℃"), 0.08, right},
                                          {tr("修正 ℃"), 0.08, right},          {tr("校准后 ℃"), 0.1, right},
                                          {tr("误差 ℃"), 0.08, right},          {tr("U (k=2) ℃"), 0.1, right},
                                          {tr("允差 ℃"), 0.08, right},          {tr("结果"), 0.13, Qt::AlignHCenter}};
        const QString tolerance = tr("±%1").arg(Fixed(m_cal.value(QLatin1String("tolerance")), 1));
        std::vector<QStringList> rows;
        QStringList reasons;
        // A missing measurement turns into an empty object, whose absent mean prints as the dash.
        const auto mean = [](const QJsonValue &m) { return Fixed(m.toObject().value(QLatin1String("mean")), 1); };
        for (const QJsonValue &v : m_cal.value(QLatin1String("channels")).toArray()) {
            const QJsonObject ch = v.toObject();
            const QString channel = Plain(ch.value(QLatin1String("channel")));
            const QString correction = Fixed(ch.value(QLatin1String("correction")), 1);
            const QJsonArray points = ch.value(QLatin1String("points")).toArray();
            // Measured at points, a channel gives one row for each, with the channel's single
            // correction repeated on them. Otherwise it gives one row from its readings before and
            // after, with a dash for U, which such a record does not carry into the table.
            if (!points.isEmpty()) {
                for (const QJsonValue &pv : points) {
                    const QJsonObject p = pv.toObject();
                    rows.push_back(
                        {tr("CH%1").arg(channel), Fixed(p.value(QLatin1String("reference")), 1),
                         mean(p.value(QLatin1String("as_found"))), Fixed(p.value(QLatin1String("error_found")), 1),
                         correction, mean(p.value(QLatin1String("as_left"))),
                         Fixed(p.value(QLatin1String("error_left")), 1),
                         Fixed(p.value(QLatin1String("uncertainty")).toObject().value(QLatin1String("expanded")), 2),
                         tolerance, resultWord(p.value(QLatin1String("decision")).toString())});
                }
            } else {
                const double reference = ch.value(QLatin1String("reference")).toDouble();
                // The difference is taken from the unrounded mean and rounded once for printing:
                // 100.26 against 100 gives "0.3". Without a mean there is no error to show.
                const auto error = [&](const QJsonValue &m) {
                    const QJsonValue mv = m.toObject().value(QLatin1String("mean"));
                    return mv.isDouble() ? QString::number(mv.toDouble() - reference, 'f', 1) : None;
                };
                rows.push_back({tr("CH%1").arg(channel), Fixed(ch.value(QLatin1String("reference")), 1),
                                mean(ch.value(QLatin1String("before"))), error(ch.value(QLatin1String("before"))),
                                correction, mean(ch.value(QLatin1String("after"))),
                                error(ch.value(QLatin1String("after"))), None, tolerance,
                                resultWord(ch.value(QLatin1String("result")).toString())});
            }
            const QString reason = reasonOf(ch);
            if (!reason.isEmpty())
                reasons << tr("CH%1：%2").arg(channel, reason);
            // An explicit null for the written offset marks a correction that was worked out but
            // not stored in the module. Below 0.05 it would print as 0.0 in the table, as 0.04
            // does, so it gets no remark.
            const QJsonValue c = ch.value(QLatin1String("correction"));
            if (ch.value(QLatin1String("offset_written")).isNull() && c.isDouble() && std::abs(c.toDouble()) >= 0.05)
                reasons << tr("CH%1：修正值未保存到模块").arg(channel);
        }
        table(columns, rows);
        // Printed under the table at full width, as whole sentences would not fit its narrow
        // columns.
        for (const QString &r : reasons)
            paragraph(r);
    }

    // Each setting a row, a column a channel: "PT100 → PT1000" where it changed.
    void provisioningPart()
    {
        const QJsonObject before = m_r.value(QLatin1String("settings_before")).toObject();
        const QJsonObject after = m_r.value(QLatin1String("settings_after")).toObject();
        // Settings from both sides, each once: one that exists only before or only after still
        // gets a row, with a dash on the side that lacks it.
        QStringList keys = before.keys() + after.keys();
        keys.removeDuplicates();
        heading(tr("设置"));
        const auto cell = [&](const QJsonValue &was, const QJsonValue &now) {
            // Compared as printed, so an arrow appears only where the reader can see a difference.
            const QString a = Plain(was), b = Plain(now);
            return a == b ? b : tr("%1 → %2").arg(a, b);
        };
        std::vector<QStringList> module, channels;
        for (const QString &k : keys) {
            const QJsonValue was = before.value(k), now = after.value(k);
            // An object holds a value for each channel under the keys "1" to "4"; one side being
            // an object is enough. The other side then reads as empty and shows dashes.
            if (was.isObject() || now.isObject()) {
                QStringList row{k};
                for (int c = 1; c <= 4; ++c) {
                    const QString n = QString::number(c);
                    row << cell(was.toObject().value(n), now.toObject().value(n));
                }
                channels.push_back(row);
            } else {
                module.push_back({k, Plain(was), Plain(now), Plain(was) == Plain(now) ? QString() : tr("已改")});
            }
        }
        // table() draws its head even without rows, so a part with no settings is left out
        // altogether. The table of checks has no such test and shows its head even when no check
        // was kept.
        if (!module.empty())
            table({{tr("参数"), 0.34}, {tr("之前"), 0.26}, {tr("之后"), 0.26}, {QString(), 0.14, Qt::AlignHCenter}},
                  module);
        if (!channels.empty())
            table({{tr("参数"), 0.24}, {tr("CH1"), 0.19}, {tr("CH2"), 0.19}, {tr("CH3"), 0.19}, {tr("CH4"), 0.19}},
                  channels);
        heading(tr("检查"));
        std::vector<QStringList> checks;
        for (const QJsonValue &v : m_r.value(QLatin1String("checks")).toArray()) {
            const QJsonObject c = v.toObject();
            // Tested for a real boolean below, because toBool() turns a missing value into false
            // and an undecided check would then read as failed.
            const QJsonValue pass = c.value(QLatin1String("pass"));
            checks.push_back(
                {Plain(c.value(QLatin1String("name"))), Plain(c.value(QLatin1String("measured"))),
                 Plain(c.value(QLatin1String("expected"))),
                 pass.isBool() ? resultWord(pass.toBool() ? QStringLiteral("pass") : QStringLiteral("fail")) : None});
        }
        table({{tr("检查项"), 0.34}, {tr("测得"), 0.26}, {tr("期望"), 0.26}, {tr("结果"), 0.14, Qt::AlignHCenter}},
              checks);
        if (m_r.value(QLatin1String("result")).toString() != QLatin1String("pass"))
            paragraph(m_r.value(QLatin1String("reason")).toString());
    }

    std::vector<Item> footerItems() const
    {
        // Parsed once and shown twice, so both lines name the same instant:
        // 2026-12-14T08:30:00+08:00 gives 00:30 in UTC and 08:30 on a computer set to that zone.
        const QDateTime utc =
            QDateTime::fromString(m_r.value(QLatin1String("time")).toString(), Qt::ISODateWithMs).toUTC();
        const QJsonObject by = m_cal.value(QLatin1String("authoriser")).toObject();
        std::vector<Item> items{{tr("操作员"), Plain(m_r.value(QLatin1String("operator")))},
                                {tr("主机"), Plain(m_r.value(QLatin1String("host")))}};
        // Only a calibration is authorised by a second person; the line goes in here to stand
        // above the times.
        if (calibration())
            items.push_back({tr("批准人"), tr("%1, %2").arg(obj(by, "name"), obj(by, "role")), true});
        items.insert(items.end(),
                     {{tr("记录时间（本地）"), utc.isValid() ? Clock(utc.toLocalTime()) : None, true},
                      {tr("记录时间（UTC）"),
                       utc.isValid() ? utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : None, true},
                      {tr("软件版本"), Plain(m_r.value(QLatin1String("version")))},
                      {tr("记录 UUID"), Plain(m_r.value(QLatin1String("uuid"))), true}});
        return items;
    }

    // Who, when, with what and which record, with room to sign.
    void footer()
    {
        // Keeps the block and the signatures on one page. With nothing wrapped, a calibration
        // needs six lines of pairs, the half line above, the blank one and the signature line, 8.5
        // in all plus the rule, so ten suffice.
        room(lineHeight(10) * 10);
        m_y += lineHeight(10) * 0.5;
        rule();
        pairs(footerItems());
        m_y += lineHeight(10);
        m_p.setFont(font(10));
        const qreal h = lineHeight(10);
        text(QRectF(m_page.left(), m_y, m_page.width() / 2, h), tr("操作员签字：________________"));
        if (calibration())
            text(QRectF(m_page.left() + m_page.width() / 2, m_y, m_page.width() / 2, h),
                 tr("批准人签字：________________"));
        m_y += h;
    }

    QPainter &m_p;
    QPagedPaintDevice &m_device;
    QRectF m_page;
    const QJsonObject &m_r;
    // The top of the next thing to draw, in drawing units and growing downwards.
    qreal m_y;
    int m_pages = 0;
    int m_page_no = 0;
    QJsonObject m_cal;
    qreal m_bottom = 0;
    // Set once by text() and kept for the rest of the drawing.
    char32_t m_missing = 0;
};

namespace {

// Why the system refused a write: errno as the failing call left it (Qt's
// own text is "Unknown error" after some failures, and follows whichever Qt
// translation is loaded), else what the folder says when asked.
int RefusalOf(const QString &path, int seen)
{
    // An interrupted or postponed call says nothing about why the file cannot be written, so both
    // are treated like no error at all. The folder is asked next, and EIO is the last resort, so
    // the result is never 0, which the caller would read as no system error.
    if (seen != 0 && seen != EINTR && seen != EAGAIN)
        return seen;
    if (const int refused = FolderRefusal(QFileInfo(path).absolutePath()))
        return refused;
    return EIO;
}

} // namespace

QString CertificateFileName(const QJsonObject &record)
{
    // Module 17 calibrated on 2026-12-14 at 08:30 local time gives
    // "kd7263-17-calibration-2026-12-14-0830.pdf". A missing ID becomes -1 and is left out, as is
    // a time that cannot be read. Any kind other than calibration is written as provisioning, so
    // no free text from the record gets into the file name.
    const int id = record.value(QLatin1String(IdentityKey::Id)).toInt(-1);
    const QString kind = record.value(QLatin1String("kind")).toString(QStringLiteral("provisioning"));
    const QDateTime time =
        QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODateWithMs).toLocalTime();
    QStringList parts{QStringLiteral("kd7263")};
    if (id >= 0)
        parts << QString::number(id);
    parts << (kind == QLatin1String("calibration") ? kind : QStringLiteral("provisioning"));
    if (time.isValid())
        parts << time.toString(QStringLiteral("yyyy-MM-dd-HHmm"));
    return parts.join(QLatin1Char('-')) + QStringLiteral(".pdf");
}

bool WriteCertificate(const QJsonObject &record, const QString &path, QString *why, int *systemError)
{
    // Takes errno as a value, because looking into the folder for a reason makes system calls that
    // can change it.
    const auto refused = [&](int seen) {
        const int error = RefusalOf(path, seen);
        if (systemError)
            *systemError = error;
        *why = SystemReason(error, Language::English);
        return false;
    };
    // Stays zero for failures that are no refusal by the system: a PDF that cannot be drawn, a
    // missing glyph, a file of the wrong size.
    if (systemError)
        *systemError = 0;
    // Drawn in memory first: each system call on the file is then one Qt
    // call whose errno is its own.
    // Drawn twice: the first counts the pages, the second says "page x of N".
    QByteArray pdf;
    int pages = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The second drawing starts from an empty array, so nothing of the counting pass is left
        // in the file.
        pdf.clear();
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
        // Pt relies on this value. Width and height, read further down, follow from it and the
        // margins: 210 mm less twice 18 is 174 mm, about 4110 units.
        writer.setResolution(Resolution);
        writer.setCreator(QStringLiteral("KD7263"));
        writer.setTitle(record.value(QLatin1String("uuid")).toString());
        QPainter painter;
        if (!painter.begin(&writer)) {
            *why = QStringLiteral("cannot draw a PDF");
            return false;
        }
        Certificate certificate(painter, writer, QRectF(QPointF(0, 0), QSizeF(writer.width(), writer.height())), record,
                                pages);
        certificate.draw();
        // Completes the PDF in the buffer; before this call `pdf` is not a whole document.
        painter.end();
        // Already found in the counting pass, so an unreadable certificate is refused before the
        // file at `path` is opened.
        if (const char32_t missing = certificate.missing()) {
            *why = QStringLiteral("no installed font can show %1 (U+%2): install fonts-droid-fallback or "
                                  "fonts-noto-cjk")
                       .arg(QString::fromUcs4(&missing, 1),
                            QString::number(uint(missing), 16).toUpper().rightJustified(4, QLatin1Char('0')));
            return false;
        }
        pages = certificate.pages();
    }
    if (pdf.isEmpty()) {
        *why = QStringLiteral("cannot draw a PDF");
        return false;
    }
    // QSaveFile writes to a temporary file and renames it on commit(), so a return before that
    // leaves an earlier certificate at `path` as it was.
    QSaveFile file(path);
    // Calls that succeed do not reset errno, so an older value could otherwise pass for the
    // reason. The same holds for the resets before the write and the commit.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return refused(errno);
    // Every write checked: on a full disk a write fails while the commit of
    // what got through could still succeed.
    errno = 0;
    if (file.write(pdf) != pdf.size() || !file.flush()) {
        // Kept before cancelWriting(), whose own system calls could replace it.
        const int seen = errno;
        file.cancelWriting();
        return refused(seen);
    }
    errno = 0;
    if (!file.commit())
        return refused(errno);
    if (QFileInfo(path).size() != pdf.size()) {
        // Removed, so that a cut-off certificate is not left under its final name to be taken for
        // a good one.
        QFile::remove(path);
        *why = QStringLiteral("the file came out short");
        return false;
    }
    return true;
}

} // namespace kd::report
