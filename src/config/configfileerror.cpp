#include "config/configfileerror.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString composeMessage(ConfigFileError::Operation operation, const QString &fileName, const QString &reason)
{
    const QString path = QDir::toNativeSeparators(fileName);
    // The two-argument arg() fills both places in one pass, so a %2 inside the path stays as text.
    return operation == ConfigFileError::Operation::Read
               ? QCoreApplication::translate("ConfigFileError", "Cannot read \"%1\": %2").arg(path, reason)
               : QCoreApplication::translate("ConfigFileError", "Cannot write \"%1\": %2").arg(path, reason);
}

} // namespace

ConfigFileError::ConfigFileError(Operation operation, const QString &fileName, const QString &reason,
                                 Cause cause)
    : std::runtime_error(composeMessage(operation, fileName, reason).toStdString())
    , m_operation(operation)
    , m_cause(cause)
    , m_fileName(fileName)
{
}

QString ConfigFileError::message() const
{
    // toStdString() stored UTF-8, so this decoding matches it.
    return QString::fromUtf8(what());
}
