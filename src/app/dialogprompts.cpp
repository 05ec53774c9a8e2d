#include "app/dialogprompts.h"

#include "config/configpaths.h"

#include <QFileDialog>
#include <QMessageBox>

DialogPrompts::DialogPrompts(QWidget *window)
    : m_window(window)
{
}

CommandPrompts::Answer DialogPrompts::ask(const QString &text, bool withCancel)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                               : QMessageBox::Yes | QMessageBox::No,
                    m_window);
    box.setObjectName(QStringLiteral("ConfirmationBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return withCancel ? Answer::Cancel : Answer::No;
    }
}

void DialogPrompts::showFileError(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, m_window->windowTitle(), message, QMessageBox::Ok, m_window);
    box.setObjectName(QStringLiteral("FileErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void DialogPrompts::makeFileDialogs()
{
    if (m_saveDialog)
        return;
    // Qt's own dialogs: the same on every desktop, and modal widgets that tests can fill in.
    const QString filter = QStringLiteral("Orvane RF Switch Control Configuration File (*.RFSwitchConfig)");
    m_saveDialog = new QFileDialog(m_window, QString(), QString(), filter);
    m_saveDialog->setObjectName(QStringLiteral("SaveDialog"));
    m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    m_saveDialog->setFileMode(QFileDialog::AnyFile);
    m_saveDialog->setDefaultSuffix(QLatin1String(ConfigPaths::Extension));
    // Saving onto an existing file merges into it, so there is nothing to confirm.
    m_saveDialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);

    m_openDialog = new QFileDialog(m_window, QString(), QString(), filter);
    m_openDialog->setObjectName(QStringLiteral("OpenDialog"));
    m_openDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist is loaded as an empty file: every option at its default, the
    // texts kept, each switch driven to the input it reports. No extension is added.
    m_openDialog->setFileMode(QFileDialog::AnyFile);
    m_openDialog->setOptions(QFileDialog::DontUseNativeDialog);
}

QString DialogPrompts::choose(QFileDialog *dialog, const QString &folder, const QString &proposedName)
{
    dialog->setDirectory(folder);
    dialog->selectFile(proposedName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}

QString DialogPrompts::saveFileName(const QString &folder, const QString &proposedName)
{
    makeFileDialogs();
    return choose(m_saveDialog, folder, proposedName);
}

QString DialogPrompts::openFileName(const QString &folder, const QString &proposedName)
{
    makeFileDialogs();
    return choose(m_openDialog, folder, proposedName);
}
