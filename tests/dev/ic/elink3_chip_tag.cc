// The EtherLink III tests' bus-space tag: each access a hook call.

#include "tests/dev/ic/chip_tag.h"
#include "tests/dev/ic/elink3_chip_tag.h"

namespace {

const struct chip_hooks hooks = {"ep_rd", "ep_wr"};

} // namespace

struct bus_space elink3_chip_tag = chip_tag_for(&hooks, true);
