/*
 * Builds the message box and runs it modally; a QApplication must exist first, and its application
 * name becomes the title.
 */
#include "app/startrefusal.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

std::unique_ptr<QMessageBox> startRefusalBox(const QString &message)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(),
                                             message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("StartRefusal"));
    box->setTextFormat(Qt::PlainText); // a file name is shown as typed
    return box;
}

void showStartRefusal(const QString &message)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // The temporary box lives until the statement ends, so it is deleted once exec() returns.
    startRefusalBox(message)->exec();
}
