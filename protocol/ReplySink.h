#pragma once

#include <string_view>

namespace protocol {

// Where decoded replies go: the window's twelve output boxes, twelve input
// boxes and twelve counter fields. Channels passed in are always 0 to 11.
// Setting a box through here never sends anything to the module.
class ReplySink
{
public:
    virtual ~ReplySink() = default;

    // Each reply of a read, before anything it names: a reply that names
    // nothing, or that cannot be decoded, is taken all the same. The link
    // statistics count replies this way, not reads.
    virtual void replyTaken() {}

    virtual void setOutput(int channel, bool on) = 0;
    virtual void setInput(int channel, bool on) = 0;
    virtual void setCounter(int channel, std::string_view text) = 0;
};

} // namespace protocol
