/*
 * Answers which rates each part accepts by looking them up in the header's tables. PcBaudRates
 * builds the base list, and the detector and window lists are filters over it, so a rate added to
 * the module's table reaches them too unless their filter drops it.
 */
#include "rates.h"

#include <algorithm>

namespace kd {

namespace {
template <typename Rates>
int IndexOf(const Rates &rates, int32_t rate)
{
    // The module's table holds 0 for codes it does not run; without this test a rate of 0 would be
    // found there as code 0.
    if (rate <= 0)
        return -1;
    const auto it = std::find(rates.begin(), rates.end(), rate);
    return it == rates.end() ? -1 : int(it - rates.begin());
}

template <typename Keep>
std::vector<int32_t> PcRatesWhere(Keep keep)
{
    std::vector<int32_t> rates;
    for (int32_t r : PcBaudRates())
        if (keep(r))
            rates.push_back(r);
    return rates;
}
} // namespace

int ModuleBaudCode(int32_t rate)
{
    return IndexOf(ModuleBaudRates, rate);
}

int LibraryRateCode(int32_t rate)
{
    return IndexOf(LibraryRates, rate);
}

std::vector<int32_t> PcBaudRates()
{
    std::vector<int32_t> rates(SlowProbeRates.begin(), SlowProbeRates.end());
    for (int32_t r : ModuleBaudRates)
        if (r > 0)
            rates.push_back(r);
    return rates;
}

std::vector<int32_t> DetectorBaudRates()
{
    return PcRatesWhere([](int32_t r) { return r != UnsupportedRate; });
}

bool DetectorTakes(int32_t rate)
{
    return IndexOf(DetectorBaudRates(), rate) >= 0;
}

std::vector<int32_t> WindowRates()
{
    // Drops 43000 and 56000, which the module's table has but LibraryRates lacks.
    return PcRatesWhere([](int32_t r) { return LibraryRateCode(r) >= 0; });
}

bool WindowOpenTakes(int32_t rate)
{
    return IndexOf(WindowRates(), rate) >= 0;
}

} // namespace kd
