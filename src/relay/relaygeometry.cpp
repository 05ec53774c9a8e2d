/*
 * Computes where a relay's card lines and diagram parts lie. The designed labels are the starting
 * point: each position is mapped to its label, the label's turned baseline becomes a rectangle,
 * and the pin squares and arrow area are placed from those rectangles. The functions keep no state
 * apart from the constant label table, so a layout has to be computed again after a label moves.
 */
#include "relay/relaygeometry.h"

#include <Qt>

#include <cmath>

RelayPositionTable relayPositionTable(int relayIndex)
{
    RelayPositionTable table{};
    for (int p = ilRight; p <= ilCenter; ++p) {
        // The modulo brings ilCenter back to 0. Relay 2 at ilLeft has k = 2: feedback 34, control
        // 10, connector 33; at ilCenter k = 0: feedback 32, control 8, connector 35.
        const int k = (p - 1) % 4;
        table[p] = {24 + 4 * relayIndex + k, 4 * relayIndex + k, 10 * relayIndex + p + 10};
    }
    return table;
}

const std::array<LabelDesign, LabelCount> &designedLabels()
{
    // Rows must stay in LabelId order, because callers index the table by that enum.
    static const std::array<LabelDesign, LabelCount> labels{{
        {"InputBankLabel", 5, 0, 169, 17, 0, Qt::AlignLeft | Qt::AlignVCenter, "InputBankLabel"},
        {"RelayLabel", 126, 261, 91, 17, 0, Qt::AlignLeft | Qt::AlignVCenter, "RelayLabel"},
        {"OutputLabel", 225, 235, 100, 17, 45, Qt::AlignCenter, "LABEL"},
        {"OutputNameLabel", 144, 320, 120, 17, 0, Qt::AlignRight | Qt::AlignVCenter, "OutputNameLabel"},
        {"BottomLabel", 34, 44, 100, 17, 45, Qt::AlignCenter, "LABEL"},
        {"LeftLabel", 69, 44, 100, 17, 45, Qt::AlignCenter, "LABEL"},
        {"TopLabel", 104, 44, 100, 17, 45, Qt::AlignCenter, "LABEL"},
        {"RightLabel", 139, 44, 100, 17, 45, Qt::AlignCenter, "LABEL"},
    }};
    return labels;
}

int labelForPosition(TLine line)
{
    switch (line) {
    case ilRight: return int(LabelId::Right);
    case ilBottom: return int(LabelId::Bottom);
    case ilLeft: return int(LabelId::Left);
    case ilTop: return int(LabelId::Top);
    case ilCenter: return int(LabelId::Output);
    default: return -1;
    }
}

TRectF calculateLabelRect(const LabelDesign &label, const LabelDesign &leftLabel, const LabelDesign &topLabel,
                          float &dx)
{
    dx = topLabel.x - leftLabel.x;
    // The sums are rounded to 32-bit floats before the height is added: (139, 44, 100 x 17) gives
    // Right = float(139 + 70.7107) = 209.7107 and Bottom = float(44 + 70.7107) + 17 = 131.7107.
    const double diagonal = double(label.w) / std::sqrt(2.0);
    // Dividing the width by sqrt(2) holds for a 45 degree turn only; label.angle is not read.
    const float right = float(double(label.x) + diagonal);
    const float bottom = float(double(label.y) + diagonal) + label.h;
    TRectF r{label.x, label.y + label.h, right, bottom};
    // The label is recognised by its name, so renaming it in the table would lengthen its
    // rectangle too.
    if (qstrcmp(label.name, "OutputLabel") != 0) {
        r.Left -= 14;
        r.Top -= 14;
    }
    return r;
}

RelayLayout computeRelayLayout(const std::array<LabelDesign, LabelCount> &labels)
{
    RelayLayout layout;
    const LabelDesign &left = labels[int(LabelId::Left)];
    const LabelDesign &top = labels[int(LabelId::Top)];
    for (int p = ilRight; p <= ilCenter; ++p) {
        const TRectF r = calculateLabelRect(labels[labelForPosition(TLine(p))], left, top, layout.dx);
        layout.InLabelRect[p] = r;
        layout.PinCircleLoc[p] = p == ilCenter
                                     ? TRectF{r.Right - 2, r.Bottom - 2, r.Right + 18, r.Bottom + 18}
                                     : TRectF{r.Left - 18, r.Top - 18, r.Left + 2, r.Top + 2};
    }
    const TRectF &l = layout.InLabelRect[ilLeft];
    // layout.dx is set by the calls in the loop above, so this must follow it. As designed the
    // area is 30 x 35 at (144.7107, 184.2107), and the middle of its right edge is the body centre
    // (174.7107, 201.7107).
    const float x = l.Right + 5;
    const float y = l.Bottom + 1.5f * layout.dx;
    layout.PaintBox = {x, y, x + layout.dx - 5, y + layout.dx};
    return layout;
}
