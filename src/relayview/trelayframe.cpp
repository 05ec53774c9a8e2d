#include "relayview/trelayframe.h"

#include "relay/relayfigure.h"
#include "relayview/tarrowitem.h"
#include "relayview/tlabelitem.h"

#include <QBrush>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyleOptionGraphicsItem>
#include <QtMath>
#include <QtNumeric>

namespace {

const QColor GradientTop(0xFFFFFFFF);
const QColor GradientBottom(0xFFB0C4DE); // light steel blue

QPointF toQt(TPointF p)
{
    return {p.X, p.Y};
}

QRectF toQt(const TRectF &r)
{
    return QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom));
}

QLineF toQt(const TSegment &s)
{
    return {toQt(s.From), toQt(s.To)};
}

// White at the top edge of the filled shape, light steel blue at its bottom edge.
QBrush verticalGradient(const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, GradientTop);
    g.setColorAt(1, GradientBottom);
    return g;
}

QPen stroke(QRgb colour, qreal width)
{
    QPen pen(QColor::fromRgba(colour), width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void scaleFont(QFont &font, qreal factor)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
}

} // namespace

TRelayFrame::TRelayFrame(const RelayState *state, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_state(state)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // The cached painting draws only the part of the frame the view repaints.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);

    // Children in creation order, which is also their drawing order. They are drawn below the
    // frame's own painting, which lays the leads, dots and pins over labels, body and arrow.
    const auto &designs = designedLabels();
    for (int i = 0; i < LabelCount; ++i) {
        const LabelDesign &d = designs[size_t(i)];
        auto *label = new TLabelItem(QString::fromLatin1(d.name), QSizeF(d.w, d.h), d.alignment, this);
        label->setPos(d.x, d.y);
        label->setText(QString::fromLatin1(d.initialText));
        label->setTransformOriginPoint(0, d.h); // bottom-left corner
        label->setRotation(d.angle);
        label->setFlag(QGraphicsItem::ItemStacksBehindParent);
        connect(label, &TLabelItem::clicked, this, [this](TLabelItem *l) { emit labelClicked(this, l); });
        m_labels[size_t(i)] = label;
    }
    InputBankLabel = label(LabelId::InputBank);
    RelayLabel = label(LabelId::Relay);
    OutputLabel = label(LabelId::Output);
    OutputNameLabel = label(LabelId::OutputName);
    BottomLabel = label(LabelId::Bottom);
    LeftLabel = label(LabelId::Left);
    TopLabel = label(LabelId::Top);
    RightLabel = label(LabelId::Right);

    Rectangle1 = new QGraphicsRectItem(0, 0, 50, 50, this);
    Rectangle1->setData(0, QStringLiteral("Rectangle1"));
    Rectangle1->setPos(104, 160);
    Rectangle1->setBrush(QColor(0xFFE0E0E0));
    Rectangle1->setPen(QPen(QColor(0xFF000000), 1));
    Rectangle1->setAcceptedMouseButtons(Qt::NoButton);
    Rectangle1->setFlag(QGraphicsItem::ItemStacksBehindParent);

    PaintBox1 = new TArrowItem(m_state, this);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setPos(136, 152);
    PaintBox1->setFlag(QGraphicsItem::ItemStacksBehindParent);
}

void TRelayFrame::InitFrame()
{
    inputStroke = stroke(0xFF000000, 2);
    selectedInputStroke = stroke(0xFF008000, 2);
    outputStroke = stroke(0xFF008000, 2);
    relayStroke = stroke(0xFF000000, 3);
    relayFill = QBrush(QColor(0xFFFFFFFF));
    mouseOverStroke = stroke(0xFF0000FF, 3);

    InputLabels.fill(nullptr);
    for (int p = ilRight; p <= ilCenter; ++p)
        InputLabels[size_t(p)] = m_labels[size_t(labelForPosition(TLine(p)))];

    // The state is its owner's and stays as it is: the labels show its texts, and the geometry
    // comes from the labels as they stand.
    refreshLabels();

    std::array<LabelDesign, LabelCount> placed = designedLabels();
    for (int i = 0; i < LabelCount; ++i) {
        placed[size_t(i)].x = float(m_labels[size_t(i)]->x());
        placed[size_t(i)].y = float(m_labels[size_t(i)]->y());
        placed[size_t(i)].w = float(m_labels[size_t(i)]->size().width());
        placed[size_t(i)].h = float(m_labels[size_t(i)]->size().height());
    }
    m_layout = computeRelayLayout(placed);
    m_figureAreas = FigureAreas();

    const TRectF &box = m_layout.PaintBox;
    PaintBox1->setPos(box.Left, box.Top);
    PaintBox1->setSize(QSizeF(box.width(), box.height()));
    PaintBox1->setRotation(0);
    // The first paint would move the box from its designed place; placing it now spares the first
    // picture a box in the wrong place.
    placeBodyBox();
    m_shownSelected = m_state->SelPosition;
    m_shownHovering = lHovering;
    m_shownConfirmed = m_state->bReadbackCorrectly;
    m_overlay = QPixmap();
    bInit = true;
}

void TRelayFrame::doSelectInput(TLine aLine)
{
    if (m_select)
        m_select(m_state->fRelayIndex, aLine);
}

void TRelayFrame::refreshLabels()
{
    for (int i = 0; i < LabelCount; ++i)
        m_labels[size_t(i)]->setText(m_state->LabelText[size_t(i)]);
}

QRectF TRelayFrame::boundingRect() const
{
    // The output pin reaches past the frame's designed 308 x 340 (to 313.7, 340.7 and its shadow).
    return {0, 0, FrameWidth + 20, FrameHeight + 20};
}

void TRelayFrame::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (s_fullRepaint || !paintCached(painter, option->exposedRect))
        FramePaint(painter);
}

void TRelayFrame::patchOverlay(const QRegion &area, qreal scale)
{
    if (m_patch.size() != m_overlay.size()) {
        m_patch = QPixmap(m_overlay.size());
        m_patch.setDevicePixelRatio(scale);
        m_patch.fill(Qt::transparent); // a pixmap with an alpha channel, whatever the screen's format
    }
    QPainter p(&m_patch);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : area)
        p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FramePaint(&p, area);
    p.end();
    QPainter put(&m_overlay);
    put.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : area)
        put.drawPixmap(r, m_patch, QRectF(QPointF(r.topLeft()) * scale, QSizeF(r.size()) * scale));
}

bool TRelayFrame::paintCached(QPainter *painter, const QRectF &exposed)
{
    // Frame to device pixels, the screen's device pixel ratio included. The pixmap can stand in
    // for the painting only where a frame pixel lands on whole device pixels.
    const QTransform t = painter->deviceTransform();
    const qreal scale = t.m11();
    const auto whole = [](qreal v) { return qAbs(v - qRound(v)) < 1e-6; };
    if (t.type() > QTransform::TxScale || scale <= 0 || t.m22() != scale || !whole(t.dx()) || !whole(t.dy()))
        return false;

    const OverlayKey key{
        m_state->SelPosition,  lHovering, scale, scene() ? scene()->font() : QFont(), m_state->fRelayIndex,
        m_state->RelayPosition};
    OverlayKey sameMarks = m_overlayKey;
    sameMarks.selected = key.selected;
    sameMarks.hovering = key.hovering;
    const QRect bounds = boundingRect().toAlignedRect();
    if (m_overlay.isNull() || sameMarks != key) {
        QPixmap pixmap(bounds.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        FramePaint(&p);
        p.end();
        m_overlay = pixmap;
        m_patch = QPixmap();
    } else if (key != m_overlayKey) {
        // Only the inputs that changed colour, on whole frame pixels (whole device pixels at any
        // scale), drawn again with every figure that reaches into them, in the usual order, and
        // put in place of what the pixmap had there. They are drawn where a whole drawing puts
        // them, on a second pixmap of the same size, with no clip: a clip or a shift by whole
        // pixels rounds the edges of anti-aliased shapes differently, and the picture would no
        // longer be the one a whole drawing gives. What the figures leave outside the changed
        // area on the second pixmap is never used.
        QRegion area;
        const QList<QRectF> changed =
            changedAreas(m_overlayKey.selected, m_overlayKey.hovering, key.selected, key.hovering);
        for (const QRectF &r : changed)
            area += r.toAlignedRect() & bounds;
        // No input changed colour (a selection of no input, say): nothing to draw again. An
        // empty area would mean the whole frame to FramePaint.
        if (!area.isEmpty())
            patchOverlay(area, scale);
    }
    m_overlayKey = key;
    placeBodyBox();
    // Only the part the view repaints: blending the whole pixmap for a small area would cost
    // what the whole frame does.
    const QRect part = exposed.toAlignedRect() & bounds;
    painter->drawPixmap(part, m_overlay,
                        QRectF(QPointF(part.topLeft()) * scale, QSizeF(part.size()) * scale));
    return true;
}

void TRelayFrame::refresh()
{
    if (s_fullRepaint)
        return;
    const QList<QRectF> changed =
        changedAreas(m_shownSelected, m_shownHovering, m_state->SelPosition, lHovering);
    for (const QRectF &r : changed)
        update(r);
    if (m_state->bReadbackCorrectly != m_shownConfirmed)
        PaintBox1->update();
    m_shownSelected = m_state->SelPosition;
    m_shownHovering = lHovering;
    m_shownConfirmed = m_state->bReadbackCorrectly;
}

QList<QRectF> TRelayFrame::changedAreas(TLine selectedBefore, TLine hoveringBefore, TLine selected,
                                        TLine hovering) const
{
    // The pointer's colour wins over the selection's, as in UnderlineInputLabel.
    const auto colour = [](TLine line, TLine selectedLine, TLine hoveringLine) {
        return line == hoveringLine ? 2 : line == selectedLine ? 1 : 0;
    };
    QList<QRectF> areas;
    for (TLine p : InputLines) {
        if (colour(p, selectedBefore, hoveringBefore) != colour(p, selected, hovering))
            areas.append(figureArea(p));
    }
    return areas;
}

QRectF TRelayFrame::figureArea(TLine line) const
{
    // Measuring the texts is most of the cost, and a tick that turns an arrow asks for the areas
    // of its inputs several times over: kept until the font, the numbers or the layout change.
    const QFont font = scene() ? scene()->font() : QFont();
    FigureAreas &known = m_figureAreas;
    if (known.font != font || known.relayIndex != m_state->fRelayIndex ||
        known.numbers != m_state->RelayPosition) {
        known = FigureAreas{font, m_state->fRelayIndex, m_state->RelayPosition, {}};
    }
    std::optional<QRectF> &area = known.areas[size_t(line)];
    if (!area)
        area = measureFigureArea(line, font);
    return *area;
}

QRectF TRelayFrame::measureFigureArea(TLine line, const QFont &font) const
{
    qreal left = qInf();
    qreal top = qInf();
    qreal right = -qInf();
    qreal bottom = -qInf();
    const auto add = [&](const QRectF &r) {
        left = qMin(left, r.left());
        top = qMin(top, r.top());
        right = qMax(right, r.right());
        bottom = qMax(bottom, r.bottom());
    };
    const auto addLine = [&](const TSegment &s) { add(QRectF(toQt(s.From), toQt(s.To)).normalized()); };
    // The texts are centred on their squares and may run past them: measured in the fonts they use.
    const auto addText = [&](const QFont &f, const QRectF &r, const QString &text) {
        add(QFontMetricsF(f).boundingRect(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text));
    };

    const QRectF pin = toQt(m_layout.PinCircleLoc[line]);
    add(pin);
    add(pin.translated(3, 3)); // the shadow
    QFont bold = font;
    bold.setBold(true);
    bold.setItalic(false);
    if (line == ilCenter) {
        const OutputFigure f = outputFigure(m_layout);
        addLine(f.Underline);
        addLine(f.Lead);
        add(toQt(f.Dot));
        addText(bold, pin, QStringLiteral("C") + QString::number(m_state->fRelayIndex + 1));
    } else {
        const InputFigure f = inputFigure(m_layout, line);
        addLine(f.Underline);
        for (const TSegment &segment : f.Lead)
            addLine(segment);
        add(toQt(f.Dot));
        const QString number = QString::number(m_state->RelayPosition[line].ConnectorNumber);
        QFont small = font;
        scaleFont(small, 1 / 1.25);
        addText(small, toQt(f.NumberSquare), number);
        addText(bold, pin, number);
    }
    // Half the widest pen (3), a pixel of anti-aliasing and one of a glyph reaching past its box.
    const qreal margin = 3.5;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-margin, -margin, margin, margin);
}

// Runs after the children are drawn (they stack behind the frame), so the leads, dots and pins
// lie over the labels, the body box and the arrow.
void TRelayFrame::FramePaint(QPainter *canvas, const QRegion &only)
{
    const auto wanted = [&](TLine line) {
        return only.isEmpty() || only.intersects(figureArea(line).toAlignedRect());
    };
    canvas->save();
    canvas->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    canvas->setFont(scene() ? scene()->font() : QFont());
    DrawRelayBody(canvas, only);
    for (TLine p : InputLines) {
        if (wanted(p))
            UnderlineInputLabel(canvas, p);
    }
    if (wanted(ilCenter))
        UnderlineOutputLabel(canvas, ilCenter);
    canvas->restore();
}

void TRelayFrame::DrawRelayBody(QPainter *canvas, const QRegion &only)
{
    const RelayBodyFigure body = relayBodyFigure(m_layout);
    // For a part of the frame, only the shadows' part in it, and a pixel around: a filled
    // rectangle's pixels do not depend on where it ends beyond them. (The tall shadows, filled
    // whole, cost more than the inputs drawn with them.)
    const QRectF within = only.boundingRect().adjusted(-1, -1, 1, 1);
    canvas->save();
    // Two separate fills at 20 %: where they overlap, at the bottom-right corner, the shadow
    // comes out darker (36 %).
    canvas->setOpacity(0.2);
    for (const TRectF &shadow : {body.RightShadow, body.BottomShadow}) {
        const QRectF part = only.isEmpty() ? toQt(shadow) : toQt(shadow) & within;
        if (!part.isEmpty())
            canvas->fillRect(part, Qt::black);
    }
    canvas->restore();
    placeBodyBox();
}

void TRelayFrame::placeBodyBox()
{
    const TRectF b = relayBodyFigure(m_layout).Body;
    const QPointF pos(b.Left, b.Top);
    if (Rectangle1->pos() != pos)
        Rectangle1->setPos(pos);
    const QRectF r(0, 0, b.width(), b.height());
    if (Rectangle1->rect() != r)
        Rectangle1->setRect(r);
    const QBrush fill = verticalGradient(r);
    if (Rectangle1->brush() != fill)
        Rectangle1->setBrush(fill);
}

void TRelayFrame::UnderlineInputLabel(QPainter *canvas, TLine aLine)
{
    // The pointer wins over the selection.
    QPen s = inputStroke;
    if (aLine == m_state->SelPosition)
        s = selectedInputStroke;
    if (aLine == lHovering)
        s = mouseOverStroke;

    const InputFigure f = inputFigure(m_layout, aLine);
    canvas->setPen(s);
    canvas->setBrush(Qt::NoBrush);
    canvas->drawLine(toQt(f.Underline));
    for (const TSegment &segment : f.Lead)
        canvas->drawLine(toQt(segment));

    canvas->setPen(Qt::NoPen);
    canvas->setBrush(s.brush());
    canvas->drawEllipse(toQt(f.Dot));

    const QFont font = canvas->font();
    QFont small = font;
    scaleFont(small, 1 / 1.25);
    canvas->setFont(small);
    canvas->setPen(s.color());
    canvas->drawText(toQt(f.NumberSquare), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     QString::number(m_state->RelayPosition[aLine].ConnectorNumber));
    canvas->setFont(font);

    doPaintPinCircle(canvas, aLine, s);
}

void TRelayFrame::UnderlineOutputLabel(QPainter *canvas, TLine aLine)
{
    const OutputFigure f = outputFigure(m_layout);
    canvas->setPen(outputStroke);
    canvas->setBrush(Qt::NoBrush);
    canvas->drawLine(toQt(f.Underline));
    canvas->drawLine(toQt(f.Lead));
    canvas->setPen(Qt::NoPen);
    canvas->setBrush(outputStroke.brush());
    canvas->drawEllipse(toQt(f.Dot));
    doPaintPinCircle(canvas, aLine, outputStroke);
}

void TRelayFrame::doPaintPinCircle(QPainter *canvas, TLine aLine, const QPen &stroke)
{
    canvas->save();
    const QRectF p = toQt(m_layout.PinCircleLoc[aLine]);

    canvas->setPen(Qt::NoPen);
    canvas->setBrush(Qt::black);
    canvas->setOpacity(0.2);
    canvas->drawEllipse(p.translated(3, 3));
    canvas->setOpacity(1);
    canvas->setBrush(verticalGradient(p));
    canvas->drawEllipse(p);

    canvas->setPen(stroke);
    canvas->setBrush(Qt::NoBrush);
    canvas->drawEllipse(p);

    QFont bold = canvas->font();
    bold.setBold(true);
    bold.setItalic(false);
    canvas->setFont(bold);
    canvas->setPen(Qt::black);
    // The output pin names the relay (C1 .. C5), not its connector.
    const QString text = aLine == ilCenter ? QStringLiteral("C") + QString::number(m_state->fRelayIndex + 1)
                                           : QString::number(m_state->RelayPosition[aLine].ConnectorNumber);
    canvas->drawText(p, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    canvas->restore();
}

void TRelayFrame::doDrawArrow()
{
    const int position = m_state->ActualPosition < TLineCount ? m_state->ActualPosition : ilError;
    const qreal target = float(ArrowAngles[size_t(position)]);

    if (QVariantAnimation *running = turnAnimation()) {
        const qreal end = running->endValue().toReal();
        running->stop();
        PaintBox1->setRotation(end);
    }

    // A turn to the angle the arrow already shows would change nothing on screen, yet every one of
    // its frames repaints the panel: with animation on, each readback tick (twice a second, for
    // weeks) would keep the panel repainting. Such a call just leaves the arrow where it is.
    if (m_animated && m_animated() && PaintBox1->rotation() != target) {
        auto *turn = new QPropertyAnimation(PaintBox1, "rotation", this);
        turn->setStartValue(PaintBox1->rotation());
        turn->setEndValue(target);
        turn->setDuration(TurnDurationMs);
        turn->setEasingCurve(QEasingCurve::InOutQuad);
        m_turn = turn;
        turn->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (PaintBox1->rotation() != target) {
        // setRotation() schedules a repaint of the arrow even when the angle stays: a readback
        // tick, which comes here for every switch, would repaint every arrow twice a second.
        PaintBox1->setRotation(target);
    }
    refresh();
}

QVariantAnimation *TRelayFrame::turnAnimation() const
{
    if (m_turn && m_turn->state() == QAbstractAnimation::Running)
        return m_turn;
    return nullptr;
}
