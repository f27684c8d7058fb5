// The BCM2835's small units driven against the RPI board's models: the
// serial controller with the RS5C372 clock on BSC1 (two transfers for a
// read, a refused address, a device holding the clock), the SPI master's
// dividers and a transfer through its loop-back slave, the watchdog's
// periods, and the random generator's tick with and without words.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"
#include "tests/kern/thread/thread_env.h"
#include "arch/arm/include/pmap.h"
#include "tests/runner/ktest.h"

// The RPI's tables link its SoC bus, whose pmap wants the board's table.
__attribute__((weak)) pv_addr_t kernel_l1pt;

namespace {

uint32_t
reg(uint32_t base, uint32_t off)
{
	return bus_space_read_4(&bcm2835_bs_tag, BCM2835_IOPHYSTOVIRT(base), off);
}

struct bsciic_softc bsc;

void
bsc_setup(void)
{
	thread_boot();
	memset(&bsc, 0, sizeof(bsc));
	bsc.sc_iot = &bcm2835_bs_tag;
	bsc.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_BSC1_BASE);
	bsciic_init(&bsc);
}

// The model's transfer i: read bit 31, address in bits 16-22, length below.
int64_t
transfer(int i)
{
	return hw_test_hook("rpi_bsc1_transfer", i);
}

} // namespace

KTEST(bcm2835_bsc, attach_values_and_unit_numbers)
{
	bsc_setup();
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_DIV), 2500u);
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_C), 0x30u);
	KT_EXPECT_EQ(bsciic_unit(BCM2835_BSC0_BASE), 0u);
	KT_EXPECT_EQ(bsciic_unit(BCM2835_BSC1_BASE), 1u);
	KT_EXPECT_EQ(bsciic_unit(0x20206000), (u_int)-1);
}

KTEST(bcm2835_bsc, a_read_after_a_command_is_a_write_then_a_read)
{
	bsc_setup();
	KT_ASSERT_EQ(bsciic_acquire_bus(&bsc, 0), 0);
	// Register 5 (month) then 6 (year) of the clock: its power-on instant
	// is 2026-01-01, month 1 and year 26 in BCD.
	const uint8_t cmd = 5 << 4;
	uint8_t buf[2] = {0xEE, 0xEE};
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, 0x32, &cmd, 1, buf, 2, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("rpi_bsc1_transfers", 0), 2);
	KT_EXPECT_EQ(transfer(0), (int64_t)((0x32 << 16) | 1));
	KT_EXPECT_EQ(transfer(1), (int64_t)((1LL << 31) | (0x32 << 16) | 2));
	KT_EXPECT_EQ(buf[0] & 0x1F, 0x01);
	KT_EXPECT_EQ(buf[1], 0x26);
	// A write carries command and data in one transfer.
	const uint8_t v = 0x20;
	const uint8_t wcmd = 0xF << 4;
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_WRITE_WITH_STOP, 0x32, &wcmd, 1,
	    (void *)&v, 1, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("rpi_bsc1_transfers", 0), 3);
	KT_EXPECT_EQ(transfer(2), (int64_t)((0x32 << 16) | 2));
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_DLEN), 0u);
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_S) & 0x303u, 0u);
	bsciic_release_bus(&bsc, 0);
}

KTEST(bcm2835_bsc, a_refused_address_is_eio_with_the_controller_cleaned)
{
	bsc_setup();
	KT_ASSERT_EQ(bsciic_acquire_bus(&bsc, 0), 0);
	const uint8_t cmd = 0;
	uint8_t buf[2];
	// {address, refusals the clock makes first, transfers the model saw}
	static const int rows[][3] = {
		{0x50, 0, 1},	// nobody there: the command's transfer fails
		{0x32, 1, 1},	// the clock refuses the command's address
	};
	int64_t seen = 0;
	for (const auto &r : rows) {
		hw_test_hook("rs5c372.nak", r[1]);
		KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, (i2c_addr_t)r[0], &cmd, 1,
		    buf, 2, 0), EIO);
		seen += r[2];
		KT_EXPECT_EQ(hw_test_hook("rpi_bsc1_transfers", 0), seen);
		KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_DLEN), 0u);
		KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_S) & 0x303u, 0u);
	}
	// The refusal in the read's own address phase: a second transfer fails.
	hw_test_hook("rpi_bsc1_nack_reads", 1);
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, 0x32, &cmd, 1, buf, 2, 0), EIO);
	KT_EXPECT_EQ(hw_test_hook("rpi_bsc1_transfers", 0), seen + 2);
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_S) & 0x303u, 0u);
	// And the bus works again afterwards.
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, 0x32, &cmd, 1, buf, 2, 0), 0);
	bsciic_release_bus(&bsc, 0);
}

KTEST(bcm2835_bsc, a_device_holding_the_clock_times_out_and_the_next_call_starts_clean)
{
	bsc_setup();
	KT_ASSERT_EQ(bsciic_acquire_bus(&bsc, 0), 0);
	const uint8_t cmd = 0;
	uint8_t buf[1];
	hw_test_hook("rpi_bsc1_stall", 1);
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, 0x32, &cmd, 1, buf, 1, 0),
	    ETIMEDOUT);
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_DLEN), 0u);
	hw_test_hook("rpi_bsc1_stall", 0);
	// No assertion on a transfer still active: the timed-out one was ended.
	KT_EXPECT_EQ(reg(BCM2835_BSC1_BASE, BSC_S) & BSC_S_TA, 0u);
	KT_EXPECT_EQ(bsciic_exec(&bsc, I2C_OP_READ_WITH_STOP, 0x32, &cmd, 1, buf, 1, 0), 0);
	bsciic_release_bus(&bsc, 0);
}

namespace {

struct bcmspi_softc spi;
struct spi_softc spibus;

void
spi_setup(void)
{
	thread_boot();
	memset(&spi, 0, sizeof(spi));
	spi.sc_iot = &bcm2835_bs_tag;
	spi.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_SPI0_BASE);
	bcmspi_init(&spi);
	memset(&spibus, 0, sizeof(spibus));
	spi_attach_common(&spibus, &spi.sc_spi);
}

} // namespace

KTEST(bcm2835_spi, dividers_and_modes)
{
	spi_setup();
	// {speed, divider}
	static const uint32_t divs[][2] = {
		{1000000, 250}, {3000000, 84}, {500000000, 2}, {125000000, 2}, {7629, 32770},
	};
	for (const auto &d : divs) {
		KT_EXPECT_EQ(bcmspi_divider((int)d[0]), d[1]);
		KT_EXPECT_EQ(bcmspi_configure(&spi, 0, 0, (int)d[0]), 0);
		KT_EXPECT_EQ(reg(BCM2835_SPI0_BASE, SPI_CLK), d[1]);
	}
	// {slave, mode, speed, result, CS value kept}
	static const int rows[][5] = {
		{0, 0, 1000000, 0, 0x600}, {1, 1, 1000000, 0, 0x604}, {2, 2, 1000000, 0, 0x608},
		{2, 3, 1000000, 0, 0x60C}, {3, 0, 1000000, EINVAL, 0x60C},
		{0, 4, 1000000, EINVAL, 0x60C}, {0, 0, 0, EINVAL, 0x60C},
	};
	for (const auto &r : rows) {
		KT_EXPECT_EQ(bcmspi_configure(&spi, r[0], r[1], r[2]), r[3]);
		KT_EXPECT_EQ(spi.sc_CS, (uint32_t)r[4]);
	}
}

KTEST(bcm2835_spi, a_cold_transfer_runs_through_the_loop_back_slave)
{
	spi_setup();
	cold = 1;
	KT_ASSERT_EQ(spi_configure(&spibus.sc_slaves[1], 0, 1000000), 0);
	// More than the FIFOs hold, so receive-needs-reading drives it too.
	static uint8_t out[200];
	static uint8_t in[300];
	for (int i = 0; i < 200; i++)
		out[i] = (uint8_t)(i * 7 + 1);
	memset(in, 0x55, sizeof(in));
	KT_EXPECT_EQ(spi_send_recv(&spibus.sc_slaves[1], 200, out, 100, in), 0);
	// The slave answers each byte with its complement: the bytes clocked in
	// while the zeros of the receive chunk go out.
	for (int i = 0; i < 100; i++)
		KT_EXPECT_EQ(in[i], 0xFF);
	KT_EXPECT_EQ(in[100], 0x55);
	KT_EXPECT_EQ(hw_test_hook("rpi_spi_wire_len", 1), 300);
	KT_EXPECT_EQ(hw_test_hook("rpi_spi_wire", (1 << 16) | 199), out[199]);
	KT_EXPECT_EQ(hw_test_hook("rpi_spi_wire", (1 << 16) | 200), 0);
	// A receive count of 0 completes too.
	KT_EXPECT_EQ(spi_send_recv(&spibus.sc_slaves[1], 2, out, 0, in), 0);
	KT_EXPECT_EQ(hw_test_hook("rpi_spi_wire_len", 1), 302);
	KT_EXPECT(!spi.sc_running);
	KT_EXPECT(spi.sc_transfer == nullptr);
	KT_EXPECT_EQ(reg(BCM2835_SPI0_BASE, SPI_CS) & SPI_CS_TA, 0u);
	cold = 0;
}

namespace {

struct bcmpm_softc pm;

void
pm_setup(void)
{
	memset(&pm, 0, sizeof(pm));
	pm.sc_iot = &bcm2835_bs_tag;
	pm.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_PM_BASE);
	bcmpm_init(&pm, "bcmpm0");
}

} // namespace

KTEST(bcm2835_pm, watchdog_periods)
{
	pm_setup();
	KT_EXPECT(bcm2835pm_sc == &pm);
	// {period asked, result, period after, ticks written}
	static const uint32_t rows[][4] = {
		{16, EINVAL, 16, 0}, {WDOG_PERIOD_DEFAULT, 0, 15, 983040}, {1, 0, 1, 65536},
		{15, 0, 15, 983040},
	};
	for (const auto &r : rows) {
		hw_test_hook("rpi_pm_wdog_clear", 0);
		pm.sc_smw.smw_mode = SMW_MODE_KTICKLE;
		pm.sc_smw.smw_period = r[0];
		KT_EXPECT_EQ(bcmpm_wdog_setmode(&pm.sc_smw), (int)r[1]);
		KT_EXPECT_EQ(pm.sc_smw.smw_period, r[2]);
		KT_EXPECT_EQ(reg(BCM2835_PM_BASE, BCM2835_PM_WDOG), r[3]);
		if (r[1] == 0)
			KT_EXPECT_EQ(reg(BCM2835_PM_BASE, BCM2835_PM_RSTC) & 0x30u, 0x20u);
	}
	KT_EXPECT_EQ(hw_test_hook("rpi_pm_armed", 0), 1);
	pm.sc_smw.smw_mode = SMW_MODE_DISARMED;
	KT_EXPECT_EQ(bcmpm_wdog_setmode(&pm.sc_smw), 0);
	KT_EXPECT_EQ(reg(BCM2835_PM_BASE, BCM2835_PM_RSTC), 0x102u);
	KT_EXPECT_EQ(hw_test_hook("rpi_pm_armed", 0), 0);
	KT_EXPECT_EQ(hw_test_hook("rpi_pm_refused", 0), 0);
}

namespace {

struct bcmrng_softc rng;

} // namespace

KTEST(bcm2835_rng, the_tick_adds_what_the_status_offers_and_always_reschedules)
{
	thread_boot();
	rnd_init();
	// {words each status offers, data reads after start and one tick}
	static const int rows[][2] = {{0, 0}, {4, 8}, {255, 510}};
	for (const auto &r : rows) {
		hw_test_hook("rpi_rng_words", r[0]);
		hw_test_hook("rpi_rng_reset_counts", 0);
		memset(&rng, 0, sizeof(rng));
		rng.sc_iot = &bcm2835_bs_tag;
		rng.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_RNG_BASE);
		bcmrng_start(&rng, "bcmrng0");
		KT_EXPECT_EQ(reg(BCM2835_RNG_BASE, RNG_CTRL) & 1u, 1u);
		KT_EXPECT_EQ(reg(BCM2835_RNG_BASE, RNG_STATUS) & 0xFFFFFu, 0x40000u);
		KT_EXPECT(callout_pending(&rng.sc_rngc));
		bcmrng_tick(&rng);
		KT_EXPECT(callout_pending(&rng.sc_rngc));
		KT_EXPECT_EQ(hw_test_hook("rpi_rng_data_reads", 0), r[1]);
		callout_stop(&rng.sc_rngc);
		rnd_detach_source(&rng.sc_rndsource);
	}
}
