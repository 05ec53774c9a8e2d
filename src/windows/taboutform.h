#pragma once

#include "base/buildversion.h"

#include <QDialog>

#include <functional>

class QFrame;
class QLabel;
class QPixmap;
class QPlainTextEdit;
class QPushButton;

// The About window: the product line with the build's version, the three operating steps, the
// maker's logo, a credit line and the maker's web address. Created hidden, shown without being
// modal by the main window's Help button; OK (or closing it) only hides it.
class TAboutForm final : public QDialog {
    Q_OBJECT

public:
    // logo: the maker's logo (291 x 76), shown scaled down with its proportions kept.
    explicit TAboutForm(const QPixmap &logo, QWidget *parent = nullptr);
    ~TAboutForm() override;
    TAboutForm(const TAboutForm &) = delete;
    TAboutForm &operator=(const TAboutForm &) = delete;

    static constexpr int ClientWidth = 677;
    static constexpr int ClientHeight = 256;
    // The three operating steps, one a line; the main window's help popup shows them too.
    static QString operatingSteps();

    // Names the configuration folder under the operating steps, and whether the bench shares it
    // or it is the user's own (no writable shared folder), so nobody takes one for the other.
    void setConfigFolder(const QString &folder, bool shared);

    // Where the version comes from; read anew each time the window is shown. The build's own
    // parts unless a test sets another source.
    void setVersionSource(std::function<BuildVersion()> source);

    QFrame *ImagePanel = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label2 = nullptr;
    QFrame *BodyPanel = nullptr;
    QLabel *CopyrightLabel = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QFrame *BottomPanel = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *OkButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void OkButtonClick();

    std::function<BuildVersion()> m_versionSource;
};

// The program's About window, set when it is created.
extern TAboutForm *AboutForm;
