// The RTL8188CU/RTL8192CU's rules that need no device: the firmware
// header and pages, the commands' mailboxes, the queue pages, the ROM
// walk, the channel groups and the transmit power.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_urtwnreg.h"
#include "dev/usb/if_urtwnvar.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(urtwn, firmware_header_and_pages)
{
	static uint8_t fw[4097 + 32];
	memset(fw, 0x5a, sizeof(fw));
	// Without the header: 4096 + 1.
	fw[0] = 0x01;
	fw[1] = 0x23;
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, 4097), 0);
	KT_EXPECT_EQ(urtwn_fw_page_len(4097, 0), 4096u);
	KT_EXPECT_EQ(urtwn_fw_page_len(4097, 1), 1u);
	KT_EXPECT_EQ(urtwn_fw_page_len(4097, 2), 0u);
	// With it (bits 4-15 of the first word 0x88c or 0x92c): 32 fewer.
	fw[0] = 0xc1;
	fw[1] = 0x88;
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, sizeof(fw)), 32);
	fw[0] = 0xc0;
	fw[1] = 0x92;
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, sizeof(fw)), 32);
	KT_EXPECT_EQ(urtwn_fw_page_len(sizeof(fw) - 32, 1), 1u);
	fw[1] = 0x93;
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, sizeof(fw)), 0);
}

KTEST(urtwn, commands_take_the_mailboxes_in_turn)
{
	int fwcur = 0;
	struct urtwn_fw_cmd c;
	const int want[5] = {0, 1, 2, 3, 0};
	const uint8_t rssi[3] = {0, 0, 42};
	for (int i = 0; i < 5; i++) {
		urtwn_fw_cmd_build(5, rssi, 3, &fwcur, &c);
		KT_EXPECT_EQ(c.mbox, 0x01d0 + 4 * want[i]);
	}
	// Three message bytes: four bytes to the main mailbox.
	KT_EXPECT(!c.ext);
	KT_EXPECT_EQ(c.len, 4);
	KT_EXPECT_EQ(c.b[0], 5);
	KT_EXPECT_EQ(c.b[3], 42);
	// Five: bit 7 on the identifier, bytes 1-2 to the extension mailbox.
	const uint8_t rates[5] = {0xf0, 0x0f, 0x00, 0x40, 0x80};
	urtwn_fw_cmd_build(6, rates, 5, &fwcur, &c);
	KT_EXPECT(c.ext);
	KT_EXPECT_EQ(c.b[0], 0x86);
	KT_EXPECT_EQ(c.ext_mbox, 0x0088 + 2 * 1);
	KT_EXPECT_EQ(c.mbox, 0x01d0 + 4 * 1);
}

KTEST(urtwn, queue_pages_from_0xfe66)
{
	struct urtwn_queues q;
	KT_EXPECT_EQ(urtwn_queue_pages(0x00f0, &q), 0);	// normal alone
	KT_EXPECT_EQ(q.npages, 17);
	KT_EXPECT_EQ(q.rqpn, 0x80e70000u);
	KT_EXPECT_EQ(q.map, 0xaaa0);
	KT_EXPECT_EQ(urtwn_queue_pages(0x0f0f, &q), 0);	// high and low
	KT_EXPECT_EQ(q.npages, 0);
	KT_EXPECT_EQ(q.hpages, 9);
	KT_EXPECT_EQ(q.lpages, 8);
	KT_EXPECT_EQ(q.rqpn, 0x80e70809u);
	KT_EXPECT_EQ(q.map, 0xf5f0);
	KT_EXPECT_EQ(urtwn_queue_pages(0x0ff0, &q), EIO);	// two without high
	KT_EXPECT_EQ(urtwn_queue_pages(0x0000, &q), EIO);
	KT_EXPECT_EQ(urtwn_queue_pages(0x0fff, &q), 0);
	KT_EXPECT_EQ(q.hpages + q.npages + q.lpages, 17);
	KT_EXPECT_EQ(q.map, 0xf5b0);
	KT_EXPECT_EQ(urtwn_queue_pages(0x000f, &q), 0);
	KT_EXPECT_EQ(q.map, 0xfff0);
	KT_EXPECT_EQ(q.hpages, 17);
}

KTEST(urtwn, efuse_walk)
{
	static uint8_t efuse[URTWN_EFUSE_SIZE];
	uint8_t rom[URTWN_ROM_SIZE];
	// Unprogrammed: all 0xff, board type 7, regulatory 7.
	memset(efuse, 0xff, sizeof(efuse));
	urtwn_efuse_rom(efuse, rom);
	for (int i = 0; i < URTWN_ROM_SIZE; i++)
		KT_ASSERT(rom[i] == 0xff);
	KT_EXPECT_EQ(rom[URTWN_ROM_RF_OPT1] >> 5, 7);
	// Section 2 (bytes 16-23) with words 1 and 3 present; a section
	// with mask 0xf adds nothing; then section 15.
	const uint8_t prog[] = {0x25, 0x11, 0x22, 0x33, 0x44, 0x3f, 0xfe, 0x01, 0x02, 0xff, 0x07};
	memset(efuse, 0xff, sizeof(efuse));
	memcpy(efuse, prog, sizeof(prog));
	urtwn_efuse_rom(efuse, rom);
	KT_EXPECT_EQ(rom[16], 0xff);
	KT_EXPECT_EQ(rom[18], 0x11);
	KT_EXPECT_EQ(rom[19], 0x22);
	KT_EXPECT_EQ(rom[22], 0x33);
	KT_EXPECT_EQ(rom[23], 0x44);
	KT_EXPECT_EQ(rom[24], 0xff);	// section 3: mask 0xf
	// Section 15 with word 0 alone; then 0xff ends the walk.
	KT_EXPECT_EQ(rom[120], 0x01);
	KT_EXPECT_EQ(rom[121], 0x02);
	KT_EXPECT_EQ(rom[122], 0xff);
	KT_EXPECT_EQ(rom[0], 0xff);
}

KTEST(urtwn, channel_groups)
{
	KT_EXPECT_EQ(urtwn_chan_group(3), 0);
	KT_EXPECT_EQ(urtwn_chan_group(4), 1);
	KT_EXPECT_EQ(urtwn_chan_group(9), 1);
	KT_EXPECT_EQ(urtwn_chan_group(10), 2);
	KT_EXPECT_EQ(urtwn_chan_group(14), 2);
}

KTEST(urtwn, transmit_power)
{
	uint8_t rom[URTWN_ROM_SIZE], p[URTWN_NTXPOW];
	// An empty ROM: every value clamps to 63.
	memset(rom, 0xff, sizeof(rom));
	urtwn_txpower(rom, 0, 1, 1, false, p);
	for (int i = 0; i < URTWN_NTXPOW; i++)
		KT_ASSERT(p[i] == 63);
	// Class 2: indices 4-27 only get the ROM's additions.
	memset(rom, 0, sizeof(rom));
	rom[URTWN_ROM_RF_OPT1] = 2;
	rom[URTWN_ROM_CCK_POWER + 0] = 20;
	rom[URTWN_ROM_HT40_POWER + 0] = 30;
	rom[URTWN_ROM_OFDM_DIFF + 0] = 0x21;	// chain 0: 1, chain 1: 2
	rom[URTWN_ROM_HT20_DIFF + 0] = 0x03;
	urtwn_txpower(rom, 0, 0, 1, false, p);
	KT_EXPECT_EQ(p[0], 20);
	KT_EXPECT_EQ(p[4], 31);
	KT_EXPECT_EQ(p[12], 33);
	// Class 0: the base of group 0 under the same additions.
	rom[URTWN_ROM_RF_OPT1] = 0;
	urtwn_txpower(rom, 0, 0, 1, false, p);
	KT_EXPECT_EQ(p[4], 12 + 31);
	KT_EXPECT_EQ(p[12], 14 + 33);
	// Two chains: the two-stream difference comes off the HT40 power.
	rom[URTWN_ROM_HT40_2S_DIFF + 0] = 0x05;
	urtwn_txpower(rom, 0, 0, 2, false, p);
	KT_EXPECT_EQ(p[4], 12 + 26);
	// Class 3 limits the base by the HT20 maximum.
	rom[URTWN_ROM_RF_OPT1] = 3;
	rom[URTWN_ROM_HT20_MAX + 0] = 0x04;
	urtwn_txpower(rom, 0, 0, 1, false, p);
	KT_EXPECT_EQ(p[4], 4 + 31);
	// The RTL8188RU's table.
	rom[URTWN_ROM_RF_OPT1] = 0;
	urtwn_txpower(rom, 0, 0, 1, true, p);
	KT_EXPECT_EQ(p[4], 8 + 31);
}

// A 24-byte data header to addr1, QoS when tid >= 0 (two more bytes).
void
data_header(uint8_t *h, bool group, int tid, uint16_t seq)
{
	memset(h, 0, 26);
	h[0] = tid >= 0 ? 0x88 : 0x08;
	h[4] = group ? 0xff : 0x02;
	h[22] = (uint8_t)(seq << 4);
	h[23] = (uint8_t)(seq >> 4);
	if (tid >= 0)
		h[24] = (uint8_t)tid;
}

uint32_t
word(const uint8_t *d, int i)
{
	return (uint32_t)(d[4 * i] | d[4 * i + 1] << 8 | d[4 * i + 2] << 16) |
	    (uint32_t)d[4 * i + 3] << 24;
}

KTEST(urtwn, transmit_descriptor_padding_checksum_and_words)
{
	uint8_t h[26], d[40];
	// 32 + len a multiple of 64: 40 bytes with bit 26 of word 1.
	static const struct {
		int len;
		int dlen;
	} pads[] = {{32, 40}, {96, 40}, {33, 32}, {100, 32}};
	for (const auto &p : pads) {
		data_header(h, false, -1, 5);
		KT_EXPECT_EQ(urtwn_tx_desc(d, h, p.len, false, 0), p.dlen);
		KT_EXPECT_EQ((word(d, 1) >> 26) & 1, p.dlen == 40 ? 1u : 0u);
		KT_EXPECT_EQ(word(d, 0), 0x8c200000u | (uint32_t)p.len);
		// The checksum makes the sixteen words XOR to zero.
		uint16_t x = 0;
		for (int i = 0; i < 16; i++)
			x ^= (uint16_t)(d[2 * i] | d[2 * i + 1] << 8);
		KT_EXPECT_EQ(x, 0);
	}
	// Unicast data: station 0, id 4 (6 in 11b), bit 6; sequence with bit 15;
	// rate 54 Mb/s and the fallback limit; RTS/CTS protection.
	data_header(h, false, -1, 0x123);
	urtwn_tx_desc(d, h, 100, false, 2);
	KT_EXPECT_EQ(word(d, 1), 4u << 16 | 1u << 6);
	KT_EXPECT_EQ(word(d, 3), 0x123u << 16 | 1u << 15);
	KT_EXPECT_EQ(word(d, 4), 1u << 3 | 1u << 7 | 0x3000u);
	KT_EXPECT_EQ(word(d, 5), 0x0001ff0bu);
	urtwn_tx_desc(d, h, 100, true, 1);
	KT_EXPECT_EQ((word(d, 1) >> 16) & 0xf, 6u);
	KT_EXPECT_EQ(word(d, 4) & 0x3800u, 0x2800u);
	// QoS data with TID 3: the TID in word 1, bit 6 of word 4, no
	// hardware sequence numbering.
	data_header(h, false, 3, 7);
	urtwn_tx_desc(d, h, 100, false, 0);
	KT_EXPECT_EQ((word(d, 1) >> 8) & 0x1f, 3u);
	KT_EXPECT_EQ(word(d, 4), 1u << 3 | 1u << 6);
	KT_EXPECT_EQ(word(d, 3), 7u << 16);
	// Multicast data: bit 24, id 6 station 4, the driver's rate.
	data_header(h, true, -1, 1);
	urtwn_tx_desc(d, h, 100, false, 0);
	KT_EXPECT_EQ(word(d, 0) & (1u << 24), 1u << 24);
	KT_EXPECT_EQ(word(d, 1), 0x00060004u);
	KT_EXPECT_EQ(word(d, 4), 1u << 8 | 1u << 7);
	KT_EXPECT_EQ(word(d, 5), 0u);
	// Management: id 6, queue 0x12.
	data_header(h, false, -1, 1);
	h[0] = 0x40;
	urtwn_tx_desc(d, h, 60, false, 0);
	KT_EXPECT_EQ(word(d, 1), 0x00061200u);
}

KTEST(urtwn, access_categories_and_pipes)
{
	KT_EXPECT_EQ(urtwn_tid_ac(0), WME_AC_BE);
	KT_EXPECT_EQ(urtwn_tid_ac(1), WME_AC_BK);
	KT_EXPECT_EQ(urtwn_tid_ac(2), WME_AC_BK);
	KT_EXPECT_EQ(urtwn_tid_ac(3), WME_AC_VI);
	KT_EXPECT_EQ(urtwn_tid_ac(5), WME_AC_VI);
	KT_EXPECT_EQ(urtwn_tid_ac(6), WME_AC_VO);
	int a[4];
	// Two pipes: best effort and background on 1, video and voice on 0.
	urtwn_ac2idx(2, a);
	KT_EXPECT_EQ(a[WME_AC_BE], 1);
	KT_EXPECT_EQ(a[WME_AC_BK], 1);
	KT_EXPECT_EQ(a[WME_AC_VI], 0);
	KT_EXPECT_EQ(a[WME_AC_VO], 0);
	urtwn_ac2idx(3, a);
	KT_EXPECT_EQ(a[WME_AC_BE], 2);
	KT_EXPECT_EQ(a[WME_AC_VI], 1);
	KT_EXPECT_EQ(a[WME_AC_VO], 0);
	urtwn_ac2idx(1, a);
	KT_EXPECT_EQ(a[WME_AC_BE] + a[WME_AC_BK] + a[WME_AC_VI] + a[WME_AC_VO], 0);
}

void
rx_desc(uint8_t *p, int len, int infosz8, int count)
{
	memset(p, 0, 24);
	const uint32_t w0 = (uint32_t)len | (uint32_t)infosz8 << 16 | 1u << 26;
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(w0 >> (8 * i));
	p[10] = (uint8_t)count;
}

KTEST(urtwn, receive_walk_counts_steps_and_limits)
{
	static uint8_t buf[1024];
	struct urtwn_rx_walk w[8];
	memset(buf, 0, sizeof(buf));
	// 23 bytes: nothing.
	rx_desc(buf, 100, 4, 1);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 23, w, 8), 0);
	// Four frames 128 bytes apart, the count says three.
	for (int i = 0; i < 4; i++)
		rx_desc(buf + 128 * i, 60, 4, i == 0 ? 3 : 0);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 8), 3);
	KT_EXPECT_EQ(w[1].off, 128);
	KT_EXPECT_EQ(w[2].off, 256);
	KT_EXPECT_EQ(w[0].infosz, 32);
	KT_EXPECT_EQ(w[0].pktlen, 60);
	// A frame stating more than came ends the walk; so does length 0.
	rx_desc(buf, 4000, 4, 2);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 8), 0);
	rx_desc(buf, 60, 4, 2);
	rx_desc(buf + 128, 0, 0, 0);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 8), 1);
	// 24 + 32 + 2000 bytes take 17 steps of 128: the next one is at 2176.
	static uint8_t big[4096];
	memset(big, 0, sizeof(big));
	rx_desc(big, 2000, 4, 2);
	rx_desc(big + 2176, 50, 0, 0);
	KT_EXPECT_EQ(urtwn_rx_split(big, 2176 + 24 + 50, w, 8), 2);
	KT_EXPECT_EQ(w[1].off, 2176);
	KT_EXPECT_EQ(w[1].infosz, 0);
}

KTEST(urtwn, signal_average_rates_and_thermal_rule)
{
	uint8_t phy[8] = {};
	// OFDM: bits 1-7 of the word at offset 28, less 110.
	phy[4] = (uint8_t)(70 << 1);
	KT_EXPECT_EQ(urtwn_rx_rssi(phy, 4, false), -40);
	// CCK: report 1 (-12) less the value.
	phy[5] = 0x40 | 28;
	KT_EXPECT_EQ(urtwn_rx_rssi(phy, 0, false), -40);
	KT_EXPECT_EQ(urtwn_rssi_percent(-40, false), 60);
	KT_EXPECT_EQ(urtwn_rssi_percent(-100, false), 0);
	KT_EXPECT_EQ(urtwn_rssi_percent(5, false), 100);
	KT_EXPECT_EQ(urtwn_rssi_percent(20, false), 0);
	// CCK: + 6, then 60 + 6 = 66 stays.
	KT_EXPECT_EQ(urtwn_rssi_percent(-40, true), 66);
	KT_EXPECT_EQ(urtwn_rssi_percent(-90, true), 8);	// 10 + 6 = 16, less 8
	KT_EXPECT_EQ(urtwn_avg_pwdb(-1, 50), 50);
	KT_EXPECT_EQ(urtwn_avg_pwdb(50, 70), 52);	// (950 + 70) / 20 + 1
	KT_EXPECT_EQ(urtwn_avg_pwdb(50, 30), 49);
	KT_EXPECT_EQ(urtwn_rx_rate(0, false), 2);
	KT_EXPECT_EQ(urtwn_rx_rate(11, false), 108);
	KT_EXPECT_EQ(urtwn_rx_rate(12, true), 0x80);
	KT_EXPECT_EQ(urtwn_rx_rate(12, false), 0);
	int lc = 0;
	KT_EXPECT(!urtwn_thermal_recalib(0, &lc));
	KT_EXPECT_EQ(lc, 0);
	KT_EXPECT(!urtwn_thermal_recalib(17, &lc));
	KT_EXPECT(!urtwn_thermal_recalib(18, &lc));
	KT_EXPECT_EQ(lc, 17);
	KT_EXPECT(urtwn_thermal_recalib(19, &lc));
	KT_EXPECT_EQ(lc, 19);
	KT_EXPECT(!urtwn_thermal_recalib(0, &lc));
	KT_EXPECT_EQ(lc, 19);
}

KTEST(urtwn, chip_flags_names_and_rate_masks)
{
	KT_EXPECT_EQ(urtwn_chip_flags(0, 0), 0);
	KT_EXPECT_EQ(urtwn_chip_flags(1u << 27, 1u << 22), URTWN_CHIP_92C | URTWN_CHIP_92C_1T2R);
	KT_EXPECT_EQ(urtwn_chip_flags(1u << 27, 2u << 22), URTWN_CHIP_92C);
	KT_EXPECT_EQ(urtwn_chip_flags(1u << 19, 0), URTWN_CHIP_UMC | URTWN_CHIP_UMC_A_CUT);
	KT_EXPECT_EQ(urtwn_chip_flags(1u << 19 | 1u << 12, 0), URTWN_CHIP_UMC);
	KT_EXPECT_EQ(strcmp(urtwn_chip_name(URTWN_CHIP_92C, 1), "8192CU"), 0);
	KT_EXPECT_EQ(strcmp(urtwn_chip_name(0, 1), "8188RU"), 0);
	KT_EXPECT_EQ(strcmp(urtwn_chip_name(0, 2), "8188CE-VAU"), 0);
	KT_EXPECT_EQ(strcmp(urtwn_chip_name(0, 7), "8188CUS"), 0);
	// 1, 2 basic, 5.5, 11 basic, 54, and an unknown 33 skipped.
	static const uint8_t rates[] = {0x82, 0x04, 0x0b, 0x96, 0x6c, 33};
	uint32_t all, basic;
	int maxr, maxb;
	urtwn_rate_masks(rates, 6, &all, &basic, &maxr, &maxb);
	KT_EXPECT_EQ(all, 0x80fu);
	KT_EXPECT_EQ(basic, 0x9u);
	KT_EXPECT_EQ(maxr, 11);
	KT_EXPECT_EQ(maxb, 3);
}

uint32_t
fuzz_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

// Random transfers, with descriptors of plausible lengths at the 128-byte
// steps half the time: every frame found lies inside the transfer.
KTEST(urtwn, receive_aggregation_fuzz)
{
	static uint8_t buf[16384];
	uint32_t seed = 0x8188c;
	int frames = 0;
	for (int round = 0; round < 4000; round++) {
		const int len = (int)(fuzz_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)fuzz_rand(&seed);
		if (round & 1)
			for (int at = 0; at + 4 <= len; at += 128) {
				buf[at] = (uint8_t)fuzz_rand(&seed);
				buf[at + 1] = (uint8_t)(fuzz_rand(&seed) & 0x01);
			}
		struct urtwn_rx_walk w[URTWN_RX_MAXFRAMES];
		const int n = urtwn_rx_split(buf, len, w, URTWN_RX_MAXFRAMES);
		KT_ASSERT(n >= 0 && n <= URTWN_RX_MAXFRAMES && n <= buf[10]);
		for (int i = 0; i < n; i++) {
			KT_ASSERT(w[i].off % 128 == 0 && w[i].pktlen > 0);
			KT_ASSERT(w[i].off + URTWN_RXDESC_LEN + w[i].infosz + w[i].pktlen <= len);
		}
		frames += n;
	}
	KT_EXPECT_GT(frames, 1000);
}

} // namespace

namespace {

struct urtwn_host_cmd_ring test_cmdq;
uint32_t cmdq_ran[2 * URTWN_HOST_CMD_RING_COUNT];
int cmdq_nran;

void
cmdq_cb(struct urtwn_softc *, void *arg)
{
	memcpy(&cmdq_ran[cmdq_nran++], arg, sizeof(uint32_t));
}

// The USB task's loop.
void
cmdq_run(struct urtwn_host_cmd_ring *r)
{
	struct urtwn_host_cmd *c;
	while ((c = urtwn_cmdq_next(r)) != nullptr && cmdq_nran < 2 * URTWN_HOST_CMD_RING_COUNT) {
		(*c->cb)(nullptr, c->data);
		urtwn_cmdq_done(r);
	}
}

} // namespace

KTEST(urtwn, a_full_command_queue_refuses_the_33rd_and_runs_all_32)
{
	struct urtwn_host_cmd_ring *r = &test_cmdq;
	memset(r, 0, sizeof(*r));
	cmdq_nran = 0;
	for (int i = 0; i < URTWN_HOST_CMD_RING_COUNT; i++) {
		const uint32_t word = 0x100u + (uint32_t)i;
		KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, &word, sizeof(word)), i == 0 ? 1 : 0);
	}
	const uint32_t late = 0xdead;
	KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, &late, sizeof(late)), -1);
	KT_EXPECT_EQ(r->refused, 1u);
	// The task finds the ring full (its indices equal) and runs every
	// entry in order, the first one not overwritten.
	cmdq_run(r);
	KT_EXPECT_EQ(cmdq_nran, URTWN_HOST_CMD_RING_COUNT);
	KT_EXPECT_EQ(r->queued, 0);
	for (int i = 0; i < cmdq_nran; i++)
		KT_EXPECT_EQ(cmdq_ran[i], 0x100u + (uint32_t)i);
	// Not wedged: the next entry asks for the task again and runs.
	KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, &late, sizeof(late)), 1);
	cmdq_run(r);
	KT_EXPECT_EQ(cmdq_nran, URTWN_HOST_CMD_RING_COUNT + 1);
	KT_EXPECT_EQ(cmdq_ran[URTWN_HOST_CMD_RING_COUNT], late);
}

// The limits of the firmware's header, pages and commands.
KTEST(urtwn, firmware_and_command_bounds)
{
	static uint8_t fw[64];
	memset(fw, 0, sizeof(fw));
	fw[0] = 0xc0;
	fw[1] = 0x88;
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, 31), 0);
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, 32), 32);
	fw[0] = 0xd0;	// 0x88d
	KT_EXPECT_EQ(urtwn_fw_header_len(fw, 64), 0);
	const struct {
		size_t size;
		int page;
		size_t want;
	} pages[] = {{8192, 0, 4096}, {8192, 1, 4096}, {8192, 2, 0}, {4095, 0, 4095},
	    {4096, 1, 0}, {0, 0, 0}, {12289, 3, 1}};
	for (const auto &c : pages)
		KT_EXPECT_EQ(urtwn_fw_page_len(c.size, c.page), c.want);
	// Up to three message bytes go to the main mailbox alone; four and
	// more take the extension, and past five are cut.
	const uint8_t msg[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
	const struct {
		int len;
		bool ext;
		int mlen;
	} cmds[] = {{0, false, 1}, {2, false, 3}, {3, false, 4}, {4, true, 4}, {5, true, 4},
	    {7, true, 4}};
	for (const auto &c : cmds) {
		int cur = 3;
		struct urtwn_fw_cmd cmd;
		memset(&cmd, 0xee, sizeof(cmd));
		urtwn_fw_cmd_build(0x12, msg, c.len, &cur, &cmd);
		KT_EXPECT_EQ(cur, 0);
		KT_EXPECT_EQ(cmd.ext, c.ext);
		KT_EXPECT_EQ(cmd.len, c.mlen);
		KT_EXPECT_EQ(cmd.b[0], c.ext ? 0x92 : 0x12);
		KT_EXPECT_EQ(cmd.mbox, 0x01d0 + 12);
		KT_EXPECT_EQ(cmd.ext_mbox, 0x0088 + 6);
		for (int i = 1; i < 6; i++)
			KT_EXPECT_EQ(cmd.b[i], i <= c.len ? msg[i - 1] : 0);
	}
}

// Every queue set the register can state: the pages split 17 ways, the
// high queue taking the rest, and the map of each.
KTEST(urtwn, queue_pages_of_every_set)
{
	const struct {
		uint16_t fe66;
		int err;
		uint8_t h, n, l;
		uint16_t map;
	} cases[] = {
		{0x000f, 0, 17, 0, 0, 0xfff0}, {0x00f0, 0, 0, 17, 0, 0xaaa0},
		{0x0f00, 0, 0, 0, 17, 0x5550}, {0x00ff, 0, 9, 8, 0, 0xfaf0},
		{0x0f0f, 0, 9, 0, 8, 0xf5f0}, {0x0ff0, EIO, 0, 0, 0, 0},
		{0x0fff, 0, 7, 5, 5, 0xf5b0}, {0x0111, 0, 7, 5, 5, 0xf5b0},
		{0xf000, EIO, 0, 0, 0, 0}, {0x0001, 0, 17, 0, 0, 0xfff0},
	};
	for (const auto &c : cases) {
		struct urtwn_queues q;
		memset(&q, 0, sizeof(q));
		KT_EXPECT_EQ(urtwn_queue_pages(c.fe66, &q), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(q.hpages, c.h);
		KT_EXPECT_EQ(q.npages, c.n);
		KT_EXPECT_EQ(q.lpages, c.l);
		KT_EXPECT_EQ(q.map, c.map);
		KT_EXPECT_EQ(q.rqpn, 0x80e70000u | (uint32_t)c.l << 8 | c.h);
	}
}

// Sections of one word each up to the efuse's last byte: the last
// section's word is cut by the end, its missing byte read as 0xff.
KTEST(urtwn, efuse_walk_to_the_last_byte)
{
	static uint8_t efuse[URTWN_EFUSE_SIZE];
	uint8_t rom[URTWN_ROM_SIZE];
	// 170 sections of 3 bytes (header 0x0e: section 0, word 0), then a
	// header at 510 whose low byte is the last one.
	for (int i = 0; i + 3 <= URTWN_EFUSE_SIZE; i += 3) {
		efuse[i] = 0x0e;
		efuse[i + 1] = (uint8_t)i;
		efuse[i + 2] = (uint8_t)(i + 1);
	}
	efuse[510] = 0x0e;
	efuse[511] = 0x5c;
	urtwn_efuse_rom(efuse, rom);
	KT_EXPECT_EQ(rom[0], 0x5c);
	KT_EXPECT_EQ(rom[1], 0xff);
	KT_EXPECT_EQ(rom[2], 0xff);
	// One byte earlier (a section without words first): the last header
	// is the last byte, and both bytes of its word are 0xff.
	efuse[0] = 0x0f;
	for (int i = 1; i + 3 <= URTWN_EFUSE_SIZE; i += 3) {
		efuse[i] = 0x0e;
		efuse[i + 1] = 0x21;
		efuse[i + 2] = 0x43;
	}
	efuse[511] = 0x0e;
	urtwn_efuse_rom(efuse, rom);
	KT_EXPECT_EQ(rom[0], 0xff);
	KT_EXPECT_EQ(rom[1], 0xff);
	efuse[511] = 0xff;
	urtwn_efuse_rom(efuse, rom);
	KT_EXPECT_EQ(rom[0], 0x21);
	KT_EXPECT_EQ(rom[1], 0x43);
	// Words 0 and 3 of section 1 (mask 0x6): 4 data bytes in order.
	memset(efuse, 0xff, sizeof(efuse));
	const uint8_t two[] = {0x16, 0xa0, 0xa1, 0xb0, 0xb1};
	memcpy(efuse, two, sizeof(two));
	urtwn_efuse_rom(efuse, rom);
	KT_EXPECT_EQ(rom[8], 0xa0);
	KT_EXPECT_EQ(rom[9], 0xa1);
	KT_EXPECT_EQ(rom[10], 0xff);
	KT_EXPECT_EQ(rom[14], 0xb0);
	KT_EXPECT_EQ(rom[15], 0xb1);
}

// The power by class, chain and group, each ROM field read at its own
// offset and nibble.
KTEST(urtwn, transmit_power_by_chain_group_and_class)
{
	uint8_t rom[URTWN_ROM_SIZE], p[URTWN_NTXPOW];
	// Class 1, chain 0, group 2: that group's row of the table.
	memset(rom, 0, sizeof(rom));
	rom[URTWN_ROM_RF_OPT1] = 1;
	rom[URTWN_ROM_CCK_POWER + 2] = 5;
	rom[URTWN_ROM_HT40_POWER + 2] = 10;
	rom[URTWN_ROM_OFDM_DIFF + 2] = 0x03;
	rom[URTWN_ROM_HT20_DIFF + 2] = 0x01;
	urtwn_txpower(rom, 0, 2, 1, false, p);
	const uint8_t g2[URTWN_NTXPOW] = {5, 5, 5, 5, 17, 17, 17, 17, 17, 15, 15, 13, 11, 11, 11, 11,
	    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};
	for (int i = 0; i < URTWN_NTXPOW; i++)
		KT_EXPECT_EQ(p[i], g2[i]);
	// Chain 1, group 2: its bytes and the high nibbles.
	memset(rom, 0, sizeof(rom));
	rom[URTWN_ROM_CCK_POWER + 5] = 7;
	rom[URTWN_ROM_HT40_POWER + 5] = 20;
	rom[URTWN_ROM_OFDM_DIFF + 2] = 0x53;
	rom[URTWN_ROM_HT20_DIFF + 2] = 0x61;
	rom[URTWN_ROM_HT40_2S_DIFF + 2] = 0x92;
	urtwn_txpower(rom, 1, 2, 1, false, p);
	KT_EXPECT_EQ(p[0], 7);
	KT_EXPECT_EQ(p[3], 7);
	KT_EXPECT_EQ(p[4], 25);
	KT_EXPECT_EQ(p[11], 25);
	KT_EXPECT_EQ(p[12], 26);
	KT_EXPECT_EQ(p[27], 26);
	// Two chains: less the chain's two-stream nibble; below zero is 0.
	urtwn_txpower(rom, 1, 2, 2, false, p);
	KT_EXPECT_EQ(p[4], 16);
	KT_EXPECT_EQ(p[12], 17);
	rom[URTWN_ROM_HT40_POWER + 5] = 3;
	urtwn_txpower(rom, 1, 2, 2, false, p);
	KT_EXPECT_EQ(p[4], 5);
	KT_EXPECT_EQ(p[12], 6);
	// Exactly the two-stream difference: 0.
	rom[URTWN_ROM_HT40_POWER + 5] = 9;
	urtwn_txpower(rom, 1, 2, 2, false, p);
	KT_EXPECT_EQ(p[4], 5);
	// Class 3, group 1: group 0's row capped by group 1's maximum.
	memset(rom, 0, sizeof(rom));
	rom[URTWN_ROM_RF_OPT1] = 3;
	rom[URTWN_ROM_HT20_MAX + 0] = 0x0f;
	rom[URTWN_ROM_HT20_MAX + 1] = 0xfb;
	urtwn_txpower(rom, 0, 1, 1, false, p);
	const uint8_t c3[URTWN_NTXPOW] = {0, 0, 0, 0, 11, 11, 11, 10, 8, 6, 4, 2, 11, 11, 11, 10,
	    8, 6, 4, 2, 11, 11, 11, 10, 8, 6, 4, 2};
	for (int i = 0; i < URTWN_NTXPOW; i++)
		KT_EXPECT_EQ(p[i], c3[i]);
	// Class 0 adds group 0's row whatever the group; the 8188RU's own.
	memset(rom, 0, sizeof(rom));
	urtwn_txpower(rom, 0, 2, 1, true, p);
	const uint8_t ru[URTWN_NTXPOW] = {0, 0, 0, 0, 8, 8, 8, 6, 6, 4, 4, 0, 8, 6, 6, 4, 4, 2, 2, 0,
	    8, 6, 6, 4, 4, 2, 2, 0};
	for (int i = 0; i < URTWN_NTXPOW; i++)
		KT_EXPECT_EQ(p[i], ru[i]);
	// The cap: 63 at most.
	rom[URTWN_ROM_CCK_POWER + 2] = 64;
	rom[URTWN_ROM_HT40_POWER + 2] = 55;
	urtwn_txpower(rom, 0, 2, 1, true, p);
	KT_EXPECT_EQ(p[0], 63);
	KT_EXPECT_EQ(p[4], 63);
	KT_EXPECT_EQ(p[7], 61);
	KT_EXPECT_EQ(p[11], 55);
}

// The walk's limits: the caller's maximum, a frame ending exactly at the
// transfer's end, and a descriptor that does not fit.
KTEST(urtwn, receive_walk_bounds)
{
	static uint8_t buf[1024];
	struct urtwn_rx_walk w[8];
	memset(buf, 0, sizeof(buf));
	for (int i = 0; i < 4; i++)
		rx_desc(buf + 128 * i, 60, 4, i == 0 ? 4 : 0);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 2), 2);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 4), 4);
	KT_EXPECT_EQ(w[3].off, 384);
	// The fourth frame ends at 384 + 24 + 32 + 60 = 500.
	KT_EXPECT_EQ(urtwn_rx_split(buf, 500, w, 8), 4);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 499, w, 8), 3);
	// 24 bytes is a whole descriptor: with no frame, nothing.
	KT_EXPECT_EQ(urtwn_rx_split(buf, 24, w, 8), 0);
	rx_desc(buf, 1, 0, 1);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 25, w, 8), 1);
	KT_EXPECT_EQ(w[0].pktlen, 1);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 24, w, 8), 0);
	// Bits 14 and 15 of the length word are not the length's.
	rx_desc(buf, 60 | 0xc000, 0, 1);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 8), 1);
	KT_EXPECT_EQ(w[0].pktlen, 60);
	// The information size's four bits, in steps of 8.
	rx_desc(buf, 60, 15, 1);
	KT_EXPECT_EQ(urtwn_rx_split(buf, 512, w, 8), 1);
	KT_EXPECT_EQ(w[0].infosz, 120);
}

KTEST(urtwn, signal_bands_and_rates)
{
	uint8_t phy[8] = {};
	// CCK: reports 0-3 in bits 6-7, or in bits 5-6 at high power.
	const struct {
		uint8_t b;
		bool hipwr;
		int want;
	} cck[] = {{0x2a, false, 16 - 42}, {0x2a, true, -12 - 20}, {0xc1, false, -46 - 0},
	    {0x9f, false, -26 - 30}, {0x7f, true, -46 - 62}, {0x1f, true, 16 - 62},
	    {0x5f, true, -26 - 62}, {0x80, true, 16}};
	for (const auto &c : cck) {
		phy[5] = c.b;
		KT_EXPECT_EQ(urtwn_rx_rssi(phy, 3, c.hipwr), c.want);
	}
	// Rate 4 is OFDM: the word's bits 1-7.
	memset(phy, 0, sizeof(phy));
	phy[4] = 0xff;
	phy[5] = 0x11;
	KT_EXPECT_EQ(urtwn_rx_rssi(phy, 4, true), 127 - 110);
	const struct {
		int rssi;
		bool cck;
		int want;
	} pct[] = {{-100, false, 0}, {-99, false, 1}, {-1, false, 99}, {0, false, 100},
	    {19, false, 100}, {20, false, 0}, {-92, true, 10}, {-91, true, 7}, {-80, true, 18},
	    {-79, true, 21}, {-72, true, 28}, {-71, true, 33}, {-64, true, 40}, {-63, true, 43},
	    {-5, true, 100}, {-100, true, 2}};
	for (const auto &c : pct)
		KT_EXPECT_EQ(urtwn_rssi_percent(c.rssi, c.cck), c.want);
	KT_EXPECT_EQ(urtwn_avg_pwdb(50, 50), 50);
	KT_EXPECT_EQ(urtwn_avg_pwdb(0, 20), 2);
	KT_EXPECT_EQ(urtwn_avg_pwdb(-1, -1), -1);
	KT_EXPECT_EQ(urtwn_rx_rate(11, true), 0);
	KT_EXPECT_EQ(urtwn_rx_rate(13, true), 0x81);
	KT_EXPECT_EQ(urtwn_rx_rate(-1, false), 0);
	KT_EXPECT_EQ(urtwn_rx_rate(3, false), 22);
	KT_EXPECT_EQ(urtwn_rx_rate(4, false), 12);
	int lc = 20;
	KT_EXPECT(urtwn_thermal_recalib(18, &lc));
	KT_EXPECT_EQ(lc, 18);
	KT_EXPECT(!urtwn_thermal_recalib(17, &lc));
	KT_EXPECT_EQ(lc, 18);
}

// The frame's TID: the QoS field's low four bits, 0 for other data.
KTEST(urtwn, frame_tid_and_access_category_bounds)
{
	uint8_t h[26];
	data_header(h, false, 0x17, 1);
	KT_EXPECT_EQ(urtwn_frame_tid((const struct ieee80211_frame *)h), 7);
	data_header(h, false, -1, 1);
	h[24] = 5;
	KT_EXPECT_EQ(urtwn_frame_tid((const struct ieee80211_frame *)h), 0);
	// QoS null (subtype 12) is still QoS data.
	data_header(h, false, 3, 1);
	h[0] = 0xc8;
	KT_EXPECT_EQ(urtwn_frame_tid((const struct ieee80211_frame *)h), 3);
	// A management frame with the QoS bit set is not.
	h[0] = 0x80;
	KT_EXPECT_EQ(urtwn_frame_tid((const struct ieee80211_frame *)h), 0);
	KT_EXPECT_EQ(urtwn_tid_ac(7), WME_AC_VO);
	KT_EXPECT_EQ(urtwn_tid_ac(4), WME_AC_VI);
}

// An entry longer than the slot is cut to it, and only the first entry
// of an empty queue asks for the task.
KTEST(urtwn, command_queue_entry_lengths)
{
	struct urtwn_host_cmd_ring *r = &test_cmdq;
	memset(r, 0, sizeof(*r));
	static uint8_t big[300];
	memset(big, 0xab, sizeof(big));
	r->cmd[1].data[0] = 0x11;
	KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, big, sizeof(big)), 1);
	KT_EXPECT_EQ(r->cmd[0].data[255], 0xab);
	KT_EXPECT_EQ(r->cmd[1].data[0], 0x11);
	KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, big, 0), 0);
	KT_EXPECT_EQ(r->cmd[1].data[0], 0x11);
	KT_EXPECT(urtwn_cmdq_next(r) == &r->cmd[0]);
	urtwn_cmdq_done(r);
	KT_EXPECT(urtwn_cmdq_next(r) == &r->cmd[1]);
	urtwn_cmdq_done(r);
	KT_EXPECT(urtwn_cmdq_next(r) == nullptr);
	KT_EXPECT_EQ(urtwn_cmdq_put(r, cmdq_cb, big, 4), 1);
	KT_EXPECT_EQ(r->cur, 3);
}
