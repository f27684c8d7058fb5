// The RTL8188CU/RTL8192CU's rules that need no device: the firmware
// header and pages, the commands' mailboxes, the queue pages, the ROM
// walk, the channel groups and the transmit power.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_urtwnreg.h"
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

} // namespace
