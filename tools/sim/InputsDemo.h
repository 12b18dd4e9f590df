#pragma once

#include <cstdint>

namespace sim {

// Input patterns for showing the module off without wiring: a chaser of a few
// lit inputs running round all twelve, so every input rises now and then and
// its counter climbs.
class InputsDemo
{
public:
    // The inputs of the next step.
    std::uint16_t next();

private:
    int m_step = 0;
};

} // namespace sim
