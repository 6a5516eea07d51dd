// A checksum list as a release might carry it, through the checksum lookup.
#include "updater/release_choice.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString hash =
        HalvaneLauncher::FindChecksumInSums(bytes, QStringLiteral("Halvane-v2.0.0-Linux-x64.zip"));
    // An answer is always a whole lower-case digest.
    if (!hash.isEmpty() && (hash.size() != 64 || hash != hash.toLower()))
        std::abort();
    return 0;
}
