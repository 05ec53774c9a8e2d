#pragma once

#include <QtGlobal>

#include <array>

// A switch's positions. The ordinal is what configuration files store as "SelPosition".
enum TLine : quint8 {
    ilNone = 0,
    ilRight = 1,
    ilBottom = 2,
    ilLeft = 3,
    ilTop = 4,
    ilCenter = 5, // the common output
    ilError = 6,  // feedback that is not exactly one closed contact
};

inline constexpr int TLineCount = 7;

// The four inputs in the order every scan of a switch uses.
inline constexpr std::array<TLine, 4> InputLines{ilRight, ilBottom, ilLeft, ilTop};

inline constexpr bool isInput(int line)
{
    return line >= ilRight && line <= ilTop;
}

// Device index by which every library call names the one card: -3 as a signed 32-bit value.
inline constexpr quint32 diOnly = 4294967293u;

// Byte levels written to a coil line to energise and to release it.
inline constexpr quint8 RelayOnLevel = 255;
inline constexpr quint8 RelayOffLevel = 0;

inline constexpr int RelayCount = 5;
