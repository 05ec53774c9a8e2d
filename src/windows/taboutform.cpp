/*
 * Builds a fixed-size About dialog from panels, labels and a read-only text box, all placed in
 * pixels. The constructor creates every widget, and Qt's parent ownership deletes them with the
 * dialog. The build text is fetched through a replaceable function each time the dialog is shown,
 * while the configuration folder is written into the text box when the caller supplies it. The
 * global AboutForm points to the dialog constructed last, until that one is destroyed.
 */
#include "windows/taboutform.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

TAboutForm *AboutForm = nullptr;

namespace {

// Plain stands for no frame at all here; other shadows draw a Panel frame. The geometry is
// relative to the parent.
QFrame *makePanel(QWidget *parent, const char *name, QFrame::Shadow shadow, QRect geometry)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(shadow == QFrame::Plain ? int(QFrame::NoFrame) : QFrame::Panel | shadow);
    panel->setGeometry(geometry);
    return panel;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QRect geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text keeps Qt from guessing that a string is rich text and interpreting its markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

} // namespace

TAboutForm::TAboutForm(const QPixmap &logo, QWidget *parent)
    : QDialog(parent)
    , m_versionSource(&BuildVersion::current)
{
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About OrvaneSolutions TQM540 RF Switch Control"));
    setFixedSize(ClientWidth, ClientHeight);
    // A parentless dialog counts as a main window to Qt: left open, it would keep the program
    // running after the main window has been closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    // Places in pixels: the image panel docked left with 10 around it, the body filling the
    // rest above the 49 high bottom panel, with 10 at its top, right and bottom.
    ImagePanel = makePanel(this, "ImagePanel", QFrame::Raised, {10, 10, 217, 187});
    Image1 = makeLabel(ImagePanel, "Image1", QString(), {0, 0, 217, 63});
    // makeLabel() has already set the size, so size() is 217 by 63 here. A 200 by 126 logo becomes
    // 100 by 63, centred with its proportions kept.
    Image1->setPixmap(logo.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label2 =
        makeLabel(ImagePanel, "Label2",
                  QStringLiteral("Many thanks to Ostrel, maker of the USB digital I/O card, for their help "
                                 "in developing this application."),
                  {0, 187 - 83, 217, 83});
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);

    // The left edge is 10 + 217 + 10 = 237. Inside, the 33 high heading and the 154 high text box
    // fill the 187 height.
    BodyPanel = makePanel(this, "BodyPanel", QFrame::Raised, {237, 10, 430, 187});
    CopyrightLabel =
        makeLabel(BodyPanel, "CopyrightLabel", QStringLiteral("TQM540 RF Switch"), {0, 0, 430, 33});
    Memo1 = new QPlainTextEdit(BodyPanel);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 33, 430, 154);
    Memo1->setReadOnly(true);
    Memo1->setWordWrapMode(QTextOption::WordWrap);
    Memo1->setPlainText(operatingSteps());

    BottomPanel = makePanel(this, "BottomPanel", QFrame::Plain, {0, ClientHeight - 49, ClientWidth, 49});
    Label1 = makeLabel(BottomPanel, "Label1", QStringLiteral("www.orvanesolutions.com"), {10, 0, 217, 49});
    Label1->setAlignment(Qt::AlignCenter);
    QFont link = Label1->font();
    link.setUnderline(true);
    Label1->setFont(link);
    QPalette linkPalette = Label1->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Label1->setPalette(linkPalette);
    // Looks like a link, and a click on it does nothing.
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setTextInteractionFlags(Qt::NoTextInteraction);

    OkButton = new QPushButton(QStringLiteral("OK"), BottomPanel);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    // 10 above and 10 below the 29 high button make up the panel's 49.
    OkButton->setGeometry(ClientWidth - 10 - 80, 10, 80, 29);
    // Enter presses the default button, so it closes the dialog.
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &TAboutForm::OkButtonClick);
}

// Clears the global only if it still points here; a dialog constructed later has taken it over and
// must keep it.
TAboutForm::~TAboutForm()
{
    if (AboutForm == this)
        AboutForm = nullptr;
}

// Rebuilds the whole text from operatingSteps(), so repeated calls replace the folder line instead
// of adding another.
void TAboutForm::setConfigFolder(const QString &folder, bool shared)
{
    Memo1->setPlainText(
        operatingSteps() + QStringLiteral("\n\nConfigurations: ") + folder +
        (shared ? QString() : QStringLiteral(" (this user's own folder: no writable shared folder)")));
}

// Takes effect at the next showing. The source must be callable, because FormShow() calls it
// unchecked and an empty std::function throws.
void TAboutForm::setVersionSource(std::function<BuildVersion()> source)
{
    m_versionSource = std::move(source);
}

void TAboutForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Replaces the heading set in the constructor, which has no build in it.
void TAboutForm::FormShow()
{
    CopyrightLabel->setText(QStringLiteral("TQM540 RF Switch Build: ") + m_versionSource().text());
}

void TAboutForm::OkButtonClick()
{
    // Closing only hides the dialog, as the constructor does not set WA_DeleteOnClose, so it can
    // be shown again.
    close();
}

QString TAboutForm::operatingSteps()
{
    return QStringLiteral(
        "1. Click the desired input number circle(s) corresponding to rear panel connectors (as "
        "viewed from the back).\n"
        "2. Verify each relay position indicator arrow is green and correct.\n"
        "3. Exit program. USB cable can be removed.");
}
