#pragma once
// A reference thermometer or calibrator as the laboratory registers it, kept
// in the same store as the records: what a calibration against it needs
// (its uncertainty, its due date) and what a certificate names (its
// identifier, make, model, serial number and certificate).

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kd::records {

struct Reference
{
    QString id; // chosen by the laboratory, e.g. "REF-07"; unique in the store
    QString make;
    QString model;
    QString serial;
    QString certificate;         // the number of its calibration certificate
    double expanded = 0;         // °C, U of that certificate
    double k = 2;                // its coverage factor
    std::optional<double> drift; // °C, its stability or drift since then
    QDate due;                   // its calibration is due on this day; usable through it
    QDateTime added;             // UTC, set by the store
    QDateTime changed;           // UTC, set by the store

    // Past its due date on `today`.
    bool expiredOn(const QDate &today) const { return due.isValid() && due < today; }
    // "REF-07 (Make Model, S/N 1234)": how a page names it.
    QString title() const;
    // id, make, model, serial, certificate, expanded, k, drift (null when not
    // given), due (yyyy-MM-dd), added, changed.
    QJsonObject toJson() const;
};

// Why `r` cannot be registered (an empty or overlong text, one with control
// characters, an uncertainty or factor that is no positive number, no due
// date), or nothing.
std::optional<QString> ReferenceProblem(const Reference &r);

// Longest identifier and text field a reference takes.
constexpr int MaxReferenceIdLength = 64;
constexpr int MaxReferenceTextLength = 200;

} // namespace kd::records
