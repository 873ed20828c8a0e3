#pragma once
// Where every control of the main window sits, what it is called and which
// channel it serves: data only, so the window is built by loops over it.
// Positions are in pixels of the 96-dpi design; group children are relative to
// the group's frame, caption strip included.
#include <array>

namespace homepanel::layout {

struct Point {
    int left = 0;
    int top = 0;
};
struct Size {
    int width = 0;
    int height = 0;
};
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

inline constexpr Size kClientArea{1264, 740};
inline constexpr int kStatusBarHeight = 19;
inline constexpr std::array<int, 4> kStatusPanelWidths{300, 300, 300, 400};
inline constexpr const char* kVersionLabel = "V20201202";

// Relay buttons: four rows of eight; relay N is row (N-1)/8, column (N-1)%8.
inline constexpr Size kRelayButtonSize{140, 105};
struct RelayButtonRow {
    int top;
    std::array<int, 8> lefts;
};
inline constexpr std::array<RelayButtonRow, 4> kRelayButtonRows{{
    {8, {8, 165, 324, 481, 641, 799, 957, 1116}},
    {119, {8, 166, 324, 482, 642, 800, 958, 1116}},
    {230, {8, 166, 324, 482, 641, 799, 957, 1116}},
    {341, {8, 165, 324, 482, 641, 800, 957, 1116}},
}};
Point RelayButtonPosition(int relay);

struct GroupSpec {
    const char* name;
    const char* caption;  // UTF-8
    Rect geometry;
};
inline constexpr GroupSpec kDigitalGroup{"GroupBox2", "Digital input sensor", {4, 463, 598, 252}};
inline constexpr GroupSpec kAnalogGroup{"GroupBox3", "analog input sensor", {601, 463, 458, 252}};
inline constexpr GroupSpec kTemperatureGroup{"GroupBox6", "Temperature: \xE2\x84\x83", {1056, 463, 205, 252}};

// Digital inputs: lamp ShapeN with LabelN under it.
inline constexpr Size kInputLampSize{30, 30};
struct InputColumn {
    Point lamp;
    Point label;
};
inline constexpr std::array<InputColumn, 16> kInputColumns{{
    {{10, 32}, {10, 68}},
    {{86, 32}, {85, 68}},
    {{162, 32}, {161, 68}},
    {{237, 32}, {237, 68}},
    {{314, 32}, {313, 68}},
    {{390, 32}, {390, 68}},
    {{466, 32}, {466, 68}},
    {{542, 32}, {542, 68}},
    {{10, 110}, {10, 146}},
    {{87, 110}, {86, 146}},
    {{162, 110}, {161, 146}},
    {{238, 110}, {237, 146}},
    {{314, 110}, {313, 146}},
    {{389, 110}, {389, 146}},
    {{466, 110}, {465, 146}},
    {{542, 110}, {542, 146}},
}};

struct ButtonSpec {
    const char* name;
    const char* caption;
    Rect geometry;
};
inline constexpr ButtonSpec kAllOnButton{"Button1", "ALL ON", {7, 176, 289, 76}};
inline constexpr ButtonSpec kAllOffButton{"Button2", "ALL OFF", {302, 176, 289, 76}};

// One column of a bar group: channel number label, bar, value label and,
// for voltages, the unit label. The bar and value label carry the channel Tag.
struct NamedPoint {
    const char* name;
    Point at;
};
struct ReadingColumn {
    NamedPoint numberLabel;
    NamedPoint bar;
    NamedPoint valueLabel;
    NamedPoint unitLabel;  // name nullptr when the group has none
};
inline constexpr Size kBarSize{17, 170};

inline constexpr Size kAnalogValueLabelSize{22, 13};
inline constexpr const char* kAnalogValueAtRest = "0.00";
inline constexpr int kAnalogBarCreatedMax = 100;
inline constexpr std::array<ReadingColumn, 16> kAnalogColumns{{
    {{"Label17", {15, 19}}, {"ProgressBar1", {7, 38}}, {"Label34", {7, 214}}, {"Label75", {18, 230}}},
    {{"Label20", {42, 19}}, {"ProgressBar2", {35, 38}}, {"Label35", {35, 213}}, {"Label76", {44, 230}}},
    {{"Label21", {72, 18}}, {"ProgressBar3", {63, 37}}, {"Label36", {64, 213}}, {"Label77", {71, 230}}},
    {{"Label22", {99, 19}}, {"ProgressBar4", {91, 37}}, {"Label37", {92, 213}}, {"Label78", {97, 230}}},
    {{"Label23", {127, 19}}, {"ProgressBar5", {119, 38}}, {"Label38", {120, 213}}, {"Label79", {124, 230}}},
    {{"Label24", {155, 19}}, {"ProgressBar6", {147, 37}}, {"Label39", {148, 213}}, {"Label80", {151, 230}}},
    {{"Label25", {182, 19}}, {"ProgressBar7", {175, 37}}, {"Label40", {175, 213}}, {"Label81", {179, 230}}},
    {{"Label26", {210, 19}}, {"ProgressBar8", {203, 37}}, {"Label41", {203, 213}}, {"Label82", {206, 230}}},
    {{"Label27", {239, 19}}, {"ProgressBar9", {231, 37}}, {"Label42", {231, 213}}, {"Label83", {238, 230}}},
    {{"Label30", {264, 19}}, {"ProgressBar10", {259, 37}}, {"Label43", {259, 213}}, {"Label84", {264, 230}}},
    {{"Label29", {291, 19}}, {"ProgressBar11", {287, 38}}, {"Label44", {287, 213}}, {"Label85", {292, 230}}},
    {{"Label28", {319, 19}}, {"ProgressBar12", {315, 37}}, {"Label45", {315, 213}}, {"Label86", {319, 230}}},
    {{"Label31", {347, 19}}, {"ProgressBar13", {343, 37}}, {"Label46", {343, 213}}, {"Label87", {349, 230}}},
    {{"Label32", {375, 19}}, {"ProgressBar14", {371, 37}}, {"Label47", {371, 213}}, {"Label88", {375, 230}}},
    {{"Label33", {403, 19}}, {"ProgressBar15", {399, 37}}, {"Label48", {399, 213}}, {"Label89", {403, 230}}},
    {{"Label50", {431, 19}}, {"ProgressBar16", {427, 38}}, {"Label49", {427, 213}}, {"Label90", {430, 230}}},
}};

inline constexpr Size kTemperatureValueLabelSize{16, 13};
inline constexpr const char* kTemperatureValueAtRest = "0.0";
inline constexpr int kTemperatureBarCreatedMax = 600;
inline constexpr std::array<ReadingColumn, 5> kTemperatureColumns{{
    {{"Label51", {19, 19}}, {"ProgressBar17", {17, 37}}, {"Label66", {17, 213}}, {nullptr, {}}},
    {{"Label52", {59, 19}}, {"ProgressBar18", {55, 38}}, {"Label67", {57, 214}}, {nullptr, {}}},
    {{"Label53", {99, 18}}, {"ProgressBar19", {95, 38}}, {"Label68", {97, 213}}, {nullptr, {}}},
    {{"Label54", {139, 19}}, {"ProgressBar20", {135, 37}}, {"Label69", {137, 213}}, {nullptr, {}}},
    {{"Label55", {180, 19}}, {"ProgressBar21", {175, 37}}, {"Label70", {177, 213}}, {nullptr, {}}},
}};

// Bar ranges set when the window is created.
inline constexpr int kAnalogBarMax = 5;
inline constexpr int kTemperatureBarMax = 125;

}  // namespace homepanel::layout
