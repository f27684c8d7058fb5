// The S3C2440's SD interface on its model with an SD card over an image:
// what attachment sets up and hands the bus, the card-detect line, the
// clock prescaler for each asked frequency, each command's control word
// and response, and a block read and written by programmed I/O.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2440_units_env.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach sssdi_ca, ssextio_ca;
extern int hz;

namespace {

bool woken;
int discovers;

} // namespace

// The interface's waits: one processor, no other thread; the interrupt
// handler is the only waker, so time passes here with its interrupts
// taken until it wakes the waiter or the ticks run out.
void
mutex_init(kmutex_t *, kmutex_type_t, int)
{
}

void
mutex_enter(kmutex_t *)
{
}

void
mutex_exit(kmutex_t *)
{
}

void
cv_init(kcondvar_t *, const char *)
{
}

void
cv_broadcast(kcondvar_t *)
{
	woken = true;
}

int
cv_timedwait(kcondvar_t *, kmutex_t *, int ticks)
{
	const uint64_t us = (uint64_t)ticks * (1000000 / (uint64_t)hz);
	for (uint64_t t = 0; t < us; t += 10) {
		hw_delay_ns(10000);
		woken = false;
		s3c2xx0_splx(IPL_NONE);
		if (woken)
			return 0;
	}
	return EWOULDBLOCK;
}

// No DMA controller here: the data goes by programmed I/O.
struct dmac_xfer *
s3c2440_dmac_allocate_xfer(int)
{
	return nullptr;
}

int
s3c2440_dmac_start_xfer(struct dmac_xfer *)
{
	return EIO;
}

int
s3c2440_dmac_wait_xfer(struct dmac_xfer *, int)
{
	return EIO;
}

void
s3c2440_dmac_abort_xfer(struct dmac_xfer *)
{
}

cfdata_t
device_cfdata(device_t dev)
{
	return dev->dv_cfdata;
}

void
sdmmc_needs_discover(device_t)
{
	discovers++;
}

namespace {

constexpr uint32_t SDI = 0x5a000000, GPIO = 0x56000000, CLKCON = 0x4c00000c;
constexpr uint32_t SDICON = 0x00, SDIPRE = 0x04, SDICCON = 0x0c, SDIDCON = 0x2c, SDIIMSK = 0x3c;
uint64_t softc[64];

const struct sdmmc_chip_functions *sct;
sdmmc_chipset_handle_t sch;

// The external interrupts' unit, for the card-detect line.
void
attach_extio(void)
{
	static struct device dev;
	static uint64_t priv[128];
	dev = {};
	dev.dv_private = priv;
	memset(priv, 0, sizeof(priv));
	KT_ASSERT(ssextio_ca.ca_devsize <= sizeof(priv));
	(void)ssextio_ca.ca_match(nullptr, nullptr, nullptr);
	ssextio_ca.ca_attach(nullptr, &dev, nullptr);
}

uint32_t
reg(uint32_t pa)
{
	return (uint32_t)hw_test_hook("s3c_reg", pa);
}

void
attach_sdi(bool card)
{
	if (card)
		KT_ASSERT_EQ(hw_test_hook("s3c_sdi_card", 1), 0);
	memset(&units_sdmmc_args, 0, sizeof units_sdmmc_args);
	discovers = 0;
	units_attach(&sssdi_ca, softc, sizeof(softc), "sssdi0", attach_extio);
	sct = units_sdmmc_args.saa_sct;
	sch = units_sdmmc_args.saa_sch;
	KT_ASSERT(sct != nullptr);
}

// The last value written to an interface register from write n on, -1
// none.
int64_t
last_write(uint32_t off, int64_t from)
{
	int64_t v = -1;
	for (int64_t i = from; i < hw_test_hook("s3c_sdi_writes", 0); i++) {
		const int64_t w = hw_test_hook("s3c_sdi_write", i);
		if ((uint64_t)w >> 32 == off)
			v = w & 0xffffffff;
	}
	return v;
}

// The first nonzero value written to an interface register from write n on.
int64_t
first_set(uint32_t off, int64_t from)
{
	for (int64_t i = from; i < hw_test_hook("s3c_sdi_writes", 0); i++) {
		const int64_t w = hw_test_hook("s3c_sdi_write", i);
		if ((uint64_t)w >> 32 == off && (w & 0xffffffff) != 0)
			return w & 0xffffffff;
	}
	return -1;
}

struct sdmmc_command
command(uint16_t opcode, uint32_t arg, int flags, void *data = nullptr, int len = 0)
{
	struct sdmmc_command c;
	memset(&c, 0, sizeof c);
	c.c_opcode = opcode;
	c.c_arg = arg;
	c.c_flags = flags;
	c.c_data = data;
	c.c_datalen = len;
	c.c_blklen = len > 512 ? 512 : len;
	sct->exec_command(sch, &c);
	return c;
}

// The card clocked at 400 kHz, from idle to the transfer state, its
// address returned.
uint32_t
select_card()
{
	KT_EXPECT_EQ(sct->bus_clock(sch, 400), 0);
	KT_EXPECT_EQ(command(0, 0, SCF_CMD_BC | SCF_RSP_R0).c_error, 0);
	KT_EXPECT_EQ(command(8, 0x1aa, SCF_CMD_BCR | SCF_RSP_R1).c_error, 0);
	for (int i = 0; i < 100; i++) {
		KT_EXPECT_EQ(command(55, 0, SCF_CMD_AC | SCF_RSP_R1).c_error, 0);
		const struct sdmmc_command c = command(41, 0x00300000, SCF_CMD_BCR | SCF_RSP_PRESENT);
		KT_EXPECT_EQ(c.c_error, 0);
		if (c.c_resp[0] & 0x80000000u)
			break;
	}
	const struct sdmmc_command cid = command(2, 0, SCF_CMD_BCR | SCF_RSP_R2);
	KT_EXPECT_EQ(cid.c_error, 0);
	// The card's CID without its CRC byte, bit 8 first: manufacturer 0x1d
	// (bits 127-120), application "ZV", the name from "ZCARD" on, the
	// serial number 0x12345678 (bits 55-24).
	KT_EXPECT_EQ(cid.c_resp[3], 0x1d5a56u);
	KT_EXPECT_EQ(cid.c_resp[2], 0x5a434152u);
	KT_EXPECT_EQ(cid.c_resp[0] >> 16 | (cid.c_resp[1] & 0xffff) << 16, 0x12345678u);
	const uint32_t rca = command(3, 0, SCF_CMD_BCR | SCF_RSP_R1).c_resp[0] >> 16;
	KT_EXPECT_EQ(command(7, rca << 16, SCF_CMD_AC | SCF_RSP_R1B).c_error, 0);
	return rca;
}

} // namespace

// Attachment: the card-detect pin as its function, the pull-ups of port
// H pin 8 on, the interface's clock, the reset control word and the
// interrupt sources; the bus gets the functions, the clock range in kHz
// (PCLK / 256 to PCLK) and the 4-bit and DMA capabilities.
KTEST(sssdi, attach_sets_up_the_pins_clock_and_interface_and_hands_the_bus_its_range)
{
	attach_sdi(false);
	KT_EXPECT_EQ((reg(GPIO + 0x60) >> 16) & 3, 2u);
	KT_EXPECT_EQ((reg(GPIO + 0x70) >> 16) & 3, 0u);
	KT_EXPECT(reg(CLKCON) & 0x200);
	KT_EXPECT_EQ(last_write(SDICON, 0), 0x108);
	KT_EXPECT_EQ(reg(SDI + SDIIMSK), 0x8000u | 0x10000u | 0x4000u | 0x100u);
	const int pclk = s3c2xx0_softc->sc_pclk;
	KT_EXPECT_EQ(units_sdmmc_args.saa_clkmin, (u_int)(pclk / 256 / 1000));
	KT_EXPECT_EQ(units_sdmmc_args.saa_clkmax, (u_int)(pclk / 1000));
	KT_EXPECT_EQ(units_sdmmc_args.saa_caps,
	    (uint32_t)(SMC_CAPS_MULTI_SEG_DMA | SMC_CAPS_DMA | SMC_CAPS_4BIT_MODE));
	KT_EXPECT(strcmp(units_sdmmc_args.saa_busname, "sdmmc") == 0);
	KT_EXPECT_EQ(sct->host_ocr(sch), 0x300000u);
	KT_EXPECT_EQ(sct->host_maxblklen(sch), 4095);
	KT_EXPECT_EQ(sct->bus_rod(sch, 1), -1);
	KT_EXPECT_EQ(sct->bus_power(sch, 0x300000), 0);
	KT_EXPECT_EQ(sct->write_protect(sch), 0);
	// The slot empty, then a card in: the line low, and the bus told.
	KT_EXPECT_EQ(sct->card_detect(sch), 0);
	KT_ASSERT_EQ(hw_test_hook("s3c_sdi_card", 1), 0);
	units_wait(10);
	s3c_env_run_softints();
	KT_EXPECT_EQ(sct->card_detect(sch), 1);
	KT_EXPECT(discovers >= 1);
}

// The prescaler: the smallest divisor d (1 to 256) of PCLK in whole MHz
// that brings the clock to the frequency asked or below, d - 1 written
// and the clock enabled; none (below PCLK / 256) fails and leaves it
// off; frequency 0 only turns it off.
KTEST(sssdi, the_prescaler_for_each_asked_frequency)
{
	attach_sdi(false);
	const int pclk_khz = s3c2xx0_softc->sc_pclk / 1000000 * 1000;
	KT_ASSERT_EQ(pclk_khz, 50000);
	const struct {
		int khz;
		int error;
		int pre;	// -1 not written
		bool on;
	} rows[] = {
		{50000, 0, 0, true},
		{49999, 0, 1, true},
		{25000, 0, 1, true},
		{400, 0, 124, true},
		{197, 0, 252, true},
		{196, 0, 253, true},
		{195, 0, 255, true},
		{194, 1, -1, false},
		{0, 0, -1, false},
	};
	for (const auto &r : rows) {
		KT_ASSERT_EQ(sct->bus_clock(sch, 400), 0);
		const int64_t from = hw_test_hook("s3c_sdi_writes", 0);
		KT_EXPECT_EQ(sct->bus_clock(sch, r.khz), r.error);
		KT_EXPECT_EQ(last_write(SDIPRE, from), r.pre);
		KT_EXPECT_EQ((reg(SDI + SDICON) & 1) != 0, r.on);
		KT_EXPECT_EQ(reg(SDI + SDICON) & ~1u, 0x108u);
	}
}

// Each command's control word (index, start and transmit bits, wait for
// a response, a long one, data, the stop command's abort bit) and its
// response: 48 bits as the register holds them, 136 bits turned into the
// bus's order; with no card a command times out.
KTEST(sssdi, each_commands_control_word_and_response)
{
	attach_sdi(true);
	const uint32_t rca = select_card();
	KT_EXPECT(rca != 0);
	const struct {
		uint16_t opcode;
		uint32_t arg;
		int flags;
		uint32_t ccon;
	} rows[] = {
		{13, rca << 16, SCF_CMD_AC | SCF_RSP_R1, 13 | 0x140 | 0x200},
		// Deselected (no response), the card answers for its CSD.
		{7, 0, SCF_CMD_AC | SCF_RSP_R0, 7 | 0x140},
		{9, rca << 16, SCF_CMD_AC | SCF_RSP_R2, 9 | 0x140 | 0x200 | 0x400},
		{7, rca << 16, SCF_CMD_AC | SCF_RSP_R1B, 7 | 0x140 | 0x200},
		{12, 0, SCF_CMD_AC | SCF_RSP_R1B, 12 | 0x140 | 0x200 | 0x1000},
		{0x7f, 0, SCF_CMD_BC | SCF_RSP_R0, 0x3f | 0x140},
	};
	for (const auto &r : rows) {
		const int64_t from = hw_test_hook("s3c_sdi_writes", 0);
		const struct sdmmc_command c = command(r.opcode, r.arg, r.flags);
		KT_EXPECT_EQ(last_write(SDICCON, from), r.ccon);
		KT_EXPECT(c.c_flags & SCF_ITSDONE);
		KT_EXPECT_EQ(last_write(SDIDCON, from), 0);
		if (r.opcode == 13) {
			KT_EXPECT_EQ(c.c_error, 0);
			// The card's status: in the transfer state, ready for data.
			KT_EXPECT_EQ((c.c_resp[0] >> 9) & 0xf, 4u);
			KT_EXPECT(c.c_resp[0] & 0x100);
		}
		if (r.opcode == 9) {
			KT_EXPECT_EQ(c.c_error, 0);
			// The CSD without its CRC byte, bit 8 first: the
			// transfer speed (bits 103-96) 25 MHz, the command
			// classes (95-84) and the 512-byte read block (83-80).
			KT_EXPECT_EQ(c.c_resp[2] >> 24, 0x32u);
			KT_EXPECT_EQ((c.c_resp[2] >> 12) & 0xfff, 0x5b5u);
			KT_EXPECT_EQ((c.c_resp[2] >> 8) & 0xf, 9u);
			// The words as the interface holds them, shifted by a byte.
			const uint32_t r0 = reg(SDI + 0x14), r1 = reg(SDI + 0x18);
			const uint32_t r2 = reg(SDI + 0x1c), r3 = reg(SDI + 0x20);
			KT_EXPECT_EQ(c.c_resp[0], (r3 >> 8) | (r2 << 24));
			KT_EXPECT_EQ(c.c_resp[1], (r2 >> 8) | (r1 << 24));
			KT_EXPECT_EQ(c.c_resp[3], r0 >> 8);
		}
	}
	KT_ASSERT_EQ(hw_test_hook("s3c_sdi_card", 0), 0);
	const struct sdmmc_command c = command(13, rca << 16, SCF_CMD_AC | SCF_RSP_R1);
	KT_EXPECT_EQ(c.c_error, ETIMEDOUT);
	KT_EXPECT(c.c_flags & SCF_ITSDONE);
}

// Blocks read and written by programmed I/O: the data control word
// (block count, receive or transmit start, wide bus bit at width 4), the
// bytes of the image, and the written block read back.
KTEST(sssdi, blocks_read_and_written_by_programmed_io)
{
	attach_sdi(true);
	const uint32_t rca = select_card();
	const struct {
		int width;
		bool reading;
		uint32_t block, blocks;
		uint32_t dcon;
	} rows[] = {
		{1, true, 3, 1, 1 | 0x8a6000},
		{4, true, 7, 1, 1 | 0x8a6000 | 0x10000},
		{4, true, 11, 2, 2 | 0x8a6000 | 0x10000},
		{1, false, 5, 1, 1 | 0x927000},
		{4, false, 9, 1, 1 | 0x927000 | 0x10000},
	};
	static uint8_t buf[1024];
	for (const auto &r : rows) {
		KT_EXPECT_EQ(sct->bus_width(sch, r.width), 0);
		const int64_t from = hw_test_hook("s3c_sdi_writes", 0);
		const int len = (int)(512 * r.blocks);
		if (r.reading) {
			memset(buf, 0, sizeof buf);
			const struct sdmmc_command c = command(r.blocks > 1 ? 18 : 17, r.block * 512,
			    SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1, buf, len);
			KT_EXPECT_EQ(c.c_error, 0);
			KT_EXPECT_EQ(first_set(SDIDCON, from), r.dcon);
			// Each FIFO event taken is cleared by its own bits.
			int clears = 0, others = 0;
			for (int64_t i = from; i < hw_test_hook("s3c_sdi_writes", 0); i++) {
				const int64_t w = hw_test_hook("s3c_sdi_write", i);
				if ((uint64_t)w >> 32 != 0x38 || (w & 0xffffffff) == 0xffffffff)
					continue;
				if ((w & 0xffffffff) == 0x100 || (w & 0xffffffff) == 0x10200)
					clears++;
				else
					others++;
			}
			KT_EXPECT(clears > 0);
			KT_EXPECT_EQ(others, 0);
			int wrong = 0;
			for (uint32_t i = 0; i < (uint32_t)len; i++)
				wrong += buf[i] != (uint8_t)hw_test_hook("s3c_sdi_image", r.block * 512 + i);
			KT_EXPECT_EQ(wrong, 0);
			if (r.blocks > 1)
				(void)command(12, 0, SCF_CMD_AC | SCF_RSP_R1B);
			continue;
		}
		for (int i = 0; i < 512; i++)
			buf[i] = (uint8_t)(i ^ 0x5a ^ r.width);
		const struct sdmmc_command c = command(24, r.block * 512, SCF_CMD_ADTC | SCF_RSP_R1, buf, 512);
		KT_EXPECT_EQ(c.c_error, 0);
		KT_EXPECT_EQ(first_set(SDIDCON, from), r.dcon);
		static uint8_t back[512];
		memset(back, 0, sizeof back);
		for (int i = 0; i < 50; i++) {
			const struct sdmmc_command s = command(13, rca << 16, SCF_CMD_AC | SCF_RSP_R1);
			if (s.c_resp[0] & 0x100)
				break;
		}
		KT_EXPECT_EQ(command(17, r.block * 512, SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1, back, 512)
		    .c_error, 0);
		KT_EXPECT(memcmp(back, buf, 512) == 0);
	}
}
