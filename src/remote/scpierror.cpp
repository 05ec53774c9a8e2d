/*
 * Turns an error number and its optional detail into the text that a client reads. The standard
 * wording comes from a fixed list, and answer() puts number, wording and detail together in one
 * quoted field.
 */
#include "remote/scpierror.h"

#include "remote/scpiparser.h"

// The switch runs over a plain int, so the compiler does not notice a Code without a case here: a
// new one needs its text added by hand.
QString ScpiError::standardText(int code)
{
    switch (code) {
    case NoError: return QStringLiteral("No error");
    case CommandError: return QStringLiteral("Command error");
    case InvalidCharacter: return QStringLiteral("Invalid character");
    case SyntaxError: return QStringLiteral("Syntax error");
    case InvalidSeparator: return QStringLiteral("Invalid separator");
    case DataTypeError: return QStringLiteral("Data type error");
    case ParameterNotAllowed: return QStringLiteral("Parameter not allowed");
    case MissingParameter: return QStringLiteral("Missing parameter");
    case UndefinedHeader: return QStringLiteral("Undefined header");
    case HeaderSuffixOutOfRange: return QStringLiteral("Header suffix out of range");
    case InvalidStringData: return QStringLiteral("Invalid string data");
    case ExecutionError: return QStringLiteral("Execution error");
    case SettingsConflict: return QStringLiteral("Settings conflict");
    case DataOutOfRange: return QStringLiteral("Data out of range");
    case TooMuchData: return QStringLiteral("Too much data");
    case IllegalParameterValue: return QStringLiteral("Illegal parameter value");
    case HardwareError: return QStringLiteral("Hardware error");
    case MassStorageError: return QStringLiteral("Mass storage error");
    case FileNameNotFound: return QStringLiteral("File name not found");
    case DeviceSpecificError: return QStringLiteral("Device-specific error");
    case QueueOverflow: return QStringLiteral("Queue overflow");
    case InputBufferOverrun: return QStringLiteral("Input buffer overrun");
    default: return QStringLiteral("Error");
    }
}

QByteArray ScpiError::answer() const
{
    QString text = standardText(code);
    if (!detail.isEmpty())
        text += QLatin1Char(';') + detail;
    // Quoting comes last, after the detail is joined on, so a quote inside the detail is doubled
    // and cannot end the string early: -224 with detail a"b gives -224,"Illegal parameter
    // value;a""b".
    return QByteArray::number(code) + ',' + ScpiParser::quoted(text);
}
