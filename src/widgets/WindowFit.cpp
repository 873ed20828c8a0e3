#include "widgets/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace homepanel {

double ContentScaleToFit(FitSize content, FitMargins frame, FitSize available)
{
    if (content.width <= 0 || content.height <= 0)
        return 1.0;
    const double roomWidth = available.width - frame.left - frame.right;
    const double roomHeight = available.height - frame.top - frame.bottom;
    const double scale = std::min({1.0, roomWidth / content.width, roomHeight / content.height});
    return std::max(scale, kSmallestContentScale);
}

int ScaledLength(int length, double scale)
{
    return static_cast<int>(std::lround(length * scale));
}

}  // namespace homepanel
