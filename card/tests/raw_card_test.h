#pragma once
// A test that writes the card images it builds into a scratch folder of its own.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "card/tests/card_image_builder.h"

namespace virezu::card::testing {

class RawCardImageTest : public ::testing::Test
{
protected:
    std::filesystem::path Write(const CardImageBuilder& image, const std::string& name = "card.raw")
    {
        const std::filesystem::path path = dir_ / name;
        image.WriteTo(path);
        return path;
    }

    ScratchDir dir_;
};

} // namespace virezu::card::testing
