// libFuzzer entry for the remote command parser: each input goes through ScpiCheck::run(), and a
// failed check aborts with what failed, so libFuzzer keeps the input as a crash.
// Built only with TQM540_FUZZ (clang); run it through scripts/fuzz scpi.

#include "scpicheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString failure =
        ScpiCheck::run(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "fuzz_scpi: %s\n", failure.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
