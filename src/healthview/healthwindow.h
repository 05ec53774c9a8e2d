#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class SwitchHealth;
class TimelineView;

// The Health window: the counters per switch and input, the position timeline, and per switch
// its rated life and a reset of its counters behind a question.
class HealthWindow final : public QWidget {
    Q_OBJECT

public:
    enum Column {
        SwitchColumn,
        InputColumn,
        OperationsColumn,
        ReDrivesColumn,
        ConfirmedColumn,
        FeedbackErrorsColumn,
        LifeColumn,
        ColumnCount
    };

    // health must outlive the window.
    explicit HealthWindow(SwitchHealth &health, QWidget *parent = nullptr);
    HealthWindow(const HealthWindow &) = delete;
    HealthWindow &operator=(const HealthWindow &) = delete;

    // Asks whether to go on; a message box unless tests set another.
    using Confirm = std::function<bool(const QString &question)>;
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    QTableWidget *table() const { return m_table; }
    TimelineView *timeline() const { return m_timeline; }
    QComboBox *switchBox() const { return m_switchBox; }
    QSpinBox *ratedLifeBox() const { return m_ratedLife; }
    QPushButton *resetButton() const { return m_reset; }
    // What became of the counter store, when it is not simply kept (hidden otherwise).
    QLabel *storeNote() const { return m_storeNote; }

    // "12.5 %" with one decimal: 250,000 of 2,000,000 -> "12.5 %".
    static QString lifeText(double share);

private:
    void showSwitch(int relayIndex);
    void showRatedLife(int relayIndex);
    void resetClicked();
    void showStoreState();

    SwitchHealth &m_health;
    QTableWidget *m_table = nullptr;
    TimelineView *m_timeline = nullptr;
    QComboBox *m_switchBox = nullptr;
    QSpinBox *m_ratedLife = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_storeNote = nullptr;
    Confirm m_confirm;
};
