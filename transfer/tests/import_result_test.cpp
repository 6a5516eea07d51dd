/*
 * Checks the text shown after an import: a first line built from the counts, with singular or
 * plural words and optional parts joined by semicolons, then one line for each note. AddNote both
 * stores a note and counts a skipped save, while Summary only reads the fields.
 */
#include "transfer/import_result.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

TEST(ImportResult, FirstLine)
{
    struct Case
    {
        int imported, replaced, notes;
        const char* detail;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, 0, "", "Transferred 0 save files."},
        {1, 1, 0, "", "Transferred 1 save file; 1 earlier file kept in _replaced."},
        {2, 3, 0, "", "Transferred 2 save files; 3 earlier files kept in _replaced."},
        {0, 0, 1, "", "Transferred 0 save files; 1 skipped.\nn0"},
        {1, 0, 0, "converted from USA", "Transferred 1 save file; converted from USA."},
        {1, 0, 2, "converted from PAL (dropped 2 relays)",
         "Transferred 1 save file; 2 skipped; converted from PAL (dropped 2 relays).\nn0\nn1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ImportResult r;
        r.imported = c.imported;
        r.replaced = c.replaced;
        r.detail = c.detail;
        for (int i = 0; i < c.notes; ++i)
            r.AddNote("n" + std::to_string(i));
        // The skipped count comes from AddNote alone; the test never sets it.
        EXPECT_EQ(r.skipped, c.notes);
        EXPECT_EQ(r.Summary("Transferred"), c.expected);
    }
}

TEST(ImportResult, NotesInOrderAndALongVerbIsCut)
{
    ImportResult r;
    r.AddNote("first");
    r.AddNote("second");
    // Pushing into the list directly shows a line without raising the skipped count.
    r.notes.push_back("shown, not counted");
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.Summary("Imported"), "Imported 0 save files; 2 skipped.\nfirst\nsecond\nshown, not counted");

    // The opening part is cut to 159 characters, which here loses even "1 save file". The later
    // parts are still appended whole.
    const std::string verb(200, 'v');
    ImportResult one;
    one.imported = 1;
    one.replaced = 2;
    const std::string text = one.Summary(verb.c_str());
    EXPECT_EQ(text, std::string(159, 'v') + "; 2 earlier files kept in _replaced.");
}

} // namespace
} // namespace HalvaneLauncher
