// kd7263ctl records show UUID --pdf FILE as a process on a real store: the
// certificate read back with pdftotext in the language the option, the
// settings file or the locale chooses; a full disk (a tmpfs of the test's
// own) and a missing folder fail with exit 1 and leave no file.

#include "bench.h"
#include "live/smalldisk.h"
#include "report/samplerecords.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

// init() gives a test a fresh bench with one stored record, and show() runs the tool on it as a
// process. The tests then look at the exit code, the messages and the PDF, where a failure must
// leave no new file behind.
class TestCtlCertificate : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestBench> m_bench;
    // A copy of the record init() stored. Its UUID picks the record on the command line, and its
    // fields are what language() looks for in the PDF.
    kd::records::Record m_record;

    CtlRun show(const QStringList &args, const QString &locale = QStringLiteral("C")) const
    {
        return show(m_record, args, m_bench->env(), locale);
    }
    // The environment is taken by value because it is changed here, so the caller's copy stays
    // usable for another run. The program can be replaced as well, which writer() needs.
    CtlRun show(const kd::records::Record &r, const QStringList &args, QProcessEnvironment env,
                const QString &locale = QStringLiteral("C"), const QString &program = CtlProgram()) const
    {
        // LC_ALL outranks LANG and the other locale variables. Setting both keeps the locale of
        // the machine running the tests from choosing the language.
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // it must not need one
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // as under su or in a service
        // The first eight characters of the UUID are enough to name the record, so these runs also
        // cover lookup by a shortened UUID.
        return RunProcess(
            program,
            QStringList{"records", "--records", m_bench->store(), "show", r.uuid.toString(QUuid::WithoutBraces).left(8)}
                + args,
            env);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, including tests that never read a PDF
        // back.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("poppler-utils is not installed (scripts/install-deps.sh)");
    }

    // Qt Test calls this before each test function and again for each data row. A settings file or
    // PDF from one row is therefore gone in the next.
    void init()
    {
        m_bench = std::make_unique<TestBench>();
        m_record = samples::Provisioning();
        QVERIFY(m_bench->write(m_record));
    }

    // The rows fix the order of precedence: --lang first, then the settings file, then the locale.
    // The C locale names no language and gives Chinese.
    void language_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("title");
        const QString zh = QStringLiteral("配置证书"), en = QStringLiteral("Provisioning Certificate");
        QTest::newRow("C locale") << QStringList{} << "C" << QString() << zh;
        QTest::newRow("Chinese locale") << QStringList{} << "zh_CN.UTF-8" << QString() << zh;
        QTest::newRow("English locale") << QStringList{} << "en_US.UTF-8" << QString() << en;
        // The C locale alone would give Chinese, so an English title can come only from the
        // setting.
        QTest::newRow("setting over locale") << QStringList{} << "C"
                                             << "en" << en;
        // Setting and locale both ask for English here, so a Chinese title proves that the option
        // wins over the two together.
        QTest::newRow("option over setting") << QStringList{"--lang", "zh"} << "en_US.UTF-8"
                                             << "en" << zh;
        QTest::newRow("option over locale") << QStringList{"--lang", "en"} << "zh_CN.UTF-8" << QString() << en;
    }

    // The record's certificate, in the language chosen.
    void language()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(QString, setting);
        QFETCH(QString, title);
        if (!setting.isEmpty()) {
            // The settings object lives in this block alone: its destructor writes the file, which
            // has to be on disk before the tool starts.
            QSettings ini(m_bench->configDir() + QStringLiteral("/kd7263ctl.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Config/language"), setting);
        }
        const QString pdf = m_bench->path(QStringLiteral("certificate.pdf"));
        const CtlRun r = show(args + QStringList{"--pdf", pdf}, locale);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("written to ") + pdf), qPrintable(r.err));
        QVERIFY2(!r.err.trimmed().contains(QLatin1Char('\n')), qPrintable(r.err)); // that line alone
        QVERIFY(r.out.isEmpty());
        // The title shows which language was used. The other strings are the same in both
        // languages and show that the right record was printed.
        const QString text = samples::PdfText(pdf);
        for (const QString &s :
             {title, QString::number(samples::ModuleId), m_record.uuid.toString(QUuid::WithoutBraces),
              QStringLiteral("temperature CH1"), m_record.operatorName})
            QVERIFY2(text.contains(s), qPrintable(QStringLiteral("'%1' not in:\n%2").arg(s, text)));
    }

    // Exit 1 with the reason, and nothing at the path; a certificate there
    // before stays whole.
    void cannotWrite()
    {
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const QString earlier = disk.filePath(QStringLiteral("earlier.pdf"));
        // This has to run before the disk is filled, as it makes the certificate that the later
        // failed attempt must leave untouched.
        QCOMPARE(show({"--pdf", earlier}).exitCode, 0);
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        QVERIFY(disk.fill());
        // The full disk is tried with a new name and with an existing file, since overwriting
        // could destroy the old certificate before the new one fails.
        for (const QString &pdf : {disk.filePath(QStringLiteral("new.pdf")), earlier}) {
            const CtlRun r = show({"--pdf", pdf});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QStringLiteral("the certificate could not be written to ") + pdf),
                     qPrintable(r.err));
        }
        QVERIFY(!QFile::exists(disk.filePath(QStringLiteral("new.pdf"))));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);

        const QString nowhere = m_bench->path(QStringLiteral("no/such/folder/c.pdf"));
        const CtlRun r = show({"--pdf", nowhere});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(nowhere), qPrintable(r.err));
        QVERIFY(!QFile::exists(nowhere));
    }

    // A machine without a font for Chinese: a certificate that would show
    // boxes for the operator's name is not written; one in English of a
    // record all in Latin letters is.
    void noChineseFont()
    {
        const QString latinFonts = QStringLiteral("/usr/share/fonts/truetype/dejavu");
        if (!QFileInfo::exists(latinFonts))
            QSKIP("DejaVu fonts are not installed");
        QProcessEnvironment env = m_bench->env();
        // Fontconfig reads this file in place of the system's, so the tool sees the DejaVu folder
        // and no other fonts. The cache gets a folder in the bench to keep it apart from the
        // user's.
        env.insert(
            QStringLiteral("FONTCONFIG_FILE"),
            m_bench->file(QStringLiteral("fonts.conf"),
                          QStringLiteral("<?xml version=\"1.0\"?><fontconfig><dir>%1</dir><cachedir>%2</cachedir>"
                                         "</fontconfig>")
                              .arg(latinFonts, m_bench->path(QStringLiteral("fontcache")))
                              .toUtf8()));
        const QString pdf = m_bench->path(QStringLiteral("c.pdf"));
        // English fails too: its title and labels need no Chinese font, but the operator's name in
        // the sample record does.
        for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
            const CtlRun r = show(m_record, {"--pdf", pdf, "--lang", lang}, env);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QStringLiteral("no installed font can show")), qPrintable(r.err));
            QVERIFY(!QFile::exists(pdf));
        }
        // The operator's name is the one field changed from the sample, so success here shows that
        // the name was what stopped the runs above.
        kd::records::Record latin = samples::Provisioning();
        latin.operatorName = QStringLiteral("Mei");
        QVERIFY(m_bench->write(latin));
        const CtlRun r = show(latin, {"--pdf", pdf, "--lang", "en"}, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(samples::PdfText(pdf).contains(latin.uuid.toString(QUuid::WithoutBraces)));
    }

    void writer_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("program called through a link elsewhere") << "link" << 0;
        // writer() has no branch for this name: the program is copied without anything beside it,
        // and that is the case.
        QTest::newRow("writer missing") << "missing" << 1;
        QTest::newRow("writer damaged") << "damaged" << 1;
    }

    // The certificate writer is found beside the program itself, whatever
    // path called it; without it, or with a damaged one, exit 1 with what
    // and where, and no file.
    void writer()
    {
        QFETCH(QString, layout);
        QFETCH(int, exitCode);
        const QString built = QFileInfo(CtlProgram()).absoluteFilePath();
        // The writer's place is taken relative to the program's folder and applied to the bench.
        // For example, a program in /b/bin and a writer at /b/lib/w.so give ../lib/w.so, so a copy
        // in the bench's bin should look in the bench's lib.
        const QString relative = QFileInfo(built).absoluteDir().relativeFilePath(QStringLiteral(KD_CERTIFICATE_WRITER));
        const QString program = m_bench->path(QStringLiteral("bin/kd7263ctl"));
        QVERIFY(QDir().mkpath(m_bench->path(QStringLiteral("bin"))));
        const QString writer = QDir::cleanPath(m_bench->path(QStringLiteral("bin/")) + relative);
        if (layout == QLatin1String("link")) {
            // Nothing lies beside the link, so success means that the tool followed it to the
            // built program and looked there.
            QVERIFY(QFile::link(built, program));
        } else {
            QVERIFY(QFile::copy(built, program));
            if (layout == QLatin1String("damaged")) {
                QVERIFY(QDir().mkpath(QFileInfo(writer).absolutePath()));
                // The bench's file() is given names within its own folder, so the absolute path is
                // made relative first.
                m_bench->file(QDir(m_bench->path(QString())).relativeFilePath(writer), QByteArray("not a library\n"));
            }
        }
        const QString pdf = m_bench->path(QStringLiteral("c.pdf"));
        const CtlRun r = show(m_record, {"--pdf", pdf}, m_bench->env(), QStringLiteral("C"), program);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
        QCOMPARE(QFile::exists(pdf), exitCode == 0);
        if (exitCode != 0) {
            QVERIFY2(r.err.contains(QStringLiteral("certificate writer")), qPrintable(r.err));
            // The message must name the full path where the writer was expected, which is the
            // copy's folder and not the build's.
            QVERIFY2(r.err.contains(writer), qPrintable(r.err));
        }
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such language") << QStringList{"--lang", "fr", "--pdf", "c.pdf"} << "--lang takes zh or en";
        QTest::newRow("language without a file") << QStringList{"--lang", "en"} << "give --pdf FILE too";
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const CtlRun r = show(args);
        // Wrong usage exits with 2, so a script can tell it from a certificate that could not be
        // written, which exits with 1.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCtlCertificate)
#include "tst_ctl_certificate.moc"
