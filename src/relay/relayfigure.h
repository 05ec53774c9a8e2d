#pragma once

#include "relay/relaygeometry.h"
#include "relay/tline.h"

#include <QList>

#include <array>
#include <span>

// What a relay diagram draws, in frame coordinates, derived from the layout alone. The painting
// only strokes and fills what these functions return; the hit testing of the pins is here too.

struct TSegment {
    TPointF From;
    TPointF To;
    friend bool operator==(const TSegment &, const TSegment &) = default;
};

// The relay body: the box, its centre (the arrow's pivot) and its two drop-shadow strips.
// The strips overlap in the 5 x 5 square at the box's bottom-right corner.
struct RelayBodyFigure {
    TRectF Body;
    TPointF Centre;
    TRectF RightShadow;
    TRectF BottomShadow;
};

// One input: the underline along its turned label, the lead down to its contact inside the body
// (ilBottom's lead runs down, then diagonally down-right, then right), the contact dot and the
// square for the small connector number beside it (left of it for ilLeft).
struct InputFigure {
    TSegment Underline;
    QList<TSegment> Lead;
    TPointF Contact;
    TRectF Dot;
    TRectF NumberSquare;
};

// The output: underline, the lead from the label toward the body centre and its dot.
struct OutputFigure {
    TSegment Underline;
    TSegment Lead;
    TPointF Contact;
    TRectF Dot;
};

inline constexpr float ContactDotDiameter = 10;

// The square of side `side` centred on c.
TRectF squareAround(TPointF c, float side);

RelayBodyFigure relayBodyFigure(const RelayLayout &layout);
InputFigure inputFigure(const RelayLayout &layout, TLine line); // line: ilRight .. ilTop
OutputFigure outputFigure(const RelayLayout &layout);

// Arrow direction per position, in degrees clockwise from "pointing left" (ilLeft's contact).
inline constexpr std::array<double, TLineCount> ArrowAngles{
    135, // ilNone: up and right
    180, // ilRight
    270, // ilBottom
    0,   // ilLeft
    90,  // ilTop
    225, // ilCenter: down and right, toward the output pin
    45,  // ilError: up and left
};

// The arrow in a w x h box, pointing left with its tip at (0, h/2); the shaft ends on the right
// edge, whose middle is the pivot. Closed: the last point repeats the first. For 30 x 35:
// (0, 17.5) (15, 8.75) (15, 13.125) (30, 13.125) (30, 21.875) (15, 21.875) (15, 26.25) (0, 17.5).
std::array<TPointF, 8> arrowPolygon(float w, float h);

// The pin squares of one frame, indexed by TLine, in frame coordinates.
using PinSquares = std::array<TRectF, TLineCount>;

// The first input pin, in the order ilRight, ilBottom, ilLeft, ilTop, whose square moved right
// by xOffset contains pt; ilNone if none does. The output pin never counts.
TLine hitTestPin(const PinSquares &pins, float xOffset, TPointF pt);

// hitTestPin for every frame, frame r placed at xOffsets[r].
QList<TLine> hitTestPins(std::span<const PinSquares> pins, std::span<const float> xOffsets, TPointF pt);
