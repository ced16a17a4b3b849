#pragma once
// What the bash completion script (cli/kd7263ctl.bash-completion) offers,
// asked of bash as the shell asks it. KD_CLI_SOURCE_DIR names cli/.

#include <QProcess>
#include <QStringList>

// What the script offers after `words` (as the shell splits them, '=' a word
// of its own; the last one is the word being completed).
inline QStringList Completions(const QStringList &words)
{
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral("source \"$0\"; COMP_WORDS=(kd7263ctl \"$@\"); COMP_CWORD=$#; "
                                          "_kd7263ctl; printf '%s\\n' \"${COMPREPLY[@]}\""),
                           QStringLiteral(KD_CLI_SOURCE_DIR "/kd7263ctl.bash-completion")}
                   + words);
    if (!bash.waitForFinished(10000) || bash.exitCode() != 0)
        return {QStringLiteral("bash failed: ") + QString::fromUtf8(bash.readAllStandardError())};
    return QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
