#pragma once
// The game the transfer works for: one module-level id that the transfer
// dialog sets before an import, and what follows from it.
#include "saves/save_kind.h"

namespace HalvaneLauncher {

// Takes the first four characters of a text of at least four; otherwise (null
// or shorter) the id stays as it was. The id starts as "GM8E".
void SetGameId(const char* id);
// The current id: four characters and a NUL.
const char* GameId();

const char* CurrentRegionName(); // "EUR" for a fourth character 'P', else "USA"
bool IsTrilogyGameId();          // begins with "R3M"
bool IsPalGameId();              // fourth character 'P'
SaveKind CurrentSaveKind();      // 1, 2 or 6

const char* GameIdForKind(SaveKind kind);
const char* RegionNameForKind(SaveKind kind);

// Every save of the game carries this maker code.
inline constexpr const char* kGameMakerCode = "01";

} // namespace HalvaneLauncher
