// The pictures and the update script are compiled in by the resource system; this unit only gives the library
// a body.
namespace HalvaneLauncher {
int ResourcesAnchor()
{
    return 0;
}
} // namespace HalvaneLauncher
