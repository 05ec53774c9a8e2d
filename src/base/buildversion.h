#pragma once

#include <QString>
#include <QtGlobal>

// The executable's version: four unsigned 16-bit parts, major.minor.release.build. Linux
// executables carry no version resource, so the parts are the ones the build was configured
// with (cmake/Tqm540Version.cmake); each is 0..65535 and is shown unsigned.
struct BuildVersion {
    quint16 major = 0;
    quint16 minor = 0;
    quint16 release = 0;
    quint16 build = 0;

    // The parts of this build.
    static BuildVersion current();

    // Decimal, no leading zeros, joined by '.': {1, 0, 6381, 40568} -> "1.0.6381.40568",
    // {65535, 0, 0, 1} -> "65535.0.0.1".
    QString text() const;
};
