/* A stand-in for the card library, built by the tests: it exports the six card functions and
 * records every call it receives as one text line, which a test reads back through
 * FakeOstrel_Calls(). Byte buffers are written as hex, port 0 first:
 *   DIO_Configure(4294967293, 0, 07, 00 00 00 00 00 00)
 *   DIO_ConfigureMasked(4294967293, 07/07, fe 00 00 00 00 00/09 00 00 00 00 00, 00/ff)
 *   DIO_Write1(4294967293, 10, 255)
 *   DIO_Read1(4294967293, 24, 00)      <- the byte as it arrived
 * Reads answer 1 for the lines set with FakeOstrel_SetLines(); a call answers FakeOstrel_SetStatus()'s
 * status and, when that is not 0, leaves its byte alone.
 *
 * A program run as a process cannot be reached through the hooks; for it the environment says:
 *   FAKEOSTREL_READ_STATUS=N  every DIO_Read1 answers N (a card whose reads fail)
 *   FAKEOSTREL_RECORD=PATH    every call is appended to that file as it is made; a call that may
 *                             change an output line is followed by the 24 coil lines that stand
 *                             high after it, line 0 the lowest bit: "lines 000800" (line 11)
 *   FAKEOSTREL_TIMES=1        each "lines" record ends with the monotonic clock's seconds when
 *                             the call returned: "lines 000800 at 1234.567890"
 *   FAKEOSTREL_RAISE=N        the first call that drives a coil line high raises signal N, so
 *                             the signal arrives while that pulse is on */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[1 << 16];
static size_t used;
static uint32_t devices = 1;
static uint32_t status;
static uint64_t setLines;
static uint32_t coilLines; /* what the card drives on the 24 lines of ports 0-2 */
static int environmentRead;
static uint32_t readStatus;
static FILE *recordFile;
static int raiseSignal;
static int recordTimes;

static void readEnvironment(void)
{
    const char *value;
    if (environmentRead)
        return;
    environmentRead = 1;
    if ((value = getenv("FAKEOSTREL_READ_STATUS")) && *value)
        readStatus = (uint32_t)strtoul(value, NULL, 10);
    if ((value = getenv("FAKEOSTREL_RECORD")) && *value)
        recordFile = fopen(value, "a");
    if ((value = getenv("FAKEOSTREL_TIMES")) && *value)
        recordTimes = 1;
    if ((value = getenv("FAKEOSTREL_RAISE")) && *value)
        raiseSignal = atoi(value);
}

static void record(const char *text)
{
    size_t n = strlen(text);
    readEnvironment();
    if (recordFile) {
        fprintf(recordFile, "%s\n", text);
        fflush(recordFile);
    }
    if (used + n + 2 > sizeof calls)
        return;
    memcpy(calls + used, text, n);
    used += n;
    calls[used++] = '\n';
    calls[used] = '\0';
}

/* After a call that may change the coil lines: the lines now high, to the record file; the first
 * rise raises FAKEOSTREL_RAISE's signal. */
static void coilsNow(uint32_t lines)
{
    const int rose = (lines & ~coilLines) != 0;
    coilLines = lines & 0xFFFFFFu;
    if (recordFile) {
        if (recordTimes) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            fprintf(recordFile, "lines %06x at %ld.%06ld\n", coilLines, (long)now.tv_sec, now.tv_nsec / 1000);
        } else {
            fprintf(recordFile, "lines %06x\n", coilLines);
        }
        fflush(recordFile);
    }
    if (rose && raiseSignal) {
        const int sig = raiseSignal;
        raiseSignal = 0;
        raise(sig);
    }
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
    if (!status) {
        uint32_t lines = 0;
        for (int k = 0; k < 3; ++k) {
            if (!tristate && (*outMask >> k) & 1)
                lines |= (uint32_t)data[k] << (8 * k);
        }
        coilsNow(lines);
    }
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
    if (!status) {
        uint32_t lines = coilLines;
        for (int k = 0; k < 3; ++k)
            lines = (lines & ~((uint32_t)dataMask[k] << (8 * k))) |
                    ((uint32_t)(data[k] & dataMask[k]) << (8 * k));
        coilsNow(lines);
    }
    return status;
}

EXPORT uint32_t DIO_Write1(uint32_t device, uint32_t line, uint8_t level)
{
    char text[64];
    snprintf(text, sizeof text, "DIO_Write1(%u, %u, %u)", device, line, level);
    record(text);
    if (!status && line < 24)
        coilsNow(level ? coilLines | (1u << line) : coilLines & ~(1u << line));
    return status;
}

EXPORT uint32_t DIO_Read1(uint32_t device, uint32_t line, uint8_t *byte)
{
    char text[64];
    snprintf(text, sizeof text, "DIO_Read1(%u, %u, %02x)", device, line, *byte);
    record(text);
    if (status)
        return status;
    if (readStatus)
        return readStatus;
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
    coilLines = 0;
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
