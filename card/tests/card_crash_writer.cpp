// A writer for the card crash tests, killed at random moments by them.
//   write <image> <seed>: renames "save" to "save <seed>" and writes new data
//                         into it, which lands in one rewrite of the image.
//   list <image>:         lists the image, which completes a legacy image.
//   gci <folder> <rounds>: rewrites the data and header of "Save" in a GCI
//                         folder card, and creates and deletes another save
//                         beside it, `rounds` times.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "card/card_gci_folder.h"
#include "card/card_raw_file.h"
#include "card/raw_card_export.h"

namespace {

using namespace virezu::card;

void Ignore(const char*, void*) {}

// Each round fills the whole save with the round's number, so a mix of two
// rounds shows.
int WriteGciRounds(const std::string& folder, int rounds)
{
    CardGciFolder gci;
    gci.Init("GM8E", "01");
    if (!gci.OpenCard(FileUtf8ToPath(folder)))
        return 3;
    CardFileHandle handle;
    if (gci.OpenFile("Save", handle) != Ready)
        return 4;
    CardFileStatus status;
    gci.GetStatus(handle.fileNo, status);
    std::vector<uint8_t> data(status.length);
    for (int i = 1; i <= rounds; ++i) {
        std::fill(data.begin(), data.end(), uint8_t(i));
        gci.SeekFile(handle, 0, 0);
        if (gci.WriteFile(handle, data.data(), int64_t(data.size())) != Ready)
            return 5;
        gci.GetStatus(handle.fileNo, status);
        status.commentOffset = uint32_t(i);
        gci.SetStatus(handle.fileNo, status);
        if (gci.Commit() != Ready)
            return 6;
        CardFileHandle extra;
        const std::string name = "Extra " + std::to_string(i % 3);
        if (gci.CreateFile(name.c_str(), kBlockSize * (1 + i % 2), extra) == Ready)
            gci.DeleteFile(name.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string image = argv[2];
    if (mode == "gci")
        return argc == 4 ? WriteGciRounds(image, std::atoi(argv[3])) : 2;
    if (mode == "list")
        return virezu::card::ListRawCardFiles(image.c_str(), "GM8E", "01", &Ignore, nullptr) ? 0 : 1;
    if (mode != "write" || argc != 4)
        return 2;
    const int seed = std::atoi(argv[3]);
    virezu::card::CardRawFile card;
    card.Init("GM8E", "01");
    if (!card.OpenCard(virezu::card::FileUtf8ToPath(image)) || card.GetResult() != virezu::card::Ready)
        return 1;
    const std::string name = "save " + std::to_string(seed);
    if (card.RenameFile("save", name.c_str()) != virezu::card::Ready)
        return 1;
    virezu::card::CardFileHandle h;
    if (card.OpenFile(name.c_str(), h) != virezu::card::Ready)
        return 1;
    std::vector<uint8_t> data(8 * 8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(seed * 31 + i * 7 + (i >> 10));
    return card.WriteFile(h, data.data(), int64_t(data.size())) == virezu::card::Ready ? 0 : 1;
}
