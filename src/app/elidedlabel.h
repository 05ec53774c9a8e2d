#pragma once

#include <QLabel>

// A label that never insists on the width of its text: it prefers that width, but takes what the
// layout can give (down to its kept width) and shows what does not fit as "…" (the text itself,
// text(), stays whole, and the tool tip shows it while it is cut). A status message or a file
// path can then be as long as it likes without widening the window past the screen.
//
// With maxLines above 1 the text wraps at word boundaries and only the last line is cut. Plain
// text only.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr, int maxLines = 1,
                         Qt::TextElideMode mode = Qt::ElideRight);

    // The width of text never cut: the layout gives the label at least this much of its text (at
    // most the text's own width). 0 by default: all but the "…" may go.
    void setKeptWidth(int pixels);

    // Whether the text is cut at the present size.
    bool isElided() const;
    // Where the shown text lies, in the label's coordinates.
    QRect shownTextRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int textWidth() const;
    // The lines shown at the given width, the last one cut when the text needs more.
    QStringList shownLines(int width, bool *elided = nullptr) const;

    int m_maxLines;
    Qt::TextElideMode m_mode;
    int m_keptWidth = 0;
};
