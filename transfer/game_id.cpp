/*
 * Holds one game id for the whole process in a static buffer and works out region, Trilogy and
 * save kind from its characters at each call, so a SetGameId shows in the calls after it.
 */
#include "transfer/game_id.h"

#include <cstring>

namespace HalvaneLauncher {

namespace {

char g_gameId[8] = "GM8E";

} // namespace

void SetGameId(const char* id)
{
    if (!id || std::strlen(id) < 4)
        return;
    std::memcpy(g_gameId, id, 4);
    g_gameId[4] = '\0';
}

const char* GameId()
{
    return g_gameId;
}

const char* CurrentRegionName()
{
    return IsPalGameId() ? "EUR" : "USA";
}

bool IsTrilogyGameId()
{
    return std::strncmp(g_gameId, "R3M", 3) == 0;
}

bool IsPalGameId()
{
    return g_gameId[3] == 'P';
}

SaveKind CurrentSaveKind()
{
    return KindFromRegion(IsPalGameId(), IsTrilogyGameId());
}

const char* GameIdForKind(SaveKind kind)
{
    // A Trilogy id that is set comes back with its own region letter; otherwise the kind tells no
    // region and R3ME is used.
    if (kind == SaveKind::TrilogyCard)
        return IsTrilogyGameId() ? g_gameId : "R3ME";
    return kind == SaveKind::Pal ? "GM8P" : "GM8E";
}

const char* RegionNameForKind(SaveKind kind)
{
    if (kind == SaveKind::TrilogyCard && IsTrilogyGameId())
        return CurrentRegionName();
    return kind == SaveKind::Pal ? "EUR" : "USA";
}

} // namespace HalvaneLauncher
