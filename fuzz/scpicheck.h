#pragma once

#include <QByteArrayView>
#include <QString>

// One input through the remote command parser and the line framer, checked. Shared by the fuzzer
// (fuzz_scpi, which aborts on a failure) and the corpus replay (tst_scpicorpus).
//
// Checked for every line the framer cuts from the input:
//   - each command's parameters keep the rules the server relies on: channels known and allowed
//     for the command, one input per switch for a close, texts short and free of control
//     characters, file names plain names in the configuration folder;
//   - the commands, written back in their canonical form, parse to the same commands;
//   - an error's answer is one line (no CR or LF can reach the client from an input);
// and the framer cuts the same lines whether the input comes whole or in two pieces.
namespace ScpiCheck {

// Empty when every check holds; else what failed.
QString run(QByteArrayView input);

} // namespace ScpiCheck
