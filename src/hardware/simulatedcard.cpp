/*
 * Models the switches in software, driven by the same calls as a real card. Configure and write
 * calls change the port mask, tristate and latches; coilsChanged() then compares the energised
 * coils before and after, to start or drop moves and record breaches. Nothing runs on a timer:
 * settle() works out from the Clock what has happened to a switch since it was last looked at, so
 * it has to run before a position is used or a target replaced. A change of coil state must take
 * energisedCoils() first and pass it to coilsChanged() afterwards.
 */
#include "hardware/simulatedcard.h"

#include "hardware/clock.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <utility>

namespace {

constexpr int LineCount = 48;
constexpr int CoilLines = 24;
constexpr int FirstFeedbackLine = 24;
constexpr int UsedFeedbackLines = 4 * RelayCount; // lines 24..43; 44..47 read 0

bool isOurDevice(quint32 device)
{
    return device == diOnly || device == 0;
}

TLine nextInput(TLine input)
{
    // Cyclic: 1 gives 1 % 4 + 1 = 2, and 4 gives 0 + 1 = 1.
    return TLine(input % 4 + 1);
}

} // namespace

SimulatedCard::SimulatedCard(Clock &clock, const Positions &positions)
    : m_clock(clock)
{
    for (int r = 0; r < RelayCount; ++r)
        setPosition(r, positions[size_t(r)]);
}

SimulatedCard::Positions SimulatedCard::positionsFromEnvironment()
{
    Positions positions{ilRight, ilRight, ilRight, ilRight, ilRight};
    const QList<QByteArray> parts = qgetenv("TQM540_SIM_POSITIONS").split(',');
    // Entries beyond the fifth are ignored and bad ones keep the default: "3,,x,2" gives 3, 1, 1,
    // 2, 1.
    for (int r = 0; r < RelayCount && r < parts.size(); ++r) {
        bool ok = false;
        const int p = parts[r].trimmed().toInt(&ok);
        if (ok && isInput(p))
            positions[size_t(r)] = TLine(p);
    }
    return positions;
}

void SimulatedCard::stickFromEnvironment()
{
    const QList<QByteArray> parts = qgetenv("TQM540_SIM_STUCK").split(',');
    for (const QByteArray &part : parts) {
        bool ok = false;
        const int s = part.trimmed().toInt(&ok);
        if (ok && s >= 1 && s <= RelayCount)
            setStuck(s - 1, true);
    }
}

bool SimulatedCard::fails(Operation op, quint32 &status)
{
    Failure &f = m_failures[size_t(op)];
    if (f.times == 0)
        return false;
    // With pass = 1 and times = 2, the first call works, the next two fail, and then times is 0
    // and calls work again. A times of -1 is not counted down, so the failures go on.
    if (f.pass > 0) {
        --f.pass;
        return false;
    }
    if (f.times > 0)
        --f.times;
    status = f.status;
    return true;
}

std::optional<quint32> SimulatedCard::refusal(Operation op, quint32 device)
{
    quint32 status = 0;
    // Comes first, so a set failure answers, and is counted down, even while the card is unplugged
    // or the device index is wrong.
    if (fails(op, status))
        return status;
    if (!m_attached)
        return StatusDeviceRemoved;
    if (!isOurDevice(device))
        return StatusDeviceNotFound;
    return std::nullopt;
}

quint32 SimulatedCard::getDevices()
{
    quint32 status = 0;
    if (fails(Operation::GetDevices, status))
        return status;
    return m_linked ? 1 : 0;
}

quint32 SimulatedCard::reloadDeviceLinks()
{
    m_linked = m_attached;
    quint32 status = 0;
    if (fails(Operation::ReloadDeviceLinks, status))
        return status;
    return m_attached ? 0 : StatusDeviceRemoved;
}

quint32 SimulatedCard::dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6)
{
    if (const std::optional<quint32> status = refusal(Operation::DioConfigure, device))
        return *status;
    if (!outMask || !data6)
        return StatusInvalidParameter;
    const quint32 before = energisedCoils();
    m_tristate = tristate;
    m_outMask = *outMask & 0x3F;
    for (size_t k = 0; k < m_latch.size(); ++k)
        m_latch[k] = data6[k];
    // A whole configuration puts back the coils the program holds (latched ones), not a pulse:
    // the hold limit is not theirs.
    const std::optional<qint64> limit = std::exchange(m_holdLimitMs, std::nullopt);
    // coilsChanged() copies the limit into the coils that come on, so it has to be unset during
    // this call. Coils that were already on keep the limit they started with.
    coilsChanged(before);
    m_holdLimitMs = limit;
    return 0;
}

quint32 SimulatedCard::dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask,
                                          uint8_t *data6, uint8_t *dataMask6, uint8_t *tristate,
                                          uint8_t *tristateMask)
{
    if (const std::optional<quint32> status = refusal(Operation::DioConfigureMasked, device))
        return *status;
    if (!outMask || !outMaskMask || !data6 || !dataMask6 || !tristate || !tristateMask)
        return StatusInvalidParameter;
    const quint32 before = energisedCoils();
    // Bits set in the mask come from the new value, the others stay: 0x07 with mask 0x02 and new
    // value 0x00 becomes 0x05. The 0x3F keeps the six existing ports.
    m_outMask = quint8((m_outMask & ~*outMaskMask) | (*outMask & *outMaskMask)) & 0x3F;
    for (size_t k = 0; k < m_latch.size(); ++k)
        m_latch[k] = quint8((m_latch[k] & ~dataMask6[k]) | (data6[k] & dataMask6[k]));
    m_tristate = quint8((m_tristate & ~*tristateMask) | (*tristate & *tristateMask));
    // Called once, after all three changes, so that going from one coil to another in a single
    // configuration is not taken for an overlap.
    coilsChanged(before);
    return 0;
}

quint32 SimulatedCard::dioWrite1(quint32 device, quint32 line, uint8_t level)
{
    if (const std::optional<quint32> status = refusal(Operation::DioWrite1, device))
        return *status;
    if (line >= LineCount)
        return StatusInvalidParameter;
    const quint32 before = energisedCoils();
    const quint8 bit = quint8(1u << (line % 8));
    quint8 &latch = m_latch[line / 8];
    latch = level ? quint8(latch | bit) : quint8(latch & ~bit);
    coilsChanged(before);
    return 0;
}

quint32 SimulatedCard::dioRead1(quint32 device, quint32 line, uint8_t *byte)
{
    if (const std::optional<quint32> status = refusal(Operation::DioRead1, device))
        return *status;
    if (line >= LineCount || !byte)
        return StatusInvalidParameter;
    const quint32 port = line / 8;
    if (m_outMask & (1u << port)) {
        *byte = (m_latch[port] >> (line % 8)) & 1;
        return 0;
    }
    const int feedback = int(line) - FirstFeedbackLine;
    if (feedback < 0 || feedback >= UsedFeedbackLines) {
        *byte = 0; // an undriven coil line, or an input with nothing wired to it
        return 0;
    }
    Switch &s = m_switches[size_t(feedback / 4)];
    settle(s);
    const TLine input = TLine(feedback % 4 + 1);
    bool closed = false;
    switch (s.contacts) {
    case Contacts::One: closed = input == s.position; break;
    case Contacts::None: closed = false; break;
    case Contacts::Two: closed = input == s.position || input == nextInput(s.position); break;
    }
    *byte = closed ? 1 : 0;
    return 0;
}

quint32 SimulatedCard::energisedCoils() const
{
    if (!m_attached || m_tristate)
        return 0;
    quint32 coils = 0;
    for (quint32 port = 0; port < CoilLines / 8; ++port) {
        // Port 1 lands in bits 8 to 15, so bit numbers equal line numbers.
        if (m_outMask & (1u << port))
            coils |= quint32(m_latch[port]) << (8 * port);
    }
    return coils;
}

// Called after every change of ports or latches with the coils energised before it. A coil that
// comes on starts pulling its switch from now; a coil that goes off before its switch arrived
// drops the move. Moves that were due before now are completed first.
void SimulatedCard::coilsChanged(quint32 before)
{
    const quint32 after = energisedCoils();
    if (after == before)
        return;
    const qint64 now = m_clock.nowMs();
    for (int r = 0; r < RelayCount; ++r) {
        const quint32 was = (before >> (4 * r)) & 0xF;
        const quint32 is = (after >> (4 * r)) & 0xF;
        if (was == is)
            continue;
        for (int k = 0; k < 4; ++k) {
            const quint32 bit = 1u << k;
            Coil &coil = m_coils[size_t(4 * r + k)];
            if (is & bit & ~was) {
                coil = {now, m_holdLimitMs};
            } else if (was & bit & ~is) {
                // Only a hold longer than the limit is a breach: exactly 100 ms with a limit of
                // 100 is not recorded.
                if (coil.limitMs && now - coil.sinceMs > *coil.limitMs)
                    m_violations.append(holdViolation(4 * r + k, now - coil.sinceMs, *coil.limitMs));
            }
        }
        if (qPopulationCount(is) > 1 && (is & ~was)) {
            QStringList lines;
            for (int k = 0; k < 4; ++k) {
                if (is & (1u << k))
                    lines.append(QString::number(4 * r + k));
            }
            m_violations.append(QStringLiteral("at %1 ms: coils %2 of switch %3 energised together")
                                    .arg(now)
                                    .arg(lines.join(QLatin1String(" and ")))
                                    .arg(r));
        }
        Switch &s = m_switches[size_t(r)];
        // Must run before the target changes: a coil held long enough and released now would
        // otherwise have its move dropped below, as if released early.
        settle(s);
        const quint32 cameOn = is & ~was;
        if (cameOn) {
            // A cameOn of 4 has two trailing zeros and gives input 3. If several coils come on
            // together, the lowest input wins.
            s.target = TLine(qCountTrailingZeroBits(cameOn) + 1);
            s.targetSinceMs = now;
        } else if (s.target != ilNone && !(is & (1u << (s.target - 1)))) {
            // Released before the switching time. Another coil still held does not take over,
            // since only a coil coming on sets a target.
            s.target = ilNone;
        }
    }
}

// A coil held for the switching time has pulled its switch on its way; it arrives the travel
// time after the coil came on (at once when that is shorter than the switching time).
void SimulatedCard::settle(Switch &s)
{
    const qint64 now = m_clock.nowMs();
    const auto arrive = [&] {
        // With 15 ms switching and 40 ms travel, a coil that comes on at 100 makes its input the
        // moving one from 115 on, and the position changes at 140, even if the coil went off at
        // 120.
        if (s.moving == ilNone || now - s.movingSinceMs < std::max(m_switchingMs, m_travelMs))
            return;
        // A stuck switch still uses up its move, so clearing the fault later does not make it
        // jump.
        if (!s.stuck)
            s.position = s.wrong ? nextInput(s.moving) : s.moving;
        s.moving = ilNone;
    };
    // An earlier move that is due lands first, because the target may overwrite it below; one not
    // yet due is replaced.
    arrive();
    if (s.target == ilNone || now - s.targetSinceMs < m_switchingMs)
        return;
    s.moving = s.target;
    // Travel counts from when the coil came on, so on a late look the arrival may be due already;
    // hence the second arrive().
    s.movingSinceMs = s.targetSinceMs;
    s.target = ilNone;
    arrive();
}

TLine SimulatedCard::position(int relayIndex)
{
    Switch &s = m_switches[size_t(relayIndex)];
    settle(s);
    return s.position;
}

bool SimulatedCard::coilEnergised(int line) const
{
    return line >= 0 && line < CoilLines && (energisedCoils() & (1u << line));
}

void SimulatedCard::setPosition(int relayIndex, TLine input)
{
    Switch &s = m_switches[size_t(relayIndex)];
    s.position = isInput(input) ? input : ilRight;
    // Drops any move under way. A coil still on does not pull the switch again until it has gone
    // off and come back on.
    s.target = ilNone;
    s.moving = ilNone;
}

void SimulatedCard::setAttached(bool attached)
{
    if (attached == m_attached)
        return;
    // Taken before m_attached changes, so that unplugging counts as releasing the coils: moves
    // pulled long enough still complete, and holds past their limit are recorded.
    const quint32 before = energisedCoils();
    m_attached = attached;
    if (attached) {
        // Power-on state: every port an input, every latch low.
        m_outMask = 0;
        m_tristate = 0;
        m_latch.fill(0);
    }
    coilsChanged(before);
}

void SimulatedCard::failCalls(Operation op, std::optional<quint32> status, int times, int after)
{
    m_failures[size_t(op)] = status ? Failure{*status, after, times} : Failure{};
}

QString SimulatedCard::holdViolation(int line, qint64 heldMs, qint64 limitMs) const
{
    return QStringLiteral("at %1 ms: coil %2 of switch %3 held %4 ms (limit %5 ms)")
        .arg(m_clock.nowMs())
        .arg(line)
        .arg(line / 4)
        .arg(heldMs)
        .arg(limitMs);
}

QStringList SimulatedCard::coilSafetyViolations()
{
    QStringList all = m_violations;
    const quint32 on = energisedCoils();
    const qint64 now = m_clock.nowMs();
    for (int line = 0; line < int(m_coils.size()); ++line) {
        const Coil &coil = m_coils[size_t(line)];
        // Added to the returned copy only: coilsChanged() records the hold when the coil goes off,
        // and storing it here too would list it twice.
        if ((on & (1u << line)) && coil.limitMs && now - coil.sinceMs > *coil.limitMs)
            all.append(holdViolation(line, now - coil.sinceMs, *coil.limitMs));
    }
    return all;
}

void SimulatedCard::setStuck(int relayIndex, bool stuck)
{
    m_switches[size_t(relayIndex)].stuck = stuck;
}

void SimulatedCard::setWrongInput(int relayIndex, bool wrong)
{
    m_switches[size_t(relayIndex)].wrong = wrong;
}

void SimulatedCard::setContacts(int relayIndex, Contacts contacts)
{
    m_switches[size_t(relayIndex)].contacts = contacts;
}
