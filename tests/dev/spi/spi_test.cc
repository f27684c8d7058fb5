// The SPI bus against a controller that loops each byte back at once:
// the shared mode, the slowest speed, the slave locator's bound, the
// synchronous routines' chunks, and a transfer the controller refuses.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/spi/spivar.h"
#include "tests/kern/mem/mem_fixture.h"
#include "arch/arm/include/pmap.h"
#include "tests/runner/ktest.h"

// The RPI's tables link its SoC bus, whose pmap wants the board's table.
__attribute__((weak)) pv_addr_t kernel_l1pt;

namespace {

struct loop_ctl {
	int configured_slave = -1, configured_mode = -1, configured_speed = -1;
	int refuse = 0;		// the configure routine's answer
	int refuse_transfer = 0;	// the transfer routine's, without completing
	int transfers = 0;
	int chunks = 0;
	uint8_t sent[16] = {};
	int nsent = 0;
} ctl;

int
loop_configure(void *cookie, int slave, int mode, int speed)
{
	loop_ctl *c = (loop_ctl *)cookie;
	if (c->refuse != 0)
		return c->refuse;
	c->configured_slave = slave;
	c->configured_mode = mode;
	c->configured_speed = speed;
	return 0;
}

// Each byte out comes back in, one for one, and the transfer is done.
int
loop_transfer(void *cookie, struct spi_transfer *st)
{
	loop_ctl *c = (loop_ctl *)cookie;
	if (c->refuse_transfer != 0)
		return c->refuse_transfer;
	c->transfers++;
	for (struct spi_chunk *ch = st->st_chunks; ch != nullptr; ch = ch->chunk_next) {
		c->chunks++;
		while (ch->chunk_wresid > 0) {
			const uint8_t b = ch->chunk_wptr != nullptr ? *ch->chunk_wptr++ : 0;
			if (c->nsent < (int)sizeof(c->sent))
				c->sent[c->nsent++] = b;
			ch->chunk_wresid--;
			if (ch->chunk_rptr != nullptr)
				*ch->chunk_rptr++ = (uint8_t)(b ^ 0xFF);
			ch->chunk_rresid--;
		}
	}
	spi_done(st, st->st_slave == 2 ? EIO : 0);
	return 0;
}

struct spi_softc bus;

void
setup(void)
{
	mem_fixture_init();
	ctl = loop_ctl();
	const struct spi_controller rec = {&ctl, 3, loop_configure, loop_transfer};
	memset(&bus, 0, sizeof(bus));
	spi_attach_common(&bus, &rec);
}

} // namespace

KTEST(spi, attach_copies_the_record_and_makes_one_handle_per_slave)
{
	setup();
	KT_EXPECT_EQ(bus.sc_mode, -1);
	KT_EXPECT_EQ(bus.sc_speed, 0);
	KT_EXPECT_EQ(bus.sc_nslaves, 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(bus.sc_slaves[i].sh_slave, i);
		KT_EXPECT(bus.sc_slaves[i].sh_sc == &bus);
		KT_EXPECT(bus.sc_slaves[i].sh_controller == &bus.sc_controller);
	}
	KT_EXPECT(bus.sc_controller.sct_cookie == &ctl);
}

KTEST(spi, the_bus_keeps_one_mode_and_the_slowest_speed)
{
	setup();
	// {slave, mode, speed asked, result, bus mode after, bus speed after,
	//  speed the controller was given (-1: not called)}
	static const int rows[][7] = {
		{0, 0, 1000000, 0, 0, 1000000, 1000000},
		{1, 3, 400000, EINVAL, 0, 1000000, -1},
		{1, 0, 500000, 0, 0, 500000, 500000},
		{2, 0, 2000000, 0, 0, 500000, 500000},
		{0, 0, 0, 0, 0, 500000, 500000},
	};
	for (const auto &r : rows) {
		ctl.configured_speed = -1;
		KT_EXPECT_EQ(spi_configure(&bus.sc_slaves[r[0]], r[1], r[2]), r[3]);
		KT_EXPECT_EQ(bus.sc_mode, r[4]);
		KT_EXPECT_EQ(bus.sc_speed, r[5]);
		KT_EXPECT_EQ(ctl.configured_speed, r[6]);
		if (r[6] != -1)
			KT_EXPECT_EQ(ctl.configured_slave, r[0]);
	}
	// A controller's refusal leaves the bus as it was.
	ctl.refuse = EINVAL;
	KT_EXPECT_EQ(spi_configure(&bus.sc_slaves[0], 0, 100000), EINVAL);
	KT_EXPECT_EQ(bus.sc_speed, 500000);
}

KTEST(spi, a_first_mode_refused_by_the_controller_is_not_the_buses)
{
	setup();
	ctl.refuse = EINVAL;
	KT_EXPECT_EQ(spi_configure(&bus.sc_slaves[0], 3, 1000000), EINVAL);
	KT_EXPECT_EQ(bus.sc_mode, -1);
	ctl.refuse = 0;
	KT_EXPECT_EQ(spi_configure(&bus.sc_slaves[0], 1, 1000000), 0);
	KT_EXPECT_EQ(bus.sc_mode, 1);
}

KTEST(spi, slave_locators_outside_the_controllers_selects_are_not_attached)
{
	setup();
	struct device parent;
	memset(&parent, 0, sizeof(parent));
	parent.dv_private = &bus;
	// Only the rejections: a slave in range goes on to autoconfiguration.
	static const int outside[] = {3, -1, 100};
	for (int slave : outside) {
		int loc[1] = {slave};
		struct cfdata cf;
		memset(&cf, 0, sizeof(cf));
		cf.cf_loc = loc;
		KT_EXPECT_EQ(spi_search(&parent, &cf, nullptr, nullptr), -1);
	}
	for (int slave = 0; slave < 3; slave++)
		KT_EXPECT(spi_slave_ok(&bus, slave));
}

KTEST(spi, the_synchronous_routines_build_their_chunks)
{
	setup();
	const uint8_t cmd[3] = {0x9F, 0x01, 0x02};
	uint8_t in[4] = {0x55, 0x55, 0x55, 0x55};
	// Send, then receive: the command and then as many zeros as bytes read.
	KT_EXPECT_EQ(spi_send_recv(&bus.sc_slaves[0], 3, cmd, 2, in), 0);
	KT_EXPECT_EQ(ctl.transfers, 1);
	KT_EXPECT_EQ(ctl.chunks, 2);
	KT_EXPECT_EQ(ctl.nsent, 5);
	static const uint8_t wire[5] = {0x9F, 0x01, 0x02, 0, 0};
	KT_EXPECT(memcmp(ctl.sent, wire, 5) == 0);
	KT_EXPECT_EQ(in[0], 0xFF);
	KT_EXPECT_EQ(in[1], 0xFF);
	KT_EXPECT_EQ(in[2], 0x55);
	// A receive count of 0 still completes, the second chunk moving nothing.
	KT_EXPECT_EQ(spi_send_recv(&bus.sc_slaves[1], 1, cmd, 0, in), 0);
	KT_EXPECT_EQ(ctl.transfers, 2);
	KT_EXPECT_EQ(ctl.nsent, 6);
	KT_EXPECT_EQ(spi_send(&bus.sc_slaves[0], 2, cmd + 1), 0);
	KT_EXPECT_EQ(ctl.sent[6], 0x01);
	KT_EXPECT_EQ(spi_recv(&bus.sc_slaves[0], 1, in + 3), 0);
	KT_EXPECT_EQ(in[3], 0xFF);
	// The controller's error comes back from the synchronous routine.
	KT_EXPECT_EQ(spi_send(&bus.sc_slaves[2], 1, cmd), EIO);
}

KTEST(spi, a_transfer_is_submitted_with_its_pointers_reset)
{
	setup();
	struct spi_transfer st;
	struct spi_chunk c;
	uint8_t out[2] = {1, 2}, in[2] = {};
	spi_transfer_init(&st);
	KT_EXPECT_EQ(st.st_slave, -1);
	spi_chunk_init(&c, 2, out, in);
	spi_transfer_add(&st, &c);
	c.chunk_wresid = 0;	// a stale residue from an earlier use
	c.chunk_wptr = nullptr;
	KT_EXPECT_EQ(spi_transfer(&bus.sc_slaves[1], &st), 0);
	spi_wait(&st);
	KT_EXPECT_EQ(st.st_slave, 1);
	KT_EXPECT_EQ(st.st_flags, SPI_F_DONE);
	KT_EXPECT_EQ(in[0], 0xFE);
	KT_EXPECT_EQ(in[1], 0xFD);
}

KTEST(spi, a_transfer_the_controller_refuses_comes_back_with_its_error)
{
	setup();
	const uint8_t cmd[2] = {0x05, 0x06};
	uint8_t in[2] = {};
	ctl.refuse_transfer = EBUSY;
	KT_EXPECT_EQ(spi_send(&bus.sc_slaves[0], 2, cmd), EBUSY);
	KT_EXPECT_EQ(spi_recv(&bus.sc_slaves[0], 2, in), EBUSY);
	KT_EXPECT_EQ(spi_send_recv(&bus.sc_slaves[1], 1, cmd, 1, in), EBUSY);
	KT_EXPECT_EQ(ctl.transfers, 0);
	// The bus takes transfers again once the controller does.
	ctl.refuse_transfer = 0;
	KT_EXPECT_EQ(spi_send_recv(&bus.sc_slaves[0], 1, cmd, 1, in), 0);
	KT_EXPECT_EQ(in[0], 0xFF);
}
