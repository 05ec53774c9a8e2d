#pragma once

#include "config/configfolder.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace RegularFile {
struct Contents;
}

// The in-memory copy of one configuration file (INI text). Each save or load operation makes a
// copy from the path, reads or writes its own keys, writes the whole copy back if it saves, and
// drops it; no file stays open in between.
//
// Reading keeps the file's sections and lines in their order but normalises them: every line is
// trimmed of characters 0-32, empty lines, ';' comments and lines before the first section are
// dropped, and an entry is stored as key=value without the blanks around '='. Lines without '='
// are kept as they are and are no entry. A repeated section header opens a second section of
// the same name; lookups only ever find the first.
//
//   "; c\r\nx=1\r\n[ Relay 1 ]\r\n  RelayLabel =  RF A \r\nloose\r\n"
//     -> section "Relay 1": "RelayLabel=RF A", "loose"
//     -> written back as "[Relay 1]\r\nRelayLabel=RF A\r\nloose\r\n\r\n"
//
// Sections and keys are compared without regard to letter case. Errors of the file system raise
// ConfigFileError; a missing file or missing key is no error, reads give their default.
class TMemIniFile final {
public:
    // How the file was read, and so how UpdateFile() writes it. None: no file was read.
    // None and Ansi are both written as Windows-1252 without a byte-order mark.
    enum class Encoding { None, Ansi, Utf8, Utf16LittleEndian, Utf16BigEndian };

    // A configuration is a few kilobytes; a file beyond this is refused before it is read, so a
    // wrong or hostile file cannot hold the program for seconds and take a gigabyte.
    static constexpr qint64 MaxFileBytes = 4 << 20; // 4 MiB

    // Reads the file at fileName. An empty name or no file there gives an empty copy.
    // Throws ConfigFileError when something exists there that cannot be read as a file, or when
    // the file holds more than MaxFileBytes.
    explicit TMemIniFile(const QString &fileName);
    // Reads the file fileName names in folder, the open configuration folder that fileName's
    // folder is (ConfigFolder::holding), relative to it and without following a symbolic link
    // at the name: nothing behind a link is read (the copy is empty, as for a missing file), and
    // UpdateFile() refuses to write it. Throws as the constructor above does.
    TMemIniFile(ConfigFolder folder, const QString &fileName);

    TMemIniFile(const TMemIniFile &) = delete;
    TMemIniFile &operator=(const TMemIniFile &) = delete;
    TMemIniFile(TMemIniFile &&) = default;
    TMemIniFile &operator=(TMemIniFile &&) = default;
    ~TMemIniFile() = default;

    QString fileName() const { return m_fileName; }
    Encoding encoding() const { return m_encoding; }

    // Whether a section of that name is in the copy (letter case aside).
    bool SectionExists(const QString &section) const { return findSection(section) != nullptr; }

    // The value of the first entry key in the first section named section; defaultValue when
    // either is missing. An entry with an empty value gives the empty text.
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

    // Decimal in the 32-bit signed range, or hexadecimal after "$", "x", "X", "0x" or "0X" with
    // at most eight digits taken as a signed 32-bit value; leading spaces and one sign allowed,
    // nothing after the digits. Anything else gives defaultValue.
    //   "0x3" -> 3   "$FF" -> 255   "-0x1" -> -1   "0xFFFFFFFF" -> -1   " 12" -> 12
    //   "2147483648", "0x123456789", "12 ", "true", "" -> defaultValue
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;

    // ReadInteger() with 1 or 0 as the default; true when not zero ("2" -> true, "yes" -> default).
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Replaces the first entry key of the first section named section by key=value, in the
    // caller's spelling of key, or appends it to that section; appends the section when missing.
    // The section keeps the file's spelling of its name. A line break in any of the three texts
    // becomes a space, so one entry stays one line of the file.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value); // decimal
    void WriteBool(const QString &section, const QString &key, bool value);   // "1" or "0"

    // Writes the whole copy to fileName(): each section as "[name]", its lines and one empty
    // line, every line ended by CR LF, in encoding() with its byte-order mark (Windows-1252
    // without a mark for Ansi and None). Written by FileWriter::write(): atomic where the folder
    // allows it (on a failure the earlier file is left as it was), keeping the file's owner,
    // group, mode and hard links. A copy read from a configuration folder goes back there by
    // FileWriter::writeInFolder(), relative to the folder, as a new file also where the old one
    // has other hard links. Any failure throws ConfigFileError; the copy keeps its changes.
    void UpdateFile() const;

    // Writes the copy with the bytes UpdateFile() would write, but only as a new regular file at
    // path itself: when anything stands there already (a file, a folder, a symbolic link, even a
    // dangling one) it writes nothing and returns false. No link is followed, so a link placed in
    // a shared folder cannot make the program create a file elsewhere. A write that fails removes
    // the file it had begun and throws ConfigFileError naming path.
    bool CreateNewFile(const QString &path) const;
    // The same, for the file path names in folder, the open configuration folder that path's
    // folder is: created relative to the folder.
    bool CreateNewFile(const ConfigFolder &folder, const QString &path) const;

private:
    struct Section {
        QString name;
        QStringList lines; // "key=value" entries and loose lines, in file order
    };

    void take(const RegularFile::Contents &read);
    void parse(const QString &text);
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;
    Section &appendSection(const QString &name);
    QByteArray toBytes() const;

    QString m_fileName;
    std::optional<ConfigFolder> m_folder; // the configuration folder m_fileName is in, held open
    Encoding m_encoding = Encoding::None;
    QList<Section> m_sections;
    // Case-folded name (sectionKey() in memini.cpp) -> index of the first section of that name in
    // m_sections. A file with thousands of sections is looked up without a scan.
    QHash<QString, qsizetype> m_sectionIndex;
};
