#pragma once

#include "relay/tline.h"

#include <QtGlobal>

#include <array>
#include <deque>

// The positions of the five switches over time, like a logic analyser's capture: per switch a
// run of bands, each starting where the selected input or the readback's verdict changed and
// lasting until the next one starts. A readback that finds what the last one found adds nothing,
// so a quiet switch costs one band however long it stands.
//
// Memory: a band is 8 bytes (a 48-bit millisecond offset, the input, the state), kept in a deque
// (about 1 % more); an error band is also listed by its 4-byte number, so that a view finds the
// error marks in a stretch without walking the bands. A bench that switches every second makes
// two bands a second (driven, then confirmed): seven days are 1,209,600 bands, 9.7 MB. Each
// switch keeps at most capPerSwitch bands (1,500,000 by default: 12 MB, 18 MB if every band were
// an error) and drops its oldest first, so five switches stay under 92 MB whatever runs.
//
// For views too wide to tell bands apart, a coarse summary: per SummaryMs of time one byte, the
// input and state that held at its end and whether an error mark falls in it. A week is 37,800
// bytes a switch, read in order, where the bands of a week are 9.7 MB reached by binary searches.
// It covers the same time as the bands kept.
class HealthTimeline {
public:
    // Unconfirmed from a drive until the readback's verdict; the last four are error marks.
    enum class State : quint8 { Driven, Confirmed, WrongInput, NoContact, TwoContacts, CommunicationError };
    static bool isError(State s) { return s >= State::WrongInput; }

    struct Band {
        qint64 startMs = 0; // on the Clock's scale
        TLine input = ilNone;
        State state = State::Driven;
    };

    static constexpr qsizetype DefaultCapPerSwitch = 1'500'000;
    static constexpr qint64 SummaryMs = 16'000;

    // One SummaryMs of the summary: bucket k covers [originMs + k * SummaryMs, + SummaryMs).
    struct Summary {
        TLine input = ilNone; // at the bucket's end
        State state = State::Driven;
        bool feedbackError = false; // an error band of that kind starts in the bucket
        bool communicationError = false;
    };

    // originMs: the earliest time the timeline holds (the start of the run); earlier times are
    // taken as originMs.
    explicit HealthTimeline(qint64 originMs, qsizetype capPerSwitch = DefaultCapPerSwitch);

    // Starts a band at ms, unless the switch's last band has the same input and state. Time
    // never runs back: an ms before the last band's start is taken as that start.
    void append(int relayIndex, qint64 ms, TLine input, State state);

    qint64 originMs() const { return m_originMs; }
    qsizetype bandCount(int relayIndex) const { return qsizetype(m_bands[size_t(relayIndex)].size()); }
    Band band(int relayIndex, qsizetype index) const;
    // The band that holds ms: the last one starting at or before it; -1 before the first band.
    // A binary search: O(log n).
    qsizetype bandAt(int relayIndex, qint64 ms) const;
    qsizetype droppedCount(int relayIndex) const { return m_dropped[size_t(relayIndex)]; }
    // The first error band starting at or after ms, as a band index; -1 when there is none.
    qsizetype errorFrom(int relayIndex, qint64 ms) const;
    qsizetype capPerSwitch() const { return m_cap; }
    // The buckets summarised, first to last: from the first band kept to the last band's start
    // (later buckets hold the last band, with no error); none (first > last) without bands.
    qint64 summaryFirst(int relayIndex) const { return m_summaryFirst[size_t(relayIndex)]; }
    qint64 summaryLast(int relayIndex) const;
    Summary summary(int relayIndex, qint64 bucket) const;
    // Bytes the bands and the summary take: 8 a band plus the deques' block map.
    qint64 memoryBytes() const;

private:
    static quint64 pack(qint64 offsetMs, TLine input, State state);
    void summarise(int relayIndex, qint64 offsetMs, TLine input, State state);

    qint64 m_originMs;
    qsizetype m_cap;
    std::array<std::deque<quint64>, RelayCount> m_bands;
    std::array<std::deque<quint32>, RelayCount> m_errors; // droppedCount + index of each error band
    std::array<qsizetype, RelayCount> m_dropped{};
    // Bits 0-2 the input, 3-5 the state, 6 a feedback error, 7 a communication error.
    std::array<std::deque<quint8>, RelayCount> m_summary;
    std::array<qint64, RelayCount> m_summaryFirst{};
};
