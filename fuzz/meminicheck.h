#pragma once

#include <QByteArrayView>
#include <QString>

// One input through the configuration reader (TMemIniFile), checked. Shared by the fuzzer
// (fuzz_memini, which aborts on a failure) and the corpus replay (tst_meminicorpus), so that an
// input the fuzzer once found keeps being checked in every build.
//
// The bytes are written to a file and read as a configuration; every section and key found in
// them and the program's own keys are looked up with ReadString, ReadInteger and ReadBool; the
// program's keys are written back as a save after a load writes them (one label with a line
// break in it); the copy is written (UpdateFile), read again and written again. Checked:
//   - every lookup, and the bytes written, against a reference reading of the same input that
//     follows the file format's rules on its own (plain scans, no hash, regular expressions for
//     the number forms);
//   - the written file reads back to the same values and the same encoding;
//   - a second write of what was read back gives the same bytes as the first.
namespace MemIniCheck {

// Empty when every check holds; else what differed, with the texts escaped for a terminal.
// workDir must be an existing writable folder; two files in it are overwritten.
QString run(QByteArrayView input, const QString &workDir);

} // namespace MemIniCheck
