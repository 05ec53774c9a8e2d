/*
 * Builds a window of widgets over a SwitchHealth it does not own and keeps them in step through
 * that object's signals. The constructor creates the table cells and controls, connects them and
 * then fills them once; after that a counter signal rewrites the four rows of one switch and a
 * store signal rewrites the note. Edits go the other way: the rated life box and the reset button
 * act on the switch chosen in the combo box, by calls to the SwitchHealth. No counter is held
 * here, so the table shows what was read at the last refresh.
 */
#include "healthview/healthwindow.h"

#include "health/switchhealth.h"
#include "healthview/timelineview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <limits>

HealthWindow::HealthWindow(SwitchHealth &health, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_health(health)
{
    setObjectName(QStringLiteral("HealthWindow"));
    setWindowTitle(tr("Health"));

    m_table = new QTableWidget(RelayCount * 4, ColumnCount, this);
    m_table->setHorizontalHeaderLabels({tr("Switch"), tr("Input"), tr("Operations"), tr("Re-drives"),
                                        tr("Confirmed"), tr("Feedback errors"), tr("% of rated life")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Each cell gets its item here, once. showSwitch() writes through item() without a null check,
    // so a cell left empty here would crash it. Row r * 4 + p is the layout both places share:
    // switch 3, input 2 (r = 2, p = 1) is row 9, pin 32.
    for (int r = 0; r < RelayCount; ++r) {
        for (int p = 0; p < 4; ++p) {
            const int row = r * 4 + p;
            for (int c = 0; c < ColumnCount; ++c) {
                auto *item = new QTableWidgetItem;
                item->setTextAlignment(c <= InputColumn ? Qt::AlignLeft | Qt::AlignVCenter
                                                        : Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(row, c, item);
            }
            m_table->item(row, SwitchColumn)->setText(QString::number(r + 1));
            // The input as the diagram numbers its pin: relay r, input p -> 10r + p + 11.
            m_table->item(row, InputColumn)->setText(tr("%1 (pin %2)").arg(p + 1).arg(10 * r + p + 11));
        }
    }

    m_timeline = new TimelineView(health, this);
    // Its five rows have a fixed height; the table takes what the window gives beyond them.
    m_timeline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_timeline->setFixedHeight(m_timeline->sizeHint().height());

    // Filled in relay order, so the current index is the relay index that the slots below pass on.
    m_switchBox = new QComboBox(this);
    for (int r = 0; r < RelayCount; ++r)
        m_switchBox->addItem(tr("Switch %1").arg(r + 1));
    m_ratedLife = new QSpinBox(this);
    // Starts at 1 because a rated life is at least one operation.
    m_ratedLife->setRange(1, std::numeric_limits<int>::max());
    m_ratedLife->setGroupSeparatorShown(true);
    m_reset = new QPushButton(tr("Reset counters ..."), this);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_switchBox);
    controls->addWidget(new QLabel(tr("Rated life (operations):"), this));
    controls->addWidget(m_ratedLife);
    controls->addWidget(m_reset);
    controls->addStretch(1);

    m_storeNote = new QLabel(this);
    m_storeNote->setObjectName(QStringLiteral("StoreNote"));
    // The message carries a file name; as plain text, none of it can be taken for markup.
    m_storeNote->setTextFormat(Qt::PlainText);
    m_storeNote->setWordWrap(true);
    m_storeNote->setStyleSheet(QStringLiteral("color: #c05000; font-weight: bold"));

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_timeline);
    splitter->setStretchFactor(0, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_storeNote);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    resize(960, 720);

    // No is the default button, so pressing Enter by habit does not reset anything.
    m_confirm = [this](const QString &question) {
        QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    // Connected only after the cells and combo entries exist: adding the first entry already
    // changes the current index, and the slots would otherwise run on a half-built window.
    connect(&health, &SwitchHealth::countersChanged, this, &HealthWindow::showSwitch);
    connect(m_switchBox, &QComboBox::currentIndexChanged, this, [this](int r) {
        // Showing another switch's rating is not an edit. Unblocked, setValue() would send it back
        // through setRatedLife(), and a rating too large for the box would be overwritten by the
        // shortened one.
        const QSignalBlocker block(m_ratedLife);
        m_ratedLife->setValue(int(std::min<quint64>(m_health.switchCounters(r).ratedLife,
                                                    quint64(std::numeric_limits<int>::max()))));
    });
    // Takes effect at once, for the switch chosen at that moment; there is no separate apply step.
    connect(m_ratedLife, &QSpinBox::valueChanged, this,
            [this](int value) { m_health.setRatedLife(m_switchBox->currentIndex(), quint64(value)); });
    connect(m_reset, &QPushButton::clicked, this, &HealthWindow::resetClicked);
    connect(&health, &SwitchHealth::storeStateChanged, this, &HealthWindow::showStoreState);
    // A store state set before this window existed sends it no signal, so it is read once here.
    showStoreState();

    for (int r = 0; r < RelayCount; ++r)
        showSwitch(r);
    // Index 0 was selected before the combo box was connected, so its rating has to be shown by
    // hand.
    showRatedLife(0);
}

void HealthWindow::showRatedLife(int relayIndex)
{
    const QSignalBlocker block(m_ratedLife);
    // The limit is applied as quint64, before the cast: 3,000,000,000 shows as 2,147,483,647
    // instead of wrapping to a negative number.
    m_ratedLife->setValue(int(std::min<quint64>(m_health.switchCounters(relayIndex).ratedLife,
                                                quint64(std::numeric_limits<int>::max()))));
}

QString HealthWindow::lifeText(double share)
{
    // The share is not capped, so 1.05 gives "105.0 %".
    return QString::number(share * 100.0, 'f', 1) + QStringLiteral(" %");
}

// Rereads the whole switch and not just the input that changed, because the life share belongs to
// the switch and is repeated in its four rows.
void HealthWindow::showSwitch(int relayIndex)
{
    const SwitchCounters &s = m_health.switchCounters(relayIndex);
    const QString life = lifeText(s.lifeUsed());
    const bool warning = m_health.lifeWarning(relayIndex);
    for (int p = 0; p < 4; ++p) {
        const int row = relayIndex * 4 + p;
        const InputCounters &c = s.inputs[size_t(p)];
        m_table->item(row, OperationsColumn)->setText(QString::number(c.operations));
        m_table->item(row, ReDrivesColumn)->setText(QString::number(c.reDrives));
        m_table->item(row, ConfirmedColumn)->setText(QString::number(c.confirmed));
        m_table->item(row, FeedbackErrorsColumn)->setText(QString::number(c.feedbackErrors));
        m_table->item(row, LifeColumn)->setText(life);
        // The colour is set in both cases so that a row turns back to normal once the warning
        // ends.
        m_table->item(row, LifeColumn)
            ->setForeground(warning ? QColor(0xC0, 0x00, 0x00) : palette().text().color());
    }
}

void HealthWindow::showStoreState()
{
    m_storeNote->setText(m_health.storeMessage());
    m_storeNote->setVisible(!m_health.storeMessage().isEmpty());
}

void HealthWindow::resetClicked()
{
    // Kept in r before asking, so the switch named in the question is the one that is reset.
    const int r = m_switchBox->currentIndex();
    const QString question = tr("Reset the counters of switch %1? Its %2 operations are forgotten.")
                                 .arg(r + 1)
                                 .arg(m_health.switchCounters(r).operations());
    // An empty m_confirm counts as a no; calling it would throw.
    if (m_confirm && m_confirm(question))
        m_health.resetSwitch(r);
}
