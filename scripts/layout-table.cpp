// Prints where the main window's controls sit, from the window's own table
// (src/app/ControlTable.h), for the scripts that click or photograph it: one
// control a line, "NAME LEFT TOP WIDTH HEIGHT" in pixels of the client area
// at 96 dpi. Built and run by layout_table in scripts/lib.sh.
#include <cstdio>

#include "app/ControlTable.h"
#include "common/Counts.h"

namespace {

using namespace homepanel;
using namespace homepanel::layout;

void Print(const char* name, Point at, Size size)
{
    std::printf("%s %d %d %d %d\n", name, at.left, at.top, size.width, size.height);
}

// A group's children are placed relative to the group.
Point In(const GroupSpec& group, Point at)
{
    return {group.geometry.left + at.left, group.geometry.top + at.top};
}

void PrintBars(const GroupSpec& group, const auto& columns)
{
    for (const ReadingColumn& column : columns)
        Print(column.bar.name, In(group, column.bar.at), kBarSize);
}

}  // namespace

int main()
{
    Print("client", {0, 0}, kClientArea);
    Print("status_bar", {0, kClientArea.height - kStatusBarHeight}, {kClientArea.width, kStatusBarHeight});
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        char name[16];
        std::snprintf(name, sizeof name, "relay%d", relay);
        Print(name, RelayButtonPosition(relay), kRelayButtonSize);
    }
    for (const GroupSpec* group : {&kDigitalGroup, &kAnalogGroup, &kTemperatureGroup}) {
        const Rect r = group->geometry;
        Print(group->name, {r.left, r.top}, {r.width, r.height});
    }
    for (const ButtonSpec* button : {&kAllOnButton, &kAllOffButton}) {
        const Rect r = button->geometry;
        Print(button->name, In(kDigitalGroup, {r.left, r.top}), {r.width, r.height});
    }
    PrintBars(kAnalogGroup, kAnalogColumns);
    PrintBars(kTemperatureGroup, kTemperatureColumns);
}
