// A record's certificate read back as a reader's tools see it: its text
// (pdftotext), its page count and fonts (pdfinfo, pdffonts), its picture
// (pdftoppm); in both languages, and never a half file when it cannot be
// written.
#include "certificate.h"
#include "language.h"
#include "moduleidentity.h"
#include "live/smalldisk.h"
#include "report/samplerecords.h"
#include "support/processrun.h"

#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/mount.h>

using kd::Language;

namespace {

// Text with its line breaks and runs of spaces as one space, and none next
// to a Chinese character: a wrapped line reads as it was written.
QString Joined(QString s)
{
    s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    s.replace(QRegularExpression(QStringLiteral(
                  "(?<=[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]) | (?=[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}])")),
              QString());
    return s.trimmed();
}

QString Tool(const char *name)
{
    const QString path = QStandardPaths::findExecutable(QLatin1String(name));
    return path.isEmpty() ? QString() : path;
}

} // namespace

class TestCertificate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *tool : {"pdftotext", "pdftoppm", "pdfinfo", "pdffonts"})
            if (Tool(tool).isEmpty())
                QSKIP("poppler-utils is not installed (scripts/install-deps.sh)");
        if (qEnvironmentVariable("TZ") != QLatin1String("CST-8"))
            QSKIP("runs under CTest, which sets the time zone");
    }
    void cleanupTestCase() { kd::InstallLanguage(Language::Chinese); }

    void readsBack_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QStringList>("expected");
        const QJsonObject provisioning = samples::Provisioning().toJson();
        const QJsonObject calibration = samples::Calibration();
        const QStringList common{
            QStringLiteral("48879"), QStringLiteral("黄马龙"), QStringLiteral("COM3 (/dev/ttyUSB0), 19200 bit/s 8E1"),
            QStringLiteral("2026-12-14 16:30:00 (UTC+08:00)"), QStringLiteral("2026-12-14 08:30:00 UTC")};
        const QStringList provisioned{QStringLiteral("temperature CH1"), QStringLiteral("20..30"),
                                      QStringLiteral("sensor_1")};
        // The reference, a mean before and after, the correction, the tolerance.
        // At the module's resolution: the reference, a mean before and after, the correction, the tolerance.
        const QStringList calibrated{QStringLiteral("25.0"), QStringLiteral("24.3"), QStringLiteral("0.7"),
                                     QStringLiteral("±0.10 ℃"), QStringLiteral("Pt1000")};
        QTest::newRow("provisioning, Chinese") << int(Language::Chinese) << provisioning
                                               << common + provisioned
                + QStringList{QStringLiteral("配置证书"), QStringLiteral("结论：合格"), QStringLiteral("操作员")};
        QTest::newRow("provisioning, English") << int(Language::English) << provisioning
                                               << common + provisioned
                + QStringList{QStringLiteral("Provisioning Certificate"), QStringLiteral("Result: PASS"),
                              QStringLiteral("Operator")};
        QTest::newRow("calibration, Chinese") << int(Language::Chinese) << calibration
                                              << common + calibrated
                + QStringList{QStringLiteral("校准证书"), QStringLiteral("结论：不合格"),
                              QStringLiteral("CH2：修正值未保存到模块")};
        QTest::newRow("calibration, English") << int(Language::English) << calibration
                                              << common + calibrated
                + QStringList{QStringLiteral("Calibration Certificate"), QStringLiteral("Result: FAIL"),
                              QStringLiteral("CH2: correction not saved in the module"),
                              QStringLiteral("correction 7.000 beyond 5.0")};
    }

    // One page whose text holds what the record says, in the language spoken.
    void readsBack()
    {
        QFETCH(int, language);
        QFETCH(QJsonObject, record);
        QFETCH(QStringList, expected);
        QVERIFY(kd::InstallLanguage(Language(language)));
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("certificate.pdf"));
        QString why;
        QVERIFY2(kd::report::WriteCertificate(record, pdf, &why), qPrintable(why));

        const QString text = samples::PdfText(pdf);
        for (const QString &s : expected + QStringList{record.value(QLatin1String("uuid")).toString()})
            QVERIFY2(text.contains(s), qPrintable(QStringLiteral("'%1' not in:\n%2").arg(s, text)));
        // Nothing of the other language's own texts.
        const QString other =
            Language(language) == Language::Chinese ? QStringLiteral("Operator") : QStringLiteral("操作员");
        QVERIFY2(!text.contains(other), qPrintable(text));

        const ProcessRun info = RunProcess(Tool("pdfinfo"), {pdf});
        QVERIFY2(info.out.contains(QStringLiteral("A4")), qPrintable(info.out));
        // Chinese in Simplified glyph forms, not the Japanese ones a bare CJK
        // font gives, from a font whose glyphs map back to what was written.
        const ProcessRun fonts = RunProcess(Tool("pdffonts"), {pdf});
        QVERIFY2(fonts.out.contains(QStringLiteral("DroidSansFallback")), qPrintable(fonts.out));
    }

    // The page as a picture: portrait A4, drawn, with the ink where text goes.
    void rendersAsPage()
    {
        QVERIFY(kd::InstallLanguage(Language::Chinese));
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        QString why;
        QVERIFY2(kd::report::WriteCertificate(samples::Calibration(), pdf, &why), qPrintable(why));
        const QString base = dir.filePath(QStringLiteral("page"));
        const ProcessRun r = RunProcess(Tool("pdftoppm"),
                                        {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, base});
        QCOMPARE(r.exitCode, 0);
        const QImage page(base + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        QVERIFY(qAbs(double(page.height()) / page.width() - 297.0 / 210.0) < 0.02);
        const auto inkIn = [&](int top, int bottom) {
            int ink = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < page.width(); ++x)
                    ink += qGray(page.pixel(x, y)) < 128;
            return ink;
        };
        const int h = page.height();
        QVERIFY(inkIn(0, h / 10) > 0);               // the title
        QVERIFY(inkIn(h * 8 / 10, h) > 0);           // who, when and which record, at the foot
        QVERIFY(inkIn(0, h) < page.width() * h / 5); // text, not a filled page
    }

    // More rows than a page holds: they go on over the pages, every row
    // there, each page with the certificate's number and "page x of N".
    void longRecordGoesOnOverPages()
    {
        QVERIFY(kd::InstallLanguage(Language::English));
        kd::records::Record r = samples::Provisioning();
        for (int i = 0; i < 200; ++i)
            r.checks.append(QJsonObject{{"name", QStringLiteral("check %1").arg(i)}, {"pass", true}});
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
        QString why;
        QVERIFY2(kd::report::WriteCertificate(r.toJson(), pdf, &why), qPrintable(why));
        const ProcessRun info = RunProcess(Tool("pdfinfo"), {pdf});
        const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)\\n")).match(info.out);
        QVERIFY2(pages.hasMatch() && pages.captured(1).toInt() > 1, qPrintable(info.out));
        const int n = pages.captured(1).toInt();
        const QStringList text = samples::PdfText(pdf).split(QLatin1Char('\f'));
        for (int p = 1; p <= n; ++p) {
            QVERIFY2(text.value(p - 1).contains(QStringLiteral("Page %1 of %2").arg(p).arg(n)),
                     qPrintable(text.value(p - 1)));
            QVERIFY(text.value(p - 1).contains(QStringLiteral("Certificate No. KD7263-20261214-")));
        }
        const QString all = text.join(QString());
        for (int i = 0; i < 200; ++i)
            QVERIFY2(all.contains(QRegularExpression(QStringLiteral("\\bcheck %1\\b").arg(i))),
                     qPrintable(QString::number(i)));
        QVERIFY(all.contains(r.uuid.toString(QUuid::WithoutBraces)));
    }

    // Every element a calibration certificate must show, in each language,
    // from a three-point record.
    void elements_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("element");
        const struct
        {
            const char *what, *zh, *en;
        } rows[] = {
            {"title", "KD7263 温度变送器校准证书", "KD7263 Temperature Transmitter Calibration Certificate"},
            {"certificate number", "证书编号：KD7263-20261214-", "Certificate No. KD7263-20261214-"},
            {"page x of N", "第1页共", "Page 1 of "},
            {"laboratory", "东方计量实验室", "东方计量实验室"},
            {"its address", "上海市浦东新区科苑路 88 号", "上海市浦东新区科苑路 88 号"},
            {"customer", "华东仪表厂", "华东仪表厂"},
            {"model", "KD7263 四通道温度变送器", "KD7263 four-channel temperature transmitter"},
            {"ID register", "48879 (ID 寄存器)", "48879 (ID register)"},
            {"serial number", "SN-2026-0042", "SN-2026-0042"},
            {"sensors", "CH1 PT100, CH2 PT1000", "CH1 PT100, CH2 PT1000"},
            {"method", "3 个校准点", "at 3 points, each measured as found and as left"},
            {"tool version", "KD7263 1.0", "software KD7263 1.0"},
            {"calibration date", "开始 2026-12-14 16:30:00 (UTC+08:00), 结束 2026-12-14 16:52:10",
             "started 2026-12-14 16:30:00 (UTC+08:00), finished 2026-12-14 16:52:10"},
            {"issue date", "签发日期", "Date of issue"},
            {"a point as found", "49.6", "49.6"},
            {"its error", "-0.4", "-0.4"},
            {"U at k = 2", "0.08", "0.08"},
            {"tolerance", "±0.1", "±0.1"},
            {"a point's result", "不合格", "FAIL"},
            {"reference", "PT-REF-7", "PT-REF-7"},
            {"its certificate", "CAL-2026-1187", "CAL-2026-1187"},
            {"its due date", "2027-06-30", "2027-06-30"},
            {"its U and k", "U = 0.050 ℃ (k = 2)", "U = 0.050 ℃ (k = 2)"},
            {"traceability", "溯源至国家或国际测量标准", "to national or international standards"},
            {"ambient temperature", "23.4 ℃", "23.4 ℃"},
            {"humidity", "45 %RH", "45 %RH"},
            {"decision rule", "保护带等于 U", "guard band equal to U"},
            {"operator", "黄马龙", "黄马龙"},
            {"authoriser and role", "周立, 技术负责人", "周立, 技术负责人"},
            {"signature line", "批准人签字：____", "Authorised: ____"},
            {"results relate only to the item", "本证书所列结果仅对所校准的项目有效",
             "The results relate only to the item calibrated"},
            {"reason in the page's language", "模块未应用偏移", "the module ignores the offset"},
        };
        for (const auto &r : rows) {
            QTest::newRow(qPrintable(QStringLiteral("Chinese: %1").arg(QLatin1String(r.what))))
                << int(Language::Chinese) << QString::fromUtf8(r.zh);
            QTest::newRow(qPrintable(QStringLiteral("English: %1").arg(QLatin1String(r.what))))
                << int(Language::English) << QString::fromUtf8(r.en);
        }
    }

    void elements()
    {
        QFETCH(int, language);
        QFETCH(QString, element);
        QVERIFY(kd::InstallLanguage(Language(language)));
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        QString why;
        QVERIFY2(kd::report::WriteCertificate(samples::ThreePoints(), pdf, &why), qPrintable(why));
        // Wrapped lines joined again, as a reader reads on.
        const QString text = Joined(samples::PdfText(pdf));
        QVERIFY2(text.contains(Joined(element)), qPrintable(QStringLiteral("'%1' not in:\n%2").arg(element, text)));
    }

    // A long reason wraps: all of it is there, none cut; the Chinese page
    // says it in Chinese and holds no English sentence.
    void longReasonWholeAndInTheLanguage()
    {
        const QJsonObject record = samples::ThreePoints(300);
        const QString reason =
            record.value(QLatin1String("calibration"))[QLatin1String("channels")][1][QLatin1String("reason")]
                .toString();
        QCOMPARE(reason.size(), 300);
        QTemporaryDir dir;
        QString why;
        QVERIFY(kd::InstallLanguage(Language::English));
        QVERIFY2(kd::report::WriteCertificate(record, dir.filePath(QStringLiteral("en.pdf")), &why), qPrintable(why));
        const QString english = Joined(samples::PdfText(dir.filePath(QStringLiteral("en.pdf"))));
        QVERIFY2(english.contains(Joined(reason)), qPrintable(english));
        QVERIFY(kd::InstallLanguage(Language::Chinese));
        QVERIFY2(kd::report::WriteCertificate(record, dir.filePath(QStringLiteral("zh.pdf")), &why), qPrintable(why));
        const QString chinese = samples::PdfText(dir.filePath(QStringLiteral("zh.pdf")));
        // Three Latin words in a row make a sentence; names, numbers and
        // units (PT100, KD7263, ILAC-G8, U/k, SD/√n, %RH) do not.
        const QRegularExpression sentence(QStringLiteral("[A-Za-z]{2,}[ ,]+[A-Za-z]{2,}[ ,]+[A-Za-z]{2,}"));
        const QRegularExpressionMatch m = sentence.match(chinese);
        QVERIFY2(!m.hasMatch(), qPrintable(m.captured(0) + QStringLiteral("\n") + chinese));
    }

    // Offered under the module's ID and the record's local time, not its UUID.
    void fileNamedByModuleAndDate_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("name");
        const QString id = QString::number(samples::ModuleId);
        QTest::newRow("calibration") << samples::Calibration() << "kd7263-" + id + "-calibration-2026-12-14-1630.pdf";
        QTest::newRow("provisioning") << samples::Provisioning().toJson()
                                      << "kd7263-" + id + "-provisioning-2026-12-14-1630.pdf";
        QJsonObject unknown = samples::Calibration();
        unknown.remove(QLatin1String(kd::IdentityKey::Id));
        QTest::newRow("no module ID") << unknown << "kd7263-calibration-2026-12-14-1630.pdf";
    }
    void fileNamedByModuleAndDate()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, name);
        QCOMPARE(kd::report::CertificateFileName(record), name);
    }

    // A folder that is not there: said, and no file.
    void missingFolderFails()
    {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("no/such/folder/c.pdf"));
        QString why;
        QVERIFY(!kd::report::WriteCertificate(samples::Calibration(), pdf, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!QFile::exists(pdf));
    }

    // A full disk: the write fails, said; no half file, and a certificate of
    // the same name written before is left whole.
    void fullDiskFails()
    {
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const QString earlier = disk.filePath(QStringLiteral("earlier.pdf"));
        QString why;
        QVERIFY2(kd::report::WriteCertificate(samples::Provisioning().toJson(), earlier, &why), qPrintable(why));
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        QVERIFY(disk.fill());
        for (const QString &name : {QStringLiteral("new.pdf"), QStringLiteral("earlier.pdf")}) {
            const QString pdf = disk.filePath(name);
            QVERIFY(!kd::report::WriteCertificate(samples::Calibration(), pdf, &why));
            QVERIFY2(why.contains(QStringLiteral("space"), Qt::CaseInsensitive), qPrintable(why));
        }
        QVERIFY(!QFile::exists(disk.filePath(QStringLiteral("new.pdf"))));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // No temporary file left behind either.
        QCOMPARE(QDir(QFileInfo(earlier).path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("earlier.pdf"), QStringLiteral("filler")}));
    }

    // A disk full to the last byte, one with room for part of the file, a
    // read-only mount: the system's own reason, in English for the message
    // kd7263ctl makes of it whatever Qt translation is loaded (here the
    // Chinese one), and as the window words it in either language.
    void refusalSaysTheSystemsReason_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("full") << "full" << ENOSPC << "No space left on device" << QStringLiteral("设备上没有空间");
        QTest::newRow("room for part") << "part" << ENOSPC << "No space left on device"
                                       << QStringLiteral("设备上没有空间");
        QTest::newRow("read-only") << "read-only" << EROFS << "Read-only file system" << QStringLiteral("只读文件系统");
    }
    void refusalSaysTheSystemsReason()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QTemporaryDir folder;
        const QByteArray where = QFile::encodeName(folder.path());
        if (::mount("tmpfs", where.constData(), "tmpfs", fault == QLatin1String("read-only") ? MS_RDONLY : 0,
                    "size=64k")
            != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        const QString filler = folder.filePath(QStringLiteral("filler"));
        if (fault != QLatin1String("read-only")) {
            QFile f(filler);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(4096, '\0');
            while (f.write(block) == block.size() && f.flush()) {
            }
            f.close();
            if (fault == QLatin1String("part"))
                QVERIFY(QFile::resize(filler, QFileInfo(filler).size() - 8192));
        }
        kd::InstallLanguage(Language::Chinese); // Qt's own texts in Chinese, where installed
        const QString pdf = folder.filePath(QStringLiteral("c.pdf"));
        QString why;
        int systemError = 0;
        QVERIFY(!kd::report::WriteCertificate(samples::Calibration(), pdf, &why, &systemError));
        QCOMPARE(why, english);
        QCOMPARE(systemError, error);
        QCOMPARE(kd::SystemReason(systemError, Language::Chinese), chinese);
        QCOMPARE(kd::SystemReason(systemError, Language::English), english);
        QVERIFY(!QFile::exists(pdf));
    }
};

QTEST_MAIN(TestCertificate)
#include "tst_certificate.moc"
