// SheevaPlug: a Marvell Kirkwood 88F6281 (Sheeva core), 512 MiB of RAM
// from 0, the SoC's register block at 0xF1000000 in its Kirkwood form,
// the console on the first UART, the gigabit Ethernet unit's first port,
// the SD host with a card over the first disk image.

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/soc/orion/gbe.h"
#include "sim/soc/orion/orion.h"
#include "sim/soc/orion/sdio.h"

namespace sim {

namespace {

BoardDesc
board_sheevaplug()
{
	BoardDesc b;
	b.name = "SHEEVAPLUG";
	b.ram_base = 0;
	b.ram_size = 512u << 20;
	// One 16 MiB chip-select unit holds the image and start-up tables;
	// four chip selects of 256 MiB.
	b.ram_min = 16u << 20;
	b.ram_decode = 1024u << 20;
	b.cpu_hz = 800000000;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kSheeva);
		// The SoC first: the other units' interrupt lines lead into it.
		orion::attach_soc(m, orion::kirkwood_config());
		orion::attach_uarts(m, 33, 34);
		orion::attach_gbe(m, 11);
		// The SD slot: its card the first --disk (no SATA on this board).
		orion::attach_sdio(m, m.board.disks.empty() ? std::string() : m.board.disks[0]);
	};
	return b;
}

BoardRegistration sheevaplug_registration("SHEEVAPLUG", board_sheevaplug, {
	{"sd", "combined|sdio|bt", "",
	    "the --disk card as a combined card's memory; without one, the SDIO or Bluetooth card"},
	{"sd-trace", "1", "", "each SD data command on standard error"},
});

} // namespace

} // namespace sim
