/*
 * Parses language names, picks a language by precedence, and swaps the application's Qt
 * translators to match. The installed translators live in statics inside InstallLanguage, so a
 * later call replaces them instead of stacking more on top. InstallLanguage needs the application
 * object to exist already.
 */
#include "language.h"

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
    // QLocale turns a name it does not know into the C locale, which matches neither test below,
    // so such text ends as nullopt.
    const QLocale locale(name);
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
    // With option "fr" and setting "en" the option parses to nothing and the setting gives
    // English.
    if (const std::optional<Language> l = ParseLanguage(setting))
        return *l;
    // C/POSIX: the design's own language, as on a machine nobody localised.
    if (system.language() == QLocale::Chinese || system.language() == QLocale::C
        || system.language() == QLocale::AnyLanguage)
        return Language::Chinese;
    return Language::English;
}

QString SavedLanguage(const QString &settingsFile)
{
    return QSettings(settingsFile, QSettings::IniFormat).value(QLatin1String(LanguageSettingKey)).toString();
}

bool InstallLanguage(Language language)
{
    static QTranslator *installed = nullptr;
    static QTranslator *qtOwn = nullptr;
    // The pointers are nulled because a failed load below leaves them unset, and the next call
    // would otherwise delete the same translator again.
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
        // True even when Qt's own texts were not found, since the program's texts need no
        // translation here.
        return true;
    }
    auto *t = new QTranslator;
    // The old translators are already gone, so a failure leaves the source texts showing.
    if (!t->load(QStringLiteral(":/i18n/kd7263-tool_en.qm"))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    installed = t;
    return true;
}

} // namespace kd
