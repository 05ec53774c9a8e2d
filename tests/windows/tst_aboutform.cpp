/*
 * Checks the About window's layout and texts, the build line it renews on showing, and how it
 * hides and lets the program end. Each test gets a new, hidden form from init(), and cleanup()
 * destroys it and checks that the global AboutForm pointer is null again. Tests that need a
 * certain version pass a source function with setVersionSource() before show(), since showing the
 * form is what reads it.
 */
#include "base/buildversion.h"
#include "windows/taboutform.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

// Lets a BuildVersion travel in a QVariant, which the test table's column and QFETCH need.
Q_DECLARE_METATYPE(BuildVersion)

class TstAboutForm final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void componentsAtTheirPlaces();
    void namesTheConfigFolder_data();
    void namesTheConfigFolder();
    void buildLine_data();
    void buildLine();
    void buildVersionIsTheConfiguredOne();
    void okHidesAndShowingAgainRenewsTheLine();
    void openWindowDoesNotOutliveTheMainWindow();

private:
    std::unique_ptr<TAboutForm> m_form;
};

void TstAboutForm::init()
{
    // Wider in proportion than the 217 x 63 image area (291 / 76 is about 3.83, 217 / 63 about
    // 3.44), so the width sets the scale and the height stays under 63.
    QPixmap logo(291, 76);
    logo.fill(Qt::darkBlue);
    m_form = std::make_unique<TAboutForm>(logo);
}

void TstAboutForm::cleanup()
{
    m_form.reset();
    QVERIFY(!AboutForm);
}

void TstAboutForm::componentsAtTheirPlaces()
{
    TAboutForm &f = *m_form;
    // The constructor alone sets the global pointer; the form need not be shown.
    QCOMPARE(AboutForm, &f);
    QVERIFY(!f.isVisible());
    QVERIFY(!f.isModal());
    QCOMPARE(f.windowTitle(), QStringLiteral("About OrvaneSolutions TQM540 RF Switch Control"));
    QCOMPARE(f.size(), QSize(677, 256));

    // Places are relative to each parent. Across, 10 + 217 + 10 + 430 + 10 makes the form's 677;
    // down, 10 + 187 + 10 + 49 makes its 256.
    QCOMPARE(f.ImagePanel->geometry(), QRect(10, 10, 217, 187));
    QCOMPARE(f.Image1->geometry(), QRect(0, 0, 217, 63));
    QCOMPARE(f.Label2->geometry(), QRect(0, 104, 217, 83));
    QCOMPARE(f.BodyPanel->geometry(), QRect(237, 10, 430, 187));
    QCOMPARE(f.CopyrightLabel->geometry(), QRect(0, 0, 430, 33));
    QCOMPARE(f.Memo1->geometry(), QRect(0, 33, 430, 154));
    QCOMPARE(f.BottomPanel->geometry(), QRect(0, 207, 677, 49));
    QCOMPARE(f.Label1->geometry(), QRect(10, 0, 217, 49));
    QCOMPARE(f.OkButton->geometry(), QRect(587, 10, 80, 29));

    // The logo scaled into 217 x 63 with its proportions: 291 x 76 -> 217 x 56.7, cut to 56.
    QCOMPARE(f.Image1->pixmap().size(), QSize(217, 56));
    QVERIFY(f.Image1->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(f.Label2->text().contains(QStringLiteral("digital I/O card")));
    QVERIFY(f.Label2->wordWrap());
    // alignment() holds horizontal flags too, so the mask leaves the vertical part alone to
    // compare.
    QCOMPARE(f.Label2->alignment() & Qt::AlignVertical_Mask, Qt::AlignBottom);
    // Without the build number: the form has not been shown yet.
    QCOMPARE(f.CopyrightLabel->text(), QStringLiteral("TQM540 RF Switch"));
    QCOMPARE(
        f.Memo1->toPlainText().split(QLatin1Char('\n')),
        QStringList({QStringLiteral("1. Click the desired input number circle(s) corresponding to rear "
                                    "panel connectors (as viewed from the back)."),
                     QStringLiteral("2. Verify each relay position indicator arrow is green and correct."),
                     QStringLiteral("3. Exit program. USB cable can be removed.")}));

    QCOMPARE(f.Label1->text(), QStringLiteral("www.orvanesolutions.com"));
    QCOMPARE(f.Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QVERIFY(f.Label1->font().underline());
    QCOMPARE(f.Label1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(f.Label1->textFormat(), Qt::PlainText);
    QCOMPARE(f.OkButton->text(), QStringLiteral("OK"));
    QVERIFY(f.OkButton->isDefault());
}

// Under the steps, the folder that Save and Load start in, and whether the bench shares it.
void TstAboutForm::namesTheConfigFolder_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("line");
    QTest::newRow("shared") << true << QStringLiteral("Configurations: /srv/shared-documents/Orvane/TQM540/");
    QTest::newRow("own") << false
                         << QStringLiteral(
                                "Configurations: /srv/shared-documents/Orvane/TQM540/ (this user's "
                                "own folder: no writable shared folder)");
}

void TstAboutForm::namesTheConfigFolder()
{
    QFETCH(bool, shared);
    QFETCH(QString, line);
    m_form->setConfigFolder(QStringLiteral("/srv/shared-documents/Orvane/TQM540/"), shared);
    // The whole text is compared, so the steps must stay as they were, with one blank line before
    // the folder.
    QCOMPARE(m_form->Memo1->toPlainText(), TAboutForm::operatingSteps() + QStringLiteral("\n\n") + line);
}

void TstAboutForm::buildLine_data()
{
    QTest::addColumn<BuildVersion>("version");
    QTest::addColumn<QString>("line");

    QTest::newRow("a release build") << BuildVersion{1, 0, 6381, 40568}
                                     << QStringLiteral("TQM540 RF Switch Build: 1.0.6381.40568");
    QTest::newRow("no version") << BuildVersion{} << QStringLiteral("TQM540 RF Switch Build: 0.0.0.0");
    // Read as signed 16-bit numbers, 65535 would show as -1 and 32768 as -32768.
    QTest::newRow("65535 stays unsigned") << BuildVersion{65535, 1, 65535, 32768}
                                          << QStringLiteral("TQM540 RF Switch Build: 65535.1.65535.32768");
    QTest::newRow("every part at its most")
        << BuildVersion{65535, 65535, 65535, 65535}
        << QStringLiteral("TQM540 RF Switch Build: 65535.65535.65535.65535");
}

void TstAboutForm::buildLine()
{
    QFETCH(BuildVersion, version);
    QFETCH(QString, line);

    // Set before show(), which asks the source for the version; a later change would wait for the
    // next showing.
    m_form->setVersionSource([version] { return version; });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->CopyrightLabel->text(), line);
}

void TstAboutForm::buildVersionIsTheConfiguredOne()
{
    // No source is set in this test, so the form's line must come from its default one.
    QCOMPARE(BuildVersion::current().text(), QStringLiteral(TQM540_VERSION_FULL));
    m_form->show();
    // TQM540_VERSION_FULL has to be a string literal, as it is joined to the text before it at
    // compile time. There is no wait for exposure: the line is in place when show() returns.
    QCOMPARE(m_form->CopyrightLabel->text(), QStringLiteral("TQM540 RF Switch Build: " TQM540_VERSION_FULL));
}

void TstAboutForm::okHidesAndShowingAgainRenewsTheLine()
{
    BuildVersion version{1, 0, 6381, 40568};
    // Captured by reference, so the new value assigned below reaches the form without setting the
    // source again.
    m_form->setVersionSource([&version] { return version; });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->CopyrightLabel->text(), QStringLiteral("TQM540 RF Switch Build: 1.0.6381.40568"));

    // A click on the web address does nothing.
    QTest::mouseClick(m_form->Label1, Qt::LeftButton);
    QVERIFY(m_form->isVisible());

    // OK hides the form but does not delete it: the same object is shown again below.
    QTest::mouseClick(m_form->OkButton, Qt::LeftButton);
    QVERIFY(!m_form->isVisible());

    version = {2, 3, 4, 5};
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->CopyrightLabel->text(), QStringLiteral("TQM540 RF Switch Build: 2.3.4.5"));

    // Enter presses the default button, OK.
    m_form->activateWindow();
    QTest::keyClick(m_form.get(), Qt::Key_Return);
    QVERIFY(!m_form->isVisible());
}

void TstAboutForm::openWindowDoesNotOutliveTheMainWindow()
{
    // Closing the main window ends the program, also while the About window is open.
    QWidget mainWindow;
    // By default Qt quits when the last visible window that has WA_QuitOnClose set is closed. The
    // form has no parent here, so if it counted as such a window, it would keep exec() running
    // after the main window closed.
    mainWindow.show();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTimer stillRunning; // ends the wait when the program did not end by itself
    stillRunning.setSingleShot(true);
    // Exit code 1 marks the timeout, so the comparison with 0 below fails instead of the test
    // hanging.
    connect(&stillRunning, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    stillRunning.start(5000);
    // Queued, so that the close happens inside exec(): closed earlier, there would be no running
    // loop for it to end.
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TstAboutForm)
#include "tst_aboutform.moc"
