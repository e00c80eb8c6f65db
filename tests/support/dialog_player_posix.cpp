// Systems without Windows' user interface show no dialog to play.
#include "tests/support/dialog_player.h"

namespace dialog_player {

bool Available() {
    return false;
}

Played Play(unsigned long, const std::vector<int>&, int) {
    return {};
}

}  // namespace dialog_player
