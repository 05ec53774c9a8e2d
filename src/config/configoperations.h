#pragma once

#include "base/switchoptions.h"
#include "relay/relaystate.h"
#include "relay/tline.h"

#include <QString>

#include <array>
#include <functional>

class TMemIniFile;

// Carries the configuration into a file and back: the label texts, the selected input of each
// switch and the options. A save or a load reads the file once into a TMemIniFile copy; errors of
// the file system leave as ConfigFileError.
//
// A save merges into the file (sections, keys and loose lines it does not write stay). A new
// file written by Save is:
//
//   [Relay 1]\r\n InputBankLabel=INPUT BANK 1\r\n RelayLabel=RELAY 1\r\n OutputLabel=LABEL\r\n
//   OutputNameLabel=OUTPUT 1\r\n BottomLabel=LABEL\r\n LeftLabel=LABEL\r\n TopLabel=LABEL\r\n
//   RightLabel=LABEL\r\n SelPosition=1\r\n \r\n   ... the same for Relay 2 to 5 ...
//   [Options]\r\n bAnimated=0\r\n bDefaultToESC=0\r\n bShowPath=0\r\n \r\n
//   [DebugMode]\r\n bPulseRelays=1\r\n bUseDIO_Write1=1\r\n bSimulateSuccess=0\r\n Enabled=0\r\n \r\n
//
// Load reads the file at the current configuration path. The switch unit binds the operations
// to its values; tests bind them to plain values. The switches are only read here: what a load
// finds for them goes out through labelsLoaded, keepSelection and select.
class ConfigOperations final {
public:
    enum class Answer { Yes, No, Cancel };
    using RelayStates = std::array<RelayState, RelayCount>;
    using LabelTexts = std::array<std::array<QString, LabelCount>, RelayCount>;

    // The four references must outlive the operations: the switches, the options, the
    // labels-changed flag and the current configuration path.
    ConfigOperations(const RelayStates &relays, SwitchOptions &options, bool &labelsChanged,
                     QString &currentPath);
    ConfigOperations(const ConfigOperations &) = delete;
    ConfigOperations &operator=(const ConfigOperations &) = delete;

    // What the operations reach beyond those values; any may stay unset.
    std::function<void(const QString &line)> log;
    // Drives a switch to an input (selection through the card).
    std::function<void(int relayIndex, TLine line)> select;
    // Makes the reported input the selected one, without driving: a switch whose input the file
    // does not name.
    std::function<void(int relayIndex)> keepSelection;
    // The question before positions are driven; unset answers No.
    std::function<Answer(const QString &text)> confirm;
    std::function<void(bool visible)> setDebugButtonVisible;
    // Sets an option where its owner keeps it; unset writes the option itself.
    std::function<void(bool SwitchOptions::*option, bool checked)> setOption;
    // Writes the current path and renews what shows it; unset stores the path only.
    std::function<void(const QString &path)> setCurrentPath;
    // The label texts read from a file, every switch's eight; a text the file lacks is the
    // switch's own.
    std::function<void(const LabelTexts &texts)> labelsLoaded;
    // The shared documents folder, whose configuration folder the bench's users share: a save or
    // a new file there goes relative to the folder held open (ConfigFolder). Unset: every path
    // is written as it stands.
    std::function<QString()> sharedDocumentsFolder;

    // The three parts of a configuration file, as flags.
    enum Part { Labels = 1, Positions = 2, Settings = 4, All = Labels | Positions | Settings };
    // Writes the parts into the file at path: reads a file there once (its other sections, keys
    // and loose lines stay), writes the parts in the order labels, positions, settings, and
    // replaces it once; a failure anywhere leaves the file as it was and the flags as they were.
    // In the configuration folder no symbolic link at the name is followed: a link there is
    // refused (ConfigFileError::Cause::SymbolicLink). Elsewhere a link is followed to its file.
    void Save(const QString &path, int parts = All);
    // What Save(path) writes into a new file, written only as a new regular file at path
    // (TMemIniFile::CreateNewFile): false, and nothing written, when anything stands at path
    // already, a link included.
    bool CreateConfigFile(const QString &path);
    // Throws ConfigFileError, naming path and the reason, when the file cannot be loaded: it is
    // not a regular file, too large or unreadable; and, when named (on a command line, by a second
    // start, by a script, where a missing file is a mistake and not a new configuration), when
    // nothing is there, a link leads nowhere, or the file holds none of the sections a
    // configuration has ([Relay 1] to [Relay 5], [Options], [DebugMode]): an empty or binary file.
    static void checkLoadable(const QString &path, bool named);
    // Reads the file at the current configuration path once, then applies the parts in the order
    // settings, labels, positions. A file that cannot be read applies nothing.
    void Load(int parts = All);

    // The text of the question before a load drives switches away from their reported inputs:
    // the fixed sentence, CR LF, then each change line followed by CR LF.
    static QString confirmationText(const QStringList &changes);

    // Positions last saved or loaded, against which the switches count as changed. A save or a
    // load of the positions sets them; the unit sets them after the start-up discovery.
    void markPositionsSaved();
    bool positionsChanged() const;
    const std::array<TLine, RelayCount> &savedPositions() const { return m_savedPositions; }

private:
    void loadSettings(const TMemIniFile &ini, const QString &path);
    void loadTextLabels(const TMemIniFile &ini, const QString &path);
    void loadSwitchPositions(const TMemIniFile &ini);
    void writeTextLabels(TMemIniFile &ini) const;
    void writeSwitchPositions(TMemIniFile &ini) const;
    void writeSettings(TMemIniFile &ini) const;
    void applyOption(bool SwitchOptions::*option, bool checked);
    void writeLog(const QString &line);

    const RelayStates &m_relays;
    SwitchOptions &m_options;
    bool &m_labelsChanged;
    QString &m_currentPath;
    std::array<TLine, RelayCount> m_savedPositions{};
};
