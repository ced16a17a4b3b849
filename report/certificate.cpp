#include "certificate.h"

#include "framing.h"
#include "language.h"
#include "moduleidentity.h"

#include <QBuffer>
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
#include <unistd.h>
#include <vector>

namespace kd::report {

namespace {

// Drawing units per point: fine enough that text metrics do not round.
constexpr int Resolution = 600;
constexpr qreal Pt = Resolution / 72.0;
const QString None = QStringLiteral("—");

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
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d, 'g', 10);
    }
    case QJsonValue::String:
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
    const int offset = t.offsetFromUtc();
    const QString zone = QStringLiteral("UTC%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (") + zone + QLatin1Char(')');
}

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

class Certificate
{
    Q_DECLARE_TR_FUNCTIONS(kd::report::Certificate)

public:
    Certificate(QPainter &painter, const QRectF &page, const QJsonObject &record)
          : m_p(painter), m_page(page), m_r(record), m_y(page.top())
    {}

    void draw()
    {
        const bool calibration = m_r.value(QLatin1String("kind")).toString() == QLatin1String("calibration");
        title(calibration ? tr("KD7263 温度变送器校准证书") : tr("KD7263 温度变送器配置证书"));
        identity();
        m_bottom = m_page.bottom() - footerHeight();
        if (calibration)
            calibrationPart();
        else
            provisioningPart();
        footer();
    }

    // A character drawn that no installed font has (0: none): the page shows
    // a box in its place, and its text lacks it.
    char32_t missing() const { return m_missing; }

private:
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

    qreal lineHeight(qreal points) const { return QFontMetricsF(font(points), m_p.device()).height() * 1.35; }

    QString resultWord(const QString &name) const
    {
        if (name == QLatin1String("pass"))
            return tr("合格");
        if (name == QLatin1String("fail"))
            return tr("不合格");
        if (name == QLatin1String("aborted"))
            return tr("中断");
        return name.isEmpty() ? None : name;
    }

    // Text in one line of `rect`, cut with an ellipsis where it does not fit.
    void text(const QRectF &rect, const QString &s, Qt::Alignment align = Qt::AlignLeft)
    {
        const QFontMetricsF metrics(m_p.font(), m_p.device());
        const QString shown = metrics.elidedText(s, Qt::ElideRight, rect.width());
        for (const char32_t c : shown.toUcs4())
            if (!m_missing && QChar::isPrint(c) && !QChar::isSpace(c) && !metrics.inFontUcs4(c))
                m_missing = c;
        m_p.drawText(rect, int(align | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    }

    void title(const QString &heading)
    {
        // As large as fits on one line.
        qreal points = 17;
        while (points > 11
               && QFontMetricsF(font(points, true), m_p.device()).horizontalAdvance(heading) > m_page.width())
            points -= 0.5;
        m_p.setFont(font(points, true));
        const qreal h = lineHeight(17) * 1.2;
        text(QRectF(m_page.left(), m_y, m_page.width(), h), heading, Qt::AlignHCenter);
        m_y += h;
        const QString result = m_r.value(QLatin1String("result")).toString();
        m_p.setFont(font(13, true));
        const qreal rh = lineHeight(13);
        text(QRectF(m_page.left(), m_y, m_page.width(), rh), tr("结论：%1").arg(resultWord(result)), Qt::AlignHCenter);
        m_y += rh;
        if (result != QLatin1String("pass"))
            note(m_r.value(QLatin1String("reason")).toString());
        m_y += 6 * Pt;
        rule();
    }

    void rule()
    {
        m_p.setPen(QPen(Qt::black, 0.6 * Pt));
        m_p.drawLine(QPointF(m_page.left(), m_y), QPointF(m_page.right(), m_y));
        m_y += 6 * Pt;
    }

    void heading(const QString &s)
    {
        m_p.setFont(font(11.5, true));
        const qreal h = lineHeight(11.5);
        text(QRectF(m_page.left(), m_y, m_page.width(), h), s);
        m_y += h;
    }

    // A line of small text under what it is about (a reason, a note).
    void note(const QString &s)
    {
        if (s.isEmpty())
            return;
        m_p.setFont(font(9));
        const qreal h = lineHeight(9);
        text(QRectF(m_page.left(), m_y, m_page.width(), h), s, Qt::AlignHCenter);
        m_y += h;
    }

    // Labels and values, two to a line unless wide.
    void pairs(const std::vector<Item> &items)
    {
        const qreal h = lineHeight(10);
        const qreal half = m_page.width() / 2, label = m_page.width() * 0.17;
        bool right = false; // the next one goes in the right half
        for (const Item &i : items) {
            if (right && i.wide)
                m_y += h;
            right = right && !i.wide;
            const qreal x = m_page.left() + (right ? half : 0);
            const qreal width = i.wide ? m_page.width() : half;
            m_p.setFont(font(10, true));
            text(QRectF(x, m_y, label, h), i.label);
            m_p.setFont(font(10));
            text(QRectF(x + label, m_y, width - label - 4 * Pt, h), i.value);
            if (right || i.wide)
                m_y += h;
            right = !right && !i.wide;
        }
        if (right)
            m_y += h;
    }

    void identity()
    {
        const QJsonValue id = m_r.value(QLatin1String(IdentityKey::Id));
        const QString device = m_r.value(QLatin1String(IdentityKey::Device)).toString();
        QString line = m_r.value(QLatin1String(IdentityKey::Port)).toString();
        if (!device.isEmpty() && device != line)
            line += QStringLiteral(" (%1)").arg(device);
        const QJsonValue parity = m_r.value(QLatin1String(IdentityKey::Parity));
        const QString framing = parity.isString()
            ? FramingText(LineFraming{ParityFromText(parity.toString()),
                                      m_r.value(QLatin1String(IdentityKey::StopBits)).toInt(1),
                                      m_r.value(QLatin1String(IdentityKey::DataBits)).toInt(8)})
            : QString();
        const int baud = m_r.value(QLatin1String(IdentityKey::Baud)).toInt();
        if (baud > 0)
            line += QStringLiteral(", %1 bit/s %2").arg(baud).arg(framing).trimmed();
        pairs({{tr("模块 ID"), id.isDouble() ? QString::number(id.toInt()) : None},
               {tr("站号"), Plain(m_r.value(QLatin1String(IdentityKey::Station)))},
               {tr("线路"), line.isEmpty() ? None : line, true}});
        m_y += 4 * Pt;
        rule();
    }

    // A table, cut short with a note when the page has no room for all of it.
    void table(const std::vector<Column> &columns, const std::vector<QStringList> &rows,
               const std::vector<Group> &groups = {})
    {
        const qreal h = lineHeight(8.5);
        qreal shares = 0;
        for (const Column &c : columns)
            shares += c.share;
        const auto width = [&](size_t c) { return columns[c].share / shares * m_page.width(); };
        const auto drawRow = [&](const QStringList &cells, bool head) {
            if (head)
                m_p.fillRect(QRectF(m_page.left(), m_y, m_page.width(), h), QColor(230, 230, 230));
            m_p.setFont(font(8.5, head, true));
            qreal x = m_page.left();
            for (size_t c = 0; c < columns.size(); ++c) {
                text(QRectF(x + 2 * Pt, m_y, width(c) - 4 * Pt, h), cells.value(int(c)),
                     head ? Qt::AlignHCenter : columns[c].align);
                x += width(c);
            }
            m_y += h;
            m_p.setPen(QPen(Qt::gray, 0.3 * Pt));
            m_p.drawLine(QPointF(m_page.left(), m_y), QPointF(m_page.right(), m_y));
            m_p.setPen(Qt::black);
        };
        if (!groups.empty()) {
            m_p.fillRect(QRectF(m_page.left(), m_y, m_page.width(), h), QColor(230, 230, 230));
            m_p.setFont(font(8.5, true, true));
            qreal x = m_page.left();
            size_t c = 0;
            for (const Group &g : groups) {
                qreal w = 0;
                for (int i = 0; i < g.columns && c < columns.size(); ++i)
                    w += width(c++);
                text(QRectF(x, m_y, w, h), g.title, Qt::AlignHCenter);
                if (!g.title.isEmpty()) {
                    m_p.setPen(QPen(Qt::gray, 0.3 * Pt));
                    m_p.drawLine(QPointF(x + 2 * Pt, m_y + h), QPointF(x + w - 2 * Pt, m_y + h));
                    m_p.setPen(Qt::black);
                }
                x += w;
            }
            m_y += h;
        }
        QStringList titles;
        for (const Column &c : columns)
            titles << c.title;
        drawRow(titles, true);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (m_y + 2 * h > m_bottom) {
                note(tr("另有 %1 条未列出").arg(rows.size() - i));
                break;
            }
            drawRow(rows[i], false);
        }
        m_y += 8 * Pt;
    }

    void calibrationPart()
    {
        const QJsonObject cal = m_r.value(QLatin1String("calibration")).toObject();
        heading(tr("校准"));
        pairs({{tr("允差"), QStringLiteral("±%1 ℃").arg(Fixed(cal.value(QLatin1String("tolerance")), 2))},
               {tr("稳定判据 标准差"), QStringLiteral("%1 ℃").arg(Fixed(cal.value(QLatin1String("max_sd")), 3))},
               {tr("稳定时间"), QStringLiteral("%1 s").arg(Plain(cal.value(QLatin1String("settle_s"))))},
               {tr("修正上限"), QStringLiteral("%1 ℃").arg(Fixed(cal.value(QLatin1String("max_correction")), 2))}});
        m_y += 4 * Pt;
        const Qt::Alignment right = Qt::AlignRight;
        const std::vector<Column> measuredColumns{{tr("平均 ℃"), 0.085, right},
                                                  {tr("标准差"), 0.07, right},
                                                  {tr("样本数"), 0.07, right},
                                                  {tr("偏移 ℃"), 0.08, right}};
        std::vector<Column> columns{
            {tr("通道"), 0.05, Qt::AlignHCenter}, {tr("传感器"), 0.085}, {tr("参考 ℃"), 0.08, right}};
        columns.insert(columns.end(), measuredColumns.begin(), measuredColumns.end());
        columns.push_back({tr("修正 ℃"), 0.08, right});
        columns.insert(columns.end(), measuredColumns.begin(), measuredColumns.end());
        columns.push_back({tr("结果"), 0.08, Qt::AlignHCenter});
        const int n = int(measuredColumns.size());
        const std::vector<Group> groups{
            {QString(), 3}, {tr("校准前"), n}, {QString(), 1}, {tr("校准后"), n}, {QString(), 1}};
        std::vector<QStringList> rows;
        QStringList reasons;
        const auto measured = [](const QJsonValue &v) {
            const QJsonObject m = v.toObject();
            return QStringList{Fixed(m.value(QLatin1String("mean")), 3), Fixed(m.value(QLatin1String("sd")), 3),
                               Plain(m.value(QLatin1String("samples"))), Fixed(m.value(QLatin1String("offset")), 3)};
        };
        for (const QJsonValue &v : cal.value(QLatin1String("channels")).toArray()) {
            const QJsonObject ch = v.toObject();
            const QString channel = Plain(ch.value(QLatin1String("channel")));
            rows.push_back(QStringList{channel, Plain(ch.value(QLatin1String("sensor_type"))),
                                       Fixed(ch.value(QLatin1String("reference")), 3)}
                           + measured(ch.value(QLatin1String("before")))
                           + QStringList{Fixed(ch.value(QLatin1String("correction")), 3)}
                           + measured(ch.value(QLatin1String("after")))
                           + QStringList{resultWord(ch.value(QLatin1String("result")).toString())});
            const QString reason = ch.value(QLatin1String("reason")).toString();
            if (!reason.isEmpty())
                reasons << tr("CH%1：%2").arg(channel, reason);
            if (ch.value(QLatin1String("offset_written")).isNull() && !ch.value(QLatin1String("correction")).isNull())
                reasons << tr("CH%1：修正值未保存到模块").arg(channel);
        }
        table(columns, rows, groups);
        for (const QString &r : reasons)
            leftNote(r);
    }

    void leftNote(const QString &s)
    {
        m_p.setFont(font(9));
        const qreal h = lineHeight(9);
        if (m_y + h > m_bottom)
            return;
        text(QRectF(m_page.left(), m_y, m_page.width(), h), s);
        m_y += h;
    }

    void provisioningPart()
    {
        const QJsonObject before = m_r.value(QLatin1String("settings_before")).toObject();
        const QJsonObject after = m_r.value(QLatin1String("settings_after")).toObject();
        QStringList keys = before.keys() + after.keys();
        keys.removeDuplicates();
        heading(tr("设置"));
        std::vector<QStringList> settings;
        for (const QString &k : keys) {
            const QString was = Plain(before.value(k)), now = Plain(after.value(k));
            settings.push_back({k, was, now, was == now ? QString() : tr("已改")});
        }
        table({{tr("参数"), 0.34}, {tr("之前"), 0.26}, {tr("之后"), 0.26}, {QString(), 0.14, Qt::AlignHCenter}},
              settings);
        heading(tr("检查"));
        std::vector<QStringList> checks;
        for (const QJsonValue &v : m_r.value(QLatin1String("checks")).toArray()) {
            const QJsonObject c = v.toObject();
            const QJsonValue pass = c.value(QLatin1String("pass"));
            checks.push_back(
                {Plain(c.value(QLatin1String("name"))), Plain(c.value(QLatin1String("measured"))),
                 Plain(c.value(QLatin1String("expected"))),
                 pass.isBool() ? resultWord(pass.toBool() ? QStringLiteral("pass") : QStringLiteral("fail")) : None});
        }
        table({{tr("检查项"), 0.34}, {tr("测得"), 0.26}, {tr("期望"), 0.26}, {tr("结果"), 0.14, Qt::AlignHCenter}},
              checks);
    }

    std::vector<Item> footerItems() const
    {
        const QDateTime utc =
            QDateTime::fromString(m_r.value(QLatin1String("time")).toString(), Qt::ISODateWithMs).toUTC();
        return {
            {tr("操作员"), Plain(m_r.value(QLatin1String("operator")))},
            {tr("主机"), Plain(m_r.value(QLatin1String("host")))},
            {tr("时间（本地）"), utc.isValid() ? Clock(utc.toLocalTime()) : None, true},
            {tr("时间（UTC）"), utc.isValid() ? utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : None, true},
            {tr("软件版本"), Plain(m_r.value(QLatin1String("version")))},
            {tr("记录 UUID"), Plain(m_r.value(QLatin1String("uuid"))), true}};
    }

    qreal footerHeight() const
    {
        int lines = 0;
        bool right = false;
        for (const Item &i : footerItems()) {
            lines += i.wide || !right;
            right = !right && !i.wide;
        }
        return (lines + 3) * lineHeight(10);
    }

    // Who, when, with what and which record, at the foot of the page, with
    // room to sign.
    void footer()
    {
        m_y = m_bottom + lineHeight(10);
        rule();
        pairs(footerItems());
        m_y += lineHeight(10) * 0.5;
        m_p.setFont(font(10));
        text(QRectF(m_page.left() + m_page.width() / 2, m_y, m_page.width() / 2, lineHeight(10)),
             tr("签字：________________"));
    }

    QPainter &m_p;
    QRectF m_page;
    const QJsonObject &m_r;
    qreal m_y;
    qreal m_bottom = 0;
    char32_t m_missing = 0;
};

namespace {

// Why the system refused a write: errno as the failing call left it (Qt's
// own text is "Unknown error" after some failures, and follows whichever Qt
// translation is loaded), else what the folder says when asked.
int RefusalOf(const QString &path, int seen)
{
    if (seen != 0 && seen != EINTR && seen != EAGAIN)
        return seen;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(folder.constData(), W_OK) != 0)
        return errno;
    return EIO;
}

} // namespace

QString CertificateFileName(const QJsonObject &record)
{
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
    const auto refused = [&](int seen) {
        const int error = RefusalOf(path, seen);
        if (systemError)
            *systemError = error;
        *why = SystemReason(error, Language::English);
        return false;
    };
    if (systemError)
        *systemError = 0;
    // Drawn in memory first: each system call on the file is then one Qt
    // call whose errno is its own.
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
        writer.setResolution(Resolution);
        writer.setCreator(QStringLiteral("KD7263"));
        writer.setTitle(record.value(QLatin1String("uuid")).toString());
        QPainter painter;
        if (!painter.begin(&writer)) {
            *why = QStringLiteral("cannot draw a PDF");
            return false;
        }
        Certificate certificate(painter, QRectF(QPointF(0, 0), QSizeF(writer.width(), writer.height())), record);
        certificate.draw();
        painter.end();
        if (const char32_t missing = certificate.missing()) {
            *why = QStringLiteral("no installed font can show %1 (U+%2): install fonts-droid-fallback or "
                                  "fonts-noto-cjk")
                       .arg(QString::fromUcs4(&missing, 1),
                            QString::number(uint(missing), 16).toUpper().rightJustified(4, QLatin1Char('0')));
            return false;
        }
    }
    if (pdf.isEmpty()) {
        *why = QStringLiteral("cannot draw a PDF");
        return false;
    }
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return refused(errno);
    // Every write checked: on a full disk a write fails while the commit of
    // what got through could still succeed.
    errno = 0;
    if (file.write(pdf) != pdf.size() || !file.flush()) {
        const int seen = errno;
        file.cancelWriting();
        return refused(seen);
    }
    errno = 0;
    if (!file.commit())
        return refused(errno);
    if (QFileInfo(path).size() != pdf.size()) {
        QFile::remove(path);
        *why = QStringLiteral("the file came out short");
        return false;
    }
    return true;
}

} // namespace kd::report
