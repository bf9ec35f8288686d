#pragma once
// A page whose process ended under its view (the web engine or its renderer crashed, or the
// system ended it for memory) is loaded again: the session and the tunnel live on in the
// core, and the page restores itself from them. A page that keeps dying is left as it is.
#include <chrono>

namespace tarvex::shell {

struct PageLosses {
    std::chrono::steady_clock::time_point last{};
    int in_a_row = 0; // losses each within a minute of the one before
};

// Counts a loss at now; true when the page is to be loaded again, which is not after the
// third loss in a row.
inline bool load_again_after_loss(PageLosses& losses, std::chrono::steady_clock::time_point now)
{
    bool in_a_row = losses.in_a_row > 0 && now - losses.last < std::chrono::minutes(1);
    losses.in_a_row = in_a_row ? losses.in_a_row + 1 : 1;
    losses.last = now;
    return losses.in_a_row <= 3;
}

} // namespace tarvex::shell
