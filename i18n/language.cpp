/*
 * Settles which of two languages the program speaks and switches its translators to match.
 * ChooseLanguage passes the option and then the setting through ParseLanguage before it turns to
 * the locale. InstallLanguage records the language in g_installed, which InstalledLanguage
 * returns, and keeps its translators in statics so that the next call can take them down.
 * SystemReason takes its language as an argument and does not read that state.
 */
#include "language.h"

#include "settingsstore.h"

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace kd {

std::optional<Language> ParseLanguage(const QString &text)
{
    const QString name = text.trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    const QLocale locale(name);
    // Locale and prefix must agree: "en_US", lowered to "en_us", resolves to English and starts
    // with "en"; "de_DE" meets neither test and ends as nullopt.
    if (name == QLatin1String("zh") || (locale.language() == QLocale::Chinese && name.startsWith(QLatin1String("zh"))))
        return Language::Chinese;
    if (name == QLatin1String("en") || (locale.language() == QLocale::English && name.startsWith(QLatin1String("en"))))
        return Language::English;
    return std::nullopt;
}

Language ChooseLanguage(const QString &option, const QString &setting, const QLocale &system)
{
    if (const std::optional<Language> l = ParseLanguage(option))
        return *l;
    if (const std::optional<Language> l = ParseLanguage(setting))
        return *l;
    // C/POSIX: the design's own language, as on a machine nobody localised.
    if (system.language() == QLocale::Chinese || system.language() == QLocale::C
        || system.language() == QLocale::AnyLanguage)
        return Language::Chinese;
    return Language::English;
}

QString SavedLanguage(const QString &store)
{
    // A missing key gives an empty string, which ParseLanguage turns into nullopt, so
    // ChooseLanguage goes on to the locale.
    return OpenSettings(store)->value(QLatin1String(LanguageSettingKey)).toString();
}

namespace {
Language g_installed = Language::Chinese;

// The reasons a file or a line commonly fails with, worded as the C
// library words them in each language: the user's locale does not decide.
struct Reason
{
    int error;
    const char *english;
    const char *chinese;
};
constexpr Reason Reasons[]{
    {ENOSPC, "No space left on device", "设备上没有空间"},
    {EROFS, "Read-only file system", "只读文件系统"},
    {EACCES, "Permission denied", "权限不够"},
    {EPERM, "Operation not permitted", "不允许的操作"},
    {ENOENT, "No such file or directory", "没有那个文件或目录"},
    {ENOTDIR, "Not a directory", "不是目录"},
    {EISDIR, "Is a directory", "是一个目录"},
    {EEXIST, "File exists", "文件已存在"},
#ifdef EDQUOT // not among Windows' error numbers
    {EDQUOT, "Disk quota exceeded", "超出磁盘限额"},
#endif
    {EIO, "Input/output error", "输入/输出错误"},
    {ENAMETOOLONG, "File name too long", "文件名过长"},
    {EMFILE, "Too many open files", "打开的文件过多"},
    {EBUSY, "Device or resource busy", "设备或资源忙"},
    {ENODEV, "No such device", "没有那个设备"},
    {ENXIO, "No such device or address", "没有那个设备或地址"},
};
} // namespace

Language InstalledLanguage()
{
    return g_installed;
}

QString SystemReason(int error, Language language)
{
    for (const Reason &r : Reasons)
        if (r.error == error)
            return QString::fromUtf8(language == Language::Chinese ? r.chinese : r.english);
    // Numbers outside the table fall back to strerror, whose text is in the locale's encoding, not
    // UTF-8 like the table; the Chinese form puts the number in front.
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    return language == Language::Chinese ? QStringLiteral("错误 %1 (%2)").arg(error).arg(system) : system;
}

bool InstallLanguage(Language language)
{
    // Set before any loading, so InstalledLanguage gives the new language even when this call
    // returns false.
    g_installed = language;
    static QTranslator *installed = nullptr;
    static QTranslator *qtOwn = nullptr;
    // The old translators go first, and each pointer is nulled so that a later call cannot delete
    // it twice.
    for (QTranslator **t : {&installed, &qtOwn}) {
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    }
    if (language == Language::Chinese) {
        // Qt's own texts (file dialogs, standard buttons) from the system's
        // Qt translations; without them they stay English.
        auto *t = new QTranslator;
        if (t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(t);
            qtOwn = t;
        } else {
            delete t;
        }
        // True even without Qt's file: the program's own texts are already Chinese.
        return true;
    }
    auto *t = new QTranslator;
    if (!t->load(QStringLiteral(":/i18n/kd7263-tool_en.qm"))) {
        delete t;
        // The old translators are gone by now, so the source texts show.
        return false;
    }
    QCoreApplication::installTranslator(t);
    installed = t;
    return true;
}

} // namespace kd
