/*
 * Records each switch's positions as packed words in time order and finds them again by binary
 * search. Bands enter through append(), which keeps two side records in step: the list of error
 * bands and the coarse per-bucket bytes. Starts never decrease within a switch, and the searches
 * depend on that. When the cap drops the oldest band, its entries leave the side records in the
 * same call. The lookups take relay index and position unchecked, so callers must keep them in
 * range.
 */
#include "health/healthtimeline.h"

#include <algorithm>

namespace {

// Bits 0-47 the start in ms after the origin (8900 years), 48-55 the input, 56-63 the state.
constexpr quint64 OffsetMask = (quint64(1) << 48) - 1;

qint64 offsetOf(quint64 packed)
{
    return qint64(packed & OffsetMask);
}

constexpr quint8 FeedbackErrorBit = 0x40;
constexpr quint8 CommunicationErrorBit = 0x80;
constexpr quint8 ErrorBits = FeedbackErrorBit | CommunicationErrorBit;

} // namespace

HealthTimeline::HealthTimeline(qint64 originMs, qsizetype capPerSwitch)
    : m_originMs(originMs)
    , m_cap(std::max<qsizetype>(capPerSwitch, 1))
{
}

quint64 HealthTimeline::pack(qint64 offsetMs, TLine input, State state)
{
    return (quint64(offsetMs) & OffsetMask) | (quint64(input) << 48) | (quint64(state) << 56);
}

void HealthTimeline::append(int relayIndex, qint64 ms, TLine input, State state)
{
    if (relayIndex < 0 || relayIndex >= RelayCount)
        return;
    std::deque<quint64> &bands = m_bands[size_t(relayIndex)];
    qint64 offset = std::clamp<qint64>(ms - m_originMs, 0, qint64(OffsetMask));
    if (!bands.empty()) {
        const Band last = band(relayIndex, bandCount(relayIndex) - 1);
        if (last.input == input && last.state == state)
            return;
        // Clamped to the previous start so that the offsets stay sorted, as bandAt() and
        // errorFrom() need: 900 after a band at 1000 is stored as 1000.
        offset = std::max(offset, offsetOf(bands.back()));
    }
    std::deque<quint32> &errors = m_errors[size_t(relayIndex)];
    qsizetype &dropped = m_dropped[size_t(relayIndex)];
    // Numbered among all bands ever started, so dropping old ones never renumbers the list: with
    // 100 dropped and 5 kept, the new band is 105.
    if (isError(state))
        errors.push_back(quint32(dropped + qsizetype(bands.size())));
    bands.push_back(pack(offset, input, state));
    summarise(relayIndex, offset, input, state);
    if (qsizetype(bands.size()) > m_cap) {
        bands.pop_front();
        if (!errors.empty() && errors.front() == quint32(dropped))
            errors.pop_front();
        ++dropped;
        // The summary starts where the bands kept start.
        std::deque<quint8> &summary = m_summary[size_t(relayIndex)];
        qint64 &first = m_summaryFirst[size_t(relayIndex)];
        // The last bucket belongs to the newest band, so the loop stops before the summary runs
        // empty.
        for (const qint64 keep = offsetOf(bands.front()) / SummaryMs; first < keep; ++first)
            summary.pop_front();
    }
}

void HealthTimeline::summarise(int relayIndex, qint64 offsetMs, TLine input, State state)
{
    std::deque<quint8> &summary = m_summary[size_t(relayIndex)];
    qint64 &first = m_summaryFirst[size_t(relayIndex)];
    const qint64 bucket = offsetMs / SummaryMs;
    if (summary.empty()) {
        first = bucket;
        summary.push_back(0);
    }
    // The buckets since the last band's hold that band to their ends, with no error of their own.
    const quint8 carried = summary.back() & quint8(~ErrorBits);
    // A band at offset 100000 falls in bucket 6; if the last bucket was 3, buckets 4 to 6 are
    // added holding the old band, and 6 is then overwritten below.
    while (first + qint64(summary.size()) <= bucket)
        summary.push_back(carried);
    // Marks already in the bucket survive a later band, so an error confirmed away within the same
    // bucket still shows.
    quint8 errorBits = summary.back() & ErrorBits;
    if (state == State::CommunicationError)
        errorBits |= CommunicationErrorBit;
    else if (isError(state))
        errorBits |= FeedbackErrorBit;
    summary.back() = quint8(quint8(input) & 0x7) | quint8((quint8(state) & 0x7) << 3) | errorBits;
}

qint64 HealthTimeline::summaryLast(int relayIndex) const
{
    return m_summaryFirst[size_t(relayIndex)] + qint64(m_summary[size_t(relayIndex)].size()) - 1;
}

HealthTimeline::Summary HealthTimeline::summary(int relayIndex, qint64 bucket) const
{
    const quint8 b = m_summary[size_t(relayIndex)][size_t(bucket - m_summaryFirst[size_t(relayIndex)])];
    return {TLine(b & 0x7), State((b >> 3) & 0x7), (b & FeedbackErrorBit) != 0,
            (b & CommunicationErrorBit) != 0};
}

HealthTimeline::Band HealthTimeline::band(int relayIndex, qsizetype index) const
{
    const quint64 packed = m_bands[size_t(relayIndex)][size_t(index)];
    return {m_originMs + offsetOf(packed), TLine((packed >> 48) & 0xFF), State(packed >> 56)};
}

qsizetype HealthTimeline::bandAt(int relayIndex, qint64 ms) const
{
    const std::deque<quint64> &bands = m_bands[size_t(relayIndex)];
    const qint64 offset = ms - m_originMs;
    // Finds the first band starting after ms; the one before it holds ms. With starts at 0, 500,
    // 500 and 900, 500 gives 3 - 1 = 2.
    const auto after = std::upper_bound(bands.begin(), bands.end(), offset,
                                        [](qint64 o, quint64 packed) { return o < offsetOf(packed); });
    return qsizetype(after - bands.begin()) - 1;
}

qsizetype HealthTimeline::errorFrom(int relayIndex, qint64 ms) const
{
    const std::deque<quint32> &errors = m_errors[size_t(relayIndex)];
    const quint32 dropped = quint32(m_dropped[size_t(relayIndex)]);
    const auto first = std::partition_point(errors.begin(), errors.end(), [&](quint32 number) {
        return band(relayIndex, qsizetype(number - dropped)).startMs < ms;
    });
    // Both numbers are cut to 32 bits, and their unsigned difference stays the right index even
    // after the running count wraps.
    return first == errors.end() ? -1 : qsizetype(*first - dropped);
}

qint64 HealthTimeline::memoryBytes() const
{
    // libstdc++ keeps a deque in 512-byte blocks (64 bands) reached through a map of pointers.
    qint64 bytes = 0;
    for (int r = 0; r < RelayCount; ++r) {
        // The + 1 counts the partly filled last block: 1,209,600 bands give 18,901 blocks.
        bytes += (qint64(m_bands[size_t(r)].size()) / 64 + 1) * (512 + qint64(sizeof(void *)));
        bytes += (qint64(m_errors[size_t(r)].size()) / 128 + 1) * (512 + qint64(sizeof(void *)));
        bytes += (qint64(m_summary[size_t(r)].size()) / 512 + 1) * (512 + qint64(sizeof(void *)));
    }
    return bytes;
}
