#pragma once
// Where kd7263ctl keeps provisioning and calibration records, how a record gets there (the
// store, else the spool until a sync), and the records command that lists,
// shows and syncs them.

#include "record.h"
#include "recordstore.h"
#include "keeper.h"
#include "spool.h"

#include <QCoreApplication>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kd::cli {

using records::RecordsEnvVar;
using records::RecordsKey;
using records::StoreLocation;

class CertificateWriter;

// The database drivers are plugins, which Qt loads only with an application
// object; a command that opens a store holds one of these first. One that
// draws a certificate needs fonts, which come with the certificate writer's
// GUI application: on a platform that needs no display (DrawingPlatform()).
class DriverHost
{
public:
    explicit DriverHost(const CertificateWriter *fonts = nullptr);
    ~DriverHost();

private:
    int m_argc = 1;
    char m_name[10] = "kd7263ctl";
    char m_platformOption[10] = "-platform";
    char m_platform[16] = {};
    char *m_argv[4] = {m_name, m_platformOption, m_platform, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

// The program's arguments with a password of a --records URL hidden from
// the process list: the copies are parsed, the originals overwritten at once
// (other users read them in /proc/PID/cmdline), with a warning that says
// where a password belongs.
class ArgumentsWithoutSecrets
{
public:
    ArgumentsWithoutSecrets(int argc, char **argv);
    char **argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_copies;
    std::vector<char *> m_pointers;
};

// Who is at the bench: --operator when given, else $USER, else the
// account's name; `source` says which, for the message that refuses it.
struct OperatorName
{
    QString name;
    QString source;
};
OperatorName OperatorOf(const QString &given);

// Why the name cannot be an operator's (it holds control characters), or
// nothing. Every source gets the same check: the name goes into records.
std::optional<QString> OperatorProblem(const OperatorName &o);

class RecordKeeper
{
public:
    explicit RecordKeeper(const QString &where);
    ~RecordKeeper();
    // Checks the store can be: false, said, when its folder does not exist.
    // Else opens the store and writes what waits in the spool; says how it went.
    bool start();
    // Writes `r` to the store, else keeps it in the spool complete on disk;
    // says where it went. When it is in neither, says so, prints the record
    // as JSON on standard error as a last resort and returns false.
    bool keep(const records::Record &r);

private:
    QString m_where;
    bool m_saidCreated = false;
    records::Keeper m_keeper;
};

struct RecordsOptions
{
    QString where; // --records
    std::optional<int> moduleId;
    QString since;
    QString result;
    QString kind; // provisioning, calibration
    bool json = false;
    bool csv = false;
    bool show = false;
    QString uuid;        // of show
    QString certificate; // show --pdf: the file
    QString language;    // show --lang
    bool sync = false;
};

int Records(const RecordsOptions &o);

} // namespace kd::cli
