// A writer for the card crash tests, killed at random moments by them.
//   write <image> <seed>: renames "save" to "save <seed>" and writes new data
//                         into it, which lands in one rewrite of the image.
//   list <image>:         lists the image, which completes a legacy image.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "card/card_raw_file.h"
#include "card/raw_card_export.h"

namespace {

void Ignore(const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string image = argv[2];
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
