#pragma once

#include <QRect>
#include <QScrollBar>

// The log view's scroll bar. A log that follows the readback moves the range and the value on
// every catch-up, yet over a long log the handle keeps its place and size to the pixel; a plain
// scroll bar would repaint on every change anyway. This one repaints only when what it shows
// moved: the handle (range, steps and value all come down to its place and size), or an end
// reached or left (the arrow toward it is drawn disabled).
class TLogScrollBar final : public QScrollBar {
    Q_OBJECT

public:
    explicit TLogScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);
    TLogScrollBar(const TLogScrollBar &) = delete;
    TLogScrollBar &operator=(const TLogScrollBar &) = delete;

    // Between these the range and the value may pass through states never shown (the range grown,
    // the value not yet at its end): only the state at the end counts.
    void holdRepaints() { ++m_hold; }
    void releaseRepaints();

    // On: every change repaints, as a plain scroll bar does; kept to measure the difference.
    static void setFullRepaint(bool on) { s_fullRepaint = on; }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shown {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Shown &) const = default;
    };
    Shown shown() const;
    void repaintIfMoved();

    Shown m_shown; // as last painted, or asked to be (a paint for any other reason renews it)
    int m_hold = 0;
    bool m_changedWhileHeld = false;
    static inline bool s_fullRepaint = false;
};
