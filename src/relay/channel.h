#pragma once

#include "relay/tline.h"

// A channel number as remote control and the page name them: sNi, switch s (1..5) and input i
// (1..4, its TLine value), or s00 for the switch's common output.
//   Channel::of(0, ilBottom) == 102;  Channel::relayOf(305) == 2;  Channel::inputOf(300) == ilCenter
namespace Channel {

constexpr int of(int relayIndex, TLine input)
{
    return (relayIndex + 1) * 100 + int(input);
}

constexpr int relayOf(int channel)
{
    return channel / 100 - 1;
}

// ilCenter for the common s00.
constexpr TLine inputOf(int channel)
{
    const int i = channel % 10;
    return i == 0 ? ilCenter : TLine(i);
}

} // namespace Channel
