/*
 * Turns the command line into an Options value, or into nothing after a message on standard error.
 * Numbers are raised to at least 1 rather than refused, while an unknown word for the pace, the
 * CPUs or a path ends the reading at once. In a value that is returned, the path list is not empty
 * and holds only keys from kPathKeys.
 */
#include "Options.h"

#include "Measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace roundtrip {

namespace {

int countOption(int argc, char **argv, const char *name, int fallback)
{
    // The fallback stands only when the option is absent. atoi gives 0 for text that is no number,
    // so "abc", "0" and "-5" all become 1.
    const char *text = bench::textOption(argc, argv, name, nullptr);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

std::vector<std::string> splitAtCommas(const std::string &text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // Empty items are dropped. In "qt,,link" the first comma at 2 gives "qt", the second at 3
    // gives nothing, and the missing third is taken as the size, 8, which gives "link" and moves
    // start to 9, past the end.
    while (start <= text.size()) {
        const auto comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

bool isPathKey(const std::string &key)
{
    return std::find(std::begin(kPathKeys), std::end(kPathKeys), key) != std::end(kPathKeys);
}

} // namespace

bool Options::wants(std::string_view key) const
{
    return std::find(paths.begin(), paths.end(), key) != paths.end();
}

std::optional<Options> readOptions(int argc, char **argv)
{
    Options options;
    options.warmup = countOption(argc, argv, "--warmup", options.warmup);
    options.trips = countOption(argc, argv, "--trips", options.trips);
    // Never more blocks than trips, so that no block is empty: 3 trips with 5 blocks asked for run
    // as 3 blocks of one.
    options.blocks = std::min(options.trips, countOption(argc, argv, "--blocks", options.blocks));
    options.gapMs = countOption(argc, argv, "--gap-ms", options.gapMs);

    const std::string pace = bench::textOption(argc, argv, "--pace", "settled");
    const std::string cpus = bench::textOption(argc, argv, "--cpus", "any");
    const std::string paths = bench::textOption(argc, argv, "--paths", "");
    if (pace == "queued")
        options.pace = Pace::Queued;
    else if (pace == "gap")
        options.pace = Pace::Gap;
    else if (pace != "settled") {
        std::fprintf(stderr, "unknown --pace %s\n%s", pace.c_str(), kUsage);
        return std::nullopt;
    }
    if (cpus == "same")
        options.cpus = Cpus::Same;
    else if (cpus == "split")
        options.cpus = Cpus::Split;
    else if (cpus != "any") {
        std::fprintf(stderr, "unknown --cpus %s\n%s", cpus.c_str(), kUsage);
        return std::nullopt;
    }
    options.paths = paths.empty() ? std::vector<std::string>(std::begin(kPathKeys), std::end(kPathKeys))
                                  : splitAtCommas(paths);
    for (const auto &key : options.paths) {
        if (!isPathKey(key)) {
            std::fprintf(stderr, "unknown path %s\n%s", key.c_str(), kUsage);
            return std::nullopt;
        }
    }
    // Reached by a text of commas alone, such as "--paths ,", which splits into no items and so
    // gives the loop above nothing to refuse.
    if (options.paths.empty()) {
        std::fprintf(stderr, "no path chosen\n%s", kUsage);
        return std::nullopt;
    }
    return options;
}

} // namespace roundtrip
