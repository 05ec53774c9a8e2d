/*
 * Converts between Windows-1252 bytes and UTF-16 text with one table used both ways. decode()
 * indexes it by byte, while encodeOne() searches it by character and gives '?' when nothing
 * matches. encode() and firstUnencodable() both rely on encodeOne(), so they agree on what fits.
 */
#include "config/cp1252.h"

#include <array>

namespace Cp1252 {

namespace {

// 0x80-0x9F, the only bytes where Windows-1252 differs from Latin-1. The undefined five keep
// their own value (0x81 -> U+0081 ...), which makes the table a bijection on all 256 bytes.
constexpr std::array<char16_t, 32> HighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

char encodeOne(char16_t c)
{
    // U+0080 to U+009F go on to the search: U+0081 is found at index 1 and gives 0x81, U+0080 is
    // not in the table and gives '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t i = 0; i < HighTable.size(); ++i) {
        if (HighTable[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

} // namespace

QString decode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        // Plain char may be signed; without the cast 0x80 could turn negative and miss the table.
        const auto u = static_cast<unsigned char>(b);
        *out++ = QChar(u >= 0x80 && u < 0xA0 ? HighTable[u - 0x80] : char16_t(u));
    }
    return text;
}

QByteArray encode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.append('?');
            ++i;
            continue;
        }
        bytes.append(encodeOne(c.unicode()));
    }
    return bytes;
}

qsizetype firstUnencodable(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A real '?' encodes to itself, so it must not count as a failure.
        if (c != u'?' && encodeOne(c) == '?')
            return i;
    }
    return -1;
}

} // namespace Cp1252
