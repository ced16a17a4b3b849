// The window in both languages: every text fits its control at the layout's
// fonts and sizes, and in English no Chinese is left in what the user reads.

#include "frmsplash.h"
#include "language.h"
#include "ui/windowharness.h"

#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

using namespace kd;

namespace {

// Room a control keeps around its text: the frame and padding of a button,
// the arrow of a list, the indent of a frame's title.
constexpr int ButtonPadding = 4;
constexpr int ListArrow = 22;
constexpr int TitleIndent = 10;

const QRegularExpression Cjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

int advance(const QWidget *w, const QString &text)
{
    return QFontMetrics(w->font()).horizontalAdvance(text);
}

// Every place a text does not fit, as "name: text (needs N px, has M)".
QStringList misfits(const QWidget &root)
{
    QStringList out;
    const auto check = [&](const QWidget *w, const QString &text, int needs, int has) {
        if (needs > has)
            out << QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(w->objectName(), text).arg(needs).arg(has);
    };
    const QList<QPushButton *> buttons = root.findChildren<QPushButton *>();
    for (const QPushButton *b : buttons)
        check(b, b->text(), advance(b, b->text()) + ButtonPadding, b->width());
    for (const QComboBox *c : root.findChildren<QComboBox *>()) {
        for (int i = 0; i < c->count(); ++i)
            check(c, c->itemText(i), advance(c, c->itemText(i)) + ListArrow, c->width());
        if (c->isEditable())
            check(c, c->currentText(), advance(c, c->currentText()) + ListArrow, c->width());
    }
    for (const QLabel *l : root.findChildren<QLabel *>())
        check(l, l->text(), advance(l, l->text()), l->width());
    for (const QGroupBox *g : root.findChildren<QGroupBox *>()) {
        const int titleEnd = TitleIndent + advance(g, g->title());
        check(g, g->title(), titleEnd, g->width());
        // A button laid across the frame's top edge must leave the title free.
        const QRect titleRow(g->mapTo(&root, QPoint(0, 0)), QSize(g->width(), QFontMetrics(g->font()).height()));
        for (const QPushButton *b : buttons) {
            const QRect r(b->mapTo(&root, QPoint(0, 0)), b->size());
            if (b->parentWidget() != g && b->parentWidget() != &root)
                continue;
            if (qAbs(r.top() - titleRow.top()) <= 2 && r.left() > titleRow.left())
                check(g, g->title(), titleRow.left() + titleEnd, r.left());
        }
    }
    return out;
}

// Every text the user reads on the window, its lists and tooltips.
QStringList texts(const QWidget &root)
{
    QStringList out{root.windowTitle()};
    for (const QWidget *w : root.findChildren<QWidget *>()) {
        out << w->toolTip();
        if (const auto *b = qobject_cast<const QPushButton *>(w))
            out << b->text();
        if (const auto *l = qobject_cast<const QLabel *>(w))
            out << l->text();
        if (const auto *g = qobject_cast<const QGroupBox *>(w))
            out << g->title();
        if (const auto *c = qobject_cast<const QComboBox *>(w)) {
            out << c->currentText();
            for (int i = 0; i < c->count(); ++i)
                out << c->itemText(i) << c->itemData(i, Qt::ToolTipRole).toString();
        }
    }
    return out;
}

QStringList withCjk(const QStringList &all)
{
    QStringList out;
    for (const QString &t : all)
        if (t.contains(Cjk))
            out << t;
    return out;
}

} // namespace

class TestFrmMainI18n : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The harness speaks the system's language once; each row then
        // chooses its own.
        SpeakSystemLanguage();
    }
    void cleanupTestCase() { InstallLanguage(Language::Chinese); }

    void textsFit_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("Chinese") << int(Language::Chinese);
        QTest::newRow("English") << int(Language::English);
    }
    void textsFit()
    {
        QFETCH(int, language);
        QVERIFY(InstallLanguage(Language(language)));
        WindowHarness h;
        h.load({3});
        const QStringList window = misfits(*h.window);
        QVERIFY2(window.isEmpty(), qPrintable(window.join('\n')));
        frmSplash splash({}, [&h](QObject *p) { return new FakeTimer(h.clock, p); });
        const QStringList onSplash = misfits(splash);
        QVERIFY2(onSplash.isEmpty(), qPrintable(onSplash.join('\n')));
    }

    // English: no Chinese on the window, in the monitor or in a message;
    // values the module sends are not texts of the window.
    void englishHasNoChinese()
    {
        QVERIFY(InstallLanguage(Language::English));
        WindowHarness h;
        h.lib.refusing[4] = SIO_NOACCESS;
        frmMain &w = h.load({3});
        QCOMPARE(w.windowTitle().left(17), QStringLiteral("KD7263 Setup Tool"));
        QStringList seen = texts(w);
        // Messages: a port refused, a check, a refusal, no reply, a lost line.
        h.combo("ComboPort")->setCurrentIndex(1);
        h.combo("Combt")->setCurrentIndex(5);
        h.click("cmdOpenPort");
        h.click("Command8");
        h.combo("ComboPort")->setCurrentIndex(0);
        h.click("cmdOpenPort");
        h.edit("Slaveaddr")->setText("1");
        h.click("Command8");
        h.click("Command58");
        h.reply(QByteArray::fromHex("01830237") + QByteArray());
        h.clock.advance(2000);
        h.lib.hungUp.insert(3);
        h.clock.advance(100);
        seen += h.messages.texts();
        for (const auto &m : h.messages.shown)
            seen << m.title;
        seen += w.MonitorText().split(QStringLiteral("\r\n"));
        QVERIFY2(h.messages.shown.size() >= 3, qPrintable(h.messages.texts().join('\n')));
        QVERIFY2(w.MonitorText().contains(QStringLiteral("Sent: ")), qPrintable(w.MonitorText()));
        QVERIFY2(w.MonitorText().contains(QStringLiteral("No reply")), qPrintable(w.MonitorText()));
        const QStringList chinese = withCjk(seen);
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));

        frmSplash splash({}, [&h](QObject *p) { return new FakeTimer(h.clock, p); });
        QCOMPARE(withCjk(texts(splash)), QStringList());
        // The live view, with the port closed by the lost line.
        LiveView *live = w.OpenLiveView();
        QVERIFY(live);
        QCOMPARE(withCjk(texts(*live)), QStringList());
    }

    // Chinese stays the design's text, character for character.
    void chineseIsTheSource()
    {
        QVERIFY(InstallLanguage(Language::Chinese));
        WindowHarness h;
        h.load({3});
        QCOMPARE(h.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("打开"));
        QCOMPARE(h.get<QGroupBox>("Frame3")->title(), QStringLiteral("实时温度(℃)"));
        QVERIFY(InstallLanguage(Language::English));
        WindowHarness e;
        e.load({3});
        QCOMPARE(e.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("Open"));
    }

    void choice_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("language");
        QTest::newRow("Chinese locale") << ""
                                        << ""
                                        << "zh_CN" << int(Language::Chinese);
        QTest::newRow("Taiwanese locale") << ""
                                          << ""
                                          << "zh_TW" << int(Language::Chinese);
        QTest::newRow("C locale") << ""
                                  << ""
                                  << "C" << int(Language::Chinese);
        QTest::newRow("English locale") << ""
                                        << ""
                                        << "en_US" << int(Language::English);
        QTest::newRow("German locale") << ""
                                       << ""
                                       << "de_DE" << int(Language::English);
        QTest::newRow("setting over locale") << ""
                                             << "en"
                                             << "zh_CN" << int(Language::English);
        QTest::newRow("option over setting") << "zh"
                                             << "en"
                                             << "de_DE" << int(Language::Chinese);
        QTest::newRow("option as a locale name") << "en_GB"
                                                 << ""
                                                 << "zh_CN" << int(Language::English);
        QTest::newRow("setting naming nothing") << ""
                                                << "fr"
                                                << "zh_CN" << int(Language::Chinese);
    }
    void choice()
    {
        QFETCH(QString, option);
        QFETCH(QString, setting);
        QFETCH(QString, locale);
        QFETCH(int, language);
        QCOMPARE(int(ChooseLanguage(option, setting, QLocale(locale))), language);
    }
};

QTEST_MAIN(TestFrmMainI18n)
#include "tst_frmmain_i18n.moc"
