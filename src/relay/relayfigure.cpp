/*
 * Turns the label rectangles of a RelayLayout into the boxes, leads and dots of one relay diagram,
 * and finds the input pin under a point. The body, input and output figures are computed
 * separately and share no state; they meet in the drawing only because their offsets from the
 * label rectangles agree. A change to one offset therefore has to be matched in the others.
 */
#include "relay/relayfigure.h"

#include <algorithm>

TRectF squareAround(TPointF c, float side)
{
    const float h = side / 2;
    return {c.X - h, c.Y - h, c.X + h, c.Y + h};
}

RelayBodyFigure relayBodyFigure(const RelayLayout &layout)
{
    // Everything hangs off the bottom-right corner of the left input's label rectangle:
    // (139.7107, 131.7107) in the designed layout, giving a 109 x 109 box centred on
    // (174.7107, 201.7107).
    const TRectF &l = layout.InLabelRect[ilLeft];
    const float dx = layout.dx;
    const float side = 3 * dx + 4;
    // The 2 taken off here and the 4 in side cancel out, so the box stays centred on f.Centre for
    // any dx: left + side / 2 = l.Right + dx.
    const float left = l.Right - dx / 2 - 2;
    const float top = l.Bottom + dx / 2 - 2;

    RelayBodyFigure f;
    f.Body = {left, top, left + side, top + side};
    f.Centre = {l.Right + dx, l.Bottom + 2 * dx};
    f.RightShadow = {f.Body.Right, f.Body.Top + 5, f.Body.Right + 5, f.Body.Top + 5 + side};
    f.BottomShadow = {f.Body.Left + 5, f.Body.Bottom, f.Body.Left + 5 + side, f.Body.Bottom + 5};
    return f;
}

InputFigure inputFigure(const RelayLayout &layout, TLine line)
{
    const TRectF &r = layout.InLabelRect[line];
    const float dx = layout.dx;
    InputFigure f;
    f.Underline = {{r.Left, r.Top}, {r.Right, r.Bottom}};

    // A lead of 2 dx ends on the body centre's row; the top input's lead, dx long, ends dx above
    // the centre.
    TPointF e{r.Right, r.Bottom + (line == ilTop ? dx : 2 * dx)};
    f.Lead.append({{r.Right, r.Bottom}, e});
    if (line == ilBottom) {
        // Both later segments start at the elbow a, so the lead is not stored head to tail. As
        // designed it goes from (104.7107, 201.7107) through a = (139.7107, 236.7107) to the
        // contact (174.7107, 236.7107), dx below the body centre.
        const TPointF a{r.Right + dx, r.Bottom + 3 * dx};
        f.Lead.append({a, e});
        e = {r.Right + 2 * dx, r.Bottom + 3 * dx};
        f.Lead.append({a, e});
    }
    f.Contact = e;
    f.Dot = squareAround(e, ContactDotDiameter);
    const float shift = line == ilLeft ? -11 : 11;
    f.NumberSquare = {f.Dot.Left + shift - 3, f.Dot.Top - 3, f.Dot.Right + shift + 3, f.Dot.Bottom + 3};
    return f;
}

OutputFigure outputFigure(const RelayLayout &layout)
{
    const TRectF &r = layout.InLabelRect[ilCenter];
    OutputFigure f;
    f.Underline = {{r.Left, r.Top}, {r.Right, r.Bottom}};
    // The 50 is fixed and does not follow dx: the designed label starts at (225, 252), which puts
    // the contact at (175, 202), about 0.3 from the body centre on each axis.
    f.Contact = {r.Left - 50, r.Top - 50};
    f.Lead = {{r.Left, r.Top}, f.Contact};
    f.Dot = squareAround(f.Contact, ContactDotDiameter);
    return f;
}

std::array<TPointF, 8> arrowPolygon(float w, float h)
{
    const TPointF c{w / 2, h / 2};
    const float a = c.X;
    // A quarter of h: the head takes half the height and the shaft a quarter.
    const float b = c.Y / 2;
    std::array<TPointF, 8> p;
    p[0] = {c.X - a, c.Y};
    p[1] = {c.X, c.Y - b};
    p[2] = {p[1].X, p[1].Y + b / 2};
    p[3] = {p[2].X + a, p[2].Y};
    p[4] = {p[3].X, p[3].Y + b};
    p[5] = {p[4].X - a, p[4].Y};
    p[6] = {p[5].X, p[5].Y + b / 2};
    p[7] = p[0];
    return p;
}

TLine hitTestPin(const PinSquares &pins, float xOffset, TPointF pt)
{
    for (TLine p : InputLines) {
        if (pins[p].offset(xOffset, 0).contains(pt.X, pt.Y))
            return p;
    }
    return ilNone;
}

QList<TLine> hitTestPins(std::span<const PinSquares> pins, std::span<const float> xOffsets, TPointF pt)
{
    // Frames without a hit keep their ilNone entry, so index r in the result is still frame r.
    // Surplus entries of the longer span are ignored.
    QList<TLine> hits;
    const size_t n = std::min(pins.size(), xOffsets.size());
    hits.reserve(qsizetype(n));
    for (size_t r = 0; r < n; ++r)
        hits.append(hitTestPin(pins[r], xOffsets[r], pt));
    return hits;
}
