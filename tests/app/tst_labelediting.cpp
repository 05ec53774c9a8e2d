#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "support/chosencardform.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

// Counts the key presses of one key that reach a widget.
class KeyCounter final : public QObject {
public:
    explicit KeyCounter(int key)
        : m_key(key)
    {
    }
    int count = 0;

protected:
    // The type is tested before the cast, since other events that pass here are not key events.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == m_key)
            ++count;
        // Returning false lets the event travel on, so counting does not change what the key does.
        return false;
    }

private:
    int m_key;
};

} // namespace

class TestLabelEditing : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editorLiesOverLabel_data();
    void editorLiesOverLabel();
    void keysEndEdit_data();
    void keysEndEdit();
    void outsideClickEndsEdit_data();
    void outsideClickEndsEdit();
    void deactivationAlwaysCancels_data();
    void deactivationAlwaysCancels();
    void secondLabelClickMovesEdit_data();
    void secondLabelClickMovesEdit();
    void emptyTextCanBeEditedAgain();
    void pinClickSelectsBeforeEditEnds();
    void markupShownAsTyped();
    void longLabelEditKeepsWholeText();
    void unsavableCharactersRefused_data();
    void unsavableCharactersRefused();

private:
    // relay counts from 0, so relay 3 is the one captioned "RELAY 4". The index is not checked
    // here.
    TLabelItem *label(int relay, LabelId id) const
    {
        return probe(*m_form).Relays()[size_t(relay)]->label(id);
    }
    // A point of the label, in the label's own coordinates, as the relay panel's viewport sees it.
    QPoint viewPoint(TLabelItem *label, QPointF local) const;
    void clickLabel(TLabelItem *label);
    void clickLabelAt(TLabelItem *label, QPointF local);
    QWidget *focusWidget() const;
    // The editor is shown exactly while an edit is open, and only the label under edit is hidden.
    void checkInvariant() const;

    // Built by init() and destroyed by cleanup(), so labels, options and the labelsChanged() flag
    // start afresh for each data row.
    std::unique_ptr<TVarnelForm> m_form;
};

// Runs before every test function and every data row. The wait matters: Qt reports a focus widget
// only while one of the application's windows is active, and the typing helpers send keys there.
void TestLabelEditing::init()
{
    m_form = windowOnChosenCard();
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestLabelEditing::cleanup()
{
    m_form.reset();
}

// The label's scene transform comes first because it holds the rotation, and the panel then maps
// the scene point to viewport pixels. Adding the label's position to the local point would miss a
// label turned by 45 degrees.
QPoint TestLabelEditing::viewPoint(TLabelItem *label, QPointF local) const
{
    return probe(*m_form).RelayPanel()->mapFromScene(label->sceneTransform().map(local));
}

// The viewport is the target because a graphics view receives its mouse events through it, and
// viewPoint() gives viewport coordinates.
void TestLabelEditing::clickLabelAt(TLabelItem *label, QPointF local)
{
    QTest::mouseClick(probe(*m_form).RelayPanel()->viewport(), Qt::LeftButton, {}, viewPoint(label, local));
}

// Clicks the middle of the box, which stays inside the label at any rotation. A box of 100 x 17 is
// clicked at (50, 8.5) in the label's coordinates.
void TestLabelEditing::clickLabel(TLabelItem *label)
{
    const QSizeF size = label->size();
    clickLabelAt(label, QPointF(size.width() / 2, size.height() / 2));
}

// The widget that a real key press would reach first. During an edit this is the relay panel, not
// the line edit, as the editor is embedded in the panel's scene. The form stands in when nothing
// has the focus, so the key functions get a widget in either case.
QWidget *TestLabelEditing::focusWidget() const
{
    QWidget *w = QApplication::focusWidget();
    return w ? w : m_form.get();
}

// A QCOMPARE that fails here returns from this function only: the calling test is marked as failed
// but goes on with its next line.
void TestLabelEditing::checkInvariant() const
{
    QCOMPARE(probe(*m_form).EditProxy()->isVisible(), probe(*m_form).inEditMode());
    for (TRelayFrame *frame : probe(*m_form).Relays()) {
        for (TLabelItem *l : frame->labels()) {
            // The edit mode is tested first, so what LabelBeingEdited() returns with no edit open
            // plays no part.
            const bool underEdit = probe(*m_form).inEditMode() && l == probe(*m_form).LabelBeingEdited();
            QCOMPARE(l->isVisible(), !underEdit);
        }
    }
}

// Positions are in scene coordinates, before rotation. A frame stands at x = 30 + 180 * relay, so
// the input bank label of relay 2, 5 pixels into its frame, is at 30 + 360 + 5 = 395. The rows
// cover both rotations and three widths.
void TestLabelEditing::editorLiesOverLabel_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<LabelId>("id");
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<qreal>("angle");

    QTest::newRow("RightLabel of relay 0")
        << 0 << LabelId::Right << QPointF(169, 44) << QSizeF(100, 17) << 45.0;
    QTest::newRow("InputBankLabel of relay 2")
        << 2 << LabelId::InputBank << QPointF(395, 0) << QSizeF(169, 17) << 0.0;
    QTest::newRow("OutputLabel of relay 4")
        << 4 << LabelId::Output << QPointF(975, 235) << QSizeF(100, 17) << 45.0;
    QTest::newRow("OutputNameLabel of relay 1")
        << 1 << LabelId::OutputName << QPointF(354, 320) << QSizeF(120, 17) << 0.0;
}

void TestLabelEditing::editorLiesOverLabel()
{
    QFETCH(int, relay);
    QFETCH(LabelId, id);
    QFETCH(QPointF, pos);
    QFETCH(QSizeF, size);
    QFETCH(qreal, angle);

    TLabelItem *l = label(relay, id);
    // Read before the click, to be compared with what the editor loads.
    const QString oldText = l->text();
    clickLabel(l);

    QVERIFY(probe(*m_form).inEditMode());
    QCOMPARE(probe(*m_form).LabelBeingEdited(), l);
    checkInvariant();
    QGraphicsProxyWidget *proxy = probe(*m_form).EditProxy();
    QCOMPARE(proxy->pos(), pos);
    QCOMPARE(proxy->size(), size);
    // The proxy has a fractional size and the line edit a whole one, hence the rounding before the
    // comparison.
    QCOMPARE(probe(*m_form).Edit()->size(), size.toSize());
    QCOMPARE(proxy->rotation(), angle);
    // The turning point is the lower left corner, (0, 17) for these labels. With another origin
    // the same position and angle would put the editor somewhere else.
    QCOMPARE(proxy->transformOriginPoint(), QPointF(0, size.height()));
    // Every corner of the editor lands on the same corner of the label.
    const QRectF box(QPointF(0, 0), size);
    QCOMPARE(proxy->sceneTransform().map(QPolygonF(box)), l->sceneTransform().map(QPolygonF(box)));

    QVERIFY(probe(*m_form).Edit()->font().bold());
    QCOMPARE(probe(*m_form).Edit()->font(), l->font());
    QCOMPARE(int(probe(*m_form).Edit()->alignment()), l->alignment());
    QCOMPARE(probe(*m_form).Edit()->text(), oldText);
    // The whole old text is selected on opening, so the first typed character replaces it. The
    // other tests rely on this when they type without clearing the editor.
    QCOMPARE(probe(*m_form).Edit()->selectedText(), oldText);
    // Focus has three levels here: the line edit inside its proxy, the proxy inside the scene, and
    // the panel as the application's focus widget. Keys sent to the panel reach the line edit only
    // while all three agree.
    QVERIFY(probe(*m_form).Edit()->hasFocus());
    QVERIFY(proxy->hasFocus());
    QCOMPARE(QApplication::focusWidget(), probe(*m_form).RelayPanel());
}

// The kept column gives both the expected text and the expected labelsChanged() flag. Return on an
// unchanged text therefore still counts as a change, and the row with blanks shows that nothing is
// trimmed.
void TestLabelEditing::keysEndEdit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("kept");

    QTest::newRow("Return keeps") << QStringLiteral("ANT 3") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter keeps") << QStringLiteral("ANT 3") << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on unchanged text") << QString() << int(Qt::Key_Return) << true;
    QTest::newRow("trailing blanks kept") << QStringLiteral(" x  ") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc restores") << QStringLiteral("ANT 3") << int(Qt::Key_Escape) << false;
}

void TestLabelEditing::keysEndEdit()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, kept);

    TLabelItem *l = label(0, LabelId::Left);
    TRelayFrame *frame = probe(*m_form).Relays()[0];
    const QString oldText = l->text();
    clickLabel(l);
    QVERIFY(probe(*m_form).inEditMode());

    // Typed the way a user types: into whatever has the keyboard focus.
    QTest::keyClicks(focusWidget(), typed);
    // "ANT 3" with Return gives "ANT 3", nothing typed with Return gives the old text, and "ANT 3"
    // with Esc gives the old text too.
    const QString expected = kept ? (typed.isEmpty() ? oldText : typed) : oldText;

    // Installed on the window after the typing and removed right after the one key under test. A
    // key press that no widget accepts climbs from parent to parent up to the window, where it
    // would be counted.
    KeyCounter seenByWindow(key);
    m_form->installEventFilter(&seenByWindow);
    QSignalSpy returnPressed(probe(*m_form).Edit(), &QLineEdit::returnPressed);
    QTest::keyClick(focusWidget(), Qt::Key(key));
    m_form->removeEventFilter(&seenByWindow);

    QVERIFY(!probe(*m_form).inEditMode());
    checkInvariant();
    QCOMPARE(l->text(), expected);
    // A kept text must reach the frame's state as well as the label on screen, and a cancelled one
    // must leave both as they were.
    QCOMPARE(frame->state().LabelText[size_t(LabelId::Left)], expected);
    QCOMPARE(m_form->unit().labelsChanged(), kept);
    // The key is consumed: the line edit does not act on it and the window never sees it.
    QCOMPARE(returnPressed.count(), 0);
    QCOMPARE(seenByWindow.count, 0);

    // With no edit open the keys do nothing.
    m_form->unit().setLabelsChanged(false);
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QVERIFY(!m_form->unit().labelsChanged());
    QCOMPARE(l->text(), expected);
}

// The four rows pair both values of bDefaultToESC with both places to click. With the option off
// an outside click keeps the typed text, and with it on the click drops it.
void TestLabelEditing::outsideClickEndsEdit_data()
{
    QTest::addColumn<bool>("defaultToEsc");
    QTest::addColumn<bool>("onHeader");

    QTest::newRow("relay panel, keep") << false << false;
    QTest::newRow("relay panel, drop") << true << false;
    QTest::newRow("header, keep") << false << true;
    QTest::newRow("header, drop") << true << true;
}

void TestLabelEditing::outsideClickEndsEdit()
{
    QFETCH(bool, defaultToEsc);
    QFETCH(bool, onHeader);

    probe(*m_form).setOption(probe(*m_form).bDefaultToESC(), defaultToEsc);
    // Both points lie beside the controls: x = 15 is left of the first frame, which starts at x =
    // 30, and (600, 25) is to the right of the header's buttons.
    auto clickOutside = [&] {
        if (onHeader)
            QTest::mouseClick(probe(*m_form).HeaderPanel(), Qt::LeftButton, {}, QPoint(600, 25));
        else
            QTest::mouseClick(probe(*m_form).RelayPanel()->viewport(), Qt::LeftButton, {}, QPoint(15, 200));
    };

    // Idle: nothing happens.
    clickOutside();
    QVERIFY(!m_form->unit().labelsChanged());
    checkInvariant();

    // Relay 3 carries the caption "RELAY 4", which is the text expected back when the edit is
    // dropped.
    TLabelItem *l = label(3, LabelId::Relay);
    clickLabel(l);
    QTest::keyClicks(focusWidget(), QStringLiteral("MAIN"));
    // Only the left button clicks: a right-click beside the edit leaves it open.
    QTest::mouseClick(onHeader ? static_cast<QWidget *>(probe(*m_form).HeaderPanel())
                               : probe(*m_form).RelayPanel()->viewport(),
                      Qt::RightButton, {}, onHeader ? QPoint(600, 25) : QPoint(15, 200));
    QVERIFY(probe(*m_form).inEditMode());
    clickOutside();

    QVERIFY(!probe(*m_form).inEditMode());
    checkInvariant();
    QCOMPARE(l->text(), defaultToEsc ? QStringLiteral("RELAY 4") : QStringLiteral("MAIN"));
    QCOMPARE(m_form->unit().labelsChanged(), !defaultToEsc);
}

void TestLabelEditing::deactivationAlwaysCancels_data()
{
    QTest::addColumn<bool>("defaultToEsc");
    QTest::newRow("unchecked") << false;
    QTest::newRow("checked") << true;
}

// Losing the active window drops the typed text for both values of bDefaultToESC, unlike a click
// outside the label, which follows the option.
void TestLabelEditing::deactivationAlwaysCancels()
{
    QFETCH(bool, defaultToEsc);
    probe(*m_form).setOption(probe(*m_form).bDefaultToESC(), defaultToEsc);

    TLabelItem *l = label(1, LabelId::Top);
    clickLabel(l);
    QTest::keyClicks(focusWidget(), QStringLiteral("typed"));

    // A second top-level window takes the activation away from the form. The wait must come before
    // the checks, as the window system may switch windows some time after the request.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    QVERIFY(!probe(*m_form).inEditMode());
    checkInvariant();
    QCOMPARE(l->text(), QStringLiteral("LABEL"));
    QVERIFY(!m_form->unit().labelsChanged());
}

void TestLabelEditing::secondLabelClickMovesEdit_data()
{
    QTest::addColumn<bool>("defaultToEsc");
    QTest::newRow("first kept") << false;
    QTest::newRow("first dropped") << true;
}

// One click does two things: it ends the first edit as bDefaultToESC says, then opens the editor
// on the second label. The first text is checked again at the end, to show that submitting the
// second label does not write to it.
void TestLabelEditing::secondLabelClickMovesEdit()
{
    QFETCH(bool, defaultToEsc);
    probe(*m_form).setOption(probe(*m_form).bDefaultToESC(), defaultToEsc);

    TLabelItem *first = label(0, LabelId::Bottom);
    TLabelItem *second = label(4, LabelId::InputBank);
    clickLabel(first);
    QTest::keyClicks(focusWidget(), QStringLiteral("first"));
    clickLabel(second);

    QCOMPARE(first->text(), defaultToEsc ? QStringLiteral("LABEL") : QStringLiteral("first"));
    QCOMPARE(m_form->unit().labelsChanged(), !defaultToEsc);
    QVERIFY(probe(*m_form).inEditMode());
    QCOMPARE(probe(*m_form).LabelBeingEdited(), second);
    checkInvariant();
    // The input bank label of relay 4 is at 30 + 180 * 4 + 5 = 755. The first label was tilted, so
    // the angle of 0 shows that the editor took over the new label's rotation too.
    QCOMPARE(probe(*m_form).EditProxy()->pos(), QPointF(755, 0));
    QCOMPARE(probe(*m_form).EditProxy()->rotation(), 0.0);
    QCOMPARE(probe(*m_form).Edit()->selectedText(), QStringLiteral("INPUT BANK 5"));

    // Typing replaces the selected text of the second label only.
    QTest::keyClicks(focusWidget(), QStringLiteral("second"));
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(second->text(), QStringLiteral("second"));
    QCOMPARE(first->text(), defaultToEsc ? QStringLiteral("LABEL") : QStringLiteral("first"));
    checkInvariant();
}

void TestLabelEditing::emptyTextCanBeEditedAgain()
{
    TLabelItem *l = label(2, LabelId::Right);
    clickLabel(l);
    QTest::keyClick(focusWidget(), Qt::Key_Backspace); // the old text is selected
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(l->text(), QString());
    QCOMPARE(probe(*m_form).Relays()[2]->state().LabelText[size_t(LabelId::Right)], QString());
    QVERIFY(m_form->unit().labelsChanged());
    // The box keeps its size with no text in it, otherwise there would be nothing left to click.
    QCOMPARE(l->size(), QSizeF(100, 17));

    // The empty label still takes clicks over its whole box, out to its far corner.
    clickLabelAt(l, QPointF(96, 3));
    QVERIFY(probe(*m_form).inEditMode());
    QCOMPARE(probe(*m_form).LabelBeingEdited(), l);
    QCOMPARE(probe(*m_form).Edit()->text(), QString());
    QCOMPARE(probe(*m_form).Edit()->placeholderText(), QStringLiteral("enter label text"));
    QTest::keyClicks(focusWidget(), QStringLiteral("Z"));
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(l->text(), QStringLiteral("Z"));
    checkInvariant();
}

// Checks the order of two signals during one click on a pin while a label is being edited. The
// point is the middle of the circle: (37 + 57) / 2 = 47 and (29 + 49) / 2 = 39, with the frame's x
// of 30 added.
void TestLabelEditing::pinClickSelectsBeforeEditEnds()
{
    clickLabel(label(0, LabelId::Top));
    QTest::keyClicks(focusWidget(), QStringLiteral("kept"));

    // The panel's press (which selects the input under it) comes first, the click that ends the
    // edit second.
    QStringList order;
    // The edit mode is read inside the handler because it has changed by the time mouseClick()
    // returns.
    connect(probe(*m_form).RelayPanel(), &TRelayPanel::panelMouseDown, this, [&] {
        order << (probe(*m_form).inEditMode() ? QStringLiteral("down, editing")
                                              : QStringLiteral("down, idle"));
    });
    connect(probe(*m_form).RelayPanel(), &TRelayPanel::panelClick, this,
            [&] { order << QStringLiteral("click"); });

    // The pin circle of ilLeft of relay 0: (37, 29)-(57, 49) in the frame, which stands at x = 30.
    QTest::mouseClick(probe(*m_form).RelayPanel()->viewport(), Qt::LeftButton, {}, QPoint(30 + 47, 39));

    // The list must match exactly, so a second press or click signal would fail the test as well.
    QCOMPARE(order, QStringList({QStringLiteral("down, editing"), QStringLiteral("click")}));
    QVERIFY(!probe(*m_form).inEditMode());
    QCOMPARE(label(0, LabelId::Top)->text(), QStringLiteral("kept"));
    checkInvariant();
}

// Compares drawn widths, since text() alone cannot tell how the label is painted. Input bank
// labels are not rotated, so the horizontal extent of the dark pixels is the width of the text.
void TestLabelEditing::markupShownAsTyped()
{
    // Two input bank titles side by side: one reads "x", the other the markup for a bold x.
    TLabelItem *plain = label(0, LabelId::InputBank);
    TLabelItem *markup = label(1, LabelId::InputBank);
    const QString markupText = QStringLiteral("<b>x</b>");
    clickLabel(plain);
    QTest::keyClicks(focusWidget(), QStringLiteral("x"));
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    clickLabel(markup);
    QTest::keyClicks(focusWidget(), markupText);
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(markup->text(), markupText);

    const QImage image = probe(*m_form).RelayPanel()->viewport()->grab().toImage();
    // Width of the ink (dark pixels) inside a label's box, in pixels.
    auto inkWidth = [&image, this](TLabelItem *l) {
        const QRect box = probe(*m_form).RelayPanel()->mapFromScene(l->sceneBoundingRect()).boundingRect();
        // The bounds start out crossed, so a box without ink gives zero or less. With a box from
        // 10 to 20 the result is 9 - 20 + 1 = -10, which fails the plainWidth > 0 check.
        int left = box.right();
        int right = box.left() - 1;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                // Lightness runs from 0 to 255, so pixels in the darker half count as ink and
                // faint smoothed edges do not.
                if (image.pixelColor(x, y).lightness() < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return right - left + 1;
    };
    const int plainWidth = inkWidth(plain);
    const int markupWidth = inkWidth(markup);
    const int typedWidth = QFontMetrics(markup->font()).boundingRect(markupText).width();
    // Read as markup, the second label would show a single x, about as wide as the first. Shown as
    // typed it has eight characters, well over three times that width.
    QVERIFY2(plainWidth > 0 && markupWidth > 3 * plainWidth,
             qPrintable(QStringLiteral("x: %1, <b>x</b>: %2").arg(plainWidth).arg(markupWidth)));
    // The ink may differ by up to 3 pixels from the font's own measure, which leaves room for
    // rounding and smoothed edges.
    QVERIFY2(qAbs(markupWidth - typedWidth) <= 3,
             qPrintable(QStringLiteral("ink %1, text %2").arg(markupWidth).arg(typedWidth)));
}

// A label of twenty million characters (from a file) shows the start that fits its box, and the
// editor opens on it with the start it can hold. Cancelled or submitted unchanged, the label keeps
// every character; a typed text replaces it.
void TestLabelEditing::longLabelEditKeepsWholeText()
{
    TRelayFrame *frame = probe(*m_form).Relays()[1];
    TLabelItem *l = frame->label(LabelId::Top);
    const QString text =
        QStringLiteral("ANT-") + QString(20'000'000, QLatin1Char('w')) + QStringLiteral("-END");
    // The text is set through the unit because it is longer than the editor's maxLength(), then
    // refreshLabels() brings the frame's labels up to date.
    m_form->unit().setLabelText(1, LabelId::Top, text);
    frame->refreshLabels();
    QVERIFY(l->shownText().startsWith(QStringLiteral("ANT-w")));
    // U+2026 is the ellipsis that marks a shortened text. The width check that follows includes
    // it.
    QVERIFY(l->shownText().endsWith(QChar(0x2026)));
    QVERIFY(QFontMetricsF(l->font()).horizontalAdvance(l->shownText()) <= l->size().width());

    // Both keys start from the full text, and neither may replace it with the shortened start that
    // the editor holds.
    for (const int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        clickLabel(l);
        QVERIFY(probe(*m_form).inEditMode());
        QCOMPARE(probe(*m_form).Edit()->text().size(), probe(*m_form).Edit()->maxLength());
        QVERIFY(probe(*m_form).Edit()->text().startsWith(QStringLiteral("ANT-www")));
        QTest::keyClick(focusWidget(), Qt::Key(key));
        QVERIFY(!probe(*m_form).inEditMode());
        // The sizes are compared first, which gives a short message on failure. The full texts go
        // through QVERIFY because a failing QCOMPARE would format both of them for its message.
        QCOMPARE(l->text().size(), text.size());
        QVERIFY(l->text() == text);
        QVERIFY(frame->state().LabelText[size_t(LabelId::Top)] == text);
    }
    QVERIFY(m_form->unit().labelsChanged()); // Return counts as an edit, as for a short label

    clickLabel(l);
    QTest::keyClicks(focusWidget(), QStringLiteral("ANT 7"));
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(l->text(), QStringLiteral("ANT 7"));
    QCOMPARE(frame->state().LabelText[size_t(LabelId::Top)], QStringLiteral("ANT 7"));
    QCOMPARE(l->shownText(), QStringLiteral("ANT 7"));
}

// A character a configuration file cannot hold is refused as it is typed, and the log names it;
// the rest of the text, blanks included, is taken.
void TestLabelEditing::unsavableCharactersRefused_data()
{
    QTest::addColumn<QByteArray>("fileStart"); // the current file's first bytes; empty: none
    QTest::addColumn<QString>("kept");
    QTest::newRow("no current file") << QByteArray() << QStringLiteral(" 50  \u20ac ");
    QTest::newRow("a Windows-1252 file") << QByteArray("[Relay 1]\r\n") << QStringLiteral(" 50  \u20ac ");
    // A save keeps the file's encoding: with a byte-order mark it holds every character.
    QTest::newRow("a UTF-8 file") << QByteArray("\xEF\xBB\xBF[Relay 1]\r\n")
                                  << QStringLiteral(" 50 \u03a9 \u20ac ");
}

void TestLabelEditing::unsavableCharactersRefused()
{
    QFETCH(QByteArray, fileStart);
    QFETCH(QString, kept);
    if (!fileStart.isEmpty()) {
        const QString path = m_form->unit().configFolder() + QStringLiteral("Bank.RFSwitchConfig");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileStart);
        file.close();
        m_form->unit().setCurrentConfigFilePath(path);
    }
    TLabelItem *l = label(1, LabelId::Top);
    clickLabel(l);
    // As a keyboard layout with these keys types them (QTest::keyClicks takes ASCII only).
    for (const QChar c : QStringLiteral(" 50 \u03a9 \u20ac "))
        QTest::sendKeyEvent(QTest::Click, focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(probe(*m_form).Edit()->text(), kept);
    const QString refusal =
        QStringLiteral("Label text refused: character U+03A9 (\u03a9): a configuration file cannot hold it");
    const bool refused = !kept.contains(QChar(0x03a9));
    // The window says which character it turned away, beside the editor (once only in the log).
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == refusal, refused);
    QTest::keyClick(focusWidget(), Qt::Key_Return);
    QCOMPARE(l->text(), kept);
    LogStore &log = m_form->unit().log();
    QStringList lines;
    for (qsizetype i = 0; i < log.lineCount(); ++i)
        lines += log.line(i);
    QCOMPARE(lines.contains(refusal), refused);
}

// Supplies main() with a QApplication and runs the private slots as tests, apart from init(),
// cleanup() and the _data functions. The .moc include is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(TestLabelEditing)
#include "tst_labelediting.moc"
