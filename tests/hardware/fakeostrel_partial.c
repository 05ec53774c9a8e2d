/* A card library that lacks DIO_ConfigureMasked and DIO_Write1: the binding must refuse it and name both. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uint32_t GetDevices(void)
{
    return 1;
}

EXPORT uint32_t Ostrel_ReloadDeviceLinks(void)
{
    return 0;
}

EXPORT uint32_t DIO_Configure(uint32_t device, uint8_t tristate, uint8_t *outMask, uint8_t *data)
{
    (void)device, (void)tristate, (void)outMask, (void)data;
    return 0;
}

EXPORT uint32_t DIO_Read1(uint32_t device, uint32_t line, uint8_t *byte)
{
    (void)device, (void)line;
    *byte = 0;
    return 0;
}
