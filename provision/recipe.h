#pragma once
// A provisioning recipe: the settings a module leaves the line with (the
// communication settings among them), where a fresh module answers, and what
// it must read before it passes. Read and checked whole before any module is
// touched; a snapshot file is a recipe with settings only.
//
//   {"settings": {"type": {"all": "PT100"}, "offset": {"1": -0.5}, "station": 7, "baud": 19200},
//    "factory": {"station": 1, "baud": 9600, "parity": "NONE", "stop-bits": "1.0"},
//    "checks": {"temperature": {"1": {"expect": 25.0, "tolerance": 0.5}},
//               "module-temperature": {"min": 5, "max": 60},
//               "inputs": {"1": "on", "2": "off"},
//               "samples": 3, "settle-ms": 500, "interval-ms": 200}}

#include "moduleops.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kd::provision {

using client::Change;

struct TemperatureCheck
{
    int channel; // 0..3
    double expect;
    double tolerance;
};

struct RangeCheck
{
    double min;
    double max;
};

struct InputCheck
{
    int input; // 0..3
    bool on;
};

struct Recipe
{
    std::vector<Change> settings;
    QStringList rounded; // settings the module holds only rounded, to be said
    // Where a fresh module answers: communication settings only; what it
    // leaves out comes from the command line.
    std::vector<Change> factory;
    std::vector<TemperatureCheck> temperatures;
    std::optional<RangeCheck> moduleTemperature;
    std::vector<InputCheck> inputs;
    int samples = 1;
    int settleMs = 0;
    int intervalMs = 200; // between samples
};

// Nullopt with `why` for the first thing that does not fit: an unknown key,
// parameter or channel, a value out of range, a malformed check.
std::optional<Recipe> RecipeFromJson(const QJsonObject &o, QString *why);
// The recipe in `path`; else every problem in it, each as
// "PATH:LINE:COLUMN: what", or why it cannot be read.
std::optional<Recipe> LoadRecipe(const QString &path, QStringList *errors);

} // namespace kd::provision
