#include "remote/scpistatus.h"

#include "remote/controlcharacter.h"

void ScpiStatus::queue(const ScpiError &queued)
{
    // An answer is one line: a file system's reason with a line break in it must not end it.
    ScpiError error = queued;
    for (QChar &c : error.detail) {
        if (isControlCharacter(c, Controls::C0))
            c = QLatin1Char(' ');
    }
    const int code = error.code;
    if (code <= -100 && code > -200)
        esr |= EsrCommandError;
    else if (code <= -200 && code > -300)
        esr |= EsrExecutionError;
    else if (code <= -300 && code > -400)
        esr |= EsrDeviceError;
    else if (code <= -400 && code > -500)
        esr |= EsrQueryError;
    if (errors.size() < ErrorQueueLength)
        errors.append(error);
    else
        errors.last() = ScpiError{ScpiError::QueueOverflow, QString()};
    // The displaced error's class bit was already set above, so an overflow leaves both: -113 on a
    // full queue adds 0x20 and 0x08.
    if (errors.last().code == ScpiError::QueueOverflow)
        esr |= EsrDeviceError;
}

quint8 ScpiStatus::statusByte(bool messageAvailable) const
{
    quint8 stb = errors.isEmpty() ? 0 : StbErrorQueue;
    if (messageAvailable)
        stb |= StbMessageAvailable;
    if (esr & ese)
        stb |= StbEventSummary;
    if (quesEvent & quesEnable)
        stb |= StbQuestionableSummary;
    if (operEvent & operEnable)
        stb |= StbOperationSummary;
    if (stb & sre & ~StbRequestService)
        stb |= StbRequestService;
    return stb;
}
