#pragma once
// The program's language: the window's, and its certificates'. Its texts
// are written in Chinese, the source of every translation; English comes
// from a translation built into the program. The system's locale decides:
// Chinese locales, and the C/POSIX locale (no language chosen), give
// Chinese; any other gives English. A `--lang zh|en` option, and else a
// `language` key in the settings store, override it. The choice takes effect at start.

#include <QLocale>
#include <QString>
#include <optional>

namespace kd {

enum class Language { Chinese, English };

// "zh" or "en" (a locale name such as "en_US" counts by its language);
// nullopt for anything else.
std::optional<Language> ParseLanguage(const QString &text);

// The option first, then the setting, then the locale. An option or setting
// that names no language is passed over.
Language ChooseLanguage(const QString &option, const QString &setting, const QLocale &system);

// The settings file's key for the user's choice.
constexpr char LanguageSettingKey[] = "Config/language";
// The choice saved in the settings store `store` (settingsstore.h), empty
// when none.
QString SavedLanguage(const QString &store);

// Makes the application speak `language` from now on: loads its translation
// (none for Chinese, whose texts are the source; Qt's own dialogs then speak
// Chinese from the system's Qt translations where installed). False when the
// translation cannot be loaded.
bool InstallLanguage(Language language);
// The language installed last (Chinese before any).
Language InstalledLanguage();

// The system's reason for `error` (an errno value) in `language`: the C
// library's English text, or its Chinese wording; never Qt's text, which
// follows whichever Qt translation happens to be loaded.
QString SystemReason(int error, Language language);

} // namespace kd
