#pragma once

#include "remote/scpierror.h"

#include <QList>

// What SCPI keeps for one connection between its lines: its error queue and its status
// registers. Each connection has its own, so that another client's *CLS or SYST:ERR? cannot take
// a script's errors away.
struct ScpiStatus {
    static constexpr int ErrorQueueLength = 20;

    // Event status register bits (IEEE 488.2).
    static constexpr quint8 EsrOperationComplete = 0x01;
    static constexpr quint8 EsrQueryError = 0x04;
    static constexpr quint8 EsrDeviceError = 0x08;
    static constexpr quint8 EsrExecutionError = 0x10;
    static constexpr quint8 EsrCommandError = 0x20;

    QList<ScpiError> errors; // oldest first
    quint8 esr = 0;          // event status register
    quint8 ese = 0;          // its enable register
    quint8 sre = 0;          // service request enable register

    // The STATus subsystem's two registers, with the bits this instrument sets. An event bit is
    // latched when its condition rises (conditionsRose()), and cleared by reading the event
    // register or by *CLS; the condition itself is read from the unit when asked.
    static constexpr quint16 QuesUnconfirmed = 0x0200; // 9: a switch's feedback does not confirm its input
    static constexpr quint16 QuesNoCard = 0x0400;      // 10: the card does not answer
    static constexpr quint16 OperSwitching = 0x0100;   // 8: a close or a load drives or confirms switches
    quint16 quesEvent = 0;
    quint16 quesEnable = 0;
    quint16 operEvent = 0;
    quint16 operEnable = 0;
    void conditionsRose(quint16 ques, quint16 oper)
    {
        quesEvent |= ques;
        operEvent |= oper;
    }

    // The IEEE 488.2 status byte (*STB?, a VXI-11 device_readstb). messageAvailable: an answer
    // waits to be read (MAV), which only a transport that keeps answers knows.
    static constexpr quint8 StbErrorQueue = 0x04;
    static constexpr quint8 StbQuestionableSummary = 0x08;
    static constexpr quint8 StbMessageAvailable = 0x10;
    static constexpr quint8 StbEventSummary = 0x20;
    static constexpr quint8 StbRequestService = 0x40;
    static constexpr quint8 StbOperationSummary = 0x80;
    quint8 statusByte(bool messageAvailable = false) const;

    // Appends an error and sets its class's event bit. A full queue keeps its first 19 entries
    // and turns the last into -350 "Queue overflow". Control characters in the detail become
    // blanks: an answer is one line.
    void queue(const ScpiError &error);
};
