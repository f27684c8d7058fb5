// The SD/MMC bus and memory-card layers against a scripted host: the
// register decoders, the power and selection rules, identification of SD
// and MMC cards, the transfer command sequences and their bounds; the
// logical disk's invented geometry and its dumps; the MMC host's clock
// codes.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "sys/disklabel.h"
#include "dev/ld/ldvar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "sys/kmem.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

// The first configuration has no logical disks; the disk code names its
// driver record.
struct cfdriver ld_cd = {{}, {}, nullptr, "ld", DV_DISK, 0, nullptr};

namespace {

// Register bits hi..lo in the response layout (register bit n at bit
// n - 8 of the words).
void
put(uint32_t r[4], unsigned hi, unsigned lo, uint32_t v)
{
	for (unsigned b = lo; b <= hi; b++, v >>= 1) {
		const unsigned n = b - 8;
		r[n / 32] = (v & 1) ? r[n / 32] | (1u << (n % 32)) : r[n / 32] & ~(1u << (n % 32));
	}
}

// The scripted card: what it answers, what the host was asked.
struct card {
	bool if_cond = true;		// answers SEND_IF_COND
	bool sd = true;			// answers APP_CMD (an SD card)
	int mmc_cards = 1;		// MMC cards answering ALL_SEND_CID
	int busy_polls = 0;		// SEND_STATUS without READY_FOR_DATA
	bool never_ready = false;
	bool wp = false;
	int host_width_fails = 0;
	uint32_t powered = 0xFFFFFFFF;
	int power_calls = 0;
	int power_error = 0;		// what the host's power switch answers
	int card_type = 1;		// EXT_CSD's card type
	uint32_t io_ocr = 0;		// CMD5's answer; 0: no answer
	uint8_t scr[8] = {};		// SEND_SCR's data
	uint16_t switch_support = 0;	// group 1's functions in SWITCH_FUNC's status
	bool switch_set_fails = false;	// SWITCH_FUNC in mode 1 fails
	uint8_t ext_structure = 0;	// EXT_CSD's structure byte
	uint8_t hs_timing = 0;		// EXT_CSD's HS_TIMING, as the MMC's SWITCH left it
	bool hs_refused = false;	// a SWITCH of HS_TIMING leaves it as it was
	int mmc_switch_error = 0;	// what the MMC's SWITCH answers
	int clock = -1;			// the host's last bus clock
	int op_busy = 0;		// OP_COND answers without the ready bit; -1: for ever
	int log[2048];
	uint32_t args[2048];
	int flags[2048];
	int select_error = 0;		// what SELECT_CARD answers
	int n = 0;
	int cids = 0;
	bus_dmamap_t data_map = nullptr;
	bus_size_t data_mapsize = 0;
	int data_seg = -1, data_off = -1;	// where in the map the data starts
	uint32_t data_arg = 0;
} c;

void
host_exec(sdmmc_chipset_handle_t, struct sdmmc_command *cmd)
{
	if (c.n < 2048) {
		c.log[c.n] = cmd->c_opcode;
		c.flags[c.n] = cmd->c_flags;
		c.args[c.n++] = cmd->c_arg;
	}
	cmd->c_error = 0;
	memset(cmd->c_resp, 0, sizeof(cmd->c_resp));
	if (cmd->c_opcode == MMC_READ_BLOCK_MULTIPLE || cmd->c_opcode == MMC_WRITE_BLOCK_SINGLE) {
		c.data_map = cmd->c_dmamap;
		c.data_mapsize = cmd->c_dmamap != nullptr ? cmd->c_dmamap->dm_mapsize : 0;
		c.data_seg = cmd->c_dmaseg;
		c.data_off = cmd->c_dmaoff;
		c.data_arg = cmd->c_arg;
	}
	switch (cmd->c_opcode) {
	case MMC_APP_CMD:
		if (!c.sd)
			cmd->c_error = ETIMEDOUT;
		cmd->c_resp[0] = MMC_R1_APP_CMD;
		break;
	case SD_SEND_IF_COND:
		if (cmd->c_datalen == 512) {
			memset(cmd->c_data, 0, 512);
			((uint8_t *)cmd->c_data)[EXT_CSD_CARD_TYPE] = (uint8_t)c.card_type;
			((uint8_t *)cmd->c_data)[EXT_CSD_STRUCTURE] = c.ext_structure;
			((uint8_t *)cmd->c_data)[EXT_CSD_HS_TIMING] = c.hs_timing;
			break;
		}
		if (!c.if_cond)
			cmd->c_error = ETIMEDOUT;
		else
			cmd->c_resp[0] = cmd->c_arg;
		break;
	case SD_APP_OP_COND:
	case MMC_SEND_OP_COND:
		cmd->c_resp[0] = 0x00FF8000;
		if (c.op_busy == 0)
			cmd->c_resp[0] |= MMC_OCR_MEM_READY;
		else if (c.op_busy > 0)
			c.op_busy--;
		break;
	case MMC_ALL_SEND_CID:
		if (c.cids++ >= (c.sd ? 1 : c.mmc_cards))
			cmd->c_error = ETIMEDOUT;
		break;
	case MMC_SET_RELATIVE_ADDR:
		cmd->c_resp[0] = 0x12340000;
		break;
	case MMC_SELECT_CARD:
		cmd->c_error = c.select_error;
		break;
	case MMC_SEND_STATUS:
		if (c.never_ready || c.busy_polls-- > 0)
			cmd->c_resp[0] = 0;
		else
			cmd->c_resp[0] = MMC_R1_READY_FOR_DATA;
		break;
	case SD_APP_SEND_SCR:
		memcpy(cmd->c_data, c.scr, 8);
		break;
	case SD_SEND_SWITCH_FUNC: {
		// (The MMC's SWITCH shares the opcode and moves no data.)
		if (cmd->c_datalen != 64) {
			cmd->c_error = c.mmc_switch_error;
			if (cmd->c_error == 0 && ((cmd->c_arg >> 16) & 0xFF) == EXT_CSD_HS_TIMING &&
			    !c.hs_refused)
				c.hs_timing = (uint8_t)(cmd->c_arg >> 8);
			break;
		}
		uint8_t *st = (uint8_t *)cmd->c_data;
		memset(st, 0, 64);
		st[12] = (uint8_t)(c.switch_support >> 8);
		st[13] = (uint8_t)c.switch_support;
		if ((cmd->c_arg >> 31) && c.switch_set_fails)
			cmd->c_error = EIO;
		break;
	}
	case SD_IO_SEND_OP_COND:
		if (c.io_ocr == 0)
			cmd->c_error = ETIMEDOUT;
		cmd->c_resp[0] = c.io_ocr | MMC_OCR_MEM_READY;
		break;
	}
	cmd->c_flags |= SCF_ITSDONE;
}

uint32_t host_ocr(sdmmc_chipset_handle_t) { return 0x00300000; }
int host_zero(sdmmc_chipset_handle_t) { return 0; }
int host_maxblk(sdmmc_chipset_handle_t) { return 512; }
int host_wp(sdmmc_chipset_handle_t) { return c.wp; }
int
host_power(sdmmc_chipset_handle_t, uint32_t ocr)
{
	c.powered = ocr;
	c.power_calls++;
	return c.power_error;
}
int
host_clock(sdmmc_chipset_handle_t, int freq)
{
	c.clock = freq;
	return 0;
}
int
host_width(sdmmc_chipset_handle_t, int w)
{
	return w != 1 && c.host_width_fails-- > 0;
}
int host_rod(sdmmc_chipset_handle_t, int) { return 0; }

const struct sdmmc_chip_functions host = {
	host_zero, host_ocr, host_maxblk, host_zero, host_wp, host_power, host_clock, host_width,
	host_rod, host_exec, nullptr, nullptr,
};

struct device dev;
struct sdmmc_softc sc;

void
fresh(uint32_t flags, uint32_t caps = 0)
{
	mem_fixture_init();
	c = card();
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "sdmmc0", sizeof(dev.dv_xname));
	sc.sc_dev = &dev;
	sc.sc_sct = &host;
	sc.sc_flags = flags;
	sc.sc_caps = caps;
	sc.sc_clkmax = sc.sc_busclk = 20000;
	STAILQ_INIT(&sc.sf_head);
}

int
count(int opcode)
{
	int k = 0;
	for (int i = 0; i < c.n; i++)
		k += c.log[i] == opcode;
	return k;
}

} // namespace

KTEST(sdmmc, csd_decoding_gives_capacity_in_sectors_and_refuses_unknown_structures)
{
	const struct {
		uint32_t mode;		// SMF_SD_MODE or 0 (MMC)
		unsigned structure, c_size, mult, bl_len;
		int ok, capacity, sdhc;
	} cases[] = {
		{SMF_SD_MODE, 1, 0x1FFF, 0, 0, 0, 8388608, 1},
		{SMF_SD_MODE, 0, 4095, 7, 10, 0, 4194304, 0},
		{SMF_SD_MODE, 0, 79, 7, 9, 0, 40960, 0},
		{SMF_SD_MODE, 2, 0, 0, 9, 1, 0, 0},
		{0, 0, 4095, 7, 9, 1, 0, 0},
		{0, 2, 2431, 2, 9, 0, 38912, 0},
	};
	for (auto &k : cases) {
		fresh(k.mode);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		uint32_t r[4] = {};
		put(r, 127, 126, k.structure);
		put(r, 103, 96, 0x32);
		if (k.structure == 1 && k.mode) {
			put(r, 71, 48, k.c_size);
		} else {
			put(r, 73, 62, k.c_size);
			put(r, 49, 47, k.mult);
			put(r, 83, 80, k.bl_len);
		}
		KT_EXPECT_EQ(sdmmc_decode_csd(&sc, r, &sf), k.ok);
		if (k.ok == 0) {
			KT_EXPECT_EQ(sf.csd.capacity, k.capacity);
			KT_EXPECT_EQ((sf.flags & SFF_SDHC) != 0, k.sdhc != 0);
			KT_EXPECT_EQ(sf.csd.tran_speed, 25000);
		}
	}
}

// Each CSD field from its own bits, the bits beside it set: the MMC
// specification version (125-122, reserved 121-120 beside it), the read
// block length (83-80) that scales the capacity from 1024-byte blocks on,
// the write block length (25-22) and the write speed factor (28-26).
KTEST(sdmmc, csd_fields_come_from_their_own_bits)
{
	const struct {
		uint32_t mode;
		unsigned structure, spec, c_size, mult, bl_len, wbl, r2w;
		int capacity;
	} cases[] = {
		{0, 2, 4, 2431, 2, 10, 9, 5, 77824},
		{0, 2, 3, 2431, 2, 11, 11, 2, 155648},
		{0, 1, 1, 2431, 2, 9, 9, 0, 38912},
		{0, 3, 2, 2431, 2, 8, 10, 7, 38912},
		{SMF_SD_MODE, 0, 0, 79, 7, 11, 10, 3, 163840},
	};
	for (auto &k : cases) {
		fresh(k.mode);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		uint32_t r[4] = {};
		put(r, 127, 126, k.structure);
		put(r, 125, 122, k.spec);
		put(r, 121, 120, 3);
		put(r, 103, 96, 0x32);
		put(r, 73, 62, k.c_size);
		put(r, 49, 47, k.mult);
		put(r, 83, 80, k.bl_len);
		put(r, 79, 76, 0xF);
		put(r, 28, 26, k.r2w);
		put(r, 25, 22, k.wbl);
		put(r, 21, 21, 1);
		KT_ASSERT_EQ(sdmmc_decode_csd(&sc, r, &sf), 0);
		KT_EXPECT_EQ(sf.csd.csdver, (int)k.structure);
		KT_EXPECT_EQ(sf.csd.mmcver, (int)k.spec);
		KT_EXPECT_EQ(sf.csd.read_bl_len, (int)k.bl_len);
		KT_EXPECT_EQ(sf.csd.write_bl_len, (int)k.wbl);
		KT_EXPECT_EQ(sf.csd.r2w_factor, (int)k.r2w);
		KT_EXPECT_EQ(sf.csd.capacity, k.capacity);
	}
}

// Every field of a CSD whose other bits are all ones: SD structures 1.0
// and 2.0 and an MMC one, each field one bit wider or narrower reads a
// one beside it.
KTEST(sdmmc, csd_fields_among_ones)
{
	const struct {
		uint32_t mode;
		unsigned structure, spec, c_size, mult, bl_len, ccc;
		int capacity, read_bl_len;
	} cases[] = {
		{SMF_SD_MODE, 0, 0, 0x9C3, 5, 9, 0, 320000, 9},
		{SMF_SD_MODE, 1, 0, 0x3A5F1, 0, 0, 0x5B5, 244828160, 9},
		{0, 2, 4, 0x9C3, 5, 10, 0, 640000, 10},
	};
	for (const auto &k : cases) {
		fresh(k.mode);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		uint32_t r[4];
		memset(r, 0xff, sizeof(r));
		put(r, 127, 126, k.structure);
		put(r, 125, 122, k.spec);
		put(r, 102, 96, 0x5A);	// 5.0 times 10 Mbit/s
		put(r, 28, 26, 2);
		put(r, 25, 22, 9);
		if (k.structure == 1 && k.mode) {
			put(r, 95, 84, k.ccc);
			put(r, 69, 48, k.c_size);
		} else {
			put(r, 83, 80, k.bl_len);
			put(r, 73, 62, k.c_size);
			put(r, 49, 47, k.mult);
		}
		KT_ASSERT_EQ(sdmmc_decode_csd(&sc, r, &sf), 0);
		KT_EXPECT_EQ(sf.csd.csdver, (int)k.structure);
		KT_EXPECT_EQ(sf.csd.mmcver, (int)k.spec);
		KT_EXPECT_EQ(sf.csd.capacity, k.capacity);
		KT_EXPECT_EQ(sf.csd.read_bl_len, k.read_bl_len);
		KT_EXPECT_EQ(sf.csd.write_bl_len, 9);
		KT_EXPECT_EQ(sf.csd.r2w_factor, 2);
		KT_EXPECT_EQ(sf.csd.tran_speed, 50000);
		if (k.structure == 1 && k.mode)
			KT_EXPECT_EQ(sf.csd.ccc, (int)k.ccc);
	}
}

// High-capacity cards as their CSD is printed, most significant byte
// first (the last byte, CRC and end bit, is not in the response). C_SIZE
// is bits 69:48; the expected sector counts are (C_SIZE + 1) * 1024 by hand.
KTEST(sdmmc, csd_of_high_capacity_cards_as_printed)
{
	const struct {
		uint8_t csd[15];
		int64_t sectors;
	} cases[] = {
		// 32 GB: C_SIZE 0x00EDC8 = 60872
		{{0x40, 0x0e, 0x00, 0x32, 0x5b, 0x59, 0x00, 0x00, 0xed, 0xc8, 0x7f, 0x80, 0x0a, 0x40, 0x40},
		    62333952},
		// the same with the reserved bits 71:70 above C_SIZE set
		{{0x40, 0x0e, 0x00, 0x32, 0x5b, 0x59, 0x00, 0xc0, 0xed, 0xc8, 0x7f, 0x80, 0x0a, 0x40, 0x40},
		    62333952},
		// 1 TB: C_SIZE 0x1FFFFF, 2^31 sectors
		{{0x40, 0x0e, 0x00, 0x32, 0x5b, 0x59, 0x00, 0x1f, 0xff, 0xff, 0x7f, 0x80, 0x0a, 0x40, 0x40},
		    2147483648LL},
		// 2 TB: C_SIZE 0x3FFFFF, 2^32 sectors
		{{0x40, 0x0e, 0x00, 0x32, 0x5b, 0x59, 0x00, 0x3f, 0xff, 0xff, 0x7f, 0x80, 0x0a, 0x40, 0x40},
		    4294967296LL},
	};
	for (auto &k : cases) {
		fresh(SMF_SD_MODE);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		// CSD bit m is bit m % 8 of printed byte 15 - m / 8; response
		// bit n is CSD bit n + 8.
		uint32_t r[4] = {};
		for (unsigned m = 8; m < 128; m++) {
			if ((k.csd[15 - m / 8] >> (m % 8)) & 1)
				r[(m - 8) / 32] |= 1u << ((m - 8) % 32);
		}
		KT_EXPECT_EQ(sdmmc_decode_csd(&sc, r, &sf), 0);
		KT_EXPECT_EQ(sf.csd.capacity, k.sectors);
		KT_EXPECT(sf.flags & SFF_SDHC);
		KT_EXPECT_EQ(sf.csd.tran_speed, 25000);
		KT_EXPECT_EQ(sf.csd.ccc, 0x5b5);
	}
}

KTEST(sdmmc, cid_decoding_by_card_kind)
{
	fresh(SMF_SD_MODE);
	struct sdmmc_function sf;
	memset(&sf, 0, sizeof(sf));
	uint32_t r[4] = {};
	put(r, 127, 120, 0x1D);
	put(r, 119, 104, 0x5A56);
	const char *pnm = "ZCARD";
	for (int i = 0; i < 5; i++)
		put(r, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
	put(r, 55, 24, 0x12345678);
	put(r, 19, 8, 0x1A1);
	KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 0);
	KT_EXPECT_EQ(sf.cid.mid, 0x1D);
	KT_EXPECT_EQ(sf.cid.oid, 0x5A56);
	KT_EXPECT_STREQ(sf.cid.pnm, "ZCARD");
	KT_EXPECT_EQ(sf.cid.psn, 0x12345678);
	KT_EXPECT_EQ(sf.cid.mdt, 0x1A1);
	put(r, 63, 56, 0x21);
	KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 0);
	ktest_console_capture();
	sdmmc_print_cid(&sf.cid);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "mid=0x1d oid=0x5a56 pnm=\"ZCARD\" rev=0x21 psn=0x12345678 mdt=1a1\n");
	// MMC: the layout goes by the CSD's version field.
	fresh(0);
	sf.csd.mmcver = 4;
	KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 0);
	KT_EXPECT_EQ(sf.cid.mid, 0x1D);
	sf.csd.mmcver = 7;
	KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 1);
	// The manufacturer's top bit is the response's top bit, either kind.
	static const uint8_t mids[] = {0x80, 0xFF, 0x01};
	for (int sd = 0; sd < 2; sd++) {
		for (uint8_t mid : mids) {
			fresh(sd ? (uint32_t)SMF_SD_MODE : 0u);
			sf.csd.mmcver = 4;
			put(r, 127, 120, mid);
			KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 0);
			KT_EXPECT_EQ(sf.cid.mid, mid);
		}
	}
}

// CIDs by card kind: an SD card's 8-bit manufacturer, 16-bit OEM, five
// name bytes, revision, 32-bit serial and 12-bit date; an MMC card's by
// the CSD's version: 0 and 1 a 24-bit manufacturer, seven name bytes,
// revision, 24-bit serial and date; 2 to 4 an 8-bit manufacturer, a 16-bit
// OEM, six name bytes and a 32-bit serial. Every field carries odd values
// and name bytes with their top bit set, so a field one bit off shows.
KTEST(sdmmc, cid_fields_by_kind_from_their_own_bits)
{
	// ver -1: an SD card.
	for (int ver = -1; ver <= 4; ver++) {
		const bool sd = ver < 0, old = !sd && ver < 2;
		fresh(sd ? (uint32_t)SMF_SD_MODE : 0u);
		struct sdmmc_function sf;
		memset(&sf, 0xa5, sizeof(sf));
		sf.csd.mmcver = sd ? 0 : ver;
		uint32_t r[4] = {};
		const char *pnm = sd ? "\xc1" "b3\xe5z" : old ? "Q\xf3" "7Ka5\xf9" : "M\xf7" "3Ec\xb9";
		if (sd) {
			put(r, 127, 120, 0xE7);
			put(r, 119, 104, 0xB3D5);
			for (int i = 0; i < 5; i++)
				put(r, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
			put(r, 63, 56, 0x5B);
			put(r, 55, 24, 0x8D6B4F29);
			put(r, 23, 20, 0xF);	// reserved
			put(r, 19, 8, 0xA97);
		} else if (old) {
			put(r, 127, 104, 0xC1B2A3);
			for (int i = 0; i < 7; i++)
				put(r, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
			put(r, 47, 40, 0x5B);
			put(r, 39, 16, 0xA5C3E1);
			put(r, 15, 8, 0x97);
		} else {
			put(r, 127, 120, 0xE7);
			put(r, 119, 104, 0xB3D5);
			for (int i = 0; i < 6; i++)
				put(r, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
			put(r, 55, 48, 0x5B);
			put(r, 47, 16, 0x8D6B4F29);
			put(r, 15, 8, 0x97);
		}
		KT_EXPECT_EQ(sdmmc_decode_cid(&sc, r, &sf), 0);
		KT_EXPECT_EQ(sf.cid.mid, old ? 0xC1B2A3 : 0xE7);
		KT_EXPECT_EQ(sf.cid.oid, old ? 0 : 0xB3D5);
		KT_EXPECT_STREQ(sf.cid.pnm, pnm);
		KT_EXPECT_EQ(sf.cid.rev, sd || old ? 0x5B : 0);
		KT_EXPECT_EQ((uint32_t)sf.cid.psn, old ? 0xA5C3E1u : 0x8D6B4F29u);
		KT_EXPECT_EQ(sf.cid.mdt, sd ? 0xA97 : old ? 0x97 : 0);
	}
}

KTEST(sdmmc, bus_power_takes_the_lowest_common_window_or_nothing)
{
	fresh(SMF_SD_MODE);
	KT_EXPECT_EQ(sdmmc_set_bus_power(&sc, 0x00300000, 0x00FF8000), 0);
	KT_EXPECT_EQ(c.powered, 0x00300000u);
	KT_EXPECT_EQ(sdmmc_set_bus_power(&sc, 0x00FF8000, 0x00FF8000), 0);
	KT_EXPECT_EQ(c.powered, 0x00018000u);
	c.power_calls = 0;
	KT_EXPECT_EQ(sdmmc_set_bus_power(&sc, 0x00300000, 0x000C0000), 1);
	KT_EXPECT_EQ(c.power_calls, 0);
	// A host that cannot switch the window on fails the same way.
	c.power_error = EIO;
	KT_EXPECT_EQ(sdmmc_set_bus_power(&sc, 0x00300000, 0x00FF8000), 1);
	KT_EXPECT_EQ(c.power_calls, 1);
}

KTEST(sdmmc, selecting_a_function_with_the_selected_address_sends_nothing)
{
	fresh(SMF_SD_MODE);
	struct sdmmc_function a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	a.rca = b.rca = 7;
	KT_EXPECT_EQ(sdmmc_select_card(&sc, &a), 0);
	KT_EXPECT_EQ(c.n, 1);
	KT_EXPECT_EQ(c.args[0], 7u << 16);
	KT_EXPECT_EQ(sdmmc_select_card(&sc, &b), 0);
	KT_EXPECT_EQ(c.n, 1);
	KT_EXPECT(sc.sc_card == &b);
}

// SELECT_CARD names the card's address in the high half and waits for an
// R1 answer; deselecting (no card) sends address 0 and expects no answer.
// A select the card does not answer leaves the selection as it was.
KTEST(sdmmc, select_and_deselect_by_address_and_answer_kind)
{
	fresh(SMF_SD_MODE);
	struct sdmmc_function a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	a.rca = 7;
	b.rca = 9;
	struct {
		struct sdmmc_function *sf;
		int error;
		bool sent;
		uint32_t arg;
		int flags;
		struct sdmmc_function *selected;
	} const steps[] = {
		{&a, 0, true, 7u << 16, SCF_CMD_AC | SCF_RSP_R1, &a},
		{&b, EIO, true, 9u << 16, SCF_CMD_AC | SCF_RSP_R1, &a},
		{&b, 0, true, 9u << 16, SCF_CMD_AC | SCF_RSP_R1, &b},
		{nullptr, 0, true, 0, SCF_CMD_AC | SCF_RSP_R0, nullptr},
		{nullptr, EIO, false, 0, 0, nullptr},	// none selected: nothing sent
		{&a, 0, true, 7u << 16, SCF_CMD_AC | SCF_RSP_R1, &a},
		// Deselected even when the card does not answer.
		{nullptr, EIO, true, 0, SCF_CMD_AC | SCF_RSP_R0, nullptr},
	};
	for (const auto &s : steps) {
		const int n0 = c.n;
		c.select_error = s.error;
		KT_EXPECT_EQ(sdmmc_select_card(&sc, s.sf), s.sent ? s.error : 0);
		KT_EXPECT(sc.sc_card == s.selected);
		if (!s.sent) {
			KT_EXPECT_EQ(c.n, n0);
			continue;
		}
		KT_ASSERT_EQ(c.n, n0 + 1);
		KT_EXPECT_EQ(c.log[n0], MMC_SELECT_CARD);
		KT_EXPECT_EQ(c.args[n0], s.arg);
		KT_EXPECT_EQ(c.flags[n0] & ~SCF_ITSDONE, s.flags);
	}
}

KTEST(sdmmc, power_up_offers_high_capacity_only_after_an_interface_answer)
{
	const struct {
		bool if_cond, sd;
		uint32_t hcs;		// in the last operating-condition argument
		bool sd_mode;
	} cases[] = {
		{true, true, MMC_OCR_HCS, true},
		{false, true, 0, true},
		{false, false, 0, false},	// no APP_CMD answer: an MMC card
	};
	for (auto &k : cases) {
		fresh(0);
		c.if_cond = k.if_cond;
		c.sd = k.sd;
		KT_EXPECT_EQ(sdmmc_mem_enable(&sc), 0);
		KT_EXPECT_EQ((sc.sc_flags & SMF_SD_MODE) != 0, k.sd_mode);
		const int op = k.sd ? SD_APP_OP_COND : MMC_SEND_OP_COND;
		int last = -1;
		for (int i = 0; i < c.n; i++)
			if (c.log[i] == op)
				last = i;
		KT_ASSERT(last >= 0);
		KT_EXPECT_EQ(c.args[last] & MMC_OCR_HCS, k.hcs);
		KT_EXPECT_EQ(c.powered, 0x00300000u);
	}
}

KTEST(sdmmc, io_power_up_tells_memory_io_and_combined_cards_apart)
{
	static const struct {
		uint32_t io_ocr;
		uint32_t mode;		// the flags power-up leaves
		int functions;
	} cases[] = {
		{0, SMF_SD_MODE | SMF_MEM_MODE, 0},
		{0x20FF8000, SMF_SD_MODE | SMF_IO_MODE, 2},
		{0x18FF8000, SMF_SD_MODE | SMF_IO_MODE | SMF_MEM_MODE, 1},
		{0x08FF8000, SMF_SD_MODE | SMF_MEM_MODE, 0},
	};
	for (const auto &k : cases) {
		fresh(0);
		c.io_ocr = k.io_ocr;
		KT_EXPECT_EQ(sdmmc_io_enable(&sc), 0);
		KT_EXPECT_EQ(sc.sc_flags, k.mode);
		KT_EXPECT_EQ(sc.sc_function_count, k.functions);
		// Powered at the common window only once the card has functions.
		KT_EXPECT_EQ(c.power_calls, k.functions > 0 ? 1 : 0);
	}
}

KTEST(sdmmc, two_mmc_cards_get_addresses_one_and_two)
{
	fresh(SMF_MEM_MODE);
	c.sd = false;
	c.mmc_cards = 2;
	sdmmc_mem_scan(&sc);
	struct sdmmc_function *sf = STAILQ_FIRST(&sc.sf_head);
	KT_ASSERT(sf != nullptr);
	KT_EXPECT_EQ(sf->rca, 1);
	sf = STAILQ_NEXT(sf, sf_list);
	KT_ASSERT(sf != nullptr);
	KT_EXPECT_EQ(sf->rca, 2);
	KT_EXPECT(STAILQ_NEXT(sf, sf_list) == nullptr);
	KT_EXPECT(sc.sc_fn0 == STAILQ_FIRST(&sc.sf_head));
}

// MMC cards are given addresses 1, 2, ... in the high half of
// SET_RELATIVE_ADDR's argument; an SD card is asked with no argument and
// takes the address its answer's high half names. A scan stops at 100
// cards however many answer.
KTEST(sdmmc, relative_addresses_by_card_kind_and_the_scans_hundred)
{
	fresh(SMF_MEM_MODE);
	c.sd = false;
	c.mmc_cards = 3;
	sdmmc_mem_scan(&sc);
	uint32_t want = 1;
	for (int i = 0; i < c.n; i++)
		if (c.log[i] == MMC_SET_RELATIVE_ADDR)
			KT_EXPECT_EQ(c.args[i], want++ << 16);
	KT_EXPECT_EQ(want, 4u);
	fresh(SMF_SD_MODE | SMF_MEM_MODE);
	sdmmc_mem_scan(&sc);
	KT_EXPECT_EQ(count(MMC_SET_RELATIVE_ADDR), 1);
	for (int i = 0; i < c.n; i++)
		if (c.log[i] == MMC_SET_RELATIVE_ADDR)
			KT_EXPECT_EQ(c.args[i], 0u);
	struct sdmmc_function *sf = STAILQ_FIRST(&sc.sf_head);
	KT_ASSERT(sf != nullptr);
	KT_EXPECT_EQ(sf->rca, 0x1234);
	KT_EXPECT(STAILQ_NEXT(sf, sf_list) == nullptr);
	fresh(SMF_MEM_MODE);
	c.sd = false;
	c.mmc_cards = 120;
	sdmmc_mem_scan(&sc);
	int n = 0;
	STAILQ_FOREACH(sf, &sc.sf_head, sf_list)
		n++;
	KT_EXPECT_EQ(n, 100);
	KT_EXPECT_EQ(count(MMC_ALL_SEND_CID), 100);
	while ((sf = STAILQ_FIRST(&sc.sf_head)) != nullptr) {
		STAILQ_REMOVE_HEAD(&sc.sf_head, sf_list);
		sdmmc_function_free(sf);
	}
}

// OP_COND is asked again while the card is busy, a hundred times at
// most; with no voltage window (an inquiry) once, busy or not, and the
// answer is given back either way.
KTEST(sdmmc, op_cond_polls_a_busy_card_a_hundred_times)
{
	const struct {
		bool sd;
		uint32_t ocr;
		int busy;
		int error, polls;
	} cases[] = {
		{true, 0x00300000, 0, 0, 1},
		{true, 0x00300000, 3, 0, 4},
		{true, 0x00300000, 99, 0, 100},
		{true, 0x00300000, 100, ETIMEDOUT, 100},
		{true, 0x00300000, -1, ETIMEDOUT, 100},
		{true, 0, -1, 0, 1},
		{false, 0x00300000, 5, 0, 6},
		{false, 0x00300000, -1, ETIMEDOUT, 100},
		{false, 0, -1, 0, 1},
	};
	for (const auto &k : cases) {
		fresh(k.sd ? (uint32_t)(SMF_SD_MODE | SMF_MEM_MODE) : (uint32_t)SMF_MEM_MODE);
		c.sd = k.sd;
		c.op_busy = k.busy;
		uint32_t got = 0;
		KT_EXPECT_EQ(sdmmc_mem_send_op_cond(&sc, k.ocr, &got), k.error);
		const int opcode = k.sd ? SD_APP_OP_COND : MMC_SEND_OP_COND;
		KT_EXPECT_EQ(count(opcode), k.polls);
		for (int i = 0; i < c.n; i++)
			if (c.log[i] == opcode)
				KT_EXPECT_EQ(c.args[i], k.ocr);
		if (k.error == 0)
			KT_EXPECT_EQ(got & 0x00FF8000u, 0x00FF8000u);
		if (k.sd)
			KT_EXPECT_EQ(count(MMC_APP_CMD), k.polls);
	}
}

KTEST(sdmmc, transfers_use_single_or_multiple_block_commands_and_wait_until_ready)
{
	static uint8_t data[4096];
	const struct {
		size_t len;
		bool write;
		int single, multi, stops;
	} cases[] = {
		{512, false, 1, 0, 0},
		{4096, false, 0, 1, 1},
		{512, true, 1, 0, 0},
		{1024, true, 0, 1, 1},
	};
	for (auto &k : cases) {
		fresh(SMF_SD_MODE | SMF_MEM_MODE);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 3;
		c.busy_polls = 2;
		int error = k.write ? sdmmc_mem_write_block(&sf, 10, data, k.len) :
		    sdmmc_mem_read_block(&sf, 10, data, k.len);
		KT_EXPECT_EQ(error, 0);
		KT_EXPECT_EQ(count(k.write ? MMC_WRITE_BLOCK_SINGLE : MMC_READ_BLOCK_SINGLE), k.single);
		KT_EXPECT_EQ(count(k.write ? MMC_WRITE_BLOCK_MULTIPLE : MMC_READ_BLOCK_MULTIPLE),
		    k.multi);
		KT_EXPECT_EQ(count(MMC_STOP_TRANSMISSION), k.stops);
		KT_EXPECT_EQ(count(MMC_SEND_STATUS), 3);
		// A byte address: the card is not high-capacity.
		KT_EXPECT_EQ(c.args[1], 10u * 512);
	}
}

KTEST(sdmmc, a_dma_host_gets_the_buffer_in_the_bus_map)
{
	// (caps, length, write, map seen by the host, result)
	const struct {
		uint32_t caps;
		size_t len;
		bool write;
		bool mapped;
		int error;
	} cases[] = {
		{SMC_CAPS_DMA | SMC_CAPS_MULTI_SEG_DMA, 4096, false, true, 0},
		{SMC_CAPS_DMA | SMC_CAPS_MULTI_SEG_DMA, 512, true, true, 0},
		// One segment per command: this buffer is one segment.
		{SMC_CAPS_DMA, 4096, false, true, 0},
	};
	for (auto &k : cases) {
		fresh(SMF_SD_MODE | SMF_MEM_MODE, k.caps);
		sc.sc_dmat = &tsup_dma_tag;
		KT_ASSERT_EQ(bus_dmamap_create(sc.sc_dmat, 65536, 17, 65536, 0, BUS_DMA_NOWAIT,
		    &sc.sc_dmap), 0);
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 3;
		auto *data = (u_char *)kmem_alloc(k.len, KM_SLEEP);
		int error = k.write ? sdmmc_mem_write_block(&sf, 10, data, k.len) :
		    sdmmc_mem_read_block(&sf, 10, data, k.len);
		KT_EXPECT_EQ(error, k.error);
		KT_EXPECT_EQ(c.data_map, k.mapped ? sc.sc_dmap : nullptr);
		KT_EXPECT_EQ(c.data_mapsize, k.mapped ? (bus_size_t)k.len : 0);
		// From the map's start, at block 10 in bytes (not a high-capacity card).
		KT_EXPECT_EQ(c.data_seg, 0);
		KT_EXPECT_EQ(c.data_off, 0);
		KT_EXPECT_EQ(c.data_arg, 10u * 512);
		// Unloaded after the transfer.
		KT_EXPECT_EQ(sc.sc_dmap->dm_nsegs, 0);
		kmem_free(data, k.len);
		bus_dmamap_destroy(sc.sc_dmat, sc.sc_dmap);
	}
}

KTEST(sdmmc, a_card_busy_for_ever_fails_the_transfer_and_a_protected_one_sends_nothing)
{
	static uint8_t data[512];
	fresh(SMF_SD_MODE | SMF_MEM_MODE);
	struct sdmmc_function sf;
	memset(&sf, 0, sizeof(sf));
	sf.sc = &sc;
	sf.rca = 3;
	c.never_ready = true;
	KT_EXPECT_EQ(sdmmc_mem_read_block(&sf, 0, data, sizeof(data)), ETIMEDOUT);
	KT_EXPECT_EQ(count(MMC_SEND_STATUS), 1000);
	fresh(SMF_SD_MODE | SMF_MEM_MODE);
	c.wp = true;
	KT_EXPECT_EQ(sdmmc_mem_write_block(&sf, 0, data, sizeof(data)), EIO);
	KT_EXPECT_EQ(c.n, 0);
}

KTEST(sdmmc, mmc_bus_width_the_host_refuses_switches_the_card_back)
{
	const struct {
		int host_fails, card_type;
		int width, switches;
		uint32_t last_value;	// the last SWITCH's value byte
	} cases[] = {
		{0, 1, 4, 1, 1},
		{1, 1, 1, 2, 0},
		{0, 2, 1, 0, 0},	// a card type it does not know: one bit
	};
	for (auto &k : cases) {
		fresh(SMF_MEM_MODE, SMC_CAPS_4BIT_MODE);
		c.sd = false;
		c.host_width_fails = k.host_fails;
		c.card_type = k.card_type;
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 1;
		sf.width = 1;
		sf.csd.mmcver = 4;
		sf.csd.tran_speed = 20000;
		KT_EXPECT_EQ(sdmmc_mem_init(&sc, &sf), 0);
		KT_EXPECT_EQ(sf.width, k.width);
		KT_EXPECT_EQ(count(MMC_SWITCH), k.switches);
		for (int i = c.n; i-- > 0;) {
			if (c.log[i] == MMC_SWITCH) {
				KT_EXPECT_EQ((c.args[i] >> 8) & 0xFF, k.last_value);
				break;
			}
		}
	}
}

// An MMC card of type 3 runs at 52 MHz in high-speed timing when the host
// can: SWITCH of HS_TIMING (byte 185) to 1, then EXT_CSD read again to see
// it took; the bus width after by byte 183 (1: four bits, 2: eight). A
// card that kept its timing, a failed SWITCH or an EXT_CSD of a future
// structure stops the set-up there.
KTEST(sdmmc, mmc_high_speed_timing_and_width_by_switch_arguments)
{
	const struct {
		const char *what;
		uint32_t caps;
		int card_type, csdver, structure;
		bool refused;
		int switch_error;
		int error, clock, width, ext_reads;
		uint32_t switches[3];	// every SWITCH's argument, in order
	} cases[] = {
		{"high speed, four bits", SMC_CAPS_MMC_HIGHSPEED | SMC_CAPS_4BIT_MODE, 3, 2, 0, false, 0,
		    0, 52000, 4, 2, {0x03B90101, 0x03B70101, 0}},
		{"high speed, eight bits", SMC_CAPS_MMC_HIGHSPEED | SMC_CAPS_8BIT_MODE, 3, 2, 0, false,
		    0, 0, 52000, 8, 2, {0x03B90101, 0x03B70201, 0}},
		{"high speed, one bit", SMC_CAPS_MMC_HIGHSPEED, 3, 2, 0, false, 0, 0, 52000, 1, 2,
		    {0x03B90101, 0}},
		{"type 1: 26 MHz", SMC_CAPS_MMC_HIGHSPEED | SMC_CAPS_4BIT_MODE, 1, 2, 0, false, 0, 0,
		    26000, 4, 1, {0x03B70101, 0}},
		{"timing kept", SMC_CAPS_MMC_HIGHSPEED | SMC_CAPS_4BIT_MODE, 3, 2, 0, true, 0, EINVAL,
		    52000, 1, 2, {0x03B90101, 0}},
		{"switch fails", SMC_CAPS_MMC_HIGHSPEED | SMC_CAPS_4BIT_MODE, 3, 2, 0, false, EIO, EIO,
		    -1, 1, 1, {0x03B90101, 0}},
		{"structure 2 of a version 3 CSD", SMC_CAPS_4BIT_MODE, 1, 3, 2, false, 0, 0, 26000, 4,
		    1, {0x03B70101, 0}},
		{"structure 3 of a version 3 CSD", SMC_CAPS_4BIT_MODE, 1, 3, 3, false, 0, 0, -1, 1, 1,
		    {0}},
		{"structure 3 of a version 2 CSD", SMC_CAPS_4BIT_MODE, 1, 2, 3, false, 0, 0, 26000, 4,
		    1, {0x03B70101, 0}},
	};
	for (const auto &k : cases) {
		fresh(SMF_MEM_MODE, k.caps);
		sc.sc_clkmax = sc.sc_busclk = 60000;
		c.sd = false;
		c.card_type = k.card_type;
		c.ext_structure = (uint8_t)k.structure;
		c.hs_refused = k.refused;
		c.mmc_switch_error = k.switch_error;
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 1;
		sf.width = 1;
		sf.csd.mmcver = 4;
		sf.csd.csdver = k.csdver;
		sf.csd.tran_speed = 20000;
		const int error = sdmmc_mem_init(&sc, &sf);
		if (error != k.error || c.clock != k.clock || sf.width != k.width)
			printf("case: %s\n", k.what);
		KT_EXPECT_EQ(error, k.error);
		KT_EXPECT_EQ(c.clock, k.clock);
		KT_EXPECT_EQ(sf.width, k.width);
		KT_EXPECT_EQ(count(MMC_SEND_EXT_CSD), k.ext_reads);
		int n = 0;
		for (int i = 0; i < c.n; i++) {
			if (c.log[i] != MMC_SWITCH)
				continue;
			KT_EXPECT(n < 2);
			if (n < 2)
				KT_EXPECT_EQ(c.args[i], k.switches[n]);
			n++;
		}
		KT_EXPECT_EQ(k.switches[n], 0u);
		KT_EXPECT_EQ((int)sc.sc_busclk, k.clock > 0 ? k.clock : 60000);
	}
}

KTEST(ld, invented_geometry_by_capacity)
{
	const struct {
		uint64_t sectors;
		int heads, cyls;
	} cases[] = {
		{2097152, 32, 1040},
		{8388608, 64, 2080},
		{88080384, 128, 10922},
		{88080385, 255, 5482},
		{40960, 16, 40},
		{0x100000000ull, 255, 267349},
	};
	for (auto &k : cases) {
		int cyl, heads, sect;
		ld_geometry(k.sectors, &cyl, &heads, &sect);
		KT_EXPECT_EQ(sect, 63);
		KT_EXPECT_EQ(heads, k.heads);
		KT_EXPECT_EQ(cyl, k.cyls);
	}
}

namespace {

struct dump_log {
	int calls, first, last, blocks;
	int64_t next;
	bool contiguous;
} dl;

int
dump_piece(struct ld_softc *, void *, int blkno, int blkcnt)
{
	if (dl.calls == 0)
		dl.first = blkcnt;
	if (blkno != dl.next)
		dl.contiguous = false;
	dl.next = blkno + blkcnt;
	dl.last = blkcnt;
	dl.blocks += blkcnt;
	dl.calls++;
	return 0;
}

} // namespace

namespace {

struct disklabel ld_label;

// ld0 alone in its driver's table, with a label of its sector size.
struct ld_softc &
one_ld(uint32_t secsize, int flags)
{
	static struct ld_softc ld;
	static struct device ldev;
	static device_t devs[1];
	memset(&ld, 0, sizeof(ld));
	memset(&ld_label, 0, sizeof(ld_label));
	strlcpy(ldev.dv_xname, "ld0", sizeof(ldev.dv_xname));
	ldev.dv_private = &ld;
	devs[0] = &ldev;
	ld_cd.cd_devs = devs;
	ld_cd.cd_ndevs = 1;
	ld.sc_dv = &ldev;
	ld.sc_flags = flags;
	ld.sc_secsize = (int)secsize;
	ld_label.d_secsize = secsize;
	ld_label.d_npartitions = RAW_PART + 1;
	ld.sc_dk.dk_label = &ld_label;
	return ld;
}

} // namespace

KTEST(ld, a_dump_goes_to_the_back_end_in_pieces_of_the_largest_transfer_less_a_sector)
{
	mem_fixture_init();
	struct ld_softc &ld = one_ld(512, LDF_ENABLED);
	ld.sc_maxxfer = 65536;
	ld.sc_dump = dump_piece;
	ld_label.d_partitions[RAW_PART].p_size = 8192;
	dl = dump_log{0, 0, 0, 0, 100, true};
	static uint8_t mem[1 << 20];
	const dev_t dev = makedev(55, RAW_PART);
	KT_EXPECT_EQ(lddump(dev, 100, mem, sizeof(mem)), 0);
	KT_EXPECT_EQ(dl.calls, 17);
	KT_EXPECT_EQ(dl.first, 127);
	KT_EXPECT_EQ(dl.last, 2048 - 16 * 127);
	KT_EXPECT_EQ(dl.blocks, 2048);
	KT_EXPECT(dl.contiguous);
	// The dump runs once.
	KT_EXPECT_EQ(lddump(dev, 100, mem, sizeof(mem)), EFAULT);
}

// A back end of 256-byte sectors: the dump's 512-byte block becomes two
// sectors each, not a division by a zero ratio.
KTEST(ld, a_dump_on_sectors_below_512_bytes_starts_at_twice_the_block)
{
	mem_fixture_init();
	struct ld_softc &ld = one_ld(256, LDF_ENABLED);
	ld.sc_maxxfer = 65536;
	ld.sc_dump = dump_piece;
	ld_label.d_partitions[RAW_PART].p_size = 8192;
	dl = dump_log{0, 0, 0, 0, 200, true};
	static uint8_t mem[65536];
	const dev_t dev = makedev(55, RAW_PART);
	KT_EXPECT_EQ(lddump(dev, 100, mem, sizeof(mem)), 0);
	KT_EXPECT_EQ(dl.calls, 2);
	KT_EXPECT_EQ(dl.first, 255);
	KT_EXPECT_EQ(dl.last, 1);
	KT_EXPECT_EQ(dl.blocks, 256);
	KT_EXPECT(dl.contiguous);
}

// A swap partition's size in 512-byte units, by the label's sector size.
KTEST(ld, swap_partition_sizes_in_512_byte_units_by_sector_size)
{
	mem_fixture_init();
	const struct {
		uint32_t secsize, sectors;
		int size;
	} cases[] = {
		{256, 1000, 500},
		{512, 1000, 1000},
		{2048, 1000, 4000},
	};
	for (auto &k : cases) {
		struct ld_softc &ld = one_ld(k.secsize, LDF_ENABLED | LDF_VLABEL);
		struct disklabel &label = ld_label;
		label.d_partitions[1].p_size = k.sectors;
		label.d_partitions[1].p_fstype = FS_SWAP;
		// Open already: the size is read without opening it again.
		ld.sc_dk.dk_openmask = 1 << 1;
		KT_EXPECT_EQ(ldsize(makedev(55, 1)), k.size);
		label.d_partitions[1].p_fstype = FS_FFS;
		KT_EXPECT_EQ(ldsize(makedev(55, 1)), -1);
	}
}

// The MMC host's SoC neighbours, which its clock choice does not reach.
void pxa2x0_clkman_config(u_int, bool) {}
void *pxa2x0_intr_establish(int, int, int (*)(void *), void *) { return nullptr; }
void pxa2x0_intr_disestablish(void *) {}
struct pxa2x0_dmac_xfer *pxa2x0_dmac_allocate_xfer(void) { return nullptr; }
void pxa2x0_dmac_free_xfer(struct pxa2x0_dmac_xfer *) {}
int pxa2x0_dmac_start_xfer(struct pxa2x0_dmac_xfer *) { return EIO; }
void pxa2x0_dmac_abort_xfer(struct pxa2x0_dmac_xfer *) {}

KTEST(pxamci, clock_codes_divide_20_mhz_by_a_power_of_two_not_above_the_request)
{
	const struct {
		int khz, code;
	} cases[] = {
		{25000, 0}, {20000, 0}, {19999, 1}, {10000, 1}, {5000, 2}, {400, 6}, {312, 6},
		{311, -1}, {300, -1},
	};
	for (auto &k : cases)
		KT_EXPECT_EQ(pxamci_clock_code(k.khz), k.code);
}

// Random register words into the CSD, CID and SCR decoders of SD and MMC
// cards (fixed seeds, bounded): every word gives a result, never a fault.
KTEST(sdmmc_fuzz, random_csd_cid_and_scr_words_decode_or_are_refused)
{
	uint64_t x = 0x2545F4914F6CDD1Dull;
	auto next = [&x]() {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return (uint32_t)(x >> 16);
	};
	int refused = 0, decoded = 0;
	for (int round = 0; round < 4096; round++) {
		fresh(round & 1 ? (uint32_t)SMF_SD_MODE : 0u);
		ktest_console_capture();
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		uint32_t r[4];
		for (auto &w : r)
			w = next();
		const int csd = sdmmc_decode_csd(&sc, r, &sf);
		KT_EXPECT(csd == 0 || csd == 1);
		if (csd == 0) {
			KT_EXPECT(sf.csd.capacity > 0);
			KT_EXPECT(sf.csd.tran_speed >= 0);
			KT_EXPECT(sf.csd.read_bl_len >= 0 && sf.csd.read_bl_len < 16);
		}
		for (auto &w : r)
			w = next();
		const int cid = sdmmc_decode_cid(&sc, r, &sf);
		KT_EXPECT(cid == 0 || cid == 1);
		KT_EXPECT_EQ(sf.cid.pnm[7], 0);
		sf.raw_scr[0] = next();
		sf.raw_scr[1] = next();
		const int scr = sdmmc_decode_scr(&sc, &sf);
		KT_EXPECT(scr == 0 || scr == EINVAL);
		if (scr == 0)
			KT_EXPECT(sf.scr.bus_width < 16 && sf.scr.sd_ver < 16);
		refused += (csd != 0) + (cid != 0) + (scr != 0);
		decoded += (csd == 0) + (cid == 0) + (scr == 0);
	}
	KT_EXPECT(refused > 0);
	KT_EXPECT(decoded > 0);
}

// An SD card's high-speed switch: the functions it supports checked in
// mode 0, the best the host's voltages allow set in mode 1 when the host
// does high speed, the card's speed raised to that function's; an old
// card, or one without the switch command class, is not asked.
// An SD card goes to four bits when the host can and the SCR's bus widths
// (the low nibble of its second byte) hold bit 2: SET_BUS_WIDTH as an
// application command with argument 2, then the host's own width; a host
// that cannot follow fails the set-up.
KTEST(sdmmc, sd_bus_width_by_the_scrs_widths_and_the_host)
{
	const struct {
		uint32_t caps;
		uint8_t widths;
		int host_fails;
		int error, width, sets;
	} cases[] = {
		{SMC_CAPS_4BIT_MODE, 0x5, 0, 0, 4, 1},
		{SMC_CAPS_4BIT_MODE, 0x4, 0, 0, 4, 1},
		{SMC_CAPS_4BIT_MODE, 0x1, 0, 0, 1, 0},
		{SMC_CAPS_4BIT_MODE, 0xB, 0, 0, 1, 0},
		{0, 0x5, 0, 0, 1, 0},
		{SMC_CAPS_4BIT_MODE, 0x5, 1, EIO, 1, 1},
	};
	for (const auto &k : cases) {
		fresh(SMF_SD_MODE | SMF_MEM_MODE, k.caps);
		c.scr[0] = 0;
		c.scr[1] = (uint8_t)(0xF0 | k.widths);
		c.host_width_fails = k.host_fails;
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 1;
		sf.width = 1;
		sf.csd.tran_speed = 25000;
		KT_EXPECT_EQ(sdmmc_mem_init(&sc, &sf), k.error);
		KT_EXPECT_EQ(sf.scr.bus_width, (int)k.widths);
		KT_EXPECT_EQ(sf.width, k.width);
		int sets = 0;
		for (int i = 1; i < c.n; i++) {
			if (c.log[i] != SD_APP_SET_BUS_WIDTH || c.log[i - 1] != MMC_APP_CMD)
				continue;
			sets++;
			KT_EXPECT_EQ(c.args[i], 2u);
			KT_EXPECT_EQ(c.args[i - 1], 1u << 16);	// the card's address
		}
		KT_EXPECT_EQ(sets, k.sets);
	}
}

KTEST(sdmmc, sd_high_speed_switch_takes_the_best_function_the_host_allows)
{
	const struct {
		uint8_t sd_ver;
		int ccc;
		uint16_t support;
		bool hs_caps, set_fails;
		int checks, sets;
		int error, speed;
	} cases[] = {
		{2, 0x5b5, 0x0003, true, false, 1, 1, 0, 50000},
		{1, 0x5b5, 0x0003, true, false, 1, 1, 0, 50000},
		{2, 0x5b5, 0x001f, true, false, 1, 1, 0, 50000},
		{2, 0x5b5, 0x0001, true, false, 1, 0, 0, 25000},
		{2, 0x5b5, 0x0003, false, false, 1, 0, 0, 25000},
		{2, 0x1b5, 0x0003, true, false, 0, 0, 0, 25000},
		{0, 0x5b5, 0x0003, true, false, 0, 0, 0, 25000},
		{2, 0x5b5, 0x0003, true, true, 1, 1, EIO, 25000},
	};
	for (const auto &k : cases) {
		fresh(SMF_SD_MODE | SMF_MEM_MODE, k.hs_caps ? (uint32_t)SMC_CAPS_SD_HIGHSPEED : 0u);
		c.scr[0] = k.sd_ver;
		c.switch_support = k.support;
		c.switch_set_fails = k.set_fails;
		struct sdmmc_function sf;
		memset(&sf, 0, sizeof(sf));
		sf.sc = &sc;
		sf.rca = 1;
		sf.width = 1;
		sf.csd.ccc = k.ccc;
		sf.csd.tran_speed = 25000;
		KT_EXPECT_EQ(sdmmc_mem_init(&sc, &sf), k.error);
		KT_EXPECT_EQ(sf.scr.sd_ver, k.sd_ver);
		int checks = 0, sets = 0;
		for (int i = 0; i < c.n; i++) {
			if (c.log[i] != SD_SEND_SWITCH_FUNC)
				continue;
			if (c.args[i] >> 31) {
				sets++;
				KT_EXPECT_EQ(c.args[i], 0x80FFFFF1u);
			} else {
				checks++;
				KT_EXPECT_EQ(c.args[i], 0x00FFFFF0u);
			}
		}
		KT_EXPECT_EQ(checks, k.checks);
		KT_EXPECT_EQ(sets, k.sets);
		KT_EXPECT_EQ(sf.csd.tran_speed, k.speed);
	}
}
