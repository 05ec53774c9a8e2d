/* A stand-in for the card library, built by the tests: it exports the six card functions and
 * records every call it receives as one text line, which a test reads back through
 * FakeOstrel_Calls(). Byte buffers are written as hex, port 0 first:
 *   DIO_Configure(4294967293, 0, 07, 00 00 00 00 00 00)
 *   DIO_ConfigureMasked(4294967293, 07/07, fe 00 00 00 00 00/09 00 00 00 00 00, 00/ff)
 *   DIO_Write1(4294967293, 10, 255)
 *   DIO_Read1(4294967293, 24, 00)      <- the byte as it arrived
 * Reads answer 1 for the lines set with FakeOstrel_SetLines(); a call answers FakeOstrel_SetStatus()'s
 * status and, when that is not 0, leaves its byte alone. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[1 << 16];
static size_t used;
static uint32_t devices = 1;
static uint32_t status;
static uint64_t setLines;

static void record(const char *text)
{
    size_t n = strlen(text);
    if (used + n + 2 > sizeof calls)
        return;
    memcpy(calls + used, text, n);
    used += n;
    calls[used++] = '\n';
    calls[used] = '\0';
}

static void hex6(char *out, const uint8_t *bytes)
{
    sprintf(out, "%02x %02x %02x %02x %02x %02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

EXPORT uint32_t GetDevices(void)
{
    record("GetDevices()");
    return devices;
}

EXPORT uint32_t Ostrel_ReloadDeviceLinks(void)
{
    record("Ostrel_ReloadDeviceLinks()");
    return 0;
}

EXPORT uint32_t DIO_Configure(uint32_t device, uint8_t tristate, uint8_t *outMask, uint8_t *data)
{
    char d[24], line[96];
    hex6(d, data);
    snprintf(line, sizeof line, "DIO_Configure(%u, %u, %02x, %s)", device, tristate, *outMask, d);
    record(line);
    return status;
}

EXPORT uint32_t DIO_ConfigureMasked(uint32_t device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data,
                                    uint8_t *dataMask, uint8_t *tristate, uint8_t *tristateMask)
{
    char d[24], m[24], line[128];
    hex6(d, data);
    hex6(m, dataMask);
    snprintf(line, sizeof line, "DIO_ConfigureMasked(%u, %02x/%02x, %s/%s, %02x/%02x)", device, *outMask,
             *outMaskMask, d, m, *tristate, *tristateMask);
    record(line);
    return status;
}

EXPORT uint32_t DIO_Write1(uint32_t device, uint32_t line, uint8_t level)
{
    char text[64];
    snprintf(text, sizeof text, "DIO_Write1(%u, %u, %u)", device, line, level);
    record(text);
    return status;
}

EXPORT uint32_t DIO_Read1(uint32_t device, uint32_t line, uint8_t *byte)
{
    char text[64];
    snprintf(text, sizeof text, "DIO_Read1(%u, %u, %02x)", device, line, *byte);
    record(text);
    if (status)
        return status;
    *byte = line < 64 && (setLines >> line) & 1 ? 1 : 0;
    return 0;
}

/* Test hooks. */
EXPORT const char *FakeOstrel_Calls(void)
{
    return calls;
}

EXPORT void FakeOstrel_Reset(void)
{
    used = 0;
    calls[0] = '\0';
    devices = 1;
    status = 0;
    setLines = 0;
}

EXPORT void FakeOstrel_SetDevices(uint32_t count)
{
    devices = count;
}

EXPORT void FakeOstrel_SetStatus(uint32_t value)
{
    status = value;
}

EXPORT void FakeOstrel_SetLines(uint64_t lines)
{
    setLines = lines;
}
