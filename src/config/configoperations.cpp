#include "config/configoperations.h"

#include "config/configfileerror.h"
#include "config/configfolder.h"
#include "config/memini.h"
#include "config/regularfile.h"
#include "relay/relaygeometry.h"

#include <QCoreApplication>
#include <QStringList>

#include <optional>

namespace {

const QString OptionsSection = QStringLiteral("Options");
const QString DebugModeSection = QStringLiteral("DebugMode");
const QString SelPositionKey = QStringLiteral("SelPosition");

// The section number is fRelayIndex plus one, so index 0 is [Relay 1]; checkLoadable() looks for
// the same names.
QString relaySection(const RelayState &relay)
{
    return QStringLiteral("Relay ") + QString::number(relay.fRelayIndex + 1);
}

// label indexes designedLabels() and LabelText alike, so both must keep the same order. The names
// found there are the keys in the file: renaming one leaves the texts saved under the old key
// unread.
QString labelKey(int label)
{
    return QString::fromLatin1(designedLabels()[size_t(label)].name);
}

std::optional<ConfigFolder> configFolderHolding(const std::function<QString()> &sharedDocuments,
                                                const QString &path)
{
    if (!sharedDocuments)
        return std::nullopt;
    return ConfigFolder::holding(sharedDocuments(), path);
}

} // namespace

ConfigOperations::ConfigOperations(const RelayStates &relays, SwitchOptions &options, bool &labelsChanged,
                                   QString &currentPath)
    : m_relays(relays)
    , m_options(options)
    , m_labelsChanged(labelsChanged)
    , m_currentPath(currentPath)
{
    // Starts the comparison from the switches as they are now; m_savedPositions is otherwise
    // zero-filled, and positionsChanged() could answer true before anything was selected.
    markPositionsSaved();
}

void ConfigOperations::writeLog(const QString &line)
{
    if (log)
        log(line);
}

// The hook replaces the direct write, so an owner that sets setOption must store the value itself.
void ConfigOperations::applyOption(bool SwitchOptions::*option, bool checked)
{
    if (setOption)
        setOption(option, checked);
    else
        m_options.*option = checked;
}

void ConfigOperations::writeTextLabels(TMemIniFile &ini) const
{
    for (const RelayState &relay : m_relays) {
        const QString section = relaySection(relay);
        for (int i = 0; i < LabelCount; ++i)
            ini.WriteString(section, labelKey(i), relay.LabelText[size_t(i)]);
    }
}

void ConfigOperations::writeSwitchPositions(TMemIniFile &ini) const
{
    for (const RelayState &relay : m_relays)
        ini.WriteInteger(relaySection(relay), SelPositionKey, int(relay.SelPosition));
}

void ConfigOperations::writeSettings(TMemIniFile &ini) const
{
    ini.WriteBool(OptionsSection, QStringLiteral("bAnimated"), m_options.bAnimated);
    ini.WriteBool(OptionsSection, QStringLiteral("bDefaultToESC"), m_options.bDefaultToESC);
    ini.WriteBool(OptionsSection, QStringLiteral("bShowPath"), m_options.bShowPath);
    ini.WriteBool(DebugModeSection, QStringLiteral("bPulseRelays"), m_options.bPulseRelays);
    ini.WriteBool(DebugModeSection, QStringLiteral("bUseDIO_Write1"), m_options.bUseDIO_Write1);
    ini.WriteBool(DebugModeSection, QStringLiteral("bSimulateSuccess"), m_options.bSimulateSuccess);
    // The debug details button is never saved as shown; a file edited by hand can show it.
    ini.WriteBool(DebugModeSection, QStringLiteral("Enabled"), false);
}

void ConfigOperations::Save(const QString &path, int parts)
{
    std::optional<ConfigFolder> folder = configFolderHolding(sharedDocumentsFolder, path);
    TMemIniFile ini = folder ? TMemIniFile(std::move(*folder), path) : TMemIniFile(path);
    if (parts & Labels)
        writeTextLabels(ini);
    if (parts & Positions)
        writeSwitchPositions(ini);
    if (parts & Settings)
        writeSettings(ini);
    ini.UpdateFile();
    // Only once the file is on disk: a failed save leaves the flag set, so closing the window
    // still asks before the unsaved names are lost.
    if (parts & Labels)
        m_labelsChanged = false;
    if (parts & Positions)
        markPositionsSaved();
}

bool ConfigOperations::CreateConfigFile(const QString &path)
{
    // Nothing is read from path: whatever stands there is either left alone or never was.
    TMemIniFile ini{QString()};
    writeTextLabels(ini);
    writeSwitchPositions(ini);
    writeSettings(ini);
    const std::optional<ConfigFolder> folder = configFolderHolding(sharedDocumentsFolder, path);
    if (!(folder ? ini.CreateNewFile(*folder, path) : ini.CreateNewFile(path)))
        return false;
    m_labelsChanged = false;
    markPositionsSaved();
    return true;
}

void ConfigOperations::checkLoadable(const QString &path, bool named)
{
    // For a named file, a missing one or a dangling link is an error of its own; other failures
    // are left to the TMemIniFile constructor below, which runs in both cases.
    if (named) {
        const RegularFile::Contents file = RegularFile::read(path, TMemIniFile::MaxFileBytes);
        if (file.status == RegularFile::Status::Missing || file.status == RegularFile::Status::DanglingLink)
            throw ConfigFileError(ConfigFileError::Operation::Read, path, file.reason);
    }
    const TMemIniFile ini(path); // refuses what is no regular file, too large or unreadable
    if (!named)
        return;
    // One section is enough: a file holding only [Relay 3] passes, and the keys inside are not
    // looked at.
    for (int r = 1; r <= RelayCount; ++r) {
        if (ini.SectionExists(QStringLiteral("Relay ") + QString::number(r)))
            return;
    }
    if (ini.SectionExists(OptionsSection) || ini.SectionExists(DebugModeSection))
        return;
    throw ConfigFileError(ConfigFileError::Operation::Read, path,
                          QCoreApplication::translate("ConfigOperations",
                                                      "Not a configuration file: no [Relay 1] to [Relay 5], "
                                                      "[Options] or [DebugMode] section"));
}

void ConfigOperations::Load(int parts)
{
    // A copy, because loadSettings() can change m_currentPath while the later steps still name the
    // path.
    const QString path = m_currentPath;
    // The settings and the positions are announced before the file is read, the labels after.
    if (parts & Settings)
        writeLog(QStringLiteral("Loading Settings from ") + path);
    else if (parts == Positions)
        writeLog(QStringLiteral("Loading RF Switch Positions from ") + path);
    const TMemIniFile ini(path);
    if (parts & Settings)
        loadSettings(ini, path);
    if (parts & Labels)
        loadTextLabels(ini, path);
    if (parts & Positions) {
        // Positions loaded alone were announced above, so the line is not written twice.
        if (parts != Positions)
            writeLog(QStringLiteral("Loading RF Switch Positions from ") + path);
        loadSwitchPositions(ini);
    }
}

void ConfigOperations::loadSettings(const TMemIniFile &ini, const QString &path)
{
    // The defaults for absent keys are not those of SwitchOptions: a file without bShowPath or
    // bDefaultToESC turns both on, while a fresh window has them off.
    applyOption(&SwitchOptions::bShowPath, ini.ReadBool(OptionsSection, QStringLiteral("bShowPath"), true));
    applyOption(&SwitchOptions::bAnimated, ini.ReadBool(OptionsSection, QStringLiteral("bAnimated"), false));
    applyOption(&SwitchOptions::bDefaultToESC,
                ini.ReadBool(OptionsSection, QStringLiteral("bDefaultToESC"), true));
    applyOption(&SwitchOptions::bPulseRelays,
                ini.ReadBool(DebugModeSection, QStringLiteral("bPulseRelays"), true));
    applyOption(&SwitchOptions::bUseDIO_Write1,
                ini.ReadBool(DebugModeSection, QStringLiteral("bUseDIO_Write1"), true));
    applyOption(&SwitchOptions::bSimulateSuccess,
                ini.ReadBool(DebugModeSection, QStringLiteral("bSimulateSuccess"), false));
    const bool debugEnabled = ini.ReadBool(DebugModeSection, QStringLiteral("Enabled"), false);
    if (setDebugButtonVisible)
        setDebugButtonVisible(debugEnabled);

    // The same path once more, so that the status bar and the hints follow the loaded bShowPath.
    if (setCurrentPath)
        setCurrentPath(path);
    else
        m_currentPath = path;
}

void ConfigOperations::loadTextLabels(const TMemIniFile &ini, const QString &path)
{
    writeLog(QStringLiteral("Loading Text Labels from ") + path);
    LabelTexts texts;
    for (const RelayState &relay : m_relays) {
        const QString section = relaySection(relay);
        for (int i = 0; i < LabelCount; ++i) {
            texts[size_t(relay.fRelayIndex)][size_t(i)] =
                ini.ReadString(section, labelKey(i), relay.LabelText[size_t(i)]);
        }
    }
    // Cleared before the callback, so a value that labelsLoaded itself gives the flag stays.
    m_labelsChanged = false;
    if (labelsLoaded)
        labelsLoaded(texts);
}

// Works in two passes: first a target is settled for every switch and compared with its reported
// input, then, after any question, they are driven. A refusal therefore leaves no switch half way
// through the file.
void ConfigOperations::loadSwitchPositions(const TMemIniFile &ini)
{
    QStringList changes;

    std::array<TLine, RelayCount> stored{};
    for (size_t i = 0; i < m_relays.size(); ++i) {
        const RelayState &relay = m_relays[i];
        // Only the low byte counts: 257 is 1 (ilRight). A byte above 6 names no position (no entry
        // of RelayPosition, nothing doSelectInput could drive) and counts as missing, like an
        // absent key or a value that is no number: the switch keeps its reported input.
        const int low = ini.ReadInteger(relaySection(relay), SelPositionKey, ilError) & 0xFF;
        // A negative number ends here too: -1 & 0xFF is 255, above ilError, so the switch counts
        // as not named.
        TLine p = low > ilError ? ilError : TLine(low);
        if (p == ilError) {
            if (keepSelection)
                keepSelection(relay.fRelayIndex);
            // The reported input becomes the target, so the test below finds no difference and
            // this switch adds no change line.
            p = relay.ActualPosition;
        }
        stored[i] = p;
        if (relay.ActualPosition != p) {
            changes.append(QStringLiteral("Input Bank %1 will change from %2 to %3")
                               .arg(relay.fRelayIndex + 1)
                               .arg(relay.RelayPosition[relay.ActualPosition].ConnectorNumber)
                               .arg(relay.RelayPosition[p].ConnectorNumber));
        }
    }
    // The file's positions are now the ones the switches are measured against, driven or not.
    m_savedPositions = stored;

    if (!changes.isEmpty()) {
        // Cancel and an unset confirm count as No. keepSelection has run and m_savedPositions
        // already holds the file's positions, so after a No positionsChanged() tells whether the
        // selection differs from the file.
        const Answer answer = confirm ? confirm(confirmationText(changes)) : Answer::No;
        if (answer != Answer::Yes)
            return;
    }
    if (!select)
        return;
    // Goes through all the switches, also those already at their target; when no input differs,
    // this happens without a question.
    for (size_t i = 0; i < m_relays.size(); ++i)
        select(m_relays[i].fRelayIndex, stored[i]);
}

QString ConfigOperations::confirmationText(const QStringList &changes)
{
    const QLatin1StringView crlf("\r\n");
    QString text =
        QStringLiteral("You are loading a file that will cause your selected inputs to change. Are you "
                       "certain you wish to do this? ") +
        crlf;
    for (const QString &line : changes)
        text += line + crlf;
    return text;
}

void ConfigOperations::markPositionsSaved()
{
    for (size_t i = 0; i < m_relays.size(); ++i)
        m_savedPositions[i] = m_relays[i].SelPosition;
}

// Values are compared, not a flag: going from input 1 to 3 and back to 1 counts as unchanged when
// 1 was saved.
bool ConfigOperations::positionsChanged() const
{
    for (size_t i = 0; i < m_relays.size(); ++i) {
        if (m_relays[i].SelPosition != m_savedPositions[i])
            return true;
    }
    return false;
}
