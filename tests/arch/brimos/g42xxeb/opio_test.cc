// The option board's bus on the TWINTAIL board's model, through a tag of
// the test's own over the board bus's: a refused map of the option
// board's registers ends the attach there, so no socket driver is looked
// for and no handler can reach the registers through the handle never
// mapped.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/opiovar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/arch/brimos/g42xxeb/obio_test_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach opio_ca;

// The debounce's rearm; the refused attach never gets that far.
void
callout_schedule(callout_t *, int)
{
}

namespace {

struct bus_space board_tag;	// the board bus's, which does the work
struct bus_space test_tag;
int maps;			// maps asked for through test_tag
int refuse_at;			// the map that fails (1: the first)
int after_refusal;		// register accesses through test_tag since

int
refusing_map(void *, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *h)
{
	if (++maps == refuse_at)
		return ENOMEM;
	return board_tag.bs_map(board_tag.bs_cookie, a, s, f, h);
}

void
count(void)
{
	if (refuse_at != 0 && maps >= refuse_at)
		after_refusal++;
}

uint8_t
r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	count();
	return board_tag.bs_r_1(board_tag.bs_cookie, h, o);
}

uint16_t
r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	count();
	return board_tag.bs_r_2(board_tag.bs_cookie, h, o);
}

uint32_t
r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	count();
	return board_tag.bs_r_4(board_tag.bs_cookie, h, o);
}

void
w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	count();
	board_tag.bs_w_1(board_tag.bs_cookie, h, o, v);
}

void
w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	count();
	board_tag.bs_w_2(board_tag.bs_cookie, h, o, v);
}

void
w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	count();
	board_tag.bs_w_4(board_tag.bs_cookie, h, o, v);
}

struct opio_softc opio;
struct device opio_dev;

uint16_t
fpga_mask(void)
{
	return (uint16_t)hw_test_hook("g42xxeb_fpga_mask", 0);
}

} // namespace

KTEST(g42xxeb_opio, a_refused_register_map_ends_the_attach_before_the_sockets)
{
	struct obio_softc *obio = obio_test_attach();
	hw_test_hook("g42xxeb_opt_id", 1);
	board_tag = *obio->sc_iot;
	test_tag = board_tag;
	test_tag.bs_map = refusing_map;
	test_tag.bs_r_1 = r_1;
	test_tag.bs_r_2 = r_2;
	test_tag.bs_r_4 = r_4;
	test_tag.bs_w_1 = w_1;
	test_tag.bs_w_2 = w_2;
	test_tag.bs_w_4 = w_4;
	maps = 0;
	refuse_at = 1;
	after_refusal = 0;
	opio = {};
	opio_dev = {};
	opio_dev.dv_private = &opio;
	strlcpy(opio_dev.dv_xname, "opio0", sizeof(opio_dev.dv_xname));
	struct obio_attach_args oba = {obio, &test_tag, (bus_addr_t)-1, -1};
	KT_ASSERT_EQ(opio_ca.ca_match(nullptr, nullptr, &oba), 1);

	const int searches = pxa_env_searches;
	pxa_env_capture(true);
	opio_ca.ca_attach(nullptr, &opio_dev, &oba);
	pxa_env_capture(false);

	KT_EXPECT_STREQ(pxa_env_console, ": can't map FPGA registers\n");
	KT_EXPECT_EQ(maps, 1);
	// No socket driver looked for, and the inputs' source left without a
	// handler and masked: nothing that reads the registers can run.
	KT_EXPECT_EQ(pxa_env_searches, searches);
	KT_EXPECT(obio->sc_handler[OPIO_INTR].func == obio_spurious);
	KT_EXPECT_EQ(fpga_mask() & (1u << OPIO_INTR), 1u << OPIO_INTR);
	KT_EXPECT_EQ(after_refusal, 0);
}
