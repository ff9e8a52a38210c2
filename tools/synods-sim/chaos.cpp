// Which replies misbehave and how, drawn on the state's own generator.
#include "chaos.h"

namespace synods_sim {

std::string_view misbehaviour_name(Misbehaviour how) {
    switch (how) {
        case Misbehaviour::none: return "none";
        case Misbehaviour::chunked: return "chunked";
        case Misbehaviour::slow: return "slow";
        case Misbehaviour::cut_short: return "cut short";
        case Misbehaviour::bad_gateway: return "bad gateway";
    }
    return "none";
}

Misbehaviour draw_misbehaviour(State& state) {
    const double rate = state.settings.chaos_rate;
    // Returns before drawing, so a zero rate leaves the generator where it was.
    if (rate <= 0) return Misbehaviour::none;
    // 53 random bits make a uniform share in [0, 1) that is the same on every library.
    const double share = static_cast<double>(state.chaos_rng() >> 11) * 0x1.0p-53;
    // The share stays below 1, so a rate of 1 makes every reply misbehave.
    if (share >= rate) return Misbehaviour::none;
    constexpr Misbehaviour kKinds[] = {Misbehaviour::chunked, Misbehaviour::slow,
                                       Misbehaviour::cut_short, Misbehaviour::bad_gateway};
    return kKinds[state.chaos_rng() % std::size(kKinds)];
}

}  // namespace synods_sim
