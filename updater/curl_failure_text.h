#pragma once

// What a failed download means to the player. curl's own message is exact but technical;
// its exit code tells the cause in the few cases the player can act on.

#include <QString>

namespace HalvaneLauncher {

// The cause behind curl's exit code in plain words, or empty when the code says nothing the
// player could act on (then curl's own message is shown).
QString CurlFailureCause(int exitCode);

// The sentence for a download client that could not be started at all.
QString CurlMissingText(const QString& program);

} // namespace HalvaneLauncher
