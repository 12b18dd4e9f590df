#pragma once

#include "Runs.h"

namespace roundtrip {

// What is measured and on what: the machine, the command, the pace and where
// the threads run.
void printHeading(const Options &options);

// The figures of every path, with their ratios to the floor when it ran.
void printTable(const Paths &paths, const Measured &measured);

// Every counter reply the module sent was shown, and nothing else, on every
// path; then the console window against the floor, when both ran. False if a
// path lost or invented a reply.
bool printVerdict(const Paths &paths, const Measured &measured);

} // namespace roundtrip
