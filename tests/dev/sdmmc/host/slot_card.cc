// The SheevaPlug with a 1 MiB memory card in its SD slot, each 512-byte
// block filled with its own number; hooks take the card out of the slot
// and put it back, and count the commands of one index the host issued.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/soc/orion/sdio.h"
#include "tests/runner/host/runner.h"

namespace {

const int board_chosen = setenv("ZORVEX_TEST_BOARD", "SHEEVAPLUG", 1);

std::unique_ptr<sim::SdmmcCard> pulled;

void
setup(sim::Machine &m)
{
	sim::orion::Sdio *sdio = sim::orion::sdio_of(m);
	char path[] = "/tmp/slot_card.XXXXXX";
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
	m.test_hooks["slot.pull"] = [sdio](int64_t) -> int64_t {
		if (sdio->card != nullptr)
			pulled = std::move(sdio->card);
		return 0;
	};
	m.test_hooks["slot.put"] = [sdio](int64_t) -> int64_t {
		if (pulled != nullptr)
			sdio->card = std::move(pulled);
		return 0;
	};
	m.test_hooks["slot.count"] = [sdio](int64_t idx) -> int64_t {
		int64_t n = 0;
		for (unsigned c : sdio->commands)
			n += c == (unsigned)idx;
		return n;
	};
}

ktest_host::TestSetup card_setup(setup);

} // namespace
