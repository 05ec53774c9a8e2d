#pragma once

#include <QtGlobal>

#include <cstdint>

// The USB digital I/O card as the program sees it: the six operations of the card library,
// with the library's C signatures. Every result but getDevices() is a status, 0 for success.
//
// The card has 48 lines in six 8-bit ports; line b is bit b % 8 of port b / 8. Ports 0-2
// (lines 0-23) drive the coils, ports 3-5 (lines 24-47) read the feedback contacts.
// Every call names the card by a device index; the program always passes diOnly.
class Card {
public:
    virtual ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // 0 when no card is attached, any other value when one is.
    virtual quint32 getDevices() = 0;
    // Re-scans the attached cards, so that a card plugged in later is reached. Callers ignore the result.
    virtual quint32 reloadDeviceLinks() = 0;
    // tristate: 0 drives the output ports. outMask: one byte, bit k set = port k is an output.
    // data6: six bytes, one per port, port 0 first: the levels of the output lines.
    virtual quint32 dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6) = 0;
    // Changes only what the masks select: the output-mask bits set in outMaskMask, the output
    // lines whose bit is set in dataMask6 (six bytes, port 0 first; each to its bit in data6) and
    // the tristate bits set in tristateMask.
    virtual quint32 dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data6,
                                       uint8_t *dataMask6, uint8_t *tristate, uint8_t *tristateMask) = 0;
    // Sets the line for a nonzero level, clears it for 0.
    virtual quint32 dioWrite1(quint32 device, quint32 line, uint8_t level) = 0;
    // Writes exactly one byte to *byte on success: nonzero = the line is set, 0 = clear.
    virtual quint32 dioRead1(quint32 device, quint32 line, uint8_t *byte) = 0;

protected:
    Card() = default;
};
