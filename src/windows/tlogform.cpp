#include "windows/tlogform.h"

#include "base/logstore.h"
#include "config/configfileerror.h"
#include "config/filewriter.h"
#include "relay/tline.h"
#include "windows/tlogview.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

TLogForm::TLogForm(LogStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_memo1(new TLogView(store, this))
    , m_filterBox(new QComboBox(this))
    , m_switchBox(new QComboBox(this))
    , m_searchBox(new QLineEdit(this))
    , m_searchStatus(new QLabel(this))
    , m_pauseButton(new QPushButton(tr("Pause"), this))
    , m_newLinesButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Form1"));
    // An open log window must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(331, 480);
    m_memo1->setObjectName(QStringLiteral("Memo1"));

    m_filterBox->setObjectName(QStringLiteral("FilterBox"));
    m_filterBox->addItem(tr("All lines"));
    m_filterBox->addItem(tr("Changes and errors"));
    m_filterBox->setToolTip(tr("Changes and errors hides the card calls that answered 0"));
    m_switchBox->setObjectName(QStringLiteral("SwitchBox"));
    m_switchBox->addItem(tr("All switches"));
    for (int r = 0; r < RelayCount; ++r)
        m_switchBox->addItem(tr("Switch %1").arg(r + 1));
    const auto changed = [this] { applyFilter(); };
    connect(m_filterBox, &QComboBox::currentIndexChanged, this, changed);
    connect(m_switchBox, &QComboBox::currentIndexChanged, this, changed);

    m_searchBox->setObjectName(QStringLiteral("SearchBox"));
    m_searchBox->setPlaceholderText(tr("Search"));
    // Its clear button waits for the first show: making it looks up the theme's icon through a
    // few thousand paths, a third of the start-up's work for a window most starts never show.
    auto *previous = new QPushButton(tr("Previous"), this);
    previous->setObjectName(QStringLiteral("FindPreviousButton"));
    auto *next = new QPushButton(tr("Next"), this);
    next->setObjectName(QStringLiteral("FindNextButton"));
    m_searchStatus->setObjectName(QStringLiteral("SearchStatus"));
    m_searchStatus->setTextFormat(Qt::PlainText);
    connect(m_searchBox, &QLineEdit::returnPressed, this, [this] { find(true); });
    connect(m_searchBox, &QLineEdit::textChanged, m_searchStatus, &QLabel::clear);
    connect(next, &QPushButton::clicked, this, [this] { find(true); });
    connect(previous, &QPushButton::clicked, this, [this] { find(false); });
    auto *findNext = new QShortcut(QKeySequence::FindNext, this);
    connect(findNext, &QShortcut::activated, this, [this] { find(true); });
    auto *findPrevious = new QShortcut(QKeySequence::FindPrevious, this);
    connect(findPrevious, &QShortcut::activated, this, [this] { find(false); });
    auto *focusSearch = new QShortcut(QKeySequence::Find, this);
    connect(focusSearch, &QShortcut::activated, m_searchBox, [this] { m_searchBox->setFocus(); });

    // Pause is down whenever the view does not follow, by the button or by scrolling up.
    m_pauseButton->setObjectName(QStringLiteral("PauseButton"));
    m_pauseButton->setCheckable(true);
    connect(m_pauseButton, &QPushButton::toggled, m_memo1,
            [this](bool paused) { m_memo1->setFollowing(!paused); });
    connect(m_memo1, &TLogView::followingChanged, m_pauseButton, [this](bool following) {
        const QSignalBlocker blocker(m_pauseButton);
        m_pauseButton->setChecked(!following);
    });
    m_newLinesButton->setObjectName(QStringLiteral("NewLinesButton"));
    m_newLinesButton->setToolTip(tr("Back to the newest line"));
    m_newLinesButton->hide();
    connect(m_newLinesButton, &QPushButton::clicked, m_memo1, [this] { m_memo1->setFollowing(true); });
    connect(m_memo1, &TLogView::newRowsChanged, this, &TLogForm::showNewRows);
    auto *saveAs = new QPushButton(tr("Save As..."), this);
    saveAs->setObjectName(QStringLiteral("SaveAsButton"));
    saveAs->setToolTip(tr("Saves the lines shown to a text file"));
    connect(saveAs, &QPushButton::clicked, this, &TLogForm::saveAs);

    auto *filters = new QHBoxLayout;
    filters->addWidget(m_filterBox);
    filters->addWidget(m_switchBox);
    filters->addStretch();
    auto *search = new QHBoxLayout;
    search->addWidget(m_searchBox, 1);
    search->addWidget(previous);
    search->addWidget(next);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_pauseButton);
    bottom->addWidget(m_newLinesButton);
    bottom->addWidget(m_searchStatus, 1);
    bottom->addWidget(saveAs);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(filters);
    layout->addLayout(search);
    layout->addWidget(m_memo1, 1);
    layout->addLayout(bottom);
}

void TLogForm::showEvent(QShowEvent *event)
{
    if (!m_searchBox->isClearButtonEnabled())
        m_searchBox->setClearButtonEnabled(true);
    QWidget::showEvent(event);
}

TLogForm::~TLogForm() = default;

void TLogForm::setLog(const QString &text)
{
    m_store.append(text);
}

QString TLogForm::Log() const
{
    return m_store.text();
}

// Builds the whole filter from both boxes on each change. Entry 0 of the switch box gives
// relayIndex -1, which stands for all switches; "Switch 3" is entry 3 and gives index 2.
void TLogForm::applyFilter()
{
    LogFilter filter;
    filter.changesOnly = m_filterBox->currentIndex() == 1;
    filter.relayIndex = m_switchBox->currentIndex() - 1;
    m_memo1->setFilter(filter);
}

// Handles Enter, both buttons and the shortcuts. An empty search box leaves view and status as
// they are, and a match blanks the status.
void TLogForm::find(bool forward)
{
    if (m_searchBox->text().isEmpty())
        return;
    const bool found = m_memo1->find(m_searchBox->text(), forward);
    m_searchStatus->setText(found ? QString() : forward ? tr("No later match") : tr("No earlier match"));
}

// With 0 rows the button is hidden, so its "0 new lines" text is not seen.
void TLogForm::showNewRows(qsizetype rows)
{
    m_newLinesButton->setText(rows == 1 ? tr("1 new line") : tr("%1 new lines").arg(rows));
    m_newLinesButton->setVisible(rows > 0);
}

// open() returns at once, so lines may still be logged while the dialog is up. The dialog deletes
// itself on closing, and saveTo() runs only if a file was chosen.
void TLogForm::saveAs()
{
    auto *dialog =
        new QFileDialog(this, tr("Save Log As"), QString(), tr("Text files (*.txt);;All files (*)"));
    dialog->setObjectName(QStringLiteral("SaveLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    connect(dialog, &QFileDialog::fileSelected, this, &TLogForm::saveTo);
    dialog->open();
}

// The lines as they are shown when the file is chosen, written whole or not at all.
void TLogForm::saveTo(const QString &fileName)
{
    // The error is caught here because an exception must not leave a slot into Qt's event loop.
    try {
        FileWriter::write(fileName, m_memo1->shownText());
    } catch (const ConfigFileError &error) {
        auto *box =
            new QMessageBox(QMessageBox::Critical, windowTitle(), error.message(), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("SaveLogError"));
        // Plain text, so that a '<' or '&' in the message is shown as it is and not read as
        // markup.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}
