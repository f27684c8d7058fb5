// Both SD hosts of the card-interrupt tests on one machine, each with the
// SDIO test card in its slot: the SD Host Controller model at 0x20300000
// and the PXA2x0's MMC host at 0x41100000. Hooks, with the host's index
// (0 the former, 1 the latter) in the argument's low bits:
// "sdio_hosts.raise" (index | bits << 8: the test function's interrupt
// bits, 0 clears them), "sdio_hosts.irq" (the host's interrupt line).

#include <cstdint>
#include <memory>

#include "sim/dev/sdhc_ctlr.h"
#include "sim/dev/sdio_card.h"
#include "sim/machine/machine.h"
#include "sim/soc/pxa2x0/pxa2x0_mmc.h"
#include "tests/runner/host/runner.h"

namespace {

struct Slot {
	sim::SdioCard *card = nullptr;
	sim::SdioTestFunction *fn = nullptr;
	bool irq = false;
} slots[2];

std::unique_ptr<sim::SdmmcCard>
card_for(Slot &s, std::function<void()> wake)
{
	auto card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	card->io = sim::sdio_test_card(&s.fn);
	card->io->on_line = std::move(wake);
	// Master and function 1 interrupt enables, as the bus layer leaves them.
	card->io->space[0x04] = 0x03;
	s.card = card->io.get();
	return card;
}

void
setup(sim::Machine &m)
{
	for (Slot &s : slots)
		s = Slot{};
	auto *sd = m.add_device<sim::SdhcCtlr>(0x20300000u, sim::SdhcCtlr::SIZE,
	    [](bool level) { slots[0].irq = level; });
	sd->card = card_for(slots[0], [sd] { sd->card_line(); });
	auto *mmc = m.add_device<sim::pxa2x0::PxaMmc>(sim::pxa2x0::MMC_BASE, sim::pxa2x0::MMC_SIZE,
	    [](bool level) { slots[1].irq = level; });
	mmc->card = card_for(slots[1], [mmc] { mmc->card_line(); });

	m.test_hooks["sdio_hosts.raise"] = [](int64_t a) -> int64_t {
		Slot &s = slots[a & 1];
		s.fn->intr = (uint8_t)(a >> 8);
		s.card->line_changed();
		return 0;
	};
	m.test_hooks["sdio_hosts.irq"] = [](int64_t a) -> int64_t { return slots[a & 1].irq; };
}

ktest_host::TestSetup hosts_setup(setup);

} // namespace
