#include "app/tvarnelform.h"

#include "app/eventhook.h"
#include "app/logo.h"
#include "app/trelaypanel.h"
#include "config/configfileerror.h"
#include "config/registerfileextensionassociation.h"
#include "hardware/card.h"
#include "hardware/cardfactory.h"
#include "hardware/switchcontroller.h"
#include "hardware/systemclock.h"
#include "health/healthwindow.h"
#include "health/switchhealth.h"
#include "relay/relayfigure.h"
#include "relay/tlabelitem.h"
#include "relay/trelayframe.h"
#include "unit/logstore.h"
#include "unit/switchunit.h"
#include "windows/taboutform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSizeGrip>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

TVarnelForm *VarnelForm = nullptr;

namespace {

// What the editor opens with: a QLineEdit holds at most maxLength() characters (32767) and would
// cut a longer label to that, so such a label opens with its start (no pair of UTF-16 units split).
QString editableText(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString head = text.first(maxLength);
    if (head.back().isHighSurrogate())
        head.chop(1);
    return head;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, QRect geometry)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

} // namespace

TVarnelForm::TVarnelForm(SwitchUnit &unit, QWidget *parent)
    : QWidget(parent)
    , m_unit(&unit)
{
    setUp();
}

TVarnelForm::TVarnelForm(QWidget *parent)
    : QWidget(parent)
    , m_ownClock(std::make_unique<SystemClock>())
{
    CardChoice choice = createCard(*m_ownClock);
    m_ownUnit =
        std::make_unique<SwitchUnit>(std::move(choice.card), *m_ownClock, choice.simulated, choice.note);
    m_unit = m_ownUnit.get();
    setUp();
}

TVarnelForm::TVarnelForm(std::unique_ptr<Card> card, Clock &clock, const QString &simulatedReason,
                         QWidget *parent)
    : QWidget(parent)
    , m_ownUnit(
          std::make_unique<SwitchUnit>(std::move(card), clock, !simulatedReason.isEmpty(), simulatedReason))
    , m_unit(m_ownUnit.get())
{
    m_unit->health().setStorePath(QString()); // tests: the counters stay in memory
    setUp();
}

std::array<RelayState, RelayCount> &TVarnelForm::relayStates()
{
    return m_unit->relayStatesForView();
}

bool TVarnelForm::bLabelsChanged() const
{
    return m_unit->labelsChanged();
}

bool TVarnelForm::bSignalsChanged() const
{
    return m_unit->signalsChanged();
}

const SwitchOptions &TVarnelForm::options() const
{
    return m_unit->options();
}

SwitchController &TVarnelForm::controller()
{
    return m_unit->controller();
}

LogStore &TVarnelForm::logStore()
{
    return m_unit->log();
}

void TVarnelForm::setUp()
{
    VarnelForm = this;
    setObjectName(QStringLiteral("VarnelForm"));
    setWindowTitle(QStringLiteral("TQM540 RF Switch Control"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createHeader();
    createRelayPanel();
    createStatusBar();
    createDebugPanel();
    layout->addWidget(HeaderPanel);
    layout->addWidget(RelayPanel, 1);
    layout->addWidget(StatusBar1);
    layout->addWidget(DebugPanel);
    resize(1093, 498);

    connectDebugAndHelp();
    // On the simulated card the caption and the status bar say so, for as long as it runs.
    if (m_unit->simulated()) {
        setWindowTitle(windowTitle() + QStringLiteral(" (simulated card)"));
        SimulatedLabel->show();
    }
    FormCreate();
}

TVarnelForm::~TVarnelForm()
{
    // The hooks call into this window. Destroying the widgets below hides them, which sends
    // deactivation and leave events after this object is no longer a TVarnelForm: drop the hooks first.
    qDeleteAll(findChildren<EventHook *>());
    qDeleteAll(Edit->findChildren<EventHook *>());
    delete m_keyHook.data();
    if (VarnelForm == this)
        VarnelForm = nullptr;
}

void TVarnelForm::createHeader()
{
    HeaderPanel = new QFrame(this);
    HeaderPanel->setObjectName(QStringLiteral("HeaderPanel"));
    HeaderPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    HeaderPanel->setFixedHeight(49);

    SaveConfigButton =
        makeButton(HeaderPanel, "SaveConfigButton", QStringLiteral("&Save ..."), {8, 8, 80, 22});
    SaveConfigButton->setToolTip(
        QStringLiteral("Saves the current configuration (descriptions and the selected "
                       "position of each RF switch.)  No configuration selected."));
    LoadConfigButton =
        makeButton(HeaderPanel, "LoadConfigButton", QStringLiteral("&Load ..."), {96, 8, 80, 22});
    LoadConfigButton->setToolTip(QStringLiteral("Loads a configuration file (descriptions and the selected "
                                                "position of each RF switch.)  No configuration loaded."));
    HelpButton = makeButton(HeaderPanel, "HelpButton", QStringLiteral("&Help"), {184, 8, 80, 22});
    HealthButton = makeButton(HeaderPanel, "HealthButton", QStringLiteral("Health"), {272, 8, 80, 22});
    for (QPushButton *b : {SaveConfigButton, LoadConfigButton, HelpButton, HealthButton})
        b->setFocusPolicy(Qt::NoFocus);

    // The help popup floats to the right of the Help button and never takes the focus.
    HelpPopup = new QFrame(HeaderPanel, Qt::ToolTip | Qt::FramelessWindowHint);
    HelpPopup->setObjectName(QStringLiteral("HelpPopup"));
    HelpPopup->setFrameStyle(QFrame::Box | QFrame::Plain);
    HelpPopup->setAttribute(Qt::WA_ShowWithoutActivating);
    HelpPopup->resize(640, 64);
    HelpMemo = new QPlainTextEdit(HelpPopup);
    HelpMemo->setObjectName(QStringLiteral("HelpMemo"));
    // Inside the popup's padding of 8 and its own margin of 4: 12 + 628 fills the 640 wide popup.
    HelpMemo->setGeometry(8 + 4, 0, 628, 64);
    HelpMemo->setReadOnly(true);
    HelpMemo->setFrameShape(QFrame::NoFrame);
    HelpMemo->setFocusPolicy(Qt::NoFocus);
    HelpMemo->setAttribute(Qt::WA_TransparentForMouseEvents);
    HelpMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HelpMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HelpMemo->setWordWrapMode(QTextOption::WordWrap);
    // Text padding 4 left, 2 top, 4 right.
    HelpMemo->document()->setDocumentMargin(0);
    HelpMemo->setContentsMargins(4, 2, 4, 0);
    // The About window's three steps and an empty fourth line.
    HelpMemo->setPlainText(TAboutForm::operatingSteps() + QLatin1Char('\n'));
    HelpPopup->hide();
}

void TVarnelForm::createRelayPanel()
{
    RelayPanel = new TRelayPanel(this);
    RelayPanel->setObjectName(QStringLiteral("RelayPanel"));
    QGraphicsScene *scene = RelayPanel->scene();

    Edit = new QLineEdit;
    Edit->setObjectName(QStringLiteral("Edit"));
    Edit->setPlaceholderText(QStringLiteral("enter label text"));
    Edit->resize(100, 22);
    EditProxy = scene->addWidget(Edit);
    EditProxy->setObjectName(QStringLiteral("EditProxy"));
    EditProxy->setTransformOriginPoint(0, 22);
    // Drawn above the diagrams, so that the leads painted over a label do not cross the text being typed.
    EditProxy->setZValue(10);

    DebugDetailsButton = new QPushButton(QStringLiteral("v Debugger Details v"));
    DebugDetailsButton->setObjectName(QStringLiteral("DebugDetailsButton"));
    DebugDetailsButton->resize(150, 22);
    DebugDetailsButtonProxy = scene->addWidget(DebugDetailsButton);
    DebugDetailsButtonProxy->setPos(942, 405);
    DebugDetailsButtonProxy->hide();
    RelayPanel->anchorBottomRight(DebugDetailsButtonProxy);

    ErrorPanel = new QFrame;
    ErrorPanel->setObjectName(QStringLiteral("ErrorPanel"));
    ErrorPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ErrorPanel->resize(777, 29);
    Error2 = new QLabel(ErrorPanel);
    Error2->setObjectName(QStringLiteral("Error2"));
    Error2->setTextFormat(Qt::PlainText);
    Error2->setAlignment(Qt::AlignCenter);
    QFont bold = Error2->font();
    bold.setBold(true);
    Error2->setFont(bold);
    Error2->setStyleSheet(QStringLiteral("color: #DC143C;"));
    auto *errorLayout = new QHBoxLayout(ErrorPanel);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(Error2);
    scene->addWidget(ErrorPanel)->setPos(152, 349);

    FrontPanelLogoImage = scene->addPixmap(makeLogoPixmap());
    FrontPanelLogoImage->setData(0, QStringLiteral("FrontPanelLogoImage"));
    FrontPanelLogoImage->setPos(0, 351);
    FrontPanelLogoImage->setAcceptedMouseButtons(Qt::NoButton);
    FrontPanelLogoImage->setTransformationMode(Qt::SmoothTransformation);
    RelayPanel->anchorBottomLeft(FrontPanelLogoImage);
}

void TVarnelForm::createStatusBar()
{
    StatusBar1 = new QFrame(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(22);
    auto *bar = new QHBoxLayout(StatusBar1);
    bar->setContentsMargins(8, 0, 0, 0);
    bar->setSpacing(0);

    ReadyLabel = new QLabel(QStringLiteral("Ready"), StatusBar1);
    ReadyLabel->setObjectName(QStringLiteral("ReadyLabel"));
    ReadyLabel->setTextFormat(Qt::PlainText);
    ReadyLabel->setFixedWidth(120);
    ReadyLabel->setContentsMargins(16, 0, 0, 0);

    Error = new QLabel(QStringLiteral("Communication Error"), StatusBar1);
    Error->setObjectName(QStringLiteral("Error"));
    Error->setTextFormat(Qt::PlainText);
    Error->setAlignment(Qt::AlignCenter);
    QFont bold = Error->font();
    bold.setBold(true);
    Error->setFont(bold);

    ConfigFileLabel = new QLabel(QStringLiteral("No configuration loaded"), StatusBar1);
    ConfigFileLabel->setObjectName(QStringLiteral("ConfigFileLabel"));
    ConfigFileLabel->setTextFormat(Qt::PlainText);
    ConfigFileLabel->setContentsMargins(0, 0, 64, 0);

    HealthLabel = new QLabel(StatusBar1);
    HealthLabel->setObjectName(QStringLiteral("HealthLabel"));
    HealthLabel->setTextFormat(Qt::PlainText);
    HealthLabel->setStyleSheet(QStringLiteral("color: #c05000; font-weight: bold"));
    HealthLabel->setContentsMargins(0, 0, 16, 0);
    HealthLabel->hide();
    // Amber, in the status bar's own font: nobody takes a picture of the simulation for hardware.
    SimulatedLabel = new QLabel(QStringLiteral("SIMULATED"), StatusBar1);
    SimulatedLabel->setObjectName(QStringLiteral("SimulatedLabel"));
    SimulatedLabel->setTextFormat(Qt::PlainText);
    SimulatedLabel->setToolTip(QStringLiteral("The program runs on the simulated card: no switch moves."));
    SimulatedLabel->setStyleSheet(
        QStringLiteral("background-color: #FFBF00; color: black; font-weight: bold; padding: 0 6px;"));
    SimulatedLabel->hide();

    auto *grip = new QSizeGrip(StatusBar1);
    bar->addWidget(ReadyLabel);
    bar->addWidget(SimulatedLabel);
    bar->addWidget(Error, 1);
    bar->addWidget(HealthLabel);
    bar->addWidget(ConfigFileLabel);
    bar->addSpacing(32);
    bar->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
}

void TVarnelForm::createDebugPanel()
{
    DebugPanel = new QFrame(this);
    DebugPanel->setObjectName(QStringLiteral("DebugPanel"));
    DebugPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    DebugPanel->setFixedHeight(64);

    auto box = [this](const char *name, QRect geometry, bool checked) {
        auto *b = new QCheckBox(QString::fromLatin1(name), DebugPanel);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setChecked(checked);
        return b;
    };
    bUseDIO_Write1 = box("bUseDIO_Write1", {152, 24, 120, 19}, true);
    bAnimated = box("bAnimated", {288, 24, 120, 19}, false);
    bSimulateSuccess = box("bSimulateSuccess", {288, 40, 120, 19}, false);
    bPulseRelays = box("bPulseRelays", {24, 24, 120, 19}, false);
    bDefaultToESC = box("bDefaultToESC", {24, 40, 120, 19}, false);
    Button1 = makeButton(DebugPanel, "Button1", QStringLiteral("Show Log"), {600, 24, 80, 22});
    bShowPath = box("bShowPath", {152, 40, 120, 19}, false);

    m_optionBoxes = {{
        {&SwitchOptions::bUseDIO_Write1, bUseDIO_Write1},
        {&SwitchOptions::bAnimated, bAnimated},
        {&SwitchOptions::bSimulateSuccess, bSimulateSuccess},
        {&SwitchOptions::bPulseRelays, bPulseRelays},
        {&SwitchOptions::bDefaultToESC, bDefaultToESC},
        {&SwitchOptions::bShowPath, bShowPath},
    }};
    // Each box writes its option as it changes, and shows the option however it was changed.
    for (const auto &[field, box] : m_optionBoxes) {
        connect(box, &QCheckBox::toggled, this,
                [this, field = field](bool checked) { m_unit->setOption(field, checked); });
    }
    syncOptionBoxes();
    DebugPanel->hide();
}

void TVarnelForm::setOption(QCheckBox *box, bool checked)
{
    box->setChecked(checked);
}

void TVarnelForm::syncOptionBoxes()
{
    for (const auto &[field, box] : m_optionBoxes) {
        if (box->isChecked() != m_unit->options().*field)
            box->setChecked(m_unit->options().*field);
    }
}

void TVarnelForm::FormCreate()
{
    EditProxy->hide();

    // The frames show the unit's switches as they stand: a window opened on a unit that has
    // already run shows its positions and texts, not the designed ones.
    const bool fresh = !m_unit->isStartedUp();
    for (int i = 0; i < RelayCount; ++i) {
        if (Relays[size_t(i)])
            continue;
        RelayState &state = m_unit->relayStatesForView()[size_t(i)];
        const RelayState kept = state;
        auto *frame = new TRelayFrame(&state);
        RelayPanel->scene()->addItem(frame);
        frame->setObjectName(QStringLiteral("RelayFrame%1").arg(i));
        frame->setRelayIndex(i);
        frame->setPos(frameX(i), 0);
        frame->setEdit(EditProxy);
        frame->state().DeviceIndex = diOnly;
        frame->InitFrame();
        if (!fresh) {
            state = kept;
            frame->refreshLabels();
            frame->doDrawArrow();
        }
        frame->setSelectFunction(
            [this](int relayIndex, TLine line) { m_unit->selectInput(relayIndex, line); });
        frame->setAnimatedQuery([this] { return m_unit->options().bAnimated; });
        Relays[size_t(i)] = frame;
    }
    connect(m_unit, &SwitchUnit::statusChanged, this, &TVarnelForm::showStatusBar);
    showStatusBar();
    connect(m_unit, &SwitchUnit::positionChanged, this,
            [this](int relayIndex) { Relays[size_t(relayIndex)]->doDrawArrow(); });
    // Each frame repaints what the tick changed in it, and a tick that changed nothing paints nothing.
    connect(m_unit, &SwitchUnit::repaintRequested, this, [this] {
        if (TRelayFrame::fullRepaint()) {
            RelayPanel->viewport()->update();
            update();
            return;
        }
        for (TRelayFrame *frame : Relays)
            frame->refresh();
    });
    connect(m_unit, &SwitchUnit::labelChanged, this, [this](int relayIndex, int label) {
        TRelayFrame *frame = Relays[size_t(relayIndex)];
        TLabelItem *item = frame->label(LabelId(label));
        item->setText(m_unit->relay(relayIndex).LabelText[size_t(label)]);
        // Another client (a script) changed the very label being edited here: its text stands,
        // and the editor closes without applying what was typed, so the user sees the new text.
        if (inEditMode && LabelBeingEdited == item) {
            EditSubmit(true);
            writeLog(
                QStringLiteral("The label being edited was changed by remote control; the edit was dropped"));
        }
    });
    connect(m_unit, &SwitchUnit::optionsChanged, this, &TVarnelForm::syncOptionBoxes);
    connect(m_unit, &SwitchUnit::currentFileChanged, this, &TVarnelForm::renewPathDisplay);
    connect(m_unit, &SwitchUnit::debugEnabledChanged, this,
            [this](bool visible) { DebugDetailsButtonProxy->setVisible(visible); });
    connect(m_unit, &SwitchUnit::startUpFileError, this,
            [this](const QString &message) { showFileError(message); });
    connect(m_unit, &SwitchUnit::tickCompleted, this, &TVarnelForm::disarmDebugChord);
    connectLabelEditing();
    connectPointer();
    connectHealth();
    createRemoteControls();
    connect(SaveConfigButton, &QPushButton::clicked, this, [this] { SaveConfigButtonClick(); });
    connect(LoadConfigButton, &QPushButton::clicked, this, &TVarnelForm::LoadConfigButtonClick);
    if (!m_unit->currentConfigFilePath().isEmpty())
        renewPathDisplay();

    // The start-up step runs once the event loop is idle, that is after all three windows exist.
    m_startUpTimer = new QTimer(this);
    m_startUpTimer->setSingleShot(true);
    m_startUpTimer->setInterval(0);
    connect(m_startUpTimer, &QTimer::timeout, this, &TVarnelForm::StartUpOnIdle);
    m_startUpTimer->start();
}

void TVarnelForm::StartUpOnIdle()
{
    if (m_startedUp)
        return;
    m_startedUp = true;
    m_startUpTimer->stop();
    m_unit->startUp();
    RegisterConfigFileType();
    emit startedUp();
}

void TVarnelForm::showStatusBar()
{
    const SwitchController::StatusBar bar = m_unit->controller().statusBar();
    ReadyLabel->setText(bar.readyLabel);
    Error->setText(bar.error);
    QFont font = Error->font();
    font.setBold(bar.errorBold);
    Error->setFont(font);
    QPalette pal = Error->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(bar.errorColor));
    Error->setPalette(pal);
}

void TVarnelForm::connectLabelEditing()
{
    // The editor takes the label's own height (17), below a line edit's usual minimum.
    Edit->setMinimumSize(0, 0);
    EditProxy->setMinimumSize(0, 0);

    for (TRelayFrame *frame : Relays)
        connect(frame, &TRelayFrame::labelClicked, this, &TVarnelForm::RenameableLabelClick);
    connect(RelayPanel, &TRelayPanel::panelClick, this, &TVarnelForm::RelayPanelClick);

    EventHook::install(Edit, [this](QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int pressed = static_cast<QKeyEvent *>(event)->key();
        int key = pressed;
        EditKeyDown(key);
        if (key == pressed)
            return false;
        // Accepted as well, so that neither the panel nor the window sees the key afterwards.
        event->accept();
        return true;
    });

    // A click on the header is a left press and release both on the panel itself; the buttons
    // take their own presses, so these are the presses that no button takes.
    auto headerPress = std::make_shared<bool>(false);
    EventHook::install(HeaderPanel, [this, headerPress](QEvent *event) {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            *headerPress = true;
        } else if (*headerPress) {
            *headerPress = false;
            if (HeaderPanel->rect().contains(mouse->position().toPoint()))
                HeaderPanelClick();
        }
        return false;
    });

    EventHook::install(this, [this](QEvent *event) {
        if (event->type() == QEvent::WindowDeactivate)
            FormDeactivate();
        return false;
    });
}

void TVarnelForm::RenameableLabelClick(TRelayFrame *frame, TLabelItem *Sender)
{
    if (refusedWhileLocked(QStringLiteral("Label editing")))
        return;
    if (inEditMode)
        EditSubmit(m_unit->options().bDefaultToESC);
    if (inEditMode)
        return;
    LabelBeingEdited = Sender;

    // Panel coordinates; the frames all stand at y = 0, so only the frame's x is added.
    const QSizeF size = Sender->size();
    EditProxy->setPos(Sender->x() + frame->x(), Sender->y());
    EditProxy->resize(size);
    Edit->setFont(Sender->font());
    QPalette pal = Edit->palette();
    pal.setColor(QPalette::Text, Qt::black);
    Edit->setPalette(pal);
    Edit->setAlignment(Qt::Alignment(Sender->alignment()));
    // Turned like the label, about the same pivot: its bottom-left corner.
    EditProxy->setTransformOriginPoint(0, size.height());
    EditProxy->setRotation(Sender->rotation());

    EditProxy->show();
    Sender->hide();

    // Keys reach the line edit through the view, the scene's focus item and the proxy.
    RelayPanel->setFocus(Qt::MouseFocusReason);
    EditProxy->setFocus(Qt::MouseFocusReason);
    Edit->setFocus(Qt::MouseFocusReason);

    Edit->setText(editableText(Sender->text(), Edit->maxLength()));
    Edit->selectAll();
    inEditMode = true;
}

void TVarnelForm::EditSubmit(bool bCancel)
{
    if (!inEditMode || !LabelBeingEdited)
        return;
    inEditMode = false;
    if (!bCancel) {
        // Taken as typed: no trimming, and an empty or unchanged text counts as a change too. A label
        // too long for the editor keeps its whole text when the start it opened with is unchanged;
        // a changed text replaces it, as typing over the selected text does.
        QString text = Edit->text();
        const QString whole = LabelBeingEdited->text();
        if (whole.size() > text.size() && text == editableText(whole, Edit->maxLength()))
            text = whole;
        bool told = false;
        if (auto *frame = qobject_cast<TRelayFrame *>(LabelBeingEdited->parentObject())) {
            const auto &labels = frame->labels();
            const auto it = std::find(labels.begin(), labels.end(), LabelBeingEdited);
            if (it != labels.end()) {
                m_unit->setLabelText(frame->RelayIndex(), LabelId(it - labels.begin()), text);
                told = true;
            }
        }
        if (!told) {
            LabelBeingEdited->setText(text);
            m_unit->setLabelsChanged(true);
        }
    }
    LabelBeingEdited->show();
    EditProxy->hide();
}

void TVarnelForm::EditKeyDown(int &Key)
{
    switch (Key) {
    case Qt::Key_Escape:
        EditSubmit(true);
        Key = 0;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EditSubmit(false);
        Key = 0;
        break;
    default: break;
    }
}

void TVarnelForm::FormDeactivate()
{
    EditSubmit(true);
}

void TVarnelForm::HeaderPanelClick()
{
    EditSubmit(m_unit->options().bDefaultToESC);
}

void TVarnelForm::RelayPanelClick()
{
    EditSubmit(m_unit->options().bDefaultToESC);
}

void TVarnelForm::connectDebugAndHelp()
{
    connect(DebugDetailsButton, &QPushButton::clicked, this, &TVarnelForm::DebugDetailsButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TVarnelForm::ShowLogButton);
    connect(HelpButton, &QPushButton::clicked, this, &TVarnelForm::HelpButtonClick);
    EventHook::install(HelpButton, [this](QEvent *event) {
        if (event->type() == QEvent::Enter)
            HelpButtonEnter();
        else if (event->type() == QEvent::Leave)
            HelpButtonExit();
        return false;
    });

    // The key chord is watched at the window itself: every key pressed while the window has the
    // keyboard arrives there once, before it goes on to the focused widget (the check boxes, the
    // line edit inside the relay panel's scene), and the press of a modifier arrives as a key of
    // its own. Watching the widgets instead would see one key again at each parent it bubbles up
    // to, and a shortcut would see only its own keys. The hook never takes the key.
    EventHook::install(this, [this](QEvent *event) {
        if (event->type() == QEvent::Hide)
            HelpButtonExit();
        if (event->type() != QEvent::WinIdChange || !windowHandle() ||
            (m_keyHook && m_keyHook->parent() == windowHandle()))
            return false;
        m_keyHook = EventHook::install(windowHandle(), [this](QEvent *windowEvent) {
            if (windowEvent->type() == QEvent::KeyPress) {
                const auto *key = static_cast<QKeyEvent *>(windowEvent);
                FormKeyDown(key->key(), key->modifiers());
            }
            return false;
        });
        return false;
    });
}

void TVarnelForm::FormKeyDown(int Key, Qt::KeyboardModifiers Shift)
{
    constexpr Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    if (Key == Qt::Key_F12 && (Shift & chord) == chord) {
        // The second press (or the key repeating) shows the button; it stays armed.
        if (!bMakeDebugVisibleArmed)
            bMakeDebugVisibleArmed = true;
        else
            DebugDetailsButtonProxy->show();
    } else {
        bMakeDebugVisibleArmed = false;
    }
}

int TVarnelForm::heightWithDebugPanel(int H, bool opening)
{
    constexpr int P = 64;
    const double x = H + (opening ? P : -P) + 0.5;
    // Half to even: 601.5 -> 602, 538.5 -> 538, 602.5 -> 602.
    if (x - std::floor(x) == 0.5)
        return int(2.0 * std::round(x / 2.0));
    return int(std::round(x));
}

void TVarnelForm::DebugDetailsButtonClick()
{
    // The panel is docked below the status bar, so the window grows by it and the relay panel
    // keeps its size; H is the client height.
    const bool opening = DebugPanel->isHidden();
    DebugPanel->setVisible(opening);
    resize(width(), heightWithDebugPanel(height(), opening));
}

void TVarnelForm::ShowLogButton()
{
    if (!m_logWindow)
        return;
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
}

void TVarnelForm::HelpButtonClick()
{
    if (!AboutForm)
        return;
    AboutForm->show();
    AboutForm->raise();
    AboutForm->activateWindow();
}

void TVarnelForm::HelpButtonEnter()
{
    // To the right of the button and centred on it: the 64 high popup starts 21 above the
    // 22 high button.
    HelpPopup->move(HelpButton->mapToGlobal(
        QPoint(HelpButton->width(), (HelpButton->height() - HelpPopup->height()) / 2)));
    HelpPopup->show();
}

void TVarnelForm::HelpButtonExit()
{
    HelpPopup->hide();
}

void TVarnelForm::writeLog(const QString &line)
{
    m_unit->appendLog(line);
}

void TVarnelForm::RegisterConfigFileType()
{
    writeLog(QStringLiteral("Loading Starting Config"));
    RegisterFileExtensionAssociation(
        QStringLiteral("RFSwitchConfig"), QStringLiteral("Orvane Solutions TQM540 RF Switch Control"),
        QStringLiteral("Orvane Solutions TQM540 RF Switch Control Configuration File"),
        QCoreApplication::applicationFilePath(), 0, true);
}

ConfigOperations &TVarnelForm::configOperations()
{
    return m_unit->configOperations();
}

QString TVarnelForm::sharedDocumentsFolder()
{
    return m_unit->sharedDocumentsFolder();
}

QString TVarnelForm::CurrentConfigFilePath() const
{
    return m_unit->currentConfigFilePath();
}

void TVarnelForm::setCurrentConfigFilePath(const QString &Value)
{
    m_unit->setCurrentConfigFilePath(Value);
}

void TVarnelForm::renewPathDisplay()
{
    const QString path = m_unit->currentConfigFilePath();
    // A path may hold '<' and '&': a tool tip that looks like markup is given as escaped text.
    const auto setHint = [](QWidget *button, const QString &hint) {
        button->setToolTip(Qt::mightBeRichText(hint) ? Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal)
                                                     : hint);
    };
    setHint(SaveConfigButton, GetSaveConfigHint());
    setHint(LoadConfigButton, GetLoadConfigHint());
    ConfigFileLabel->setText(bShowPath->isChecked() ? path : ConfigPaths::shortForm(path));
}

QString TVarnelForm::GetSaveConfigHint() const
{
    return QStringLiteral(
               "Saves the current configuration (descriptions and the selected position of each RF "
               "switch.)  Current file: ") +
           (bShowPath->isChecked() ? CurrentConfigFilePath()
                                   : ConfigPaths::shortForm(CurrentConfigFilePath()));
}

QString TVarnelForm::GetLoadConfigHint() const
{
    return QStringLiteral("Loads a configuration file (descriptions and the selected position of each RF "
                          "switch.)  Current file: ") +
           (bShowPath->isChecked() ? CurrentConfigFilePath()
                                   : ConfigPaths::shortForm(CurrentConfigFilePath()));
}

void TVarnelForm::makeFileDialogs()
{
    if (SaveDialog)
        return;
    // Qt's own dialogs: the same on every desktop, and modal widgets that tests can fill in.
    const QString filter = QStringLiteral("Orvane RF Switch Control Configuration File (*.RFSwitchConfig)");
    SaveDialog = new QFileDialog(this, QString(), QString(), filter);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setDefaultSuffix(QLatin1String(ConfigPaths::Extension));
    // Saving onto an existing file merges into it, so there is nothing to confirm.
    SaveDialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);

    OpenDialog = new QFileDialog(this, QString(), QString(), filter);
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist is loaded as an empty file: every option at its default, the
    // texts kept, each switch driven to the input it reports. No extension is added.
    OpenDialog->setFileMode(QFileDialog::AnyFile);
    OpenDialog->setOptions(QFileDialog::DontUseNativeDialog);
}

bool TVarnelForm::SaveConfigButtonClick()
{
    makeFileDialogs();
    SaveDialog->setDirectory(configFolder());
    SaveDialog->selectFile(ConfigPaths::fileNameWithoutExtension(CurrentConfigFilePath()));
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return false;
    const QString path = ConfigPaths::changeExtension(SaveDialog->selectedFiles().constFirst(),
                                                      QLatin1String(ConfigPaths::Extension));
    try {
        m_unit->saveConfig(path);
        return true;
    } catch (const ConfigFileError &error) {
        showFileError(error.message());
    }
    return false;
}

void TVarnelForm::LoadConfigButtonClick()
{
    if (refusedWhileLocked(QStringLiteral("Load")))
        return;
    if (bLabelsChanged() &&
        askConfirmation(
            QStringLiteral("You have unsaved changes to the names of your signals. Do you wish to load a "
                           "config file and lose your changes?"),
            false) == ConfigOperations::Answer::No)
        return;
    makeFileDialogs();
    OpenDialog->setDirectory(configFolder());
    OpenDialog->selectFile(ConfigPaths::fileNameWithoutExtension(CurrentConfigFilePath()));
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    LoadConfig(OpenDialog->selectedFiles().constFirst());
}

void TVarnelForm::openConfigFile(const QString &path)
{
    if (refusedWhileLocked(QStringLiteral("Opening ") + path))
        return;
    if (bLabelsChanged() &&
        askConfirmation(
            QStringLiteral("You have unsaved changes to the names of your signals. Do you wish to load a "
                           "config file and lose your changes?"),
            false) == ConfigOperations::Answer::No)
        return;
    LoadConfig(path);
}

void TVarnelForm::openConfigFileLater(const QString &path)
{
    QTimer::singleShot(0, this, [this, path] { openConfigFile(path); });
}

void TVarnelForm::bringToFront()
{
    show();
    raise();
    activateWindow();
}

void TVarnelForm::LoadConfig(const QString &path)
{
    try {
        m_unit->loadConfig(path, [this](const QString &text) { return askConfirmation(text, true); });
    } catch (const ConfigFileError &error) {
        showFileError(error.message());
    }
}

ConfigOperations::Answer TVarnelForm::askConfirmation(const QString &text, bool withCancel)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                               : QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QStringLiteral("ConfirmationBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes: return ConfigOperations::Answer::Yes;
    case QMessageBox::No: return ConfigOperations::Answer::No;
    default: return withCancel ? ConfigOperations::Answer::Cancel : ConfigOperations::Answer::No;
    }
}

void TVarnelForm::showFileError(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("FileErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TVarnelForm::FormCloseQuery(bool &CanClose)
{
    // Yes closes without saving, No runs the Save command and closes only when it saved, Cancel
    // keeps the window open. A question that kept the window open ends the query.
    const auto ask = [this, &CanClose](const QString &question) {
        switch (askConfirmation(question, true)) {
        case ConfigOperations::Answer::Yes: CanClose = true; break;
        case ConfigOperations::Answer::No: CanClose = SaveConfigButtonClick(); break;
        case ConfigOperations::Answer::Cancel: CanClose = false; break;
        }
    };
    if (bLabelsChanged()) {
        ask(QStringLiteral(
            "You have unsaved changes to the names of your signals. Do you wish to exit and lose your "
            "changes?"));
        if (!CanClose)
            return;
    }
    if (bSignalsChanged()) {
        ask(QStringLiteral(
            "You have unsaved changes to the positions of your RF switches. Do you wish to exit and "
            "lose your changes?"));
    }
}

void TVarnelForm::connectHealth()
{
    connect(&health(), &SwitchHealth::lifeWarningChanged, this, &TVarnelForm::showHealthWarning);
    connect(&health(), &SwitchHealth::countersChanged, this, &TVarnelForm::updateBodyToolTip);
    connect(HealthButton, &QPushButton::clicked, this, &TVarnelForm::HealthButtonClick);
    for (int r = 0; r < RelayCount; ++r)
        updateBodyToolTip(r);
}

void TVarnelForm::HealthButtonClick()
{
    if (!m_healthWindow) {
        m_healthWindow = new HealthWindow(health(), this);
        m_healthWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_healthWindow->show();
    m_healthWindow->raise();
    m_healthWindow->activateWindow();
}

SwitchHealth &TVarnelForm::health()
{
    return m_unit->health();
}

HealthWindow *TVarnelForm::healthWindow() const
{
    return m_healthWindow.data();
}

void TVarnelForm::showHealthWarning()
{
    QStringList worn;
    for (int r = 0; r < RelayCount; ++r) {
        if (health().lifeWarning(r))
            worn.append(QString::number(r + 1));
    }
    HealthLabel->setVisible(!worn.isEmpty());
    HealthLabel->setText(
        worn.size() == 1
            ? QStringLiteral("Switch %1: 90 % of rated life used").arg(worn.first())
            : QStringLiteral("Switches %1: 90 % of rated life used").arg(worn.join(QStringLiteral(", "))));
}

// "Operations: 1,234,567\nRated life used: 61.7 % of 2,000,000" on the relay's body.
void TVarnelForm::updateBodyToolTip(int relayIndex)
{
    TRelayFrame *frame = Relays[size_t(relayIndex)];
    if (!frame || !frame->Rectangle1)
        return;
    const SwitchCounters &s = health().switchCounters(relayIndex);
    const QLocale locale;
    frame->Rectangle1->setToolTip(QStringLiteral("Operations: %1\nRated life used: %2 of %3")
                                      .arg(locale.toString(s.operations()),
                                           HealthWindow::lifeText(s.lifeUsed()),
                                           locale.toString(s.ratedLife)));
}

void TVarnelForm::closeEvent(QCloseEvent *event)
{
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (CanClose) {
        health().flush(); // the counters' last seconds
        event->accept();
    } else {
        event->ignore();
    }
}

namespace {

// Every frame's first input pin under pos (relay-panel coordinates), each frame's pin squares
// moved right by the frame's X position.
QList<TLine> pinsUnder(const std::array<TRelayFrame *, RelayCount> &frames, QPointF pos)
{
    std::array<PinSquares, RelayCount> pins{};
    std::array<float, RelayCount> xs{};
    for (size_t r = 0; r < frames.size(); ++r) {
        pins[r] = frames[r]->layout().PinCircleLoc;
        xs[r] = float(frames[r]->x());
    }
    return hitTestPins(pins, xs, {float(pos.x()), float(pos.y())});
}

} // namespace

void TVarnelForm::connectPointer()
{
    connect(RelayPanel, &TRelayPanel::panelMouseDown, this, &TVarnelForm::RelayPanelMouseDown);
    connect(RelayPanel, &TRelayPanel::panelMouseMove, this, &TVarnelForm::RelayPanelMouseMove);
    // The window's own moves, over no child that takes the pointer, arrive without a button held
    // only with tracking on. The header, the relay panel and the status bar keep their moves.
    setMouseTracking(true);
    EventHook::install(this, [this](QEvent *event) {
        if (event->type() == QEvent::MouseMove)
            FormMouseMove();
        return false;
    });
}

void TVarnelForm::RelayPanelMouseDown(Qt::MouseButton, QPointF pos)
{
    const QList<TLine> pins = pinsUnder(Relays, pos);
    if (pins.count(ilNone) != pins.size() && refusedWhileLocked(QStringLiteral("Switch selection")))
        return;
    // Any button selects, also the input already selected. Nothing is repainted here: the
    // selection and the readback 50 ms after it bring the change to the screen.
    const QList<TLine> hits = pinsUnder(Relays, pos);
    for (size_t r = 0; r < Relays.size(); ++r) {
        if (hits[qsizetype(r)] != ilNone)
            Relays[r]->doSelectInput(hits[qsizetype(r)]);
    }
}

void TVarnelForm::RelayPanelMouseMove(QPointF pos)
{
    std::array<TLine, RelayCount> hovering{};
    for (size_t r = 0; r < Relays.size(); ++r)
        hovering[r] = Relays[r]->state().lHovering;
    applyHover(hovering, pinsUnder(Relays, pos));
    for (size_t r = 0; r < Relays.size(); ++r)
        Relays[r]->state().lHovering = hovering[r];
    // Repainted on every move, changed or not.
    RelayPanel->viewport()->update();
}

void TVarnelForm::FormMouseMove()
{
    // No pin lies outside the relay panel: a move there clears every mark.
    for (TRelayFrame *frame : Relays)
        frame->state().lHovering = ilNone;
    RelayPanel->viewport()->update();
}

void TVarnelForm::createRemoteControls()
{
    // Right of the Help button (which ends at x = 264), on the header's free part.
    RemoteLabel = new QLabel(HeaderPanel);
    RemoteLabel->setObjectName(QStringLiteral("RemoteLabel"));
    RemoteLabel->setGeometry(280, 8, 520, 22);
    RemoteLabel->setTextFormat(Qt::PlainText);
    RemoteLabel->hide();
    TakeLocalButton = new QPushButton(QStringLiteral("Take local control"), HeaderPanel);
    TakeLocalButton->setObjectName(QStringLiteral("TakeLocalButton"));
    TakeLocalButton->setGeometry(808, 8, 130, 22);
    TakeLocalButton->setFocusPolicy(Qt::NoFocus);
    TakeLocalButton->hide();
    RemoteControlBox = new QCheckBox(QStringLiteral("Remote control"), HeaderPanel);
    RemoteControlBox->setObjectName(QStringLiteral("RemoteControlBox"));
    RemoteControlBox->setGeometry(950, 8, 135, 22);
    RemoteControlBox->setFocusPolicy(Qt::NoFocus);
    RemoteControlBox->setToolTip(
        QStringLiteral("Lets test scripts drive the switches over SCPI on 127.0.0.1:5025"));
    RemoteControlBox->setChecked(QSettings().value(QStringLiteral("RemoteControl/Enabled"), false).toBool());
    connect(RemoteControlBox, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QStringLiteral("RemoteControl/Enabled"), on);
        emit remoteControlRequested(on);
    });
    connect(TakeLocalButton, &QPushButton::clicked, this, &TVarnelForm::TakeLocalButtonClick);
    connect(m_unit, &SwitchUnit::remoteStateChanged, this, [this] {
        // A lock-out ends an open edit as a click elsewhere would not: nothing typed is applied.
        if (m_unit->remoteState() == SwitchUnit::RemoteState::RwLock && inEditMode)
            EditSubmit(true);
        showRemoteState();
    });
}

void TVarnelForm::setRemoteListening(const QString &address, int clients)
{
    m_remoteAddress = address;
    m_remoteClients = clients;
    showRemoteState();
}

void TVarnelForm::showRemoteState()
{
    const SwitchUnit::RemoteState state = m_unit->remoteState();
    const QString stateText = state == SwitchUnit::RemoteState::Local    ? QStringLiteral("LOCAL")
                              : state == SwitchUnit::RemoteState::Remote ? QStringLiteral("REMOTE")
                                                                         : QStringLiteral("RWLOCK");
    RemoteLabel->setVisible(!m_remoteAddress.isEmpty());
    RemoteLabel->setText(QStringLiteral("Remote control on %1, %2 client%3: %4")
                             .arg(m_remoteAddress)
                             .arg(m_remoteClients)
                             .arg(m_remoteClients == 1 ? QString() : QStringLiteral("s"), stateText));
    TakeLocalButton->setVisible(state != SwitchUnit::RemoteState::Local);
}

bool TVarnelForm::refusedWhileLocked(const QString &what)
{
    if (m_unit->remoteState() != SwitchUnit::RemoteState::RwLock)
        return false;
    const QString why =
        what + QStringLiteral(" refused: a remote client has locked the window (SYSTem:RWLock). "
                              "Use \"Take local control\" to unlock it.");
    RemoteLabel->setVisible(true);
    RemoteLabel->setText(why);
    writeLog(why);
    return true;
}

void TVarnelForm::TakeLocalButtonClick()
{
    if (m_unit->remoteState() == SwitchUnit::RemoteState::Local)
        return;
    if (askConfirmation(
            QStringLiteral("A test script controls the switch unit. Take local control? The script's "
                           "next commands may then fail or be overridden by what you do here."),
            false) != ConfigOperations::Answer::Yes)
        return;
    writeLog(QStringLiteral("Local control taken by the user"));
    m_unit->setRemoteState(SwitchUnit::RemoteState::Local);
}
