#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts a connection's byte stream into lines: a line ends at LF, and a CR just before the LF is
// dropped. A line longer than MaxLineBytes is not kept: its bytes are dropped up to its LF, and
// it comes out as one overrun entry in its place, so the connection stays usable and the buffer
// never grows past the limit.
//
//   "*IDN?\r\nROUT:CL" -> {"*IDN?"}, then "OS? (@101)\n" -> {"ROUT:CLOS? (@101)"}
class ScpiLineFramer {
public:
    static constexpr qsizetype MaxLineBytes = 4096;

    struct Line {
        QByteArray text;
        bool overrun = false; // the line was too long; text is empty
        friend bool operator==(const Line &, const Line &) = default;
    };

    // The lines completed by these bytes, in order.
    QList<Line> feed(QByteArrayView bytes);

    // Bytes of an unfinished line held now (at most MaxLineBytes + 1).
    qsizetype pending() const { return m_buffer.size(); }
    // The unfinished line holds a byte other than a blank (space, tab, CR, ...), or is an
    // over-long one being dropped: "  " -> false, "  *ID" -> true, ";" -> true.
    bool lineBegun() const { return m_begun; }

private:
    QByteArray m_buffer;
    bool m_discarding = false;
    bool m_begun = false;
};
