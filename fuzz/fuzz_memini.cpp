// libFuzzer entry for the configuration reader: each input goes through MemIniCheck::run(), and a
// failed check aborts with what differed, so libFuzzer keeps the input as a crash.
// Built only with TQM540_FUZZ (clang); run it through scripts/fuzz.

#include "meminicheck.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// One folder for the whole run (under $TMPDIR; scripts/fuzz points that at /dev/shm, since every
// run writes and renames two files).
std::unique_ptr<QTemporaryDir> workDir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    workDir = std::make_unique<QTemporaryDir>();
    if (!workDir->isValid()) {
        std::fprintf(stderr, "fuzz_memini: cannot make a temporary folder\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString failure = MemIniCheck::run(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), workDir->path());
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "fuzz_memini: %s\n", failure.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
