#include "base/buildversion.h"

// Given by src/windows/CMakeLists.txt for this file only, so a new stamp rebuilds nothing else.
#if !defined(TQM540_VERSION_MAJOR) || !defined(TQM540_VERSION_MINOR) || !defined(TQM540_VERSION_RELEASE) ||  \
    !defined(TQM540_VERSION_BUILD)
#error "the build gives the four version parts"
#endif

static_assert(TQM540_VERSION_MAJOR <= 0xFFFF && TQM540_VERSION_MINOR <= 0xFFFF &&
                  TQM540_VERSION_RELEASE <= 0xFFFF && TQM540_VERSION_BUILD <= 0xFFFF,
              "each version part is a 16-bit number");

BuildVersion BuildVersion::current()
{
    return {quint16(TQM540_VERSION_MAJOR), quint16(TQM540_VERSION_MINOR), quint16(TQM540_VERSION_RELEASE),
            quint16(TQM540_VERSION_BUILD)};
}

QString BuildVersion::text() const
{
    // Through uint so that a part is never taken as a signed 16-bit number (65535, not -1).
    return QStringLiteral("%1.%2.%3.%4")
        .arg(uint(major))
        .arg(uint(minor))
        .arg(uint(release))
        .arg(uint(build));
}
