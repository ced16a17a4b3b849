#pragma once
// The help menu's two windows: what this build is and where it keeps its
// things, and the first steps of the README. Both are plain, non-modal
// windows; the facts they show come in as values, so tests need no store.

#include <QString>
#include <QWidget>

namespace kd {

struct AboutFacts
{
    QString version;      // the program's
    QString settingsFile; // the window's INI file
    QString recordStore;  // where records go, a password left out
    bool recordServer = false;
};

// "关于": version, settings file, record store.
QWidget *MakeAboutWindow(const AboutFacts &facts, QWidget *parent);
// "入门": the README's first steps, in the window's language.
QWidget *MakeFirstStepsWindow(QWidget *parent);

// The texts the two windows show, for tests and the windows alike.
QString AboutText(const AboutFacts &facts);
QString FirstStepsText();

} // namespace kd
