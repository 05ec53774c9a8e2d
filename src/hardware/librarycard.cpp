/*
 * Loads a shared library at run time and forwards each card operation to the function resolved for
 * it. load() settles the name, builds the object around its QLibrary, loads the file, resolves the
 * symbols, and hands the card out only when all of that worked. The forwarding methods therefore
 * call their pointers without a null check.
 */
#include "hardware/librarycard.h"

#include <QDir>
#include <QStringList>

namespace {

template <typename Fn>
void resolve(QLibrary &library, const char *symbol, Fn *&function, QStringList &missing)
{
    // QLibrary returns a generic function pointer, and the cast takes its type from the member
    // passed in. Nothing checks the match, so each member's type must be the signature of its
    // symbol.
    function = reinterpret_cast<Fn *>(library.resolve(symbol));
    if (!function)
        missing.append(QString::fromLatin1(symbol));
}

} // namespace

LibraryCard::LibraryCard(const QString &fileName)
    : m_library(fileName)
{
}

QString LibraryCard::libraryName(QString *reason)
{
    const QString configured = qEnvironmentVariable("TQM540_CARD_LIBRARY");
    // An empty variable counts as unset. QLibrary adds the platform's prefix and suffix to the
    // bare name.
    if (configured.isEmpty())
        return QStringLiteral("Ostrel");
    if (!QDir::isAbsolutePath(configured)) {
        if (reason)
            *reason =
                QStringLiteral("TQM540_CARD_LIBRARY must be an absolute path, not \"%1\"").arg(configured);
        return {};
    }
    return configured;
}

std::unique_ptr<LibraryCard> LibraryCard::load(QString *reason)
{
    const QString name = libraryName(reason);
    // An empty name means the path was refused; *reason, if given, is already set.
    if (name.isEmpty())
        return nullptr;
    return load(name, reason);
}

std::unique_ptr<LibraryCard> LibraryCard::load(const QString &fileName, QString *reason)
{
    // The constructor is private and out of reach of std::make_unique, hence the plain new.
    std::unique_ptr<LibraryCard> card(new LibraryCard(fileName));
    QLibrary &library = card->m_library;
    if (!library.load()) {
        if (reason)
            *reason =
                QStringLiteral("Card library \"%1\" not loaded: %2").arg(fileName, library.errorString());
        return nullptr;
    }
    QStringList missing;
    resolve(library, "GetDevices", card->m_getDevices, missing);
    resolve(library, "Ostrel_ReloadDeviceLinks", card->m_reloadDeviceLinks, missing);
    resolve(library, "DIO_Configure", card->m_dioConfigure, missing);
    resolve(library, "DIO_ConfigureMasked", card->m_dioConfigureMasked, missing);
    resolve(library, "DIO_Write1", card->m_dioWrite1, missing);
    resolve(library, "DIO_Read1", card->m_dioRead1, missing);
    if (!missing.isEmpty()) {
        if (reason)
            *reason =
                QStringLiteral("Card library \"%1\" lacks %2").arg(library.fileName(), missing.join(u", "));
        // Pointers resolved so far may dangle after this; the card that holds them is destroyed on
        // return, so none is called.
        library.unload();
        return nullptr;
    }
    return card;
}

quint32 LibraryCard::getDevices()
{
    return m_getDevices();
}

quint32 LibraryCard::reloadDeviceLinks()
{
    return m_reloadDeviceLinks();
}

quint32 LibraryCard::dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6)
{
    return m_dioConfigure(device, tristate, outMask, data6);
}

quint32 LibraryCard::dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask,
                                        uint8_t *data6, uint8_t *dataMask6, uint8_t *tristate,
                                        uint8_t *tristateMask)
{
    return m_dioConfigureMasked(device, outMask, outMaskMask, data6, dataMask6, tristate, tristateMask);
}

quint32 LibraryCard::dioWrite1(quint32 device, quint32 line, uint8_t level)
{
    return m_dioWrite1(device, line, level);
}

quint32 LibraryCard::dioRead1(quint32 device, quint32 line, uint8_t *byte)
{
    return m_dioRead1(device, line, byte);
}
