#pragma once

#include "Path.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace roundtrip {

using Paths = std::vector<std::unique_ptr<Path>>;

// What one path measured.
struct PathFigures
{
    std::vector<double> samples;      // one per round trip, microseconds
    std::vector<double> blockMedians; // one per block, microseconds
    // CPU time of this thread (the console's, or the blocking client's).
    std::int64_t cpuNs = 0;

    double cpuPerTripUs() const { return samples.empty() ? 0.0 : double(cpuNs) / 1000.0 / double(samples.size()); }
};

struct Measured
{
    std::vector<PathFigures> paths; // in the order of the paths
    double seconds = 0;             // of measuring, the warm-up left out
    bool ok = true;                 // every reply came
};

// A warm-up on each path, then the round trips in interleaved blocks, so that
// load from other programs on the machine falls on all paths alike.
Measured runInterleaved(Paths &paths, const Options &options);

} // namespace roundtrip
