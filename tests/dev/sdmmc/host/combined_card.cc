// The machine is the SheevaPlug with a combined card in its SD slot: a
// 1 MiB memory half, each 512-byte block filled with its own number, and
// the SDIO test card's function as its I/O half.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

#include "sim/dev/sdio_card.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sdio.h"
#include "tests/runner/host/runner.h"

namespace {

const int board_chosen = setenv("ZORVEX_TEST_BOARD", "SHEEVAPLUG", 1);

void
setup(sim::Machine &m)
{
	sim::orion::Sdio *sdio = sim::orion::sdio_of(m);
	char path[] = "/tmp/combined_card.XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		m.fatal("no card image");
	std::vector<uint8_t> block(512);
	for (unsigned b = 0; b < 2048; b++) {
		for (size_t i = 0; i < block.size(); i++)
			block[i] = (uint8_t)(i & 1 ? b >> 8 : b);
		if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
			m.fatal("card image short");
	}
	close(fd);
	sdio->card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	std::string err;
	if (!sdio->card->open(path, &err))
		m.fatal("%s", err.c_str());
	unlink(path);
	auto io = sim::sdio_test_card();
	io->memory_present = true;
	io->on_line = [sdio] { sdio->card_line(); };
	sdio->card->io = std::move(io);
}

ktest_host::TestSetup card_setup(setup);

} // namespace
