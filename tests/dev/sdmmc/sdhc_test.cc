// The SD host driver's checks against a register window that answers as
// a 32-bit-only controller: slot set-up by version and base clock, the
// data-length refusals, the high-speed bit by clock, the widths; CRC,
// end-bit and index errors failing their command; random card answers
// through the driver and the card layers above it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdhcreg.h"
#include "dev/sdmmc/sdhcvar.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// A slot's registers, up to the enhanced controller's DMA control at 0x40C.
uint8_t regs[0x410];
uint64_t narrow;
// Set: a software reset never finishes.
bool stuck_reset;

// The answering card of the fuzz case: a bounded random stream decides
// each response, error bit and data word; the interrupt is taken at once,
// inside the register write that asks for it.
struct answers {
	bool on;
	uint64_t seed;
	struct sdhc_softc *sc;
	int blocks_left;
	uint64_t commands, data_words;
	// Set: every command and data block answers with these status halves
	// instead of a random draw.
	bool forced;
	uint16_t cmd_normal, cmd_error, data_error;
	// Set: the data port reads from `in` and writes to `out`, a word at a
	// time, and each command's block, argument and command words are kept.
	bool data;
	const uint8_t *in;
	uint8_t *out;
	size_t in_off, out_off;
	uint32_t blkword, argword, cmdword;
	// Set: the present state never shows the buffer enabled, nor (busy)
	// the command and data lines free; how often it was read.
	bool no_enable, busy;
	int present_reads;
} fz;

uint32_t
fz_next()
{
	fz.seed ^= fz.seed << 13;
	fz.seed ^= fz.seed >> 7;
	fz.seed ^= fz.seed << 17;
	return (uint32_t)(fz.seed >> 11);
}

void
fz_raise(uint16_t normal, uint16_t error)
{
	const uint32_t v = (uint32_t)error << 16 | normal;
	memcpy(regs + SDHC_NINTR_STATUS, &v, 4);
	sdhc_intr(fz.sc);
}

// A command answers with random words and, now and then, an error
// instead of (or beside) its completion.
void
fz_command(uint32_t blkword)
{
	fz.commands++;
	for (int i = 0; i < 4; i++) {
		const uint32_t w = fz_next();
		memcpy(regs + SDHC_RESPONSE + 4 * i, &w, 4);
	}
	fz.blocks_left = (int)(blkword >> 16);
	if (fz.forced) {
		fz_raise(fz.cmd_normal, fz.cmd_error);
		return;
	}
	const uint32_t roll = fz_next() % 16;
	if (roll == 0)
		fz_raise(0, SDHC_CMD_TIMEOUT_ERROR);
	else if (roll == 1)
		fz_raise(SDHC_COMMAND_COMPLETE, (uint16_t)(2u << (fz_next() % 7)));
	else
		fz_raise(SDHC_COMMAND_COMPLETE, 0);
}

void
fz_buffer(uint32_t signal)
{
	const uint16_t ready = signal & (SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY);
	if (fz.forced) {
		fz_raise((uint16_t)(ready | (--fz.blocks_left <= 0 ? (uint16_t)SDHC_TRANSFER_COMPLETE : 0)),
		    fz.data_error);
		return;
	}
	if (fz_next() % 32 == 0) {
		fz_raise(0, SDHC_DATA_TIMEOUT_ERROR);
		return;
	}
	uint16_t normal = ready;
	if (--fz.blocks_left <= 0)
		normal |= SDHC_TRANSFER_COMPLETE;
	fz_raise(normal, 0);
}

uint32_t
r4(void *, bus_space_handle_t, bus_size_t o)
{
	uint32_t v;
	memcpy(&v, regs + o, 4);
	if (stuck_reset && o == SDHC_CLOCK_CTL)
		v |= (uint32_t)SDHC_RESET_ALL << 24;
	if (fz.on && o == SDHC_PRESENT_STATE) {
		fz.present_reads++;
		v = SDHC_CARD_INSERTED;
		if (!fz.no_enable)
			v |= SDHC_BUFFER_READ_ENABLE | SDHC_BUFFER_WRITE_ENABLE;
		if (fz.busy)
			v |= SDHC_CMD_INHIBIT_CMD | SDHC_CMD_INHIBIT_DAT;
	}
	if (fz.on && o == SDHC_DATA) {
		fz.data_words++;
		if (fz.data) {
			memcpy(&v, fz.in + fz.in_off, 4);
			fz.in_off += 4;
		} else {
			v = fz_next();
		}
	}
	return v;
}

void
w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	if (o == SDHC_CLOCK_CTL) {
		v &= 0x00FFFFFFu;	// resets finish at once
		if (v & SDHC_INTCLK_ENABLE)
			v |= SDHC_INTCLK_STABLE;
	}
	if (fz.on && o == SDHC_NINTR_STATUS) {
		uint32_t st;
		memcpy(&st, regs + o, 4);
		st &= ~v;	// write one to clear
		memcpy(regs + o, &st, 4);
		return;
	}
	if (fz.on && fz.data && o == SDHC_DATA) {
		fz.data_words++;
		memcpy(fz.out + fz.out_off, &v, 4);
		fz.out_off += 4;
		return;
	}
	memcpy(regs + o, &v, 4);
	if (!fz.on)
		return;
	if (o == SDHC_TRANSFER_MODE) {
		uint32_t blk;
		memcpy(&blk, regs + SDHC_BLOCK_SIZE, 4);
		fz.blkword = blk;
		memcpy(&fz.argword, regs + SDHC_ARGUMENT, 4);
		fz.cmdword = v;
		fz_command(blk);
	}
	const uint32_t ready = SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY;
	if (o == SDHC_NINTR_SIGNAL_EN && (v & ready))
		fz_buffer(v & ready);
}

uint8_t
r1(void *, bus_space_handle_t, bus_size_t)
{
	narrow++;
	return 0;
}

uint16_t
r2(void *, bus_space_handle_t, bus_size_t)
{
	narrow++;
	return 0;
}

struct bus_space tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_4 = r4;
	t.bs_w_4 = w4;
	t.bs_r_1 = r1;
	t.bs_r_2 = r2;
	return t;
}();

struct device dev;

// A controller with one slot set up (or refused) as the attachment does.
int
found(struct sdhc_softc *sc, uint32_t flags, uint32_t clkbase, uint16_t version)
{
	mem_fixture_init();
	memset(regs, 0, sizeof(regs));
	memset(sc, 0, sizeof(*sc));
	const uint32_t vw = (uint32_t)version << 16;
	memcpy(regs + 0xFC, &vw, 4);
	strlcpy(dev.dv_xname, "sdhc0", sizeof(dev.dv_xname));
	sc->sc_dev = &dev;
	sc->sc_flags = flags;
	sc->sc_caps = 0x1200001;
	sc->sc_clkbase = clkbase;
	ktest_console_capture();
	return sdhc_host_found(sc, &tag, 0, SDHC_REGISTER_SIZE);
}

} // namespace


KTEST(sdhc, base_clock_and_version_lines_at_slot_set_up)
{
	static const struct {
		uint32_t khz;
		uint16_t version;
		int rv;
		const char *line;
	} cases[] = {
		{9999, 0x9901, 1, "sdhc0: base clock frequency out of range: 9 MHz\n"},
		{2560001, 0x9901, 1, "sdhc0: base clock frequency out of range: 2560 MHz\n"},
		{10000, 0x9901, 0, "sdhc0: SD Host Specification 2.0, rev.153\n"},
		{2560000, 0x9902, 0, "sdhc0: SD Host Specification 3.0, rev.153\n"},
		{250000, 0x0000, 0, "sdhc0: SD Host Specification 1.0, rev.0\n"},
		{250000, 0x0103, 0, "sdhc0: SD Host Specification unknown version(0x3), rev.1\n"},
		{0, 0x9901, 1, "sdhc0: unknown base clock frequency\n"},
	};
	for (const auto &c : cases) {
		struct sdhc_softc sc;
		KT_EXPECT_EQ(found(&sc, 0x2210, c.khz, c.version), c.rv);
		KT_EXPECT(strstr(ktest_console_captured(), c.line) != nullptr);
		KT_EXPECT_EQ(sc.sc_nhosts, c.rv == 0 ? 1 : 0);
		for (int h = sc.sc_nhosts; h-- > 0;)
			sdhc_detach(sc.sc_host[h], 0);
	}
	KT_EXPECT_EQ(narrow, 0u);
}

// The capabilities word the attachment gives: the base clock in MHz from
// bit 8 (six bits before version 3.0, eight from it), the voltages of bits
// 24-26 as OCR windows, the largest block 512 << bits 16-17.
KTEST(sdhc, capabilities_give_base_clock_voltages_and_block_length)
{
	static const struct {
		uint16_t version;
		uint32_t caps;
		int rv;
		u_int clkbase;
		uint32_t ocr;
		int maxblklen;
	} cases[] = {
		{0x9901, 0x3F << 8 | 1u << 24, 0, 63000, SDHC_OCR_3_3V, 512},
		{0x9901, 0xC8 << 8 | 1u << 24, 1, 0, 0, 0},	// 0x08 of six bits: 8 MHz
		{0x9901, 0xCA << 8 | 1u << 25 | 1u << 16, 0, 10000, SDHC_OCR_3_0V, 1024},
		{0x9902, 0xC8 << 8 | 1u << 25 | 1u << 26 | 2u << 16, 0, 200000,
		    SDHC_OCR_3_0V | SDHC_OCR_1_8V, 2048},
		{0x9902, 0xFF << 8 | 7u << 24 | 3u << 16, 0, 255000,
		    SDHC_OCR_3_3V | SDHC_OCR_3_0V | SDHC_OCR_1_8V, 4096},
	};
	for (const auto &c : cases) {
		mem_fixture_init();
		memset(regs, 0, sizeof(regs));
		struct sdhc_softc sc;
		memset(&sc, 0, sizeof(sc));
		const uint32_t vw = (uint32_t)c.version << 16;
		memcpy(regs + 0xFC, &vw, 4);
		strlcpy(dev.dv_xname, "sdhc0", sizeof(dev.dv_xname));
		sc.sc_dev = &dev;
		sc.sc_flags = 0x2210;
		sc.sc_caps = c.caps;
		ktest_console_capture();
		KT_EXPECT_EQ(sdhc_host_found(&sc, &tag, 0, SDHC_REGISTER_SIZE), c.rv);
		if (c.rv != 0) {
			KT_EXPECT_EQ(sc.sc_nhosts, 0);
			continue;
		}
		KT_ASSERT_EQ(sc.sc_nhosts, 1);
		const struct sdhc_host *hp = sc.sc_host[0];
		KT_EXPECT_EQ(hp->clkbase, c.clkbase);
		KT_EXPECT_EQ(hp->ocr, c.ocr);
		KT_EXPECT_EQ(hp->maxblklen, c.maxblklen);
		sdhc_detach(sc.sc_host[0], 0);
	}
	KT_EXPECT_EQ(narrow, 0u);
}

// Two slots: detaching the first leaves the second in its place, and the
// count one less.
KTEST(sdhc, a_detached_slot_gives_its_place_to_the_last)
{
	struct sdhc_softc sc;
	KT_ASSERT_EQ(found(&sc, 0x2210, 250000, 0x9902), 0);
	KT_ASSERT_EQ(sdhc_host_found(&sc, &tag, 0, SDHC_REGISTER_SIZE), 0);
	KT_ASSERT_EQ(sc.sc_nhosts, 2);
	struct sdhc_host *first = sc.sc_host[0], *second = sc.sc_host[1];
	KT_EXPECT(first != second);
	sdhc_detach(first, 0);
	KT_EXPECT_EQ(sc.sc_nhosts, 1);
	KT_EXPECT(sc.sc_host[0] == second);
	sdhc_detach(second, 0);
	KT_EXPECT_EQ(sc.sc_nhosts, 0);
}

KTEST(sdhc, data_lengths_the_controller_cannot_carry_are_refused)
{
	struct sdhc_softc sc;
	KT_ASSERT_EQ(found(&sc, 0x2210, 250000, 0x9902), 0);
	static uint8_t buf[513 * 512];
	static const struct {
		int len, blklen, error;
		const char *line;
	} cases[] = {
		{1000, 512, EINVAL, "sdhc0: data not a multiple of 512 bytes\n"},
		{513 * 512, 512, EINVAL, "sdhc0: too much data\n"},
	};
	for (const auto &c : cases) {
		struct sdmmc_command cmd = {};
		cmd.c_opcode = 18;
		cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
		cmd.c_data = buf;
		cmd.c_datalen = c.len;
		cmd.c_blklen = c.blklen;
		ktest_console_capture();
		sdhc_functions.exec_command(sc.sc_host[0], &cmd);
		KT_EXPECT_EQ(cmd.c_error, c.error);
		KT_EXPECT(cmd.c_flags & SCF_ITSDONE);
		KT_EXPECT(strstr(ktest_console_captured(), c.line) != nullptr);
	}
	sdhc_detach(sc.sc_host[0], 0);
}

KTEST(sdhc, high_speed_bit_by_clock_and_flag_and_the_widths)
{
	static const struct {
		uint32_t flags;
		int khz;
		bool high;
	} cases[] = {
		{0x0210, 25000, false},
		{0x0210, 25001, true},
		{0x2210, 25001, false},
		{0x0210, 400, false},
	};
	for (const auto &c : cases) {
		struct sdhc_softc sc;
		KT_ASSERT_EQ(found(&sc, c.flags, 250000, 0x9902), 0);
		KT_EXPECT_EQ(sdhc_functions.bus_clock(sc.sc_host[0], c.khz), 0);
		KT_EXPECT_EQ((regs[SDHC_HOST_CTL] & SDHC_HIGH_SPEED) != 0, c.high);
		KT_EXPECT(regs[SDHC_CLOCK_CTL] & SDHC_SDCLK_ENABLE);
		sdhc_detach(sc.sc_host[0], 0);
	}
	static const struct {
		uint32_t flags;
		int width, rv;
		uint8_t bits;
	} widths[] = {
		{0x2210, 8, 1, 0},
		{0x2250, 8, 0, SDHC_8BIT_MODE},
		{0x2210, 4, 0, SDHC_4BIT_MODE},
		{0x2210, 1, 0, 0},
		{0x2210, 2, 1, 0},
	};
	for (const auto &w : widths) {
		struct sdhc_softc sc;
		KT_ASSERT_EQ(found(&sc, w.flags, 250000, 0x9902), 0);
		KT_EXPECT_EQ(sdhc_functions.bus_width(sc.sc_host[0], w.width), w.rv);
		KT_EXPECT_EQ(regs[SDHC_HOST_CTL] & (SDHC_4BIT_MODE | SDHC_8BIT_MODE), w.bits);
		sdhc_detach(sc.sc_host[0], 0);
	}
	KT_EXPECT_EQ(narrow, 0u);
}

// The enhanced controller's clock: the stop keeps the low control bits
// (and parks the divider at 0x80f0 for a clock of 0), the divider goes in
// as a whole word with the time-out value, the internal clock starts with
// 0xb, and the card clock follows the initialisation clocks; its host
// control bit 0x04 is the 8-bit width, never the high-speed bit.
KTEST(sdhc, the_enhanced_controllers_clock_steps)
{
	static const struct {
		int khz;
		uint32_t word;
	} cases[] = {
		// 250 MHz / 400 kHz: prescaler 32, divisor 10.
		{400, 0x000e209f},
		// 250 MHz / 50 MHz: prescaler 1, divisor 3.
		{50000, 0x000e012f},
		// The low three bits of the 400 kHz clock stay.
		{0, 0x000e80f7},
	};
	for (const auto &c : cases) {
		struct sdhc_softc sc;
		KT_ASSERT_EQ(found(&sc, 0x0238, 250000, 0x9901), 0);
		KT_ASSERT_EQ(sdhc_functions.bus_clock(sc.sc_host[0], 400), 0);
		KT_EXPECT_EQ(sdhc_functions.bus_clock(sc.sc_host[0], c.khz), 0);
		uint32_t w;
		memcpy(&w, regs + SDHC_CLOCK_CTL, 4);
		KT_EXPECT_EQ(w, c.word);
		KT_EXPECT_EQ(regs[SDHC_HOST_CTL] & 0x04, 0);
		sdhc_detach(sc.sc_host[0], 0);
	}
}

// CRC, end-bit and index errors come in the same status word as the
// completion or buffer-ready bit they spoil; the error bit that comes with
// them fails the command, as a time-out does, and only a clean answer
// succeeds.
KTEST(sdhc, crc_end_bit_and_index_errors_fail_the_command)
{
	static const struct {
		uint16_t cmd_error, data_error;
		int error;
	} cases[] = {
		{0, 0, 0},
		{0x0001, 0, ETIMEDOUT},	// command time-out
		{0x0002, 0, ETIMEDOUT},	// command CRC
		{0x0004, 0, ETIMEDOUT},	// command end bit
		{0x0008, 0, ETIMEDOUT},	// command index
		{0, 0x0020, ETIMEDOUT},	// data CRC
		{0, 0x0040, ETIMEDOUT},	// data end bit
	};
	static uint8_t block[512];
	for (const auto &c : cases) {
		struct sdhc_softc hsc;
		KT_ASSERT_EQ(found(&hsc, 0x2210, 250000, 0x9902), 0);
		fz = answers();
		fz.sc = &hsc;
		fz.on = fz.forced = true;
		fz.cmd_normal = SDHC_COMMAND_COMPLETE;
		fz.cmd_error = c.cmd_error;
		fz.data_error = c.data_error;
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = 17;	// READ_SINGLE_BLOCK
		cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
		cmd.c_data = block;
		cmd.c_datalen = cmd.c_blklen = sizeof(block);
		sdhc_functions.exec_command(hsc.sc_host[0], &cmd);
		KT_EXPECT_EQ(cmd.c_error, c.error);
		KT_EXPECT_EQ(fz.commands, 1u);
		fz.on = false;
		sdhc_detach(hsc.sc_host[0], 0);
	}
}

// Blocks by programmed I/O on the 32-bit controller: the block word (count
// in the high half, size in the low), the argument and the command word
// (index, response checks, data present, response length, over the
// transfer mode's read, count, auto-stop and multiple bits) as written
// before the data; then every data byte through the data port, whole
// words and a tail word, to an aligned or unaligned buffer.
KTEST(sdhc, pio_blocks_through_the_data_port_after_their_command_words)
{
	static uint8_t pattern[1024 + 8], buf[1024 + 8], port[1024 + 8];
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = (uint8_t)(i * 7 + 3);
	const struct {
		const char *what;
		int opcode;
		bool read;
		int datalen, blklen, offset;
		uint32_t blkword, cmdword;
		uint64_t words;
	} cases[] = {
		{"single block read", 17, true, 512, 512, 0, 0x00010200, 0x113A0012, 128},
		{"two blocks read", 18, true, 1024, 512, 0, 0x00020200, 0x123A0036, 256},
		{"eight bytes to an odd address", 51, true, 8, 8, 1, 0x00010008, 0x333A0012, 2},
		{"six bytes, a tail word", 51, true, 6, 6, 0, 0x00010006, 0x333A0012, 2},
		{"single block write", 24, false, 512, 512, 0, 0x00010200, 0x183A0002, 128},
		{"two blocks write", 25, false, 1024, 512, 0, 0x00020200, 0x193A0026, 256},
		{"six bytes written", 24, false, 6, 6, 0, 0x00010006, 0x183A0002, 2},
	};
	for (const auto &k : cases) {
		struct sdhc_softc hsc;
		KT_ASSERT_EQ(found(&hsc, 0x2210, 250000, 0x9902), 0);
		fz = answers();
		fz.sc = &hsc;
		fz.on = fz.forced = fz.data = true;
		fz.cmd_normal = SDHC_COMMAND_COMPLETE;
		fz.in = pattern;
		memset(port, 0xee, sizeof(port));
		fz.out = port;
		memset(buf, 0xee, sizeof(buf));
		if (!k.read)
			memcpy(buf + k.offset, pattern, (size_t)k.datalen);
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = (uint16_t)k.opcode;
		cmd.c_arg = 0x00012345;
		cmd.c_flags = SCF_CMD_ADTC | SCF_RSP_R1 | (k.read ? SCF_CMD_READ : 0);
		cmd.c_data = buf + k.offset;
		cmd.c_datalen = k.datalen;
		cmd.c_blklen = k.blklen;
		sdhc_functions.exec_command(hsc.sc_host[0], &cmd);
		if (cmd.c_error != 0 || fz.cmdword != k.cmdword)
			printf("case: %s\n", k.what);
		KT_EXPECT_EQ(cmd.c_error, 0);
		KT_EXPECT_EQ(fz.commands, 1u);
		KT_EXPECT_EQ(fz.blkword, k.blkword);
		KT_EXPECT_EQ(fz.argword, 0x00012345u);
		KT_EXPECT_EQ(fz.cmdword, k.cmdword);
		KT_EXPECT_EQ(fz.data_words, k.words);
		if (k.read) {
			KT_EXPECT_EQ(memcmp(buf + k.offset, pattern, (size_t)k.datalen), 0);
			KT_EXPECT_EQ(buf[k.offset + k.datalen], 0xee);
			if (k.offset > 0)
				KT_EXPECT_EQ(buf[k.offset - 1], 0xee);
		} else {
			KT_EXPECT_EQ(memcmp(port, pattern, (size_t)k.datalen), 0);
			// The tail word carries zeros past the data.
			for (size_t i = (size_t)k.datalen; i < (size_t)k.words * 4; i++)
				KT_EXPECT_EQ(port[i], 0);
			KT_EXPECT_EQ(port[k.words * 4], 0xee);
		}
		fz.on = false;
		sdhc_detach(hsc.sc_host[0], 0);
	}
	KT_EXPECT_EQ(narrow, 0u);
}

// A buffer that never shows enabled after its ready interrupt, or lines
// that stay busy before a command, give up after ten looks at the present
// state; a busy controller is never sent the command.
KTEST(sdhc, buffer_and_line_waits_give_up_after_ten_looks)
{
	static uint8_t block[512];
	const struct {
		bool busy;
		int present_reads;
		uint64_t commands;
	} cases[] = {
		{false, 1 + 10, 1},	// the free lines' look first
		{true, 10, 0},
	};
	for (const auto &k : cases) {
		struct sdhc_softc hsc;
		KT_ASSERT_EQ(found(&hsc, 0x2210, 250000, 0x9902), 0);
		fz = answers();
		fz.sc = &hsc;
		fz.on = fz.forced = true;
		fz.cmd_normal = SDHC_COMMAND_COMPLETE;
		fz.no_enable = true;
		fz.busy = k.busy;
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = 17;
		cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
		cmd.c_data = block;
		cmd.c_datalen = cmd.c_blklen = sizeof(block);
		sdhc_functions.exec_command(hsc.sc_host[0], &cmd);
		KT_EXPECT_EQ(cmd.c_error, ETIMEDOUT);
		KT_EXPECT_EQ(fz.commands, k.commands);
		KT_EXPECT_EQ(fz.present_reads, k.present_reads);
		KT_EXPECT_EQ(fz.data_words, 0u);
		fz.on = false;
		sdhc_detach(hsc.sc_host[0], 0);
	}
}

KTEST(sdhc_fuzz, random_card_answers_give_errors_not_crashes)
{
	static const int ok_errors[] = {0, ETIMEDOUT, EIO, EINVAL, ENODEV, ENXIO, EOPNOTSUPP};
	auto known = [](int e) {
		for (int k : ok_errors)
			if (e == k)
				return true;
		return false;
	};
	static u_char buf[4 * 512];
	int inited = 0, refused = 0, transfers_ok = 0;
	for (int round = 0; round < 64; round++) {
		struct sdhc_softc hsc;
		KT_ASSERT_EQ(found(&hsc, 0x2210, 250000, 0x9902), 0);
		fz = answers();
		fz.seed = 0x9E3779B97F4A7C15ull ^ (uint64_t)(round + 1) * 0x2545F4914F6CDD1Dull;
		fz.sc = &hsc;
		fz.on = true;
		static struct device sdev;
		static struct sdmmc_softc sc;
		memset(&sc, 0, sizeof(sc));
		strlcpy(sdev.dv_xname, "sdmmc0", sizeof(sdev.dv_xname));
		sc.sc_dev = &sdev;
		sc.sc_sct = &sdhc_functions;
		sc.sc_sch = hsc.sc_host[0];
		sc.sc_flags = SMF_MEM_MODE;
		sc.sc_caps = SMC_CAPS_4BIT_MODE;
		sc.sc_clkmax = sc.sc_busclk = 25000;
		STAILQ_INIT(&sc.sf_head);
		ktest_console_capture();
		const int error = sdmmc_mem_enable(&sc);
		// 1: the card offered no voltage window the host has.
		KT_EXPECT(known(error) || error == 1);
		if (error == 0)
			sdmmc_mem_scan(&sc);
		struct sdmmc_function *sf;
		STAILQ_FOREACH(sf, &sc.sf_head, sf_list) {
			if (sdmmc_mem_init(&sc, sf) != 0) {
				refused++;
				continue;
			}
			inited++;
			const size_t len = 512 * (1 + fz_next() % 4);
			const int r = sdmmc_mem_read_block(sf, fz_next() % 64, buf, len);
			KT_EXPECT(known(r));
			const int w = sdmmc_mem_write_block(sf, fz_next() % 64, buf, len);
			KT_EXPECT(known(w));
			transfers_ok += r == 0;
		}
		while ((sf = STAILQ_FIRST(&sc.sf_head)) != nullptr) {
			STAILQ_REMOVE_HEAD(&sc.sf_head, sf_list);
			sdmmc_function_free(sf);
		}
		fz.on = false;
		sdhc_detach(hsc.sc_host[0], 0);
	}
	KT_EXPECT(inited > 0);
	KT_EXPECT(refused > 0);
	KT_EXPECT(transfers_ok > 0);
	KT_EXPECT_EQ(narrow, 0u);
}

// The clock control divider of each kind of controller at the edges of
// its range: the 10-bit generator (its top two bits in 6-7), the
// prescaler with a 4-bit divisor, version 3.0's 10-bit divisor and the
// power-of-two divisor of the others; none where no divider fits.
KTEST(sdhc, clock_dividers_by_kind_at_their_edges)
{
	static const struct {
		uint32_t flags;
		int specver;
		u_int base, freq;
		bool ok;
		uint16_t div;
	} cases[] = {
		{SDHC_FLAG_HAVE_CGM, 1, 50000, 400, true, 0x7D20},
		{SDHC_FLAG_HAVE_CGM, 1, 50000, 399, true, 0x7E20},
		{SDHC_FLAG_HAVE_CGM, 1, 102400, 400, true, 0x0060},
		{SDHC_FLAG_HAVE_CGM, 1, 409200, 400, true, 0xFFE0},
		{SDHC_FLAG_HAVE_CGM, 1, 409600, 400, false, 0},
		{SDHC_FLAG_HAVE_CGM, 1, 50000, 60000, true, 0x0120},
		{SDHC_FLAG_HAVE_DVS, 1, 1000, 1000, true, 0x0100},
		{SDHC_FLAG_HAVE_DVS, 1, 32000, 1000, true, 0x01F0},
		{SDHC_FLAG_HAVE_DVS, 1, 33000, 1000, true, 0x0280},
		{SDHC_FLAG_HAVE_DVS, 1, 240000, 400, true, 0x2090},
		{SDHC_FLAG_HAVE_DVS, 1, 2560000, 10, false, 0},
		// The prescaler's largest, 128 of its eight bits: base / 4096 and
		// no slower, as the bus's lowest clock says.
		{SDHC_FLAG_HAVE_DVS, 1, 4096000, 1000, true, 0x80F0},
		{SDHC_FLAG_HAVE_DVS, 1, 4097000, 1000, false, 0},
		{SDHC_FLAG_HAVE_DVS, 1, 8192000, 1000, false, 0},
		{0, SDHC_SPEC_VERS_300, 50000, 50000, true, 0x0100},
		{0, SDHC_SPEC_VERS_300, 200000, 400, true, 0xF440},
		{0, SDHC_SPEC_VERS_300, 409200, 400, true, 0xFFC0},
		{0, SDHC_SPEC_VERS_300, 409201, 400, false, 0},
		{0, 1, 50000, 50000, true, 0x0000},
		{0, 1, 50000, 25000, true, 0x0100},
		{0, 1, 50000, 24999, true, 0x0200},
		{0, 1, 102400, 400, true, 0x8000},
		{0, 1, 102656, 400, false, 0},
	};
	for (const auto &c : cases) {
		struct sdhc_softc sc;
		memset(&sc, 0, sizeof(sc));
		sc.sc_flags = c.flags;
		struct sdhc_host hp;
		memset(&hp, 0, sizeof(hp));
		hp.sc = &sc;
		hp.clkbase = c.base;
		hp.specver = c.specver;
		uint16_t div = 0xdead;
		KT_EXPECT_EQ(sdhc_clock_divisor(&hp, c.freq, &div), c.ok);
		if (c.ok)
			KT_EXPECT_EQ(div, c.div);
	}
}

// A reset the controller finishes is 0, one it never finishes times out;
// power off (an OCR of 0) is such a reset, a window the slot lacks is
// refused.
KTEST(sdhc, resets_and_power_off_by_how_the_controller_answers)
{
	struct sdhc_softc sc;
	KT_ASSERT_EQ(found(&sc, 0x2210, 250000, 0x9902), 0);
	struct sdhc_host *hp = sc.sc_host[0];
	KT_EXPECT_EQ(sdhc_functions.host_reset(hp), 0);
	KT_EXPECT_EQ(sdhc_functions.bus_power(hp, 0), 0);
	KT_EXPECT_EQ(sdhc_functions.bus_power(hp, 1), EINVAL);
	stuck_reset = true;
	KT_EXPECT_EQ(sdhc_functions.host_reset(hp), ETIMEDOUT);
	KT_EXPECT_EQ(sdhc_functions.bus_power(hp, 0), ETIMEDOUT);
	stuck_reset = false;
	sdhc_detach(hp, 0);
}

// The interrupt: a status with none of the known bits is not ours and is
// left alone; with a known one it is ours, all it read written back (error
// half included) to clear it, and kept for the waiting command.
KTEST(sdhc, interrupt_claims_and_clears_only_known_status_bits)
{
	static const struct {
		uint32_t pending;	// error half above the normal half
		int claimed;
		uint32_t written;	// what the status register holds after
		uint16_t kept;		// in the host's accumulated status
		uint16_t errors;	// in the host's error status
	} cases[] = {
		{0, 0, 0, 0, 0},
		{0x7E00, 0, 0x7E00, 0, 0},
		{SDHC_COMMAND_COMPLETE, 1, SDHC_COMMAND_COMPLETE, SDHC_COMMAND_COMPLETE, 0},
		{SDHC_TRANSFER_COMPLETE | 0x7E00, 1, SDHC_TRANSFER_COMPLETE | 0x7E00,
		    SDHC_TRANSFER_COMPLETE | 0x7E00, 0},
		{(uint32_t)SDHC_CMD_TIMEOUT_ERROR << 16, 1,
		    (uint32_t)SDHC_CMD_TIMEOUT_ERROR << 16 | SDHC_ERROR_INTERRUPT, SDHC_ERROR_INTERRUPT,
		    SDHC_CMD_TIMEOUT_ERROR},
	};
	for (const auto &c : cases) {
		struct sdhc_softc hsc;
		KT_ASSERT_EQ(found(&hsc, 0x2210, 250000, 0x9902), 0);
		struct sdhc_host *hp = hsc.sc_host[0];
		hp->intr_status = 0;
		hp->intr_error_status = 0;
		memcpy(regs + SDHC_NINTR_STATUS, &c.pending, 4);
		KT_EXPECT_EQ(sdhc_intr(&hsc), c.claimed);
		uint32_t after;
		memcpy(&after, regs + SDHC_NINTR_STATUS, 4);
		KT_EXPECT_EQ(after, c.written);
		KT_EXPECT_EQ(hp->intr_status, c.kept);
		KT_EXPECT_EQ(hp->intr_error_status, c.errors);
		sdhc_detach(hp, 0);
	}
	KT_EXPECT_EQ(narrow, 0u);
}
