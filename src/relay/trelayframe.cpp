/*
 * Builds the scene items of one relay, namely its labels, body rectangle and arrow area, and ties
 * them to a RelayState owned elsewhere. The constructor puts the items at their designed places;
 * InitFrame() then resets the state to its defaults, derives the layout from the labels and fits
 * the arrow area to it. After that, texts flow from the state to the labels through
 * refreshLabels(), while label clicks and input selections are passed outward.
 */
#include "relay/trelayframe.h"

#include "relay/tarrowitem.h"
#include "relay/tlabelitem.h"

#include <QBrush>
#include <QGraphicsRectItem>
#include <QPainter>

TRelayFrame::TRelayFrame(RelayState *state, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_state(state)
{
    // The labels stack behind this frame, so presses have to pass through it to reach them.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);

    // Children in creation order, which is also their drawing order. They are drawn below the
    // frame's own painting, which lays the leads, dots and pins over labels, body and arrow.
    const auto &designs = designedLabels();
    for (int i = 0; i < LabelCount; ++i) {
        const LabelDesign &d = designs[size_t(i)];
        auto *label = new TLabelItem(QString::fromLatin1(d.name), QSizeF(d.w, d.h), d.alignment, this);
        label->setPos(d.x, d.y);
        label->setText(QString::fromLatin1(d.initialText));
        // calculateLabelRect() relies on this pivot: the baseline of LeftLabel starts at (69, 44 +
        // 17) = (69, 61) and runs down to the right. The rotation leaves x() and y() as set, so
        // InitFrame() can read them back.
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
    // Holds only until InitFrame() moves the item to the computed PaintBox.
    PaintBox1->setPos(136, 152);
    PaintBox1->setFlag(QGraphicsItem::ItemStacksBehindParent);
}

// Discards any selection, readback result and label text already in the state, so values to be
// kept must be set afterwards. fRelayIndex must be right beforehand, since the line numbers and
// default texts are built from it.
void TRelayFrame::InitFrame()
{
    inputStroke = QPen(QColor(0xFF000000), 2);
    selectedInputStroke = QPen(QColor(0xFF008000), 2);
    outputStroke = QPen(QColor(0xFF008000), 2);
    relayStroke = QPen(QColor(0xFF000000), 3);
    relayFill = QBrush(QColor(0xFFFFFFFF));
    mouseOverStroke = QPen(QColor(0xFF0000FF), 3);

    // ilNone and ilError have no label and stay null, so check an entry before using it for those
    // positions.
    InputLabels.fill(nullptr);
    for (int p = ilRight; p <= ilCenter; ++p)
        InputLabels[size_t(p)] = m_labels[size_t(labelForPosition(TLine(p)))];

    // The texts and the position map come with the state; the geometry from the labels as they stand.
    RelayState fresh = RelayState::forRelay(m_state->fRelayIndex);
    fresh.DeviceIndex = m_state->DeviceIndex;
    *m_state = fresh;
    refreshLabels();

    // Starting from the design keeps the names and angles; only place and size come from the
    // items. The name matters, as calculateLabelRect() uses it to tell the output label apart.
    std::array<LabelDesign, LabelCount> placed = designedLabels();
    for (int i = 0; i < LabelCount; ++i) {
        placed[size_t(i)].x = float(m_labels[size_t(i)]->x());
        placed[size_t(i)].y = float(m_labels[size_t(i)]->y());
        placed[size_t(i)].w = float(m_labels[size_t(i)]->size().width());
        placed[size_t(i)].h = float(m_labels[size_t(i)]->size().height());
    }
    m_layout = computeRelayLayout(placed);

    // The size also sets the turning point, which puts the pivot on the body centre.
    const TRectF &box = m_layout.PaintBox;
    PaintBox1->setPos(box.Left, box.Top);
    PaintBox1->setSize(QSizeF(box.width(), box.height()));
    PaintBox1->setRotation(0);
    bInit = true;
}

// Only forwards the request and leaves the state as it is; without a callback nothing happens.
void TRelayFrame::doSelectInput(TLine aLine)
{
    if (m_select)
        m_select(m_state->fRelayIndex, aLine);
}

// Call this after changing LabelText, since the labels hold their own copy of the text. Labels
// whose text is unchanged are not repainted.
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

void TRelayFrame::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *)
{
}
