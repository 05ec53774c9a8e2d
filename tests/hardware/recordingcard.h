#pragma once

#include "hardware/card.h"
#include "hardware/clock.h"

#include <QString>
#include <QStringList>

// Passes every call on to another card and writes it down as "<ms> <call>", the time taken from
// the clock, in the same form as the stand-in library's record:
//   "150 DIO_ConfigureMasked(4294967293, 07/07, f6 00 00 00 00 00/09 00 00 00 00 00, 00/ff)"
// Reads are written without their byte; a read whose byte did not arrive as 0 is counted.
class RecordingCard final : public Card {
public:
    RecordingCard(Card &inner, const Clock &clock)
        : m_inner(inner)
        , m_clock(clock)
    {
    }

    QStringList calls;
    qint64 origin = 0; // calls are stamped with their time since origin
    int dirtyReadBytes = 0;

    quint32 getDevices() override
    {
        note(QStringLiteral("GetDevices()"));
        return m_inner.getDevices();
    }
    quint32 reloadDeviceLinks() override
    {
        note(QStringLiteral("Ostrel_ReloadDeviceLinks()"));
        return m_inner.reloadDeviceLinks();
    }
    quint32 dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6) override
    {
        note(QStringLiteral("DIO_Configure(%1, %2, %3, %4)")
                 .arg(device)
                 .arg(tristate)
                 .arg(hex(outMask, 1), hex(data6, 6)));
        return m_inner.dioConfigure(device, tristate, outMask, data6);
    }
    quint32 dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data6,
                               uint8_t *dataMask6, uint8_t *tristate, uint8_t *tristateMask) override
    {
        note(QStringLiteral("DIO_ConfigureMasked(%1, %2/%3, %4/%5, %6/%7)")
                 .arg(device)
                 .arg(hex(outMask, 1), hex(outMaskMask, 1), hex(data6, 6), hex(dataMask6, 6),
                      hex(tristate, 1), hex(tristateMask, 1)));
        return m_inner.dioConfigureMasked(device, outMask, outMaskMask, data6, dataMask6, tristate,
                                          tristateMask);
    }
    quint32 dioWrite1(quint32 device, quint32 line, uint8_t level) override
    {
        note(QStringLiteral("DIO_Write1(%1, %2, %3)").arg(device).arg(line).arg(level));
        return m_inner.dioWrite1(device, line, level);
    }
    quint32 dioRead1(quint32 device, quint32 line, uint8_t *byte) override
    {
        note(QStringLiteral("DIO_Read1(%1, %2)").arg(device).arg(line));
        if (*byte != 0)
            ++dirtyReadBytes;
        return m_inner.dioRead1(device, line, byte);
    }

private:
    static QString hex(const uint8_t *bytes, int n)
    {
        QStringList parts;
        for (int i = 0; i < n; ++i)
            parts.append(QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')));
        return parts.join(QLatin1Char(' '));
    }
    void note(const QString &call)
    {
        calls.append(QString::number(m_clock.nowMs() - origin) + QLatin1Char(' ') + call);
    }

    Card &m_inner;
    const Clock &m_clock;
};
