#pragma once

#include "relay/relaygeometry.h"
#include "relay/relaystate.h"

#include <QFont>
#include <QGraphicsObject>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QRegion>

#include <array>
#include <functional>
#include <optional>

class QGraphicsRectItem;
class QGraphicsProxyWidget;
class QPropertyAnimation;
class QVariantAnimation;
class TArrowItem;
class TLabelItem;

// The relay diagram of one switch. It shows a RelayState (owned by the switch unit, read here
// only), keeps its own view state (the pin under the pointer, the device index) and the geometry that the
// layout step derives once from the positions of its labels. It takes no pointer input itself: presses and
// moves over it reach the relay panel behind it.
class TRelayFrame final : public QGraphicsObject {
    Q_OBJECT

public:
    explicit TRelayFrame(const RelayState *state, QGraphicsItem *parent = nullptr);
    TRelayFrame(const TRelayFrame &) = delete;
    TRelayFrame &operator=(const TRelayFrame &) = delete;

    // Shows the state's texts and derives the geometry; called once by the creator after it has
    // set the editor and the device index.
    void InitFrame();

    const RelayState &state() const { return *m_state; }
    int RelayIndex() const { return m_state->fRelayIndex; }
    // The input whose pin is under the pointer, marked blue; ilNone for none.
    TLine lHovering = ilNone;
    quint32 DeviceIndex = diOnly;
    QGraphicsProxyWidget *Edit() const { return fEdit; }
    void setEdit(QGraphicsProxyWidget *edit) { fEdit = edit; }

    // Selection is done by the card control; the form installs the function that reaches it.
    void setSelectFunction(std::function<void(int, TLine)> select) { m_select = std::move(select); }
    void doSelectInput(TLine aLine);

    // Turns the arrow to the direction of ActualPosition: at once, or as a 0.5 s in-and-out turn
    // when the animation option is on. The angle is interpolated as a plain number, so 270 -> 0
    // runs back through 180 and 90. A turn still running is first ended at its own target.
    void doDrawArrow();
    // How doDrawArrow learns whether the animation option is on; unset means off.
    void setAnimatedQuery(std::function<bool()> animated) { m_animated = std::move(animated); }
    // The turn in progress, or null. Tests drive it with setCurrentTime.
    QVariantAnimation *turnAnimation() const;
    static constexpr int TurnDurationMs = 500;

    // Labels in child order (also the order of the configuration keys).
    const std::array<TLabelItem *, LabelCount> &labels() const { return m_labels; }
    TLabelItem *label(LabelId id) const { return m_labels[size_t(id)]; }
    // Shows the texts held in the state.
    void refreshLabels();

    const RelayLayout &layout() const { return m_layout; }
    bool bInit = false;

    TLabelItem *InputBankLabel = nullptr;
    TLabelItem *RelayLabel = nullptr;
    TLabelItem *OutputLabel = nullptr;
    TLabelItem *OutputNameLabel = nullptr;
    TLabelItem *BottomLabel = nullptr;
    TLabelItem *LeftLabel = nullptr;
    TLabelItem *TopLabel = nullptr;
    TLabelItem *RightLabel = nullptr;
    QGraphicsRectItem *Rectangle1 = nullptr;
    TArrowItem *PaintBox1 = nullptr;

    std::array<TLabelItem *, TLineCount> InputLabels{};

    QPen mouseOverStroke;
    QPen inputStroke;
    QPen outputStroke;
    QPen relayStroke;
    QBrush relayFill;
    QPen selectedInputStroke;

    // Repaints what the state changed since the last call: the lead and pin of each input whose
    // colour the selection or the hover mark changed, the arrow when its colour did; nothing when
    // nothing did. The arrow's turn repaints itself. The readback calls it for every frame on
    // every tick.
    void refresh();

    // The area, in frame coordinates, of everything the frame draws for one input (ilCenter: the
    // output, whose pin names the switch): underline, lead, dot, connector number and pin with its
    // shadow, with room for the widest pen and anti-aliasing. Its lead and pin change colour only inside it.
    QRectF figureArea(TLine line) const;

    // Off (the default): the leads, dots and pins are drawn once into a pixmap at the screen's
    // scale and reused; a change of the selection or the hover mark draws again only the inputs
    // whose colour it changed, and a readback tick repaints only what it changed. On: every paint
    // draws everything and every tick repaints the whole window, as before either existed; kept
    // to measure the difference.
    static void setFullRepaint(bool on) { s_fullRepaint = on; }
    static bool fullRepaint() { return s_fullRepaint; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

signals:
    // A label was clicked: the in-place editor opens over it.
    void labelClicked(TRelayFrame *frame, TLabelItem *label);

private:
    // Draws everything, or with `only` set, only the figures that reach into it.
    void FramePaint(QPainter *canvas, const QRegion &only = QRegion());
    // With `only` set, the shadows only as far as they reach into it.
    void DrawRelayBody(QPainter *canvas, const QRegion &only = QRegion());
    void UnderlineInputLabel(QPainter *canvas, TLine aLine);
    void UnderlineOutputLabel(QPainter *canvas, TLine aLine);
    void doPaintPinCircle(QPainter *canvas, TLine aLine, const QPen &stroke);
    // Gives Rectangle1 the body's place, size and gradient; a value it already has is not set again.
    void placeBodyBox();
    // Draws the exposed part of FramePaint's pixmap when the painter maps frame pixels one to
    // one onto whole device pixels (any scale, no turn, no fraction of a pixel); false when it
    // does not.
    bool paintCached(QPainter *painter, const QRectF &exposed);
    // Draws the area (whole frame pixels) of the cached pixmap again, for inputs that changed
    // colour; scale is the pixmap's device pixel ratio.
    void patchOverlay(const QRegion &area, qreal scale);

    const RelayState *m_state;
    QGraphicsProxyWidget *fEdit = nullptr;
    std::array<TLabelItem *, LabelCount> m_labels{};
    RelayLayout m_layout;
    std::function<void(int, TLine)> m_select;
    std::function<bool()> m_animated;
    QPointer<QPropertyAnimation> m_turn;

    QRectF measureFigureArea(TLine line, const QFont &font) const;
    // figureArea's results, for the font, numbers and layout they were measured with.
    struct FigureAreas {
        QFont font;
        int relayIndex = -1;
        RelayPositionTable numbers{};
        std::array<std::optional<QRectF>, TLineCount> areas{};
    };
    mutable FigureAreas m_figureAreas;

    // The areas of the inputs whose colour differs between two selection and hover marks.
    QList<QRectF> changedAreas(TLine selectedBefore, TLine hoveringBefore, TLine selected,
                               TLine hovering) const;

    // What FramePaint's pixmap shows. A change of the selection or the hover mark alone draws the
    // changed inputs again; any other change draws the whole pixmap.
    struct OverlayKey {
        TLine selected = ilNone;
        TLine hovering = ilNone;
        qreal scale = 0;
        QFont font;
        int relayIndex = -1;
        RelayPositionTable numbers{};
        bool operator==(const OverlayKey &) const = default;
    };
    OverlayKey m_overlayKey;
    QPixmap m_overlay;
    QPixmap m_patch; // where changed inputs are drawn before they go into m_overlay
    // The state as last refresh() repainted it.
    TLine m_shownSelected = ilNone;
    TLine m_shownHovering = ilNone;
    bool m_shownConfirmed = false;

    static inline bool s_fullRepaint = false;
};
