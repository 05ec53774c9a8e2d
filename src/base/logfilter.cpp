/*
 * Searches log lines as raw UTF-8 bytes without decoding them: LogSearch folds its text once and
 * scans byte by byte, and LogFilter decides line by line, using one such search to find a switch's
 * number.
 */
#include "base/logfilter.h"

namespace {

constexpr char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

LogSearch::LogSearch(const QString &text)
    : m_needle(text.toUtf8().toLower()) // toLower() folds ASCII letters only
{
}

qsizetype LogSearch::indexIn(QByteArrayView utf8, qsizetype from) const
{
    const qsizetype n = m_needle.size();
    if (n == 0)
        return -1;
    const char first = m_needle.front();
    const char firstUpper = first >= 'a' && first <= 'z' ? char(first - 'a' + 'A') : first;
    const char *hay = utf8.data();
    // A text longer than the line makes last negative, so the loop does not run.
    for (qsizetype i = qMax<qsizetype>(0, from), last = utf8.size() - n; i <= last; ++i) {
        if (hay[i] != first && hay[i] != firstUpper)
            continue;
        qsizetype k = 1;
        while (k < n && folded(hay[i + k]) == m_needle[k])
            ++k;
        if (k == n)
            return i;
    }
    return -1;
}

bool LogFilter::passes(LogLevel level, QByteArrayView utf8) const
{
    if (changesOnly && level == LogLevel::CardCall)
        return false;
    if (relayIndex < 0)
        return true;
    // The card calls' texts name a call and a status, never a switch: not read at all.
    if (isCardCall(level))
        return false;
    static const LogSearch word(QStringLiteral("switch "));
    const char digit = char('1' + relayIndex);
    for (qsizetype at = word.indexIn(utf8); at >= 0; at = word.indexIn(utf8, at + 7)) {
        const qsizetype after = at + 8; // past "switch N"
        // With relayIndex 0, "switch 12" does not count: the digit 1 fits but 2 follows, so the
        // search goes on 7 bytes later, past the word.
        if (after <= utf8.size() && utf8[after - 1] == digit &&
            (after == utf8.size() || utf8[after] < '0' || utf8[after] > '9'))
            return true;
    }
    return false;
}
