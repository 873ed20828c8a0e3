#include "widgets/WindowFit.h"

#include <gtest/gtest.h>

namespace homepanel {
namespace {

constexpr FitSize kDesign{1264, 740};
// A Windows 10 frame at 100 %: 8-pixel borders, a 23-pixel title bar above them.
constexpr FitMargins kFrame100{8, 31, 8, 8};

struct FitCase {
    const char* screen;
    FitMargins frame;
    FitSize available;
    double expected;
};

TEST(WindowFit, ScalesDownOnlyWhatDoesNotFitAndNeverBelowTheSmallest)
{
    const FitCase cases[] = {
        // Room to spare, or exactly enough: the design as it is.
        {"1920x1080 at 100 %, taskbar 40", kFrame100, {1920, 1040}, 1.0},
        {"exactly the window", kFrame100, {1264 + 16, 740 + 39}, 1.0},
        {"no frame, exactly the content", {}, {1264, 740}, 1.0},
        // One pixel short in height: the height decides.
        {"one pixel short", kFrame100, {1280, 778}, 739.0 / 740},
        // 1920x1080 at 150 %: 1280x693 logical pixels above a 60-pixel taskbar,
        // the frame's 31 logical pixels of title and border on top.
        {"1920x1080 at 150 %", {5, 31, 5, 5}, {1280, 680}, 644.0 / 740},
        // 1366x768 at 100 % with a 40-pixel taskbar.
        {"1366x768 at 100 %", kFrame100, {1366, 728}, 689.0 / 740},
        // Narrow but tall: the width decides.
        {"a portrait screen", kFrame100, {1080, 1880}, 1064.0 / 1264},
        // Far too small: held at the smallest readable scale.
        {"640x480", kFrame100, {640, 440}, kSmallestContentScale},
        {"no room at all", kFrame100, {10, 10}, kSmallestContentScale},
    };
    for (const FitCase& c : cases)
        EXPECT_DOUBLE_EQ(ContentScaleToFit(kDesign, c.frame, c.available), c.expected) << c.screen;
}

TEST(WindowFit, TheScaledContentFitsTheRoomToThePixel)
{
    // Rounded lengths never exceed the room the scale was worked out for.
    for (int room = 380; room <= 740; ++room) {
        const double scale = ContentScaleToFit(kDesign, {}, {1264, room});
        EXPECT_LE(ScaledLength(740, scale), room) << room;
        EXPECT_GE(ScaledLength(740, scale), room - 1) << room;
    }
}

TEST(WindowFit, ScaledLengthsRoundToTheNearestPixel)
{
    EXPECT_EQ(ScaledLength(740, 1.0), 740);
    EXPECT_EQ(ScaledLength(11, 0.9), 10);   // 9.9
    EXPECT_EQ(ScaledLength(19, 0.87), 17);  // 16.53
    EXPECT_EQ(ScaledLength(1116, 0.5), 558);
    EXPECT_EQ(ScaledLength(0, 0.7), 0);
}

}  // namespace
}  // namespace homepanel
