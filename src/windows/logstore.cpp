#include "windows/logstore.h"

#include <QByteArray>

#include <deque>
#include <vector>

namespace {

// Lines are kept as UTF-8 in chunks of ChunkLines lines: one byte array and one end offset per
// line. A status line of 29 characters costs 29 + 4 bytes; a full chunk is squeezed to its size.
constexpr qsizetype ChunkLines = 4096;

struct Chunk {
    QByteArray bytes;
    std::vector<quint32> ends;

    QByteArray lineAt(qsizetype i) const
    {
        const quint32 begin = i == 0 ? 0 : ends[size_t(i - 1)];
        return bytes.mid(begin, ends[size_t(i)] - begin);
    }
};

} // namespace

struct LogStore::Private {
    qsizetype maxLines;
    std::deque<Chunk> chunks;
    qsizetype head = 0; // lines of the first chunk already dropped
    qsizetype count = 0;
    qsizetype dropped = 0;
};

LogStore::LogStore(qsizetype maxLines, QObject *parent)
    : QObject(parent)
    , d(new Private{qMax<qsizetype>(1, maxLines)})
{
}

LogStore::~LogStore()
{
    delete d;
}

void LogStore::append(const QString &text)
{
    if (d->chunks.empty() || qsizetype(d->chunks.back().ends.size()) == ChunkLines) {
        if (!d->chunks.empty())
            d->chunks.back().bytes.squeeze();
        d->chunks.emplace_back();
        d->chunks.back().ends.reserve(ChunkLines);
        d->chunks.back().bytes.reserve(ChunkLines * 40);
    }
    Chunk &c = d->chunks.back();
    c.bytes.append(text.toUtf8());
    c.ends.push_back(quint32(c.bytes.size()));
    ++d->count;

    if (d->count > d->maxLines) {
        ++d->head;
        --d->count;
        ++d->dropped;
        if (d->head == ChunkLines) {
            d->chunks.pop_front();
            d->head = 0;
        }
    }
    emit linesAppended();
}

qsizetype LogStore::lineCount() const
{
    return d->count;
}

qsizetype LogStore::droppedCount() const
{
    return d->dropped;
}

qsizetype LogStore::maxLines() const
{
    return d->maxLines;
}

QString LogStore::line(qsizetype index) const
{
    if (index < 0 || index >= d->count)
        return {};
    const qsizetype absolute = index + d->head;
    return QString::fromUtf8(d->chunks[size_t(absolute / ChunkLines)].lineAt(absolute % ChunkLines));
}

QString LogStore::text() const
{
    QStringList lines;
    lines.reserve(d->count);
    for (qsizetype i = 0; i < d->count; ++i)
        lines.append(line(i));
    return lines.join(QLatin1Char('\n'));
}
