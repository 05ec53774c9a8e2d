#pragma once

#include "remote/scpicommand.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The remote command language as pure functions: a line of bytes (without its LF) in, commands
// out. No state is kept between lines; the socket code only frames lines and runs the commands.
//
//   ROUT:CLOS (@101,203)             -> Close {101, 203}
//   :route:close? (@101:103);*OPC?   -> CloseQuery {101, 102, 103}, OpcQuery
//   ROUT:CLOS (@101,102)             -> error -221 (two inputs of switch 1)
//   CHAN:LAB "DUT ""A""",(@100)      -> ChannelLabel {100} text: DUT "A"
//
// Headers: each mnemonic in its short form (the capitals of the long form) or its long form, any
// letter case; nodes in brackets may be left out. A header without a leading ':' after a ';' is
// first tried below the previous command's path, then from the root (SCPI's compound rule, and
// the leniency scripts expect).
namespace ScpiParser {

inline constexpr int MaxListChannels = 100; // after ranges are expanded
inline constexpr int MaxTextLength = 255;   // characters of a label
// UTF-8 bytes of a file name, its extension included: Linux allows 255, and a save replaces the
// file by way of a temporary file whose name is the file's + 7 bytes (QSaveFile: ".XXXXXX").
inline constexpr int MaxFileNameBytes = 248;

ScpiParseResult parseLine(QByteArrayView line);

// The file name a configuration name stands for, or an error -224 when the name is not a plain
// file name: empty, a path separator, "..", a leading '.', a control character; -223 when the
// file name would be too long. The extension ".RFSwitchConfig" is added unless the name ends with
// it (any letter case).
//   "bench 3" -> "bench 3.RFSwitchConfig";  "../x" -> -224
ScpiError configFileName(const QString &name, QString &fileName);

// What a label text must be, as the label commands check their string: one line of plain text
// (-151 for a control character), at most MaxTextLength characters (-223), and only characters a
// configuration file can hold (-224). No error when it may be a label.
ScpiError labelTextError(const QString &text);

// A string in SCPI's double-quoted form, UTF-8, inner quotes doubled: a"b -> "a""b"
QByteArray quoted(const QString &text);

// True for a line a web browser sends: a request line ("GET / HTTP/1.1", "POST /x") or a Host
// header. The server closes such a connection, so that a web page cannot drive the switches.
bool looksLikeHttp(QByteArrayView line);

} // namespace ScpiParser
