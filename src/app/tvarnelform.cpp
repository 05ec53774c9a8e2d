#include "app/tvarnelform.h"

#include "app/commandprompts.h"
#include "app/configcommands.h"
#include "app/debugcontrols.h"
#include "app/dialogprompts.h"
#include "app/elidedlabel.h"
#include "app/eventhook.h"
#include "app/labeleditor.h"
#include "app/logo.h"
#include "app/trelaypanel.h"
#include "base/logstore.h"
#include "config/configpaths.h"
#include "config/registerfileextensionassociation.h"
#include "health/switchhealth.h"
#include "healthview/healthwindow.h"
#include "relay/relayfigure.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "unit/simulation.h"
#include "unit/switchunit.h"
#include "windows/taboutform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSizeGrip>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int width)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 22);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TVarnelForm::TVarnelForm(SwitchUnit &unit, QWidget *parent)
    : QWidget(parent)
    , m_unit(&unit)
{
    setUp();
}

TVarnelForm::TVarnelForm(std::unique_ptr<Card> &&card, Clock &clock, const QString &simulatedReason,
                         QWidget *parent)
    : QWidget(parent)
    , m_ownUnit(
          std::make_unique<SwitchUnit>(std::move(card), clock, !simulatedReason.isEmpty(), simulatedReason))
    , m_unit(m_ownUnit.get())
{
    m_unit->health().setStorePath(QString()); // tests: the counters stay in memory
    setUp();
}

void TVarnelForm::setUp()
{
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
    QFrame *debugPanel = m_debug->createPanel();
    layout->addWidget(m_headerPanel);
    layout->addWidget(m_relayPanel, 1);
    layout->addWidget(m_statusBar1);
    layout->addWidget(debugPanel);
    resize(1093, 498);

    m_dialogPrompts = std::make_unique<DialogPrompts>(this);
    m_commands = std::make_unique<ConfigCommands>(*m_unit, *m_dialogPrompts);
    connectHelp();
    // On the simulated card the caption and the status bar say so, for as long as it runs.
    if (m_unit->simulated()) {
        setWindowTitle(windowTitle() + QStringLiteral(" (simulated card)"));
        m_simulatedLabel->show();
    }
    // Faults a script set show where the marker is: a switch that will not confirm is then no
    // puzzle to the person at the window.
    if (Simulation *simulation = m_unit->simulation()) {
        const auto tell = [this, simulation] {
            QString tip = QStringLiteral("The program runs on the simulated card: no switch moves.");
            const QStringList faults = simulation->faultTexts();
            if (!faults.isEmpty())
                tip += QStringLiteral("\nSimulated faults: ") + faults.join(QLatin1String(", "));
            if (simulation->switchingTimeMs() > 0)
                tip += QStringLiteral("\nSimulated switching time: %1 ms").arg(simulation->switchingTimeMs());
            m_simulatedLabel->setToolTip(tip);
        };
        connect(simulation, &Simulation::changed, this, tell);
        tell();
    }
    FormCreate();
}

TVarnelForm::~TVarnelForm()
{
    // The hooks call into this window. Destroying the widgets below hides them, which sends
    // deactivation and leave events after this object is no longer a TVarnelForm: drop the hooks
    // first. The label editor and the debug controls remove their own when they go, which is
    // also before the widgets.
    qDeleteAll(findChildren<EventHook *>());
    // The unit's signals reach lambdas that use the label editor and the commands, which go
    // before QObject drops the connections; the window's own unit goes in the same gap.
    disconnect(m_unit, nullptr, this, nullptr);
    disconnect(&m_unit->health(), nullptr, this, nullptr);
}

void TVarnelForm::createHeader()
{
    m_headerPanel = new QFrame(this);
    m_headerPanel->setObjectName(QStringLiteral("HeaderPanel"));
    m_headerPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_headerPanel->setFixedHeight(49);

    m_saveConfigButton = makeButton(m_headerPanel, "SaveConfigButton", QStringLiteral("&Save ..."), 80);
    m_saveConfigButton->setToolTip(
        QStringLiteral("Saves the current configuration (descriptions and the selected "
                       "position of each RF switch.)  No configuration selected."));
    m_loadConfigButton = makeButton(m_headerPanel, "LoadConfigButton", QStringLiteral("&Load ..."), 80);
    m_loadConfigButton->setToolTip(QStringLiteral("Loads a configuration file (descriptions and the selected "
                                                  "position of each RF switch.)  No configuration loaded."));
    m_helpButton = makeButton(m_headerPanel, "HelpButton", QStringLiteral("&Help"), 80);
    m_healthButton = makeButton(m_headerPanel, "HealthButton", QStringLiteral("Health"), 80);

    // Remote control: the line that shows the server's state or why a click was refused (up to
    // two lines, cut at the end of the second with the whole text in its tool tip), the button
    // that takes local control back, and the per-user switch at the right end.
    m_remoteLabel = new ElidedLabel(m_headerPanel, 2);
    m_remoteLabel->setObjectName(QStringLiteral("RemoteLabel"));
    m_remoteLabel->setMinimumWidth(160);
    m_remoteLabel->hide();
    m_takeLocalButton =
        makeButton(m_headerPanel, "TakeLocalButton", QStringLiteral("Take local control"), 130);
    m_takeLocalButton->hide();
    m_remoteControlBox = new QCheckBox(QStringLiteral("Remote control"), m_headerPanel);
    m_remoteControlBox->setObjectName(QStringLiteral("RemoteControlBox"));
    m_remoteControlBox->setFixedHeight(22);
    m_remoteControlBox->setFocusPolicy(Qt::NoFocus);

    // The buttons stand 8 apart from (8, 8), 22 high; the row is centred on them (y 2 to 36), so
    // that two lines of remote status fit beside them. A layout places everything: nothing can
    // cover a neighbour, whatever its text.
    const int frame = m_headerPanel->frameWidth();
    auto *row = new QHBoxLayout(m_headerPanel);
    row->setContentsMargins(8 - frame, 2 - frame, 8 - frame, 49 - 36 - frame);
    row->setSpacing(8);
    for (QPushButton *b : {m_saveConfigButton, m_loadConfigButton, m_helpButton, m_healthButton})
        row->addWidget(b, 0, Qt::AlignVCenter);
    row->addWidget(m_remoteLabel, 1);
    row->addStretch(); // holds the right end's place while the remote line is hidden
    row->addWidget(m_takeLocalButton, 0, Qt::AlignVCenter);
    row->addWidget(m_remoteControlBox, 0, Qt::AlignVCenter);

    // The help popup floats to the right of the Help button and never takes the focus.
    m_helpPopup = new QFrame(m_headerPanel, Qt::ToolTip | Qt::FramelessWindowHint);
    m_helpPopup->setObjectName(QStringLiteral("HelpPopup"));
    m_helpPopup->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_helpPopup->setAttribute(Qt::WA_ShowWithoutActivating);
    m_helpPopup->resize(640, 64);
    m_helpMemo = new QPlainTextEdit(m_helpPopup);
    m_helpMemo->setObjectName(QStringLiteral("HelpMemo"));
    // Inside the popup's padding of 8 and its own margin of 4: 12 + 628 fills the 640 wide popup.
    m_helpMemo->setGeometry(8 + 4, 0, 628, 64);
    m_helpMemo->setReadOnly(true);
    m_helpMemo->setFrameShape(QFrame::NoFrame);
    m_helpMemo->setFocusPolicy(Qt::NoFocus);
    m_helpMemo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_helpMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_helpMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_helpMemo->setWordWrapMode(QTextOption::WordWrap);
    // Text padding 4 left, 2 top, 4 right.
    m_helpMemo->document()->setDocumentMargin(0);
    m_helpMemo->setContentsMargins(4, 2, 4, 0);
    // The About window's three steps and an empty fourth line.
    m_helpMemo->setPlainText(TAboutForm::operatingSteps() + QLatin1Char('\n'));
    m_helpPopup->hide();
}

void TVarnelForm::createRelayPanel()
{
    m_relayPanel = new TRelayPanel(this);
    m_relayPanel->setObjectName(QStringLiteral("RelayPanel"));
    QGraphicsScene *scene = m_relayPanel->scene();

    m_labelEditor = std::make_unique<LabelEditor>(*m_unit, m_relayPanel);
    m_debug = std::make_unique<DebugControls>(*m_unit, this, m_relayPanel);

    m_errorPanel = new QFrame;
    m_errorPanel->setObjectName(QStringLiteral("ErrorPanel"));
    m_errorPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_errorPanel->resize(777, 29);
    m_error2 = new QLabel(m_errorPanel);
    m_error2->setObjectName(QStringLiteral("Error2"));
    m_error2->setTextFormat(Qt::PlainText);
    m_error2->setAlignment(Qt::AlignCenter);
    QFont bold = m_error2->font();
    bold.setBold(true);
    m_error2->setFont(bold);
    m_error2->setStyleSheet(QStringLiteral("color: #DC143C;"));
    auto *errorLayout = new QHBoxLayout(m_errorPanel);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(m_error2);
    scene->addWidget(m_errorPanel)->setPos(152, 349);

    m_frontPanelLogoImage = scene->addPixmap(makeLogoPixmap());
    m_frontPanelLogoImage->setData(0, QStringLiteral("FrontPanelLogoImage"));
    m_frontPanelLogoImage->setPos(0, 351);
    m_frontPanelLogoImage->setAcceptedMouseButtons(Qt::NoButton);
    m_frontPanelLogoImage->setTransformationMode(Qt::SmoothTransformation);
    m_relayPanel->anchorBottomLeft(m_frontPanelLogoImage);
}

void TVarnelForm::createStatusBar()
{
    m_statusBar1 = new QFrame(this);
    m_statusBar1->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar1->setFixedHeight(22);
    auto *bar = new QHBoxLayout(m_statusBar1);
    bar->setContentsMargins(8, 0, 0, 0);
    // Messages that stand side by side keep apart.
    bar->setSpacing(8);

    m_readyLabel = new QLabel(QStringLiteral("Ready"), m_statusBar1);
    m_readyLabel->setObjectName(QStringLiteral("ReadyLabel"));
    m_readyLabel->setTextFormat(Qt::PlainText);
    m_readyLabel->setFixedWidth(120);
    m_readyLabel->setContentsMargins(16, 0, 0, 0);

    // The messages and the file path take the width they can get and are cut with "…" past it
    // (whole in their tool tips), so no text widens the window. When the bar is short of room the
    // path gives way first, then a health warning that names several switches; the program's own
    // error messages (at most 473 px, bold) are never cut at the window's designed width. A message
    // added later belongs among them, as an ElidedLabel of its own.
    m_error = new ElidedLabel(m_statusBar1);
    m_error->setText(QStringLiteral("Communication Error"));
    m_error->setObjectName(QStringLiteral("Error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setKeptWidth(480);
    QFont bold = m_error->font();
    bold.setBold(true);
    m_error->setFont(bold);

    // A path keeps its file name: it is cut in the middle.
    m_configFileLabel = new ElidedLabel(m_statusBar1, 1, Qt::ElideMiddle);
    m_configFileLabel->setText(QStringLiteral("No configuration loaded"));
    m_configFileLabel->setObjectName(QStringLiteral("ConfigFileLabel"));

    m_healthLabel = new ElidedLabel(m_statusBar1);
    m_healthLabel->setObjectName(QStringLiteral("HealthLabel"));
    m_healthLabel->setStyleSheet(QStringLiteral("color: #c05000; font-weight: bold"));
    m_healthLabel->setKeptWidth(240); // "Switch 3: 90 % of rated life used" stays whole
    m_healthLabel->hide();
    // Amber, in the status bar's own font: nobody takes a picture of the simulation for hardware.
    // Never cut.
    m_simulatedLabel = new QLabel(QStringLiteral("SIMULATED"), m_statusBar1);
    m_simulatedLabel->setObjectName(QStringLiteral("SimulatedLabel"));
    m_simulatedLabel->setTextFormat(Qt::PlainText);
    m_simulatedLabel->setToolTip(QStringLiteral("The program runs on the simulated card: no switch moves."));
    m_simulatedLabel->setStyleSheet(
        QStringLiteral("background-color: #FFBF00; color: black; font-weight: bold; padding: 0 6px;"));
    m_simulatedLabel->hide();

    auto *grip = new QSizeGrip(m_statusBar1);
    bar->addWidget(m_readyLabel);
    bar->addWidget(m_simulatedLabel);
    bar->addWidget(m_error, 1);
    bar->addWidget(m_healthLabel);
    bar->addWidget(m_configFileLabel);
    // The path ends 64 + 32 before the grip; the 64 give way to a message.
    bar->addSpacerItem(new QSpacerItem(64, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    bar->addSpacing(32 - 3 * bar->spacing());
    bar->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
}

void TVarnelForm::FormCreate()
{
    // The frames show the unit's switches as they stand: a window opened on a unit that has
    // already run shows its positions and texts, not the designed ones.
    for (int i = 0; i < RelayCount; ++i) {
        if (m_relays[size_t(i)])
            continue;
        auto *frame = new TRelayFrame(&m_unit->relay(i));
        m_relayPanel->scene()->addItem(frame);
        frame->setObjectName(QStringLiteral("RelayFrame%1").arg(i));
        frame->setPos(frameX(i), 0);
        frame->setEdit(m_labelEditor->proxy());
        frame->DeviceIndex = diOnly;
        frame->InitFrame();
        // The arrow of a switch that has been found already points at it from the start.
        if (m_unit->isStartedUp())
            frame->doDrawArrow();
        frame->setSelectFunction(
            [this](int relayIndex, TLine line) { m_unit->selectInput(relayIndex, line); });
        frame->setAnimatedQuery([this] { return m_unit->options().bAnimated; });
        m_relays[size_t(i)] = frame;
    }
    connect(m_unit, &SwitchUnit::cardStatusChanged, this, &TVarnelForm::showStatusBar);
    showStatusBar();
    // The arrow shows the read position; a selection ends a turn still running at its target.
    const auto drawArrow = [this](int relayIndex) { m_relays[size_t(relayIndex)]->doDrawArrow(); };
    connect(m_unit, &SwitchUnit::selectionChanged, this, drawArrow);
    connect(m_unit, &SwitchUnit::positionRead, this, drawArrow);
    // Each frame repaints what the tick changed in it, and a tick that changed nothing paints nothing.
    connect(m_unit, &SwitchUnit::readbackDone, this, [this] {
        if (TRelayFrame::fullRepaint()) {
            m_relayPanel->viewport()->update();
            update();
            return;
        }
        for (TRelayFrame *frame : m_relays)
            frame->refresh();
    });
    connect(m_unit, &SwitchUnit::labelChanged, this, [this](int relayIndex, int label) {
        TRelayFrame *frame = m_relays[size_t(relayIndex)];
        TLabelItem *item = frame->label(LabelId(label));
        item->setText(m_unit->relay(relayIndex).LabelText[size_t(label)]);
        // Another client (a script) changed the very label being edited here: its text stands,
        // and the editor closes without applying what was typed, so the user sees the new text.
        if (m_labelEditor->inEditMode() && m_labelEditor->labelBeingEdited() == item) {
            m_labelEditor->submit(true);
            writeLog(
                QStringLiteral("The label being edited was changed by remote control; the edit was dropped"));
        }
    });
    connect(m_unit, &SwitchUnit::currentFileChanged, this, &TVarnelForm::renewPathDisplay);
    connect(m_unit, &SwitchUnit::startUpFileError, this,
            [this](const QString &message) { m_commands->prompts().showFileError(message); });
    connectLabelEditing();
    connectPointer();
    connectHealth();
    createRemoteControls();
    connect(m_saveConfigButton, &QPushButton::clicked, this, [this] { SaveConfigButtonClick(); });
    connect(m_loadConfigButton, &QPushButton::clicked, this, &TVarnelForm::LoadConfigButtonClick);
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
    const CardStatus &bar = m_unit->cardStatus();
    m_readyLabel->setText(bar.readyLabel);
    m_error->setText(bar.error);
    QFont font = m_error->font();
    font.setBold(bar.errorBold);
    m_error->setFont(font);
    QPalette pal = m_error->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(bar.errorColor));
    m_error->setPalette(pal);
}

void TVarnelForm::connectLabelEditing()
{
    for (TRelayFrame *frame : m_relays)
        connect(frame, &TRelayFrame::labelClicked, this, &TVarnelForm::RenameableLabelClick);
    connect(m_relayPanel, &TRelayPanel::panelClick, this, &TVarnelForm::RelayPanelClick);

    // A click on the header is a left press and release both on the panel itself; the buttons
    // take their own presses, so these are the presses that no button takes.
    auto headerPress = std::make_shared<bool>(false);
    EventHook::install(m_headerPanel, [this, headerPress](QEvent *event) {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            *headerPress = true;
        } else if (*headerPress) {
            *headerPress = false;
            if (m_headerPanel->rect().contains(mouse->position().toPoint()))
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
    m_labelEditor->open(frame, Sender);
}

void TVarnelForm::FormDeactivate()
{
    m_labelEditor->submit(true);
}

void TVarnelForm::HeaderPanelClick()
{
    m_labelEditor->submit(m_unit->options().bDefaultToESC);
}

void TVarnelForm::RelayPanelClick()
{
    m_labelEditor->submit(m_unit->options().bDefaultToESC);
}

void TVarnelForm::connectHelp()
{
    connect(m_debug->showLogButton(), &QPushButton::clicked, this, &TVarnelForm::ShowLogButton);
    connect(m_helpButton, &QPushButton::clicked, this, &TVarnelForm::HelpButtonClick);
    EventHook::install(m_helpButton, [this](QEvent *event) {
        if (event->type() == QEvent::Enter)
            HelpButtonEnter();
        else if (event->type() == QEvent::Leave)
            HelpButtonExit();
        return false;
    });
    EventHook::install(this, [this](QEvent *event) {
        if (event->type() == QEvent::Hide)
            HelpButtonExit();
        return false;
    });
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
    // 22 high button. Past the Health button beside it, which it would cover, and not above the
    // screen, where a window at the screen's top would put it.
    QWidget *left = m_healthButton->isVisible() ? m_healthButton : m_helpButton;
    QPoint at = left->mapToGlobal(QPoint(left->width(), (left->height() - m_helpPopup->height()) / 2));
    if (const QScreen *screen = m_helpButton->screen()) {
        const QRect room = screen->availableGeometry();
        at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() + 1 - m_helpPopup->height())));
    }
    m_helpPopup->move(at);
    m_helpPopup->show();
}

void TVarnelForm::HelpButtonExit()
{
    m_helpPopup->hide();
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

void TVarnelForm::renewPathDisplay()
{
    // A path may hold '<' and '&': a tool tip that looks like markup is given as escaped text.
    const auto setHint = [](QWidget *button, const QString &hint) {
        button->setToolTip(Qt::mightBeRichText(hint) ? Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal)
                                                     : hint);
    };
    setHint(m_saveConfigButton, configHint(QStringLiteral("Saves the current configuration")));
    setHint(m_loadConfigButton, configHint(QStringLiteral("Loads a configuration file")));
    m_configFileLabel->setText(shownConfigPath());
}

QString TVarnelForm::shownConfigPath() const
{
    const QString path = m_unit->currentConfigFilePath();
    return m_unit->options().bShowPath ? path : ConfigPaths::shortForm(path);
}

QString TVarnelForm::configHint(const QString &action) const
{
    return action +
           QStringLiteral(" (descriptions and the selected position of each RF switch.)  Current file: ") +
           shownConfigPath();
}

bool TVarnelForm::SaveConfigButtonClick()
{
    return m_commands->save();
}

void TVarnelForm::LoadConfigButtonClick()
{
    if (refusedWhileLocked(QStringLiteral("Load")))
        return;
    m_commands->load();
}

void TVarnelForm::openConfigFile(const QString &path)
{
    if (refusedWhileLocked(QStringLiteral("Opening ") + path))
        return;
    m_commands->open(path);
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

void TVarnelForm::FormCloseQuery(bool &CanClose)
{
    m_commands->closeQuery(CanClose);
}

void TVarnelForm::setCommandPrompts(CommandPrompts *prompts)
{
    m_commands->setPrompts(prompts ? *prompts : *m_dialogPrompts);
}

void TVarnelForm::connectHealth()
{
    connect(&m_unit->health(), &SwitchHealth::lifeWarningChanged, this, &TVarnelForm::showHealthWarning);
    connect(&m_unit->health(), &SwitchHealth::storeStateChanged, this, &TVarnelForm::showHealthWarning);
    connect(&m_unit->health(), &SwitchHealth::countersChanged, this, &TVarnelForm::updateBodyToolTip);
    connect(m_healthButton, &QPushButton::clicked, this, &TVarnelForm::HealthButtonClick);
    for (int r = 0; r < RelayCount; ++r)
        updateBodyToolTip(r);
}

void TVarnelForm::HealthButtonClick()
{
    if (!m_healthWindow) {
        m_healthWindow = new HealthWindow(m_unit->health(), this);
        m_healthWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_healthWindow->show();
    m_healthWindow->raise();
    m_healthWindow->activateWindow();
}

void TVarnelForm::showHealthWarning()
{
    QStringList worn;
    for (int r = 0; r < RelayCount; ++r) {
        if (m_unit->health().lifeWarning(r))
            worn.append(QString::number(r + 1));
    }
    QStringList said;
    if (!worn.isEmpty()) {
        said << (worn.size() == 1 ? QStringLiteral("Switch %1: 90 % of rated life used").arg(worn.first())
                                  : QStringLiteral("Switches %1: 90 % of rated life used")
                                        .arg(worn.join(QStringLiteral(", "))));
    }
    // A store that is damaged, refused or not written: the counters of this run may be lost.
    const QString store = SwitchHealth::storeStateText(m_unit->health().storeState());
    if (!store.isEmpty())
        said << store;
    m_healthLabel->setVisible(!said.isEmpty());
    m_healthLabel->setText(said.join(QStringLiteral(" | ")));
    m_healthLabel->setToolTip(m_unit->health().storeMessage());
}

// "Operations: 1,234,567\nRated life used: 61.7 % of 2,000,000" on the relay's body.
void TVarnelForm::updateBodyToolTip(int relayIndex)
{
    TRelayFrame *frame = m_relays[size_t(relayIndex)];
    if (!frame || !frame->Rectangle1)
        return;
    const SwitchCounters &s = m_unit->health().switchCounters(relayIndex);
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
        m_unit->health().flush(); // the counters' last seconds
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
    connect(m_relayPanel, &TRelayPanel::panelMouseDown, this, &TVarnelForm::RelayPanelMouseDown);
    connect(m_relayPanel, &TRelayPanel::panelMouseMove, this, &TVarnelForm::RelayPanelMouseMove);
    connect(m_relayPanel, &TRelayPanel::panelMouseLeave, this, &TVarnelForm::RelayPanelMouseLeave);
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
    const QList<TLine> pins = pinsUnder(m_relays, pos);
    if (pins.count(ilNone) != pins.size() && refusedWhileLocked(QStringLiteral("Switch selection")))
        return;
    // Any button selects, also the input already selected. Nothing is repainted here: the
    // selection and the readback 50 ms after it bring the change to the screen.
    const QList<TLine> hits = pinsUnder(m_relays, pos);
    for (size_t r = 0; r < m_relays.size(); ++r) {
        if (hits[qsizetype(r)] != ilNone)
            m_relays[r]->doSelectInput(hits[qsizetype(r)]);
    }
}

void TVarnelForm::RelayPanelMouseMove(QPointF pos)
{
    // Only the pin under the pointer is marked: every frame takes its hit, so a quick move from
    // pin to pin leaves no mark behind.
    const QList<TLine> hits = pinsUnder(m_relays, pos);
    for (size_t r = 0; r < m_relays.size(); ++r)
        m_relays[r]->lHovering = hits[qsizetype(r)];
    // Repainted on every move, changed or not.
    m_relayPanel->viewport()->update();
}

void TVarnelForm::FormMouseMove()
{
    // No pin lies outside the relay panel: a move there clears every mark.
    RelayPanelMouseLeave();
}

void TVarnelForm::RelayPanelMouseLeave()
{
    // A quick move carries the pointer from a pin out of the panel in one step, often onto a
    // child that keeps its moves (the status bar, the debug panel): the leave clears the marks.
    for (TRelayFrame *frame : m_relays)
        frame->lHovering = ilNone;
    m_relayPanel->viewport()->update();
}

void TVarnelForm::createRemoteControls()
{
    m_remoteControlBox->setToolTip(
        QStringLiteral("Lets test scripts drive the switches over SCPI on 127.0.0.1:5025"));
    m_remoteControlBox->setChecked(
        QSettings().value(QStringLiteral("RemoteControl/Enabled"), false).toBool());
    connect(m_remoteControlBox, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QStringLiteral("RemoteControl/Enabled"), on);
        emit remoteControlRequested(on);
    });
    connect(m_takeLocalButton, &QPushButton::clicked, this, &TVarnelForm::TakeLocalButtonClick);
    connect(m_unit, &SwitchUnit::remoteStateChanged, this, [this] {
        // A lock-out ends an open edit as a click elsewhere would not: nothing typed is applied.
        if (m_unit->remoteState() == SwitchUnit::RemoteState::RwLock && m_labelEditor->inEditMode())
            m_labelEditor->submit(true);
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
    m_remoteLabel->setVisible(!m_remoteAddress.isEmpty());
    m_remoteLabel->setText(QStringLiteral("Remote control on %1, %2 client%3: %4")
                               .arg(m_remoteAddress)
                               .arg(m_remoteClients)
                               .arg(m_remoteClients == 1 ? QString() : QStringLiteral("s"), stateText));
    m_takeLocalButton->setVisible(state != SwitchUnit::RemoteState::Local);
}

bool TVarnelForm::refusedWhileLocked(const QString &what)
{
    // The unit decides who may change it; the window only says so in its own words.
    if (m_unit->refusal(Origin::window()).isEmpty())
        return false;
    const QString why =
        what + QStringLiteral(" refused: a remote client has locked the window (SYSTem:RWLock). "
                              "Use \"Take local control\" to unlock it.");
    m_remoteLabel->setVisible(true);
    m_remoteLabel->setText(why);
    writeLog(why);
    return true;
}

void TVarnelForm::TakeLocalButtonClick()
{
    if (m_unit->remoteState() == SwitchUnit::RemoteState::Local)
        return;
    if (m_commands->prompts().ask(
            QStringLiteral("A test script controls the switch unit. Take local control? The script's "
                           "next commands may then fail or be overridden by what you do here."),
            false) != CommandPrompts::Answer::Yes)
        return;
    writeLog(QStringLiteral("Local control taken by the user"));
    m_unit->setRemoteState(SwitchUnit::RemoteState::Local);
}
