/*
 * Maps relay N to its button's top-left corner through row (N-1)/8 and column (N-1)%8, with at()
 * checking the range.
 */
#include "app/ControlTable.h"

namespace homepanel::layout {

Point RelayButtonPosition(int relay)
{
    const auto& row = kRelayButtonRows.at(static_cast<std::size_t>((relay - 1) / 8));
    return {row.lefts.at(static_cast<std::size_t>((relay - 1) % 8)), row.top};
}

}  // namespace homepanel::layout
