/*
 * Warms up each path, then measures the paths in turn, block by block, adding samples, medians and
 * CPU time to each path's figures. A failed run ends the measuring and leaves ok false.
 */
#include "Runs.h"

#include "Measure.h"

namespace roundtrip {

Measured runInterleaved(Paths &paths, const Options &options)
{
    Measured measured;
    measured.paths.resize(paths.size());
    for (auto &path : paths) {
        std::vector<double> discarded;
        // run stands left of the &&, so the remaining paths still warm up after one has failed.
        measured.ok = path->run(options.warmup, discarded) && measured.ok;
    }
    const std::int64_t start = bench::nowNs();
    for (int block = 0; block < options.blocks && measured.ok; ++block) {
        // The first blocks take the remainder: 11 trips in 3 blocks run as 4, 4 and 3.
        const int count = options.trips / options.blocks + (block < options.trips % options.blocks ? 1 : 0);
        for (std::size_t p = 0; p < paths.size() && measured.ok; ++p) {
            PathFigures &figures = measured.paths[p];
            std::vector<double> these;
            const std::int64_t cpu0 = bench::threadCpuNs();
            measured.ok = paths[p]->run(count, these);
            figures.cpuNs += bench::threadCpuNs() - cpu0;
            figures.blockMedians.push_back(bench::median(these));
            figures.samples.insert(figures.samples.end(), these.begin(), these.end());
        }
    }
    measured.seconds = double(bench::nowNs() - start) / 1e9;
    return measured;
}

} // namespace roundtrip
