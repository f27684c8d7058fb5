// The PXA2x0's MMC host moving sectors by DMA on the models: the DMA
// controller's driver on the SoC's controller, the host's FIFOs on request
// lines 21 and 22, a card of numbered blocks. Reads land in a buffer of
// two segments equal to the card's image; writes reach the image.

#include "sys/types.h"
#include <stdarg.h>
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"

namespace {

struct dmac_softc dmac;
struct device dmac_dev, mci_dev;
struct pxamci_softc mci;
wchan_t woken;

void
setup(void)
{
	ktest_kvm_init();
	ktest_console_to_host();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxadmac_sc = nullptr;
	dmac = {};
	dmac_dev = {};
	dmac_dev.dv_private = &dmac;
	strlcpy(dmac_dev.dv_xname, "pxadmac0", sizeof(dmac_dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_dmat = &tsup_dma_tag;
	pxa.pxa_addr = PXA2X0_DMAC_BASE;
	pxa.pxa_intr = PXA2X0_INT_DMA;
	KT_ASSERT_EQ(pxadmac_match(nullptr, nullptr, &pxa), 1);
	pxadmac_attach(nullptr, &dmac_dev, &pxa);
	KT_ASSERT_EQ(hw_test_hook("pxamci_card", 0), 0);

	memset(&mci, 0, sizeof(mci));
	mci_dev = {};
	strlcpy(mci_dev.dv_xname, "pxamci0", sizeof(mci_dev.dv_xname));
	mci.sc_dev = &mci_dev;
	mci.sc_iot = &pxa2x0_bs_tag;
	mci.sc_addr = PXA2X0_MMC_BASE;
	mci.sc_dmat = &tsup_dma_tag;
	KT_ASSERT_EQ(bus_space_map(mci.sc_iot, PXA2X0_MMC_BASE, PXA2X0_MMC_SIZE, 0, &mci.sc_ioh), 0);
	mci.sc_imask = MMC_I_ALL;
	mci.sc_ih = pxa2x0_intr_establish(PXAMCI_IRQ, IPL_SDMMC, pxamci_intr, &mci);
	KT_ASSERT(mci.sc_ih != nullptr);
	KT_ASSERT_EQ(pxamci_dma_attach(&mci), 0);
	pxamci_chip_functions.host_reset(&mci);
	KT_ASSERT_EQ(pxamci_chip_functions.bus_clock(&mci, 20000), 0);
}

int
exec(uint16_t op, uint32_t arg, int flags, struct sdmmc_command *cmd = nullptr)
{
	struct sdmmc_command c;
	if (cmd == nullptr) {
		memset(&c, 0, sizeof(c));
		cmd = &c;
	}
	cmd->c_opcode = op;
	cmd->c_arg = arg;
	cmd->c_flags = flags;
	pxamci_chip_functions.exec_command(&mci, cmd);
	return cmd->c_error;
}

// The card from power-up to selected, standard capacity.
void
card_up(void)
{
	KT_ASSERT_EQ(exec(0, 0, SCF_RSP_R0), 0);
	(void)exec(8, 0x1AA, SCF_RSP_R7);
	struct sdmmc_command c;
	for (int i = 0; i < 100; i++) {
		KT_ASSERT_EQ(exec(55, 0, SCF_RSP_R1), 0);
		memset(&c, 0, sizeof(c));
		KT_ASSERT_EQ(exec(41, 0x00100000, SCF_RSP_R3, &c), 0);
		if (c.c_resp[0] & 0x80000000u)
			break;
	}
	KT_ASSERT(c.c_resp[0] & 0x80000000u);
	KT_ASSERT_EQ(exec(2, 0, SCF_RSP_R2), 0);
	memset(&c, 0, sizeof(c));
	KT_ASSERT_EQ(exec(3, 0, SCF_RSP_R6, &c), 0);
	const uint32_t rca = c.c_resp[0] & 0xFFFF0000u;
	KT_ASSERT_EQ(exec(7, rca, SCF_RSP_R1B), 0);
	KT_ASSERT_EQ(exec(16, 512, SCF_RSP_R1), 0);
}

// A page-aligned buffer of the given sectors loaded one segment a page.
struct dma_buf {
	uint8_t *va;
	bus_dmamap_t map;
};

dma_buf
buffer(int sectors)
{
	dma_buf b;
	b.va = (uint8_t *)ktest_kvm_alloc((size_t)sectors * 512);
	KT_EXPECT_EQ(((uintptr_t)b.va) % 32, 0u);
	KT_EXPECT_EQ(bus_dmamap_create(&tsup_dma_page_tag, (bus_size_t)sectors * 512, 8, 4096, 0,
	    0, &b.map), 0);
	KT_EXPECT_EQ(bus_dmamap_load(&tsup_dma_page_tag, b.map, b.va, (bus_size_t)sectors * 512,
	    nullptr, 0), 0);
	return b;
}

int
xfer(uint16_t op, uint32_t sector, dma_buf &b, int sectors, bool read)
{
	struct sdmmc_command c;
	memset(&c, 0, sizeof(c));
	c.c_dmamap = b.map;
	c.c_data = b.va;
	c.c_datalen = sectors * 512;
	c.c_blklen = 512;
	const int error = exec(op, sector * 512, SCF_RSP_R1 | (read ? SCF_CMD_READ : 0), &c);
	if (error == 0 && sectors > 1)
		return exec(12, 0, SCF_RSP_R1B);
	return error;
}

} // namespace

// What the host's driver reaches for beyond the SoC.
// A second of virtual time in steps that let the interrupts in, at level
// none as a sleeping thread is (this test's clock has no ticks, so the
// caller's limit is not counted).
int
tsleep(wchan_t ident, int, const char *, int)
{
	const int s = spl0();
	int error = EWOULDBLOCK;
	for (int i = 0; i < 100000 && error != 0; i++) {
		if (woken == ident) {
			woken = nullptr;
			error = 0;
		} else {
			delay(10);
		}
	}
	splx(s);
	return error;
}
void wakeup(wchan_t ident) { woken = ident; }
void sdmmc_card_intr(device_t) {}
device_t config_found_ia(device_t, const char *, void *, cfprint_t) { return nullptr; }

void
aprint_error_dev(device_t dv, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	printf("%s: ", device_xname(dv));
	vprintf(fmt, ap);
	va_end(ap);
}

void
aprint_normal_dev(device_t dv, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	printf("%s: ", device_xname(dv));
	vprintf(fmt, ap);
	va_end(ap);
}
void sdmmc_needs_discover(device_t) {}

KTEST(pxamci_dma, sectors_move_by_dma_equal_to_the_card_image)
{
	setup();
	card_up();
	const int64_t before = hw_test_hook("pxamci_dma_commands", 0);
	// Sectors 100-115 into two pages: two segments.
	dma_buf b = buffer(16);
	KT_ASSERT_EQ(b.map->dm_nsegs, 2);
	KT_ASSERT_EQ(xfer(18, 100, b, 16, true), 0);
	for (int s = 0; s < 16; s++)
		for (int i = 0; i < 512; i++)
			KT_ASSERT_EQ(b.va[s * 512 + i], (uint8_t)(i & 1 ? (100 + s) >> 8 : (100 + s)));
	// One sector alone.
	KT_ASSERT_EQ(xfer(17, 300, b, 1, true), 0);
	KT_EXPECT_EQ(b.va[0], (uint8_t)300);
	KT_EXPECT_EQ(b.va[1], (uint8_t)(300 >> 8));
	// Written sectors land in the image.
	for (int i = 0; i < 16 * 512; i++)
		b.va[i] = (uint8_t)(i * 7 + 3);
	KT_ASSERT_EQ(xfer(25, 1000, b, 16, false), 0);
	const int offs[] = {0, 1, 511, 512, 4095, 4096, 16 * 512 - 1};
	for (int o : offs)
		KT_EXPECT_EQ(hw_test_hook("pxamci_image", 1000 * 512 + o), (uint8_t)(o * 7 + 3));
	KT_EXPECT_EQ(hw_test_hook("pxamci_image", 1016 * 512), (uint8_t)1016);
	KT_EXPECT_EQ(hw_test_hook("pxamci_dma_commands", 0) - before, 3);
}

namespace {

// The rx transfer is off its channel, its descriptors back in the pool,
// and the controller holds nothing for any channel.
void
expect_aborted(u_int free_before)
{
	KT_EXPECT_EQ(pxa2x0_dmac_channel(mci.sc_rxdx), -1);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), free_before);
	KT_EXPECT_EQ(bus_space_read_4(dmac.sc_bust, dmac.sc_bush, DMAC_DINT) & 0xffff, 0u);
}

// After a failed read, a read of 16 sectors is whole and right.
void
expect_next_read_right(dma_buf &b)
{
	memset(b.va, 0, 16 * 512);
	KT_ASSERT_EQ(xfer(18, 200, b, 16, true), 0);
	for (int s = 0; s < 16; s++)
		for (int i = 0; i < 512; i += 257)
			KT_ASSERT_EQ(b.va[s * 512 + i], (uint8_t)(i & 1 ? (200 + s) >> 8 : (200 + s)));
}

} // namespace

// The card runs dry 8 sectors in, after the first page's descriptor ended.
KTEST(pxamci_dma, a_read_past_the_cards_end_fails_and_the_next_one_works)
{
	setup();
	card_up();
	const u_int free_before = pxa2x0_dmac_free_descs();
	dma_buf b = buffer(16);
	KT_ASSERT_EQ(b.map->dm_nsegs, 2);
	KT_EXPECT_EQ(xfer(18, 2040, b, 16, true), EIO);
	KT_EXPECT_EQ(b.va[0], (uint8_t)2040);
	KT_EXPECT_EQ(b.va[7 * 512], (uint8_t)2047);
	expect_aborted(free_before);
	KT_ASSERT_EQ(exec(12, 0, SCF_RSP_R1B), 0);
	expect_next_read_right(b);
	expect_aborted(free_before);
}

// A response the host refuses ends the command before its data.
KTEST(pxamci_dma, a_response_error_aborts_the_transfer_and_the_next_read_works)
{
	setup();
	card_up();
	const u_int free_before = pxa2x0_dmac_free_descs();
	dma_buf b = buffer(16);
	KT_ASSERT_EQ(hw_test_hook("pxamci_res_error", 1), 0);
	KT_EXPECT_EQ(xfer(18, 100, b, 16, true), ENOEXEC);
	expect_aborted(free_before);
	KT_ASSERT_EQ(exec(12, 0, SCF_RSP_R1B), 0);
	expect_next_read_right(b);
}

// What the host cannot do is refused: a clock below 312 kHz with its
// message, any width but one bit.
KTEST(pxamci, a_clock_it_cannot_make_and_a_wider_bus_are_refused)
{
	setup();
	ktest_console_capture();
	KT_EXPECT_NE(pxamci_chip_functions.bus_clock(&mci, 300), 0);
	KT_EXPECT_STREQ(ktest_console_captured(), "pxamci0: unsupported bus frequency of 300 KHz\n");
	KT_EXPECT_EQ(pxamci_chip_functions.bus_clock(&mci, 400), 0);
	KT_EXPECT_EQ(hw_test_hook("pxamci_clkrt", 0), 6);
	KT_EXPECT_EQ(pxamci_chip_functions.bus_clock(&mci, 25000), 0);
	KT_EXPECT_EQ(hw_test_hook("pxamci_clkrt", 0), 0);
	KT_EXPECT_EQ(pxamci_chip_functions.bus_width(&mci, 1), 0);
	KT_EXPECT_NE(pxamci_chip_functions.bus_width(&mci, 4), 0);
}

// The clock's divisor code of each rate, in kHz: 20 MHz and above code 0,
// then the highest 20 MHz >> code not above the rate, down to 312 kHz;
// below it none.
KTEST(pxamci, each_rate_takes_the_divisor_code_of_its_clock)
{
	static const struct {
		int freq, code;
	} rows[] = {{25000, 0}, {20000, 0}, {19999, 1}, {10000, 1}, {9999, 2}, {5000, 2},
	    {4999, 3}, {2500, 3}, {1250, 4}, {1249, 5}, {625, 5}, {624, 6}, {312, 6},
	    {311, -1}, {1, -1}};
	for (const auto &r : rows)
		KT_EXPECT_EQ(pxamci_clock_code(r.freq), r.code);
	setup();
	const int rates[] = {400, 5000, 20000};
	for (int f : rates) {
		KT_ASSERT_EQ(pxamci_chip_functions.bus_clock(&mci, f), 0);
		const int code = pxamci_clock_code(f);
		KT_EXPECT_EQ(hw_test_hook("pxamci_clkrt", 0), code);
		KT_EXPECT_EQ(mci.sc_clkrate, (u_int)(20000 >> code));
	}
	// No clock: stopped, the rate left.
	KT_EXPECT_EQ(pxamci_chip_functions.bus_clock(&mci, 0), 0);
	KT_EXPECT_EQ(mci.sc_clkrate, 20000u);
}

namespace {

void *tag_cookie;
uint32_t tag_power;

uint32_t tag_ocr(void *c) { tag_cookie = c; return 0x00300000; }
int tag_set_power(void *c, uint32_t ocr) { tag_cookie = c; tag_power = ocr; return 7; }
int tag_detect(void *c) { tag_cookie = c; return 0; }
int tag_protect(void *c) { tag_cookie = c; return 1; }

} // namespace

// What the board answers for the host: its voltages, card detect, write
// protect and power through its tag, with its cookie; without a tag 3.2 to
// 3.4 V, a card always there, never protected, power always on.
KTEST(pxamci, the_boards_tag_answers_for_the_host_or_the_defaults_do)
{
	setup();
	mci.sc_maxblklen = 512;
	KT_EXPECT_EQ(pxamci_chip_functions.host_ocr(&mci), 6u);
	KT_EXPECT_EQ(pxamci_chip_functions.card_detect(&mci), 1);
	KT_EXPECT_EQ(pxamci_chip_functions.write_protect(&mci), 0);
	KT_EXPECT_EQ(pxamci_chip_functions.bus_power(&mci, 0x300000), 0);
	KT_EXPECT_EQ(pxamci_chip_functions.host_maxblklen(&mci), 512);
	KT_EXPECT_EQ(pxamci_chip_functions.bus_rod(&mci, 1), -1);
	static int cookie;
	mci.sc_tag.cookie = &cookie;
	mci.sc_tag.get_ocr = tag_ocr;
	mci.sc_tag.set_power = tag_set_power;
	mci.sc_tag.card_detect = tag_detect;
	mci.sc_tag.write_protect = tag_protect;
	KT_EXPECT_EQ(pxamci_chip_functions.host_ocr(&mci), 0x00300000u);
	KT_EXPECT(tag_cookie == &cookie);
	tag_cookie = nullptr;
	KT_EXPECT_EQ(pxamci_chip_functions.card_detect(&mci), 0);
	KT_EXPECT(tag_cookie == &cookie);
	tag_cookie = nullptr;
	KT_EXPECT_EQ(pxamci_chip_functions.write_protect(&mci), 1);
	KT_EXPECT(tag_cookie == &cookie);
	tag_cookie = nullptr;
	KT_EXPECT_EQ(pxamci_chip_functions.bus_power(&mci, 0x100000), 7);
	KT_EXPECT(tag_cookie == &cookie);
	KT_EXPECT_EQ(tag_power, 0x100000u);
}

// By programmed I/O (the controller's PIO flag, or a buffer the DMA
// cannot take): sectors read equal the image and written ones reach it,
// a FIFO at a time.
KTEST(pxamci, sectors_move_by_programmed_io_equal_to_the_card_image)
{
	setup();
	card_up();
	const int64_t dma_before = hw_test_hook("pxamci_dma_commands", 0);
	static uint8_t data[4 * 512 + 1];
	const struct {
		bool pio_flag;
		uint8_t *buf;
	} rows[] = {{true, data}, {false, data + 1}};
	for (const auto &r : rows) {
		mci.sc_flags = r.pio_flag ? (int)PMF_USE_PIO : 0;
		struct sdmmc_command c;
		memset(&c, 0, sizeof(c));
		c.c_data = r.buf;
		c.c_datalen = 3 * 512;
		c.c_blklen = 512;
		memset(r.buf, 0, 3 * 512);
		KT_ASSERT_EQ(exec(18, 40 * 512, SCF_RSP_R1 | SCF_CMD_READ, &c), 0);
		KT_ASSERT_EQ(exec(12, 0, SCF_RSP_R1B), 0);
		KT_EXPECT_EQ(c.c_resid, 0);
		for (int s = 0; s < 3; s++)
			for (int i = 0; i < 512; i += 31)
				KT_EXPECT_EQ(r.buf[s * 512 + i], (uint8_t)(i & 1 ? (40 + s) >> 8 : (40 + s)));
		// 40 bytes short of the FIFO at the end: a partial FIFO is sent.
		for (int i = 0; i < 512; i++)
			r.buf[i] = (uint8_t)(i * 5 + 1);
		memset(&c, 0, sizeof(c));
		c.c_data = r.buf;
		c.c_datalen = 512;
		c.c_blklen = 512;
		KT_ASSERT_EQ(exec(24, 70 * 512, SCF_RSP_R1, &c), 0);
		const int offs[] = {0, 1, 31, 32, 480, 511};
		for (int o : offs)
			KT_EXPECT_EQ(hw_test_hook("pxamci_image", 70 * 512 + o), (uint8_t)(o * 5 + 1));
		KT_EXPECT_EQ(hw_test_hook("pxamci_image", 71 * 512), (uint8_t)71);
	}
	KT_EXPECT_EQ(hw_test_hook("pxamci_dma_commands", 0), dma_before);
}

// Data that is not whole blocks, or more than 65535 blocks, is refused
// before the card hears of it.
KTEST(pxamci, data_not_whole_blocks_or_too_many_is_refused)
{
	setup();
	card_up();
	static uint8_t data[1024];
	const struct {
		int len, blklen;
		int error;
	} rows[] = {{1000, 512, EINVAL}, {513, 512, EINVAL}, {1024, 512, 0}, {100, 512, 0}};
	for (const auto &r : rows) {
		struct sdmmc_command c;
		memset(&c, 0, sizeof(c));
		c.c_data = data;
		c.c_datalen = r.len;
		c.c_blklen = r.blklen;
		mci.sc_flags = PMF_USE_PIO;
		KT_EXPECT_EQ(exec(18, 0, SCF_RSP_R1 | SCF_CMD_READ, &c), r.error);
		KT_EXPECT(c.c_flags & SCF_ITSDONE);
		if (r.error == 0 && r.len > r.blklen)
			KT_ASSERT_EQ(exec(12, 0, SCF_RSP_R1B), 0);
	}
}
