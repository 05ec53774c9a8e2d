#include "hardware/switchcontroller.h"

#include "base/logstore.h"
#include "base/switchoptions.h"
#include "hardware/card.h"
#include "hardware/clock.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

const QString NoteInitCard = QStringLiteral("InitCard: DIO_Configure Ports 0-2 output, 3-5 input");
const QString NoteRead = QStringLiteral("DIORead1");
const QString NoteLatchRelease = QStringLiteral("inactivate the previously selected relay - LATCH mode only");
const QString NoteActivate = QStringLiteral("activate the newly selected relay");
const QString NoteMaskedActivate = QStringLiteral("DIO_ConfigureMasked");
const QString NotePulseEnd = QStringLiteral("DIO_Write1()");
const QString NotEnergisedText = QStringLiteral("Line %1 not energised: line %2 could not be released");
const QString FeedbackErrorText =
    QStringLiteral("Error: Switch position feedback error. Please confirm relay selections.");

// The two buffers of one selection's DIO_ConfigureMasked calls: byte k stands for port k, line b
// is bit b % 8 of byte b / 8, and only lines whose bit is set in the mask change. A line at a
// nonzero level has its data bit set; a line at level 0 has its bit clear, and so has every other
// line of the mask that is at level 0, while the byte's remaining bits are set.
//
// A selection puts the previously selected input's coil into the buffers at level 0 first (when
// that was an input), so the activation releases it and energises the new coil in one call, in
// pulse and latch mode alike, and two coils of a switch are never energised together. The pulse
// end then puts the new coil at level 0 too; the old one stays at 0.
//
// Relay 0 from ilRight (line 0) to ilTop (line 3):
//   on entry     mask[0] = 0x01  data[0] = 0xFE   (line 0 at 0)
//   activation   mask[0] = 0x09  data[0] = 0xFE   (line 0 at 0, line 3 at 1)
//   pulse end    mask[0] = 0x09  data[0] = 0xF6   (lines 0 and 3 at 0)
// The other five bytes stay 0 with mask 0. From ilNone, the activation alone is mask 0x08, data 0x08.
struct MaskedCoils {
    std::array<uint8_t, 6> data{};
    std::array<uint8_t, 6> mask{};

    void put(int line, quint8 level)
    {
        const size_t k = size_t(line / 8);
        const auto bit = uint8_t(1u << (line % 8));
        if (level) {
            data[k] |= bit;
        } else {
            const auto off = uint8_t((mask[k] & ~data[k]) | bit);
            data[k] = uint8_t(~off);
        }
        mask[k] |= bit;
    }
};

} // namespace

SwitchController::SwitchController(Card &card, Clock &clock, const SwitchOptions &options, LogStore &log,
                                   const RelayStates &relays, QObject *parent)
    : QObject(parent)
    , m_card(card)
    , m_clock(clock)
    , m_options(options)
    , m_log(log)
    , m_locale(QLocale::system())
    , m_timeFormat(timeFormatWithoutZone(m_locale.timeFormat(QLocale::LongFormat)))
    , m_relays(relays)
{
    m_heldCoil.fill(-1);
    connect(&ReadbackTimer, &QTimer::timeout, this, &SwitchController::ReadbackTimerTimer);
    // Precise, as the pulse's timers are: a coarse timer may fire up to 5 % of its interval late,
    // and the first read after a selection's 50 ms comes at 500 ms again.
    ReadbackTimer.setTimerType(Qt::PreciseTimer);
    ReadbackTimer.start(ReadbackIntervalMs);
}

SwitchController::~SwitchController()
{
    // A pulse under way at the end (the event loop has returned) finishes and releases its coil.
    finishPulse();
}

QString SwitchController::timeFormatWithoutZone(const QString &format)
{
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            out += c;
            ++i;
            continue;
        }
        // A run of 't' is the zone: drop it with the blanks that joined it to the rest.
        while (i < format.size() && format.at(i) == u't')
            ++i;
        if (!out.isEmpty() && out.back().isSpace()) {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else {
            while (i < format.size() && format.at(i).isSpace())
                ++i;
        }
    }
    return out.trimmed();
}

quint32 SwitchController::HandleStatus(quint32 stat, const QString &note)
{
    bCommunicationError = true;
    switch (stat) {
    case 0: ShowCommunicationError(QString()); break;
    case 2: ShowCommunicationError(QStringLiteral("Device not found")); break;
    case 1349: ShowCommunicationError(QStringLiteral("Unsupported command")); break;
    case 1617: ShowCommunicationError(QStringLiteral("Device removed")); break;
    default: // the flag stays set, the labels stay as they are
        m_communicationErrorText = QStringLiteral("Code %1 on %2").arg(stat).arg(note);
        break;
    }
    QString line = localTimeText();
    line += QLatin1String(" : Code ");
    line += QString::number(stat);
    line += QLatin1String(" on ");
    line += note;
    m_log.append(line, stat == 0 ? LogLevel::CardCall : LogLevel::FailedCardCall);
    return stat;
}

// Every readback tick logs 21 status lines. The text is made once per second of UTC: the local
// offset only changes on whole seconds, and the format shows no fraction of one.
QString SwitchController::localTimeText()
{
    const qint64 second = m_wallClock();
    if (second != m_timeTextSecond) {
        m_timeTextSecond = second;
        m_timeText = m_locale.toString(localTime(second), m_timeFormat);
    }
    return m_timeText;
}

// QDateTime looks the zone up again on every conversion (a stat() of the zone file: nearly half
// of a tick's own cost, once a second). The zone's rules, daylight saving time included, apply to every
// second here; the zone itself (TZ, /etc/localtime) is looked up again once a minute.
QTime SwitchController::localTime(qint64 second)
{
    if (second / 60 != m_zoneMinute) {
        m_zoneMinute = second / 60;
        tzset();
    }
    const time_t t = time_t(second);
    tm local{};
    if (!localtime_r(&t, &local))
        return QDateTime::fromSecsSinceEpoch(second).time();
    // A leap second, where the zone counts them, shows as the second before it.
    return {local.tm_hour, local.tm_min, qMin(local.tm_sec, 59)};
}

void SwitchController::ShowCommunicationError(const QString &text)
{
    StatusBar bar = m_statusBar;
    m_communicationErrorText = text;
    if (!text.isEmpty()) {
        bCommunicationError = true;
        bar.errorColor = ErrorRed;
        bar.errorBold = true;
        bar.error = QStringLiteral("Communications Error | ") + text;
        bar.readyLabel = QStringLiteral("Not Ready");
    } else {
        bCommunicationError = false;
        bar.readyLabel = QStringLiteral("Ready");
        if (!bPositionFeedbackError)
            bar = {bar.readyLabel, QString(), ErrorBlack, false};
    }
    setStatusBar(bar);
}

void SwitchController::ShowPositionFeedbackError(const QString &text)
{
    StatusBar bar = m_statusBar;
    if (!text.isEmpty()) {
        bPositionFeedbackError = true;
        bar.errorColor = ErrorRed;
        bar.errorBold = true;
        bar.error = FeedbackErrorText;
    } else {
        bPositionFeedbackError = false;
        if (!bCommunicationError)
            bar = {bar.readyLabel, QString(), ErrorBlack, false};
    }
    setStatusBar(bar);
}

void SwitchController::setStatusBar(const StatusBar &bar)
{
    if (bar == m_statusBar)
        return;
    m_statusBar = bar;
    emit statusChanged();
}

void SwitchController::InitCard()
{
    m_outputData.fill(0);
    configure(m_outputData);
}

void SwitchController::configure(const std::array<uint8_t, 6> &data)
{
    m_card.reloadDeviceLinks();
    configureCard(data);
}

quint32 SwitchController::configureCard(const std::array<uint8_t, 6> &data)
{
    uint8_t outMask = 0x07; // ports 0-2 outputs, 3-5 inputs
    std::array<uint8_t, 6> buffer = data;
    const quint32 stat = HandleStatus(m_card.dioConfigure(diOnly, 0, &outMask, buffer.data()), NoteInitCard);
    if (stat == 0 && data == std::array<uint8_t, 6>{})
        m_heldCoil.fill(-1);
    return stat;
}

quint32 SwitchController::releaseAllCoils()
{
    m_outputData.fill(0);
    return configureCard(m_outputData);
}

// A release whose first call gave stat: tried once more, then the card is configured again.
bool SwitchController::released(quint32 stat, const std::function<quint32()> &retry)
{
    return stat == 0 || retry() == 0 || releaseAllCoils() == 0;
}

void SwitchController::CheckDevice()
{
    if (m_card.getDevices() == 0) {
        ShowCommunicationError(QStringLiteral("Device not found"));
        return;
    }
    // All lines low here would release the coil that holds a switch in latch mode: a passing
    // fault would let a switch move that no one asked to move.
    if (bCommunicationError)
        configure(m_outputData);
    HandleStatus(0, QString());
}

SwitchController::Feedback SwitchController::readFeedback(const RelayState &relay, bool report)
{
    Feedback feedback;
    for (const TLine p : InputLines) {
        // Cleared first: a read that fails leaves an open contact, never whatever was there.
        uint8_t byte = 0;
        const quint32 stat = m_card.dioRead1(diOnly, quint32(relay.RelayPosition[p].FeedbackBit), &byte);
        feedback.failed = feedback.failed || stat != 0;
        if (report)
            HandleStatus(stat, NoteRead);
        if (byte) {
            if (feedback.closed++ == 0)
                feedback.first = p;
        }
    }
    return feedback;
}

std::optional<std::array<bool, 4>> SwitchController::readContacts(int relayIndex)
{
    std::array<bool, 4> contacts{};
    if (relayIndex < 0 || relayIndex >= RelayCount)
        return std::nullopt;
    const RelayState &relay = m_relays[size_t(relayIndex)];
    bool failed = false;
    for (const TLine p : InputLines) {
        uint8_t byte = 0;
        failed = HandleStatus(m_card.dioRead1(diOnly, quint32(relay.RelayPosition[p].FeedbackBit), &byte),
                              NoteRead) != 0 ||
                 failed;
        contacts[size_t(p - ilRight)] = byte != 0;
    }
    if (failed)
        return std::nullopt; // whatever a failed read left in its byte says nothing
    return contacts;
}

void SwitchController::DetermineCurrentPositions()
{
    m_card.reloadDeviceLinks();
    CheckDevice();
    if (bCommunicationError)
        return;
    m_log.append(QStringLiteral("Determining Current Relay Positions based on feedback bits"));
    bool anyError = false;
    for (const RelayState &relay : m_relays) {
        const Feedback feedback = readFeedback(relay, false);
        if (feedback.closed == 1) {
            emit discovered(relay.fRelayIndex, feedback.first);
        } else {
            emit discovered(relay.fRelayIndex, ilError);
            anyError = true;
            ShowPositionFeedbackError(QString::number(relay.fRelayIndex));
        }
    }
    if (!anyError)
        ShowPositionFeedbackError(QString());
}

void SwitchController::echo(const char *call, quint32 device, int line, quint8 level)
{
    QString text = QLatin1String(call);
    text += u'(';
    text += QString::number(device);
    text += QLatin1String(", ");
    text += QString::number(line);
    text += QLatin1String(", ");
    text += QLatin1String(level ? "-1" : "0"); // the level as a Boolean text
    text += QLatin1String(");");
    m_log.append(text, LogLevel::CardCall);
}

quint32 SwitchController::writeCoil(int line, quint8 level, const QString &note)
{
    const quint32 stat = HandleStatus(m_card.dioWrite1(diOnly, quint32(line), level), note);
    m_driveStatus |= stat;
    // Only what the card took: a reconfiguration must not energise a coil whose call failed.
    if (stat == 0) {
        uint8_t &port = m_outputData[size_t(line / 8)];
        const auto bit = uint8_t(1u << (line % 8));
        port = level ? uint8_t(port | bit) : uint8_t(port & ~bit);
    }
    echo("DIO_Write1", diOnly, line, level);
    return stat;
}

void SwitchController::doSelectInput(int relayIndex, TLine aLine)
{
    if (relayIndex < 0 || relayIndex >= RelayCount)
        return;
    // Behind the drive under way and those already waiting, in the order asked: one coil at a
    // time, and a client's selections keep their order.
    if (driving()) {
        m_waiting.append({relayIndex, aLine});
        return;
    }
    drive(relayIndex, aLine);
}

void SwitchController::drive(int relayIndex, TLine aLine)
{
    const RelayState &relay = m_relays[size_t(relayIndex)];
    const bool pulse = m_options.bPulseRelays;
    const bool write1 = m_options.bUseDIO_Write1;
    const TLine old = relay.SelPosition;
    const bool oldDriven = isInput(old); // only the four inputs have a coil that was driven

    if (!isInput(aLine)) {
        emit selected(relayIndex, aLine);
        m_driveStatus = 0;
        endDrive(relayIndex, old, aLine);
        return;
    }
    m_driveStatus = 0;
    m_driving = true;

    const int oldBit = relay.RelayPosition[old].ControlBit;
    const int newBit = relay.RelayPosition[aLine].ControlBit;
    int &held = m_heldCoil[size_t(relayIndex)];
    // The latch release, and a coil still held from a latched selection that the release does
    // not reach (pulse mode chosen since, or a position without a coil selected since).
    const int latchRelease = !pulse && oldDriven && old != aLine ? oldBit : -1;
    const int stale = held >= 0 && held != newBit && held != latchRelease ? held : -1;

    MaskedCoils masked;
    if (oldDriven)
        masked.put(oldBit, RelayOffLevel);
    if (stale >= 0)
        masked.put(stale, RelayOffLevel);
    const auto configureMasked = [this](MaskedCoils masked, const QString &note, int line, quint8 level) {
        uint8_t outMask = 0x07;
        uint8_t outMaskMask = 0x07;
        uint8_t tristate = 0;
        uint8_t tristateMask = 0xFF;
        const std::array<uint8_t, 6> data = masked.data;
        const std::array<uint8_t, 6> mask = masked.mask;
        const quint32 stat =
            HandleStatus(m_card.dioConfigureMasked(diOnly, &outMask, &outMaskMask, masked.data.data(),
                                                   masked.mask.data(), &tristate, &tristateMask),
                         note);
        m_driveStatus |= stat;
        if (stat == 0) {
            for (size_t k = 0; k < m_outputData.size(); ++k)
                m_outputData[k] = uint8_t((m_outputData[k] & ~mask[k]) | (data[k] & mask[k]));
        }
        echo("DIO_ConfigureMasked", diOnly, line, level);
        return stat;
    };

    // With DIO_Write1 every release is a call of its own, made before the activation.
    int unreleased = -1;
    if (write1) {
        for (const int line : {latchRelease, stale}) {
            if (line < 0)
                continue;
            const auto release = [&] { return writeCoil(line, RelayOffLevel, NoteLatchRelease); };
            if (released(release(), release))
                held = -1;
            else
                unreleased = line;
        }
    }

    emit selected(relayIndex, aLine); // still at ActualPosition: only the readback moves it

    if (unreleased >= 0) {
        m_log.append(NotEnergisedText.arg(newBit).arg(unreleased), LogLevel::Error);
        endDrive(relayIndex, old, aLine);
        return;
    }

    quint32 activation = 0;
    if (write1) {
        activation = writeCoil(newBit, RelayOnLevel, NoteActivate);
    } else {
        masked.put(newBit, RelayOnLevel);
        activation = configureMasked(masked, NoteMaskedActivate, newBit, RelayOnLevel);
    }
    if (!pulse && activation == 0)
        held = newBit; // the masked activation released the old and stale coils with it

    if (!pulse) {
        endDrive(relayIndex, old, aLine);
        return;
    }
    // The pulse: the coil stays on for PulseMs while the event loop goes on, then goes off. No
    // tick reads the switches meanwhile: it would find this one still on its way, away from its
    // new input, and count a feedback error; the readback comes 50 ms after the drive, as ever.
    ReadbackTimer.stop();
    m_pulseEndMs = m_clock.nowMs() + PulseMs;
    m_releasePulse = [this, relayIndex, write1, newBit, masked, configureMasked]() mutable {
        bool off = false;
        if (write1) {
            const auto release = [&] { return writeCoil(newBit, RelayOffLevel, NotePulseEnd); };
            off = released(release(), release);
        } else {
            masked.put(newBit, RelayOffLevel);
            const auto release = [&] { return configureMasked(masked, QString(), newBit, RelayOffLevel); };
            off = released(release(), release);
        }
        if (off)
            m_heldCoil[size_t(relayIndex)] = -1;
    };
    m_clock.after(PulseMs, this, [this, relayIndex, old, aLine] {
        if (!m_releasePulse)
            return; // finished at the end
        std::exchange(m_releasePulse, nullptr)();
        // The wait after the release: the next coil waits for it, and so does the readback.
        m_clock.after(AfterPulseMs, this,
                      [this, relayIndex, old, aLine] { endDrive(relayIndex, old, aLine); });
    });
}

void SwitchController::endDrive(int relayIndex, TLine from, TLine to)
{
    ReadbackTimer.start(ReadbackAfterSelectionMs); // stops, sets the interval, starts again
    m_driving = false;
    emit inputDriven(relayIndex, from, to, m_driveStatus == 0);
    if (m_driving)
        return; // a receiver has selected again
    if (!m_waiting.isEmpty()) {
        const auto [next, line] = m_waiting.takeFirst();
        drive(next, line);
        return;
    }
    emit drivesDone();
}

void SwitchController::finishPulse()
{
    m_waiting.clear();
    if (!m_releasePulse)
        return;
    // Held for the rest of its time, not cut short, then released.
    m_clock.sleepMs(int(std::max<qint64>(0, m_pulseEndMs - m_clock.nowMs())));
    std::exchange(m_releasePulse, nullptr)();
}

void SwitchController::ReadbackTimerTimer()
{
    m_card.reloadDeviceLinks();
    CheckDevice();
    if (bCommunicationError) {
        // Interval, positions, arrows and the feedback error stay as they were; but nothing read
        // confirms a selection now, so no arrow may keep claiming that one did.
        const bool changed = std::any_of(m_relays.cbegin(), m_relays.cend(),
                                         [](const RelayState &r) { return r.bReadbackCorrectly; });
        emit confirmationsLost();
        for (int r = 0; r < RelayCount; ++r)
            emit readbackRead(r, ReadbackResult::CommunicationError);
        if (changed)
            emit readbackDone();
        return;
    }

    ReadbackTimer.start(ReadbackIntervalMs);
    bool allConfirmed = true;
    for (const RelayState &relay : m_relays)
        allConfirmed = readBack(relay) && allConfirmed;
    ShowPositionFeedbackError(allConfirmed ? QString() : QStringLiteral("!"));
    emit readbackDone();
    emit tickCompleted();
}

bool SwitchController::readBack(const RelayState &relay)
{
    const Feedback feedback = readFeedback(relay, true);
    TLine actual = ilError;
    if (m_options.bSimulateSuccess)
        actual = feedback.closed ? feedback.first : ilNone;
    else
        actual = feedback.closed == 1 ? feedback.first : ilError;
    // Only an input can be confirmed: a stored ilError must not pass for agreement with
    // feedback that reads as an error.
    const bool confirmed = relay.SelPosition == actual && isInput(actual);
    emit positionRead(relay.fRelayIndex, actual, confirmed);
    emit readbackRead(relay.fRelayIndex, feedback.failed        ? ReadbackResult::CommunicationError
                                         : confirmed            ? ReadbackResult::Confirmed
                                         : feedback.closed == 0 ? ReadbackResult::NoContact
                                         : feedback.closed > 1  ? ReadbackResult::TwoContacts
                                                                : ReadbackResult::WrongInput);
    return confirmed;
}

void SwitchController::readSwitches(const QList<int> &relayIndexes)
{
    bool readWrong = false;
    for (const int r : relayIndexes) {
        if (r >= 0 && r < RelayCount)
            readWrong = !readBack(m_relays[size_t(r)]) || readWrong;
    }
    // The switches not read keep what their last tick found: the error is withdrawn only when
    // every switch is confirmed, and set only for a switch read here.
    const bool allConfirmed = std::all_of(m_relays.cbegin(), m_relays.cend(),
                                          [](const RelayState &r) { return r.bReadbackCorrectly; });
    if (allConfirmed)
        ShowPositionFeedbackError(QString());
    else if (readWrong)
        ShowPositionFeedbackError(QStringLiteral("!"));
    emit readbackDone();
}
