#pragma once
// How much the window's content shrinks so that the whole window, frame
// included, fits the screen's available area (the screen less the taskbar).
// Sizes are in the window system's logical pixels; the frame is the
// system's and keeps its size.
namespace homepanel {

struct FitSize {
    int width = 0;
    int height = 0;
};

// The frame's thickness on each side (title bar on top).
struct FitMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Below this the texts are no longer readable: the window keeps this scale
// and runs off the screen rather than shrink further.
inline constexpr double kSmallestContentScale = 0.5;

// 1 where the content fits as designed, else the largest uniform scale at
// which it does (width and height alike), never below kSmallestContentScale.
double ContentScaleToFit(FitSize content, FitMargins frame, FitSize available);

// A length of the design at a scale, rounded to the nearest pixel. Edges are
// scaled, not sizes, so neighbours that touch at scale 1 still touch.
int ScaledLength(int length, double scale);

}  // namespace homepanel
