// curl's error output, which carries words of the server's own (a redirect's scheme, an HTTP
// status), through the failure texts: every code gets a whole sentence.
#include "updater/curl_failure_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int exitCode = data[0];
    const QString message =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const HalvaneLauncher::CurlFailureCause cause =
        HalvaneLauncher::DescribeCurlFailure(exitCode, message, QStringLiteral("https://127.0.0.1/a.zip"));
    if (cause.text.isEmpty() || cause.text.contains(QLatin1String("Unknown error")))
        std::abort();
    HalvaneLauncher::CurlMessageText(message);
    return 0;
}
