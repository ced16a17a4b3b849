// The port map: which device path each port number stands for.

#include "portmap.h"
#include "posixseriallib.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace kd;

namespace {
// "usb:/dev/ttyUSB0" is a USB adapter, "/dev/ttyS0" is not.
QList<PortMap::SystemPort> systemList(const QStringList &listing)
{
    QList<PortMap::SystemPort> out;
    for (const QString &s : listing) {
        PortMap::SystemPort p;
        // The prefix only sets the flag and is then cut off (4 characters), so flag and device
        // name vary independently: "usb:/dev/ttyS4" becomes device "/dev/ttyS4" with usb true.
        p.usb = s.startsWith(QLatin1String("usb:"));
        p.device = p.usb ? s.mid(4) : s;
        out.append(p);
    }
    return out;
}

// A device that opens but is no tty. A private file, not /dev/null: the
// library locks what it opens, and tests may run in parallel.
QString plainFile(const QTemporaryDir &dir, const QString &name)
{
    // Gives an empty string when the file can't be created. The QFile closes on return, but the
    // empty file stays until `dir` is destroyed, so `dir` must outlive its use.
    const QString path = dir.filePath(name);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) ? path : QString();
}

// Suffixes start at 0, so the hundredth entry ends in 99.
QStringList numbered(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << prefix + QString::number(i);
    return out;
}
} // namespace

// Qt Test runs each slot that has a matching _data slot once per row, and the QFETCH names and
// types must match the columns declared there.
class tst_PortMap : public QObject
{
    Q_OBJECT
private slots:
    void portNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number"); // 0: not a port number
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("lower case") << "com12" << 12;
        QTest::newRow("mixed case") << "Com3" << 3;
        QTest::newRow("COM0") << "COM0" << 0;
        // Refused although 01 would read as 1, so a port has no second spelling with zeros in
        // front.
        QTest::newRow("leading zero") << "COM01" << 0;
        QTest::newRow("no number") << "COM" << 0;
        QTest::newRow("more after it") << "COM1x" << 0;
        QTest::newRow("more before it") << "xCOM1" << 0;
        // Beyond a 32-bit int (at most 2147483647): it must give no number, not a wrapped one.
        QTest::newRow("too large") << "COM99999999999" << 0;
        QTest::newRow("device path") << "/dev/ttyS0" << 0;
        // The whole name has to match; a path that merely ends in a port name is a device path.
        QTest::newRow("path ending in COM1") << "/tmp/COM1" << 0;
    }

    void portNumber()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        // An empty optional is folded into 0, which is how the rows write "no number"; a returned
        // 0 would look the same here.
        QCOMPARE(PortMap::portNumber(name).value_or(0), number);
    }

    void parsePortList_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("empty") << "" << QStringList{};
        // Written with ':', given with the system's separator (';' on Windows).
        const auto list = [](QString s) { return s.replace(QLatin1Char(':'), QDir::listSeparator()); };
        QTest::newRow("only separators") << list(":::") << QStringList{};
        QTest::newRow("one") << "/dev/ttyUSB0" << QStringList{"/dev/ttyUSB0"};
        QTest::newRow("two in order") << list("/dev/kd-b:/dev/kd-a") << QStringList{"/dev/kd-b", "/dev/kd-a"};
        // Leading, doubled and trailing separators make empty pieces. They are dropped without
        // using up a number, so /dev/ttyS0 is the second path here, not the fifth.
        QTest::newRow("empty pieces ignored")
            << list("::/dev/pts/3::/dev/ttyS0:") << QStringList{"/dev/pts/3", "/dev/ttyS0"};
        QTest::newRow("spaces are part of a path")
            << list("/dev/my port:/dev/x") << QStringList{"/dev/my port", "/dev/x"};
    }
    void parsePortList()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, paths);
        QCOMPARE(PortMap::parsePortList(value), paths);
    }

    void orderSystemPorts_data()
    {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("usb before built-in") << QStringList{"/dev/ttyS0", "/dev/ttyS1", "usb:/dev/ttyUSB0"}
                                             << QStringList{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1"};
        // Compared as plain text, ttyS10 would come before ttyS2.
        QTest::newRow("numbers compare as numbers") << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1"}
                                                    << QStringList{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
        // Within the group the name counts first and the number second: ACM before USB, then 9
        // before 10. The built-in port still follows, whatever its name.
        QTest::newRow("usb group sorted too")
            << QStringList{"/dev/ttyS0", "usb:/dev/ttyUSB10", "usb:/dev/ttyACM0", "usb:/dev/ttyUSB9"}
            << QStringList{"/dev/ttyACM0", "/dev/ttyUSB9", "/dev/ttyUSB10", "/dev/ttyS0"};
        QTest::newRow("usb decided by the flag, not the name")
            << QStringList{"/dev/ttyUSB0", "usb:/dev/ttyS4"} << QStringList{"/dev/ttyS4", "/dev/ttyUSB0"};
    }
    void orderSystemPorts()
    {
        QFETCH(QStringList, system);
        QFETCH(QStringList, ordered);
        QCOMPARE(PortMap::orderSystemPorts(systemList(system)), ordered);
    }

    // Whatever order the system lists them in, the numbers stay the same.
    void orderDoesNotDependOnListingOrder()
    {
        QStringList listing{"/dev/ttyS3",       "usb:/dev/ttyUSB1", "/dev/ttyS12",
                            "usb:/dev/ttyACM2", "/dev/ttyAMA0",     "usb:/dev/ttyUSB0"};
        const QStringList expected{"/dev/ttyACM2", "/dev/ttyUSB0", "/dev/ttyUSB1",
                                   "/dev/ttyAMA0", "/dev/ttyS3",   "/dev/ttyS12"};
        // next_permutation steps upward and returns false after the last arrangement, so only a
        // sorted start visits them all. The do-while has the sorted one checked too.
        std::sort(listing.begin(), listing.end());
        int permutations = 0;
        do {
            QCOMPARE(PortMap::orderSystemPorts(systemList(listing)), expected);
            ++permutations;
        } while (std::next_permutation(listing.begin(), listing.end()));
        // Six different entries give 6! = 720 orders. A repeated entry or an unsorted start would
        // give fewer, and the loop would prove less than it seems to.
        QCOMPARE(permutations, 720);
    }

    void devicePaths_data()
    {
        QTest::addColumn<bool>("envSet");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("paths");
        const QStringList system{"/dev/ttyS0", "usb:/dev/ttyUSB0"};
        // The list keeps its own order and the system's ports are not added to it; the doubled
        // separator leaves no gap in the numbering.
        QTest::newRow("environment wins") << true << QStringLiteral("/dev/kd-a%1%1/dev/kd-b").arg(QDir::listSeparator())
                                          << system << QStringList{"/dev/kd-a", "/dev/kd-b"};
        // An empty value is still a value: it gives an empty map and does not fall back to the
        // system's devices.
        QTest::newRow("set but empty: no ports") << true << "" << system << QStringList{};
        QTest::newRow("unset: system devices") << false << "" << system << QStringList{"/dev/ttyUSB0", "/dev/ttyS0"};
        QTest::newRow("unset, no devices") << false << "" << QStringList{} << QStringList{};
    }
    void devicePaths()
    {
        QFETCH(bool, envSet);
        QFETCH(QString, env);
        QFETCH(QStringList, system);
        QFETCH(QStringList, paths);
        // Set-but-empty and unset must stay apart, which the string alone can't show; the separate
        // flag decides whether there is a value at all.
        const std::optional<QString> value = envSet ? std::optional<QString>(env) : std::nullopt;
        QCOMPARE(PortMap::devicePaths(value, systemList(system)), paths);
    }

    // Where the system numbers its ports (Windows' serial map), COMn is its
    // COMn whatever the listing order, and a number it lacks is a gap that
    // no name reaches.
    void systemNumberedPorts()
    {
        QList<PortMap::SystemPort> listed;
        for (const auto &[device, com] : {std::pair{"\\Device\\VCP0", "COM12"},
                                          {"\\Device\\Serial0", "COM1"},
                                          {"\\Device\\Serial1", "com3 "},
                                          {"\\Device\\Bad", "LPT1"},
                                          {"\\Device\\Far", "COM101"}}) {
            // An entry that names no usable port gives no value and is left out: LPT1 is not a COM
            // name, and COM101 lies past the hundred ports. "com3 " is taken despite its case and
            // trailing space.
            if (const std::optional<PortMap::SystemPort> p = PortMap::serialCommEntry(device, com))
                listed.append(*p);
        }
        QCOMPARE(listed.size(), 3);
        // Entries are still in listing order here, so the first is COM12's; the system's device
        // name is kept as the description.
        QCOMPARE(listed.first().description, QStringLiteral("\\Device\\VCP0"));
        const QStringList map = PortMap::devicePaths(std::nullopt, listed);
        // The map reaches up to the highest number, not the count of ports: COM1, COM3 and COM12
        // need 12 places, with COMn at index n - 1.
        QCOMPARE(map.size(), 12);
        QCOMPARE(map.at(0), QStringLiteral("\\\\.\\COM1"));
        QCOMPARE(map.at(1), QString());
        QCOMPARE(map.at(2), QStringLiteral("\\\\.\\COM3"));
        QCOMPARE(map.at(11), QStringLiteral("\\\\.\\COM12"));
        QCOMPARE(PortMap::deviceOf(QStringLiteral("COM12"), map), std::optional<QString>(map.at(11)));
        // COM2 lies inside the map but its place is empty, COM13 lies past the end; both give no
        // device rather than an empty path.
        QCOMPARE(PortMap::deviceOf(QStringLiteral("COM2"), map), std::nullopt);
        QCOMPARE(PortMap::deviceOf(QStringLiteral("COM13"), map), std::nullopt);
    }

    void atMostHundredPorts()
    {
        const QStringList many = numbered(QStringLiteral("/dev/kd-p"), 130);
        const QStringList env = PortMap::devicePaths(many.join(QDir::listSeparator()), {});
        // The first hundred are kept as given, and the rest are dropped without an error.
        QCOMPARE(env, many.mid(0, PortMap::MaxPorts));
        const QStringList sys =
            PortMap::devicePaths(std::nullopt, systemList(numbered(QStringLiteral("/dev/ttyS"), 130)));
        QCOMPARE(sys.size(), PortMap::MaxPorts);
        // Counting from ttyS0, the hundredth is ttyS99. This also needs the numeric order, since a
        // cut after a text sort would end on another device.
        QCOMPARE(sys.last(), QStringLiteral("/dev/ttyS99"));
    }

    // The process's own map comes from KD7263_PORTS while it is set.
    void libraryTakesTheEnvironment()
    {
        // Both the value and whether it was set are saved, because putting back an empty value for
        // an unset variable would mean "no ports" to whatever reads it later.
        const QByteArray old = qgetenv(PortMap::EnvVar);
        const bool wasSet = qEnvironmentVariableIsSet(PortMap::EnvVar);
        qputenv(PortMap::EnvVar, QStringLiteral("/dev/null%1%1/dev/zero%1").arg(QDir::listSeparator()).toUtf8());
        // Built while the variable holds the test's list. The variable is restored before the
        // first check, since a failing QCOMPARE returns at once and would leave it changed for
        // later tests. The checks also show that the map was taken at construction.
        PosixSerialLib lib;
        if (wasSet)
            qputenv(PortMap::EnvVar, old);
        else
            qunsetenv(PortMap::EnvVar);
        // The separator at the end of the value adds no third port.
        QCOMPARE(lib.portCount(), 2);
        QCOMPARE(lib.portDevice(1), QStringLiteral("/dev/null"));
        QCOMPARE(lib.portDevice(2), QStringLiteral("/dev/zero"));
        QCOMPARE(lib.portDevice(3), QString());
    }

    void numbering_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("openResult");
        QTest::addColumn<QString>("device");
        QTest::newRow("first") << 1 << SIO_OK << "one";
        // A mapped device that does not exist keeps its number, so the third one stays port 3.
        QTest::newRow("device missing") << 2 << SIO_BADPORT << "missing";
        QTest::newRow("third") << 3 << SIO_OK << "three";
        QTest::newRow("beyond the map") << 4 << SIO_BADPORT << "";
        QTest::newRow("last number, no device") << 100 << SIO_BADPORT << "";
        QTest::newRow("zero") << 0 << SIO_BADPORT << "";
        QTest::newRow("negative") << -1 << SIO_BADPORT << "";
        QTest::newRow("above 100") << 101 << SIO_BADPORT << "";
    }
    void numbering()
    {
        QFETCH(int, port);
        QFETCH(int, openResult);
        QFETCH(QString, device);
        QTemporaryDir dir;
        const QStringList map{plainFile(dir, "one"), dir.filePath("missing"), plainFile(dir, "three")};
        PosixSerialLib lib(map);
        // An empty name has to be handled apart, because filePath of an empty name gives the
        // folder itself.
        QCOMPARE(lib.portDevice(port), device.isEmpty() ? QString() : dir.filePath(device));
        QCOMPARE(lib.sio_open(port), openResult);
        // Closing succeeds only for a port that was opened; after a refused open it is refused as
        // well.
        QCOMPARE(lib.sio_close(port), openResult == SIO_OK ? SIO_OK : SIO_BADPORT);
    }

    void longMapIsCutAtHundred()
    {
        QTemporaryDir dir;
        QStringList map;
        // Files are named from 1, so the name equals the port number.
        for (int i = 1; i <= 120; ++i)
            map << dir.filePath(QString::number(i));
        QVERIFY(!plainFile(dir, QStringLiteral("100")).isEmpty());
        // Port 101's file has to exist: otherwise its open would fail for want of a device, and
        // prove nothing about the cut.
        QVERIFY(!plainFile(dir, QStringLiteral("101")).isEmpty());
        PosixSerialLib lib(map);
        QCOMPARE(lib.portCount(), 100);
        QCOMPARE(lib.portDevice(100), dir.filePath(QStringLiteral("100")));
        QCOMPARE(lib.sio_open(100), SIO_OK);
        QCOMPARE(lib.sio_open(101), SIO_BADPORT);
        QCOMPARE(lib.portDevice(101), QString());
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_PortMap)
#include "tst_portmap.moc"
