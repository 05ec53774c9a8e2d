#include "remote/scpilineframer.h"

#include <algorithm>

namespace {

// The blanks QByteArray::trimmed() drops, so that a line that did not begin is one that trims
// to nothing.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

QList<ScpiLineFramer::Line> ScpiLineFramer::feed(QByteArrayView bytes)
{
    QList<Line> lines;
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        const QByteArrayView part = lf < 0 ? bytes : bytes.first(lf);
        bytes = lf < 0 ? QByteArrayView() : bytes.sliced(lf + 1);
        if (!m_discarding) {
            // One byte more than the limit is kept: it may be the CR of a line of exactly the limit.
            if (m_buffer.size() + part.size() > MaxLineBytes + 1) {
                m_discarding = true;
                m_buffer.clear();
            } else {
                m_buffer.append(part);
            }
        }
        m_begun = m_begun || m_discarding || !std::all_of(part.begin(), part.end(), isBlank);
        if (lf < 0)
            break;
        if (!m_discarding && m_buffer.endsWith('\r'))
            m_buffer.chop(1);
        if (m_discarding || m_buffer.size() > MaxLineBytes)
            lines.append(Line{QByteArray(), true});
        else
            lines.append(Line{m_buffer, false});
        m_buffer.clear();
        m_discarding = false;
        m_begun = false;
    }
    return lines;
}
