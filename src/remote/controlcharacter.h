#pragma once

#include <QChar>

// Which characters count as control characters in what a remote client sends and is sent.
enum class Controls {
    C0,   // U+0000..U+001F and DEL: what breaks a line that is sent or logged
    C0C1, // also U+0080..U+009F, Unicode's whole control category: what a name or string refuses
};

inline bool isControlCharacter(QChar c, Controls which)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || (which == Controls::C0C1 && u >= 0x80 && u < 0xA0);
}
