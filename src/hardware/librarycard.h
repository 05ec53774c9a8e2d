#pragma once

#include "hardware/card.h"

#include <QLibrary>
#include <QString>

#include <memory>

// The card library's six functions: C linkage, the platform's C calling convention.
extern "C" {
typedef uint32_t OstrelGetDevicesFn(void);
typedef uint32_t OstrelReloadDeviceLinksFn(void);
typedef uint32_t OstrelDioConfigureFn(uint32_t device, uint8_t tristate, uint8_t *outMask, uint8_t *data);
typedef uint32_t OstrelDioConfigureMaskedFn(uint32_t device, uint8_t *outMask, uint8_t *outMaskMask,
                                            uint8_t *data, uint8_t *dataMask, uint8_t *tristate,
                                            uint8_t *tristateMask);
typedef uint32_t OstrelDioWrite1Fn(uint32_t device, uint32_t line, uint8_t level);
typedef uint32_t OstrelDioRead1Fn(uint32_t device, uint32_t line, uint8_t *byte);
}

// The card reached through the vendor's shared library (or anything exporting the same six
// functions). A LibraryCard exists only with all six functions resolved.
class LibraryCard final : public Card {
public:
    // The library to load: $TQM540_CARD_LIBRARY when set, which must be an absolute path (a relative
    // one would be searched for in places nobody chose), else "Ostrel" (libOstrel.so here).
    // Returns an empty name and sets *reason when the variable holds a relative path.
    static QString libraryName(QString *reason);

    // Loads libraryName(). On failure returns null and sets *reason to one text that names the
    // file and why: the loader's error, or every one of the six functions the file lacks.
    static std::unique_ptr<LibraryCard> load(QString *reason);
    static std::unique_ptr<LibraryCard> load(const QString &fileName, QString *reason);

    QString fileName() const { return m_library.fileName(); }

    quint32 getDevices() override;
    quint32 reloadDeviceLinks() override;
    quint32 dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6) override;
    quint32 dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data6,
                               uint8_t *dataMask6, uint8_t *tristate, uint8_t *tristateMask) override;
    quint32 dioWrite1(quint32 device, quint32 line, uint8_t level) override;
    quint32 dioRead1(quint32 device, quint32 line, uint8_t *byte) override;

private:
    explicit LibraryCard(const QString &fileName);

    QLibrary m_library;
    OstrelGetDevicesFn *m_getDevices = nullptr;
    OstrelReloadDeviceLinksFn *m_reloadDeviceLinks = nullptr;
    OstrelDioConfigureFn *m_dioConfigure = nullptr;
    OstrelDioConfigureMaskedFn *m_dioConfigureMasked = nullptr;
    OstrelDioWrite1Fn *m_dioWrite1 = nullptr;
    OstrelDioRead1Fn *m_dioRead1 = nullptr;
};
