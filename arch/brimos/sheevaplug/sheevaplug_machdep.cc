// The SheevaPlug's part of the Marvell start-up: a Kirkwood, its
// interrupt bootstrap and clocks, eight windows of which four remap, the
// windows as the loader left them, and no line of its own at boot.

#include "sys/types.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/brimos/de2120/de2120var.h"

namespace {

const struct marvell_board sheevaplug_board = {
	kirkwood_model, kirkwood_intr_bootstrap, kirkwood_getclks, 8, 4, nullptr, nullptr,
};

} // namespace

const struct marvell_board *
marvell_board_params(void)
{
	return &sheevaplug_board;
}
