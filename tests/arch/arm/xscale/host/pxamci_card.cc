// The PXA2x0's MMC host on the test machine's SoC, its FIFOs on the DMA
// controller's request lines, with a 1 MiB SD card whose 512-byte blocks
// each hold their own number. Hooks: "pxamci_card" (puts the host and
// card on the machine; the SoC is there by then), "pxamci_image" (the
// card image's byte at the offset), "pxamci_dma_commands" (data commands
// run with DMA enabled), "pxamci_res_error" (the next response fails),
// "pxamci_clkrt" (the clock rate code last written).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/soc/pxa2x0/pxa2x0.h"
#include "sim/soc/pxa2x0/pxa2x0_mmc.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pxa2x0::PxaMmc *g_mmc;
std::string g_path;

int64_t
insert(sim::Machine &m)
{
	sim::pxa2x0::Soc *soc = nullptr;
	for (auto &d : m.devices)
		if (auto *s = dynamic_cast<sim::pxa2x0::Soc *>(d.get()))
			soc = s;
	if (soc == nullptr)
		return -1;
	g_mmc = m.add_device<sim::pxa2x0::PxaMmc>(sim::pxa2x0::MMC_BASE, sim::pxa2x0::MMC_SIZE,
	    [soc](bool level) { soc->set_source(sim::pxa2x0::IRQ_MMC, level); },
	    [soc](unsigned line, bool level) { soc->dmac.set_request(line, level); });
	char path[] = "/tmp/pxamci_card.XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	std::vector<uint8_t> block(512);
	for (unsigned b = 0; b < 2048; b++) {
		for (size_t i = 0; i < block.size(); i++)
			block[i] = (uint8_t)(i & 1 ? b >> 8 : b);
		if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
			return -1;
	}
	close(fd);
	g_path = path;
	g_mmc->card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	std::string err;
	if (!g_mmc->card->open(g_path, &err))
		return -1;
	m.at_end.push_back([] { unlink(g_path.c_str()); });
	return 0;
}

void
setup(sim::Machine &m)
{
	g_mmc = nullptr;
	m.test_hooks["pxamci_card"] = [&m](int64_t) -> int64_t { return insert(m); };
	m.test_hooks["pxamci_image"] = [](int64_t off) -> int64_t {
		FILE *f = fopen(g_path.c_str(), "rb");
		if (f == nullptr)
			return -1;
		int c = fseek(f, (long)off, SEEK_SET) == 0 ? fgetc(f) : -1;
		fclose(f);
		return c;
	};
	m.test_hooks["pxamci_res_error"] = [](int64_t) -> int64_t {
		if (g_mmc == nullptr)
			return -1;
		g_mmc->res_error = true;
		return 0;
	};
	m.test_hooks["pxamci_clkrt"] = [](int64_t) -> int64_t {
		return g_mmc ? (int64_t)g_mmc->clkrt : -1;
	};
	m.test_hooks["pxamci_dma_commands"] = [](int64_t) -> int64_t {
		return g_mmc ? (int64_t)g_mmc->dma_commands : -1;
	};
}

ktest_host::TestSetup card_setup(setup);

} // namespace
