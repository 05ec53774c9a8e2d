#pragma once

#include "relay/tline.h"

#include <QString>
#include <QtGlobal>

#include <array>

// Geometry in logical pixels as 32-bit floats, origin top-left, y downwards.
// A rectangle contains a point when Left <= x < Right and Top <= y < Bottom.
struct TPointF {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TPointF &, const TPointF &) = default;
};

struct TRectF {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;

    bool contains(float x, float y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }
    float width() const { return Right - Left; }
    float height() const { return Bottom - Top; }
    TRectF offset(float x, float y) const { return {Left + x, Top + y, Right + x, Bottom + y}; }
    friend bool operator==(const TRectF &, const TRectF &) = default;
};

// Card lines and connector number of one position: 12 bytes, three 32-bit integers.
struct TRelayPositionInfo {
    qint32 FeedbackBit = 0;
    qint32 ControlBit = 0;
    qint32 ConnectorNumber = 0;
    friend bool operator==(const TRelayPositionInfo &, const TRelayPositionInfo &) = default;
};

using RelayPositionTable = std::array<TRelayPositionInfo, TLineCount>;

// Relay r at input p (1..4): coil line 4r + p - 1, feedback line 24 + 4r + p - 1, connector
// 10r + p + 10. ilCenter (p = 5) shares the lines of ilRight; ilNone and ilError stay zero.
RelayPositionTable relayPositionTable(int relayIndex);

// One label of a frame as designed: name, place and size in frame coordinates, angle.
struct LabelDesign {
    const char *name;
    float x;
    float y;
    float w;
    float h;
    float angle;   // 45 for the turned labels, turned about their bottom-left corner
    int alignment; // a Qt::AlignmentFlag value
    const char *initialText;
};

// The frame's eight labels in child order (also the order of configuration keys).
enum class LabelId { InputBank, Relay, Output, OutputName, Bottom, Left, Top, Right };
inline constexpr int LabelCount = 8;
const std::array<LabelDesign, LabelCount> &designedLabels();

// The label that names each position; -1 for ilNone and ilError.
int labelForPosition(TLine line);

inline constexpr float FrameWidth = 308;
inline constexpr float FrameHeight = 340;
inline constexpr float FrameSpacing = 180;
inline constexpr float FrameLeft = 30;
inline constexpr float frameX(int relayIndex)
{
    return FrameLeft + FrameSpacing * float(relayIndex);
}

// The geometry that the layout step derives from the label positions once.
struct RelayLayout {
    float dx = 0; // TopLabel.X - LeftLabel.X, 35 in the designed layout
    std::array<TRectF, TLineCount> InLabelRect{};
    std::array<TRectF, TLineCount> PinCircleLoc{};
    TRectF PaintBox; // place and size of the arrow area; it turns about the middle of its right edge
};

// Returns the rectangle spanned by a turned label's diagonal (its baseline after the turn), lengthened by
// 14 * sqrt(2) toward the pin circle unless the label is the output label. Sets dx like the layout step.
TRectF calculateLabelRect(const LabelDesign &label, const LabelDesign &leftLabel, const LabelDesign &topLabel,
                          float &dx);

RelayLayout computeRelayLayout(const std::array<LabelDesign, LabelCount> &labels);
