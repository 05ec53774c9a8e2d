#pragma once

#include <QString>

// One entry of the error queue: a standard SCPI error number and, after the standard text, what
// exactly was wrong. SYSTem:ERRor? shows it as
//   -224,"Illegal parameter value;channel 105"
// and the empty queue as 0,"No error".
struct ScpiError {
    enum Code : int {
        NoError = 0,
        CommandError = -100,
        InvalidCharacter = -101,
        SyntaxError = -102,
        InvalidSeparator = -103,
        DataTypeError = -104,
        ParameterNotAllowed = -108,
        MissingParameter = -109,
        UndefinedHeader = -113,
        HeaderSuffixOutOfRange = -114,
        InvalidStringData = -151,
        ExecutionError = -200,
        SettingsConflict = -221,
        DataOutOfRange = -222,
        TooMuchData = -223,
        IllegalParameterValue = -224,
        HardwareError = -240,
        MassStorageError = -250,
        FileNameNotFound = -256,
        DeviceSpecificError = -300,
        QueueOverflow = -350,
        InputBufferOverrun = -363,
    };

    int code = NoError;
    QString detail; // after the standard text and a ';'; empty for none

    // The standard text of a code ("Illegal parameter value"); "Error" for a code not listed.
    static QString standardText(int code);
    // The text SYSTem:ERRor? sends, without the line end: -224,"Illegal parameter value;channel 105"
    QByteArray answer() const;

    friend bool operator==(const ScpiError &, const ScpiError &) = default;
};
