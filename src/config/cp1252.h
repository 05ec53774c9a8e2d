#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Windows-1252, the 8-bit code page of configuration files without a byte-order mark, so that
// files written by the Windows build read the same here. Our own table, not the system's codec:
// the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the C1
// controls of the same number, as Windows does, so every byte 0x00-0xFF survives decode + encode.
//
//   bytes 41 80 81 E9  ->  "A\u20AC\u0081\u00E9"  ->  bytes 41 80 81 E9
namespace Cp1252 {

// One character per byte; never fails.
QString decode(QByteArrayView bytes);

// One byte per character. A character the code page cannot hold becomes '?': U+0100 and above
// except the 27 typographic characters at 0x80-0x9F (U+20AC -> 0x80), and the C1 controls other
// than the five kept ones (U+0080 -> '?'). A character outside the BMP becomes one '?', not two.
QByteArray encode(QStringView text);

// The index of the first character encode() would turn into '?' (a surrogate pair counts as one
// character, at the index of its first half); -1 when the code page holds the whole text.
//   "Ohm \u03A9" -> 4, "caf\u00E9 \u20AC" -> -1
qsizetype firstUnencodable(QStringView text);

} // namespace Cp1252
