#include "base/logstore.h"

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <vector>

namespace {

// Lines are kept as UTF-8 in chunks of ChunkLines lines: one byte array, one end offset and one
// level per line. A status line of 29 characters costs 29 + 5 bytes; a full chunk is squeezed to its size,
// and a chunk is freed whole once all its lines are dropped, so at most one chunk's worth of
// dropped lines is still held. The 32-bit offsets limit a chunk to 4 GiB, that is lines of
// 1 MiB on average; the program's lines are under 200 bytes.
constexpr qsizetype ChunkLines = 4096;
constexpr qsizetype ChunkReserveBytes = ChunkLines * 40;

struct Chunk {
    QByteArray bytes;
    std::vector<quint32> ends;
    std::vector<LogLevel> levels;

    QByteArrayView lineAt(qsizetype i) const
    {
        const quint32 begin = i == 0 ? 0 : ends[size_t(i - 1)];
        return QByteArrayView(bytes.constData() + begin, ends[size_t(i)] - begin);
    }
};

} // namespace

struct LogStore::Private {
    explicit Private(qsizetype max)
        : maxLines(max)
    {
    }

    qsizetype maxLines;
    std::deque<Chunk> chunks;
    qsizetype head = 0; // lines of the first chunk already dropped
    qsizetype count = 0;
    qsizetype dropped = 0;
    qsizetype longest = 0;

    QByteArrayView lineAt(qsizetype index) const
    {
        const qsizetype absolute = index + head;
        return chunks[size_t(absolute / ChunkLines)].lineAt(absolute % ChunkLines);
    }
    LogLevel levelAt(qsizetype index) const
    {
        const qsizetype absolute = index + head;
        return chunks[size_t(absolute / ChunkLines)].levels[size_t(absolute % ChunkLines)];
    }
};

LogStore::LogStore(qsizetype maxLines, QObject *parent)
    : QObject(parent)
    , d(new Private(qMax<qsizetype>(1, maxLines)))
{
}

LogStore::~LogStore()
{
    delete d;
}

void LogStore::append(const QString &text, LogLevel level)
{
    if (d->chunks.empty() || qsizetype(d->chunks.back().ends.size()) == ChunkLines) {
        if (!d->chunks.empty())
            d->chunks.back().bytes.squeeze();
        d->chunks.emplace_back();
        d->chunks.back().ends.reserve(ChunkLines);
        d->chunks.back().levels.reserve(ChunkLines);
        d->chunks.back().bytes.reserve(ChunkReserveBytes);
    }
    Chunk &c = d->chunks.back();
    c.bytes.append(text.toUtf8());
    c.ends.push_back(quint32(c.bytes.size()));
    c.levels.push_back(level);
    ++d->count;
    d->longest = qMax(d->longest, text.size());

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

qsizetype LogStore::longestLineLength() const
{
    return d->longest;
}

QString LogStore::line(qsizetype index) const
{
    if (index < 0 || index >= d->count)
        return {};
    return QString::fromUtf8(d->lineAt(index));
}

QByteArrayView LogStore::utf8Line(qsizetype index) const
{
    if (index < 0 || index >= d->count)
        return {};
    return d->lineAt(index);
}

LogLevel LogStore::level(qsizetype index) const
{
    if (index < 0 || index >= d->count)
        return LogLevel::Info;
    return d->levelAt(index);
}

QString LogStore::text() const
{
    // One UTF-8 buffer decoded once: a million lines would otherwise cost a million strings.
    QByteArray all;
    qsizetype bytes = d->count;
    for (const Chunk &c : d->chunks)
        bytes += c.bytes.size();
    all.reserve(bytes);
    for (qsizetype i = 0; i < d->count; ++i) {
        if (i > 0)
            all.append('\n');
        all.append(d->lineAt(i));
    }
    return QString::fromUtf8(all);
}
