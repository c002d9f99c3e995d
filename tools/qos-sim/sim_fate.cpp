#include "sim_fate.h"

namespace qos_sim {

namespace {

constexpr int kLateReplyMs = 3500;

}  // namespace

NodeFate::NodeFate(const SimNode& node, uint32_t seed, uint32_t position) : node_(node) {
  // std::seed_seq and std::mt19937 are fully specified, so both builds draw
  // the same numbers; the distributions of <random> are not, hence the plain
  // remainders below.
  std::seed_seq sequence{seed, position};
  generator_.seed(sequence);
}

Fate NodeFate::Next() {
  ++queries_;
  // Both draws are made for every query, whatever its fate, so that the
  // loss and the jitter of the n-th query do not depend on earlier fates.
  const uint32_t loss_draw = static_cast<uint32_t>(generator_() % 100u);
  const uint32_t jitter_draw = static_cast<uint32_t>(
      generator_() % (static_cast<uint32_t>(node_.jitter_ms > 0 ? node_.jitter_ms : 0) + 1u));
  Fate fate;
  if (node_.silent) {
    fate.reason = "silent";
  } else if (node_.fail_after > 0 && queries_ > node_.fail_after) {
    fate.reason = "failed";
  } else if (loss_draw < static_cast<uint32_t>(node_.loss_percent)) {
    fate.reason = "loss";
  } else {
    fate.answer = true;
    fate.delay_ms =
        node_.delay_ms + static_cast<int>(jitter_draw) + (node_.after_deadline ? kLateReplyMs : 0);
  }
  return fate;
}

bool ListedInRound(const SimNode& node, int round) {
  if (node.leave_after > 0 && round > node.leave_after) return false;
  return round > node.join_after;
}

}  // namespace qos_sim
