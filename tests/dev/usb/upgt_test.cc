// The PrismGT driver's rules: the message checksum, the firmware blocks'
// escapes, the boot records, the chip's memory pages, the EEPROM options,
// the rate codes and the receive check.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_upgtvar.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(upgt, checksum_of_words)
{
	const uint8_t one[4] = {1, 0, 0, 0};
	KT_EXPECT_EQ(upgt_chksum_le(one, 4), 8u);
	// Two words: (8 ^ 2) << 3 ^ (8 ^ 2) >> 5.
	const uint8_t two[8] = {1, 0, 0, 0, 2, 0, 0, 0};
	KT_EXPECT_EQ(upgt_chksum_le(two, 8), (uint32_t)(10 << 3));
	// A partial last word counts as if zero-filled.
	const uint8_t three[3] = {1, 0, 0};
	KT_EXPECT_EQ(upgt_chksum_le(three, 3), 8u);
	const uint8_t top[4] = {0, 0, 0, 0x80};
	KT_EXPECT_EQ(upgt_chksum_le(top, 4), (uint32_t)(0x80000000u >> 5));
}

KTEST(upgt, firmware_blocks_escape_and_stop_at_512)
{
	static uint8_t in[1024], out[UPGT_FW_BLOCK + 1];
	size_t used;
	// The 512th input byte is 0x7e: 513 bytes go out.
	memset(in, 0x11, sizeof(in));
	in[511] = 0x7e;
	KT_EXPECT_EQ(upgt_fw_block(in, sizeof(in), out, &used), 513);
	KT_EXPECT_EQ(used, 512u);
	KT_EXPECT_EQ(out[511], 0x7d);
	KT_EXPECT_EQ(out[512], 0x5e);
	// Escapes early: the block holds 512 bytes of output, less input.
	in[0] = 0x7d;
	in[511] = 0x11;
	KT_EXPECT_EQ(upgt_fw_block(in, sizeof(in), out, &used), 512);
	KT_EXPECT_EQ(used, 511u);
	KT_EXPECT_EQ(out[0], 0x7d);
	KT_EXPECT_EQ(out[1], 0x5d);
	// The tail of an image.
	KT_EXPECT_EQ(upgt_fw_block(in, 3, out, &used), 4);
	KT_EXPECT_EQ(used, 3u);
}

// A firmware image: code words, zero words, then the records given.
size_t
image(uint8_t *buf, const uint32_t *words, size_t n)
{
	const uint32_t head[6] = {0x11, 0x22, 0x33, 0x44, 0, 0};
	memcpy(buf, head, sizeof(head));
	memcpy(buf + sizeof(head), words, n * 4);
	return sizeof(head) + n * 4;
}

KTEST(upgt, boot_records)
{
	static uint8_t buf[256];
	int type;
	uint32_t start = 0, end = 0;
	const uint32_t fmac = 0x43414d46;	// "FMAC"
	const uint32_t good[] = {0x80000001, 1, fmac, 0x80000002, 1, 7,
	    0x80000101, 3, 0, 0x20000, 0x27d02, 0xff0000ff, 0};
	size_t n = image(buf, good, sizeof(good) / 4);
	KT_EXPECT(upgt_fw_parse(buf, n, &type, &start, &end) == nullptr);
	KT_EXPECT_EQ(type, UPGT_FW_TYPE_FMAC);
	KT_EXPECT_EQ(start, 0x20000u);
	KT_EXPECT_EQ(end, 0x27d02u);
	const uint32_t nomem[] = {0x80000001, 1, fmac, 0xff0000ff, 0};
	n = image(buf, nomem, sizeof(nomem) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end),
	    "could not find memory space addresses on FW\n"), 0);
	const uint32_t badlen[] = {0x80000001, 2, fmac, 0, 0xff0000ff, 0};
	n = image(buf, badlen, sizeof(badlen) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end),
	    "wrong UPGT_BRA_TYPE_FW len\n"), 0);
	const uint32_t badtype[] = {0x80000001, 1, 0x41414141, 0xff0000ff, 0};
	n = image(buf, badtype, sizeof(badtype) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end),
	    "unsupported firmware type\n"), 0);
	const uint32_t unknown[] = {0x80000005, 0, 0xff0000ff, 0};
	n = image(buf, unknown, sizeof(unknown) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end), ""), 0);
	const uint32_t none[] = {1, 2, 3};
	memcpy(buf, none, sizeof(none));
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, sizeof(none), &type, &start, &end),
	    "firmware Boot Record Area not found\n"), 0);
}

KTEST(upgt, memory_pages_from_the_frame_space)
{
	const struct {
		uint32_t span;
		int pages;
	} cases[] = {{0x5d01, 3}, {0x5d02, 4}, {0x7d02, 8}, {0x7d01, 7}, {0x10000, 8}, {0x3501 + 4096, 0}};
	for (const auto &c : cases) {
		struct upgt_memory mem;
		upgt_mem_init(&mem, 0x20000, 0x20000 + c.span);
		KT_EXPECT_EQ(mem.pages, c.pages);
		KT_EXPECT_EQ(mem.rx_start, 0x20000 + c.span - 0x3500);
		if (c.pages > 0) {
			KT_EXPECT_EQ(mem.page[0].addr, 0x20000u + 2048);
			KT_EXPECT(mem.page[c.pages - 1].addr + 2048 < mem.frame_end);
		}
	}
}

void
put_option(uint8_t *e, size_t *at, uint16_t type, const uint8_t *data, size_t n)
{
	const uint16_t words = (uint16_t)(1 + (n + 1) / 2);
	e[*at] = (uint8_t)words;
	e[*at + 1] = (uint8_t)(words >> 8);
	e[*at + 2] = (uint8_t)type;
	e[*at + 3] = (uint8_t)(type >> 8);
	if (n > 0)
		memcpy(e + *at + 4, data, n);
	*at += 4 + (size_t)(words - 1) * 2;
}

KTEST(upgt, eeprom_options)
{
	static uint8_t e[UPGT_EEPROM_SIZE];
	static struct upgt_eeprom_info info;
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	e[6] = 2;	// preamble: options at 14
	size_t at = 14;
	const uint8_t mac[6] = {0, 0x30, 0xbd, 1, 2, 3};
	put_option(e, &at, 0x0101, mac, 6);
	const uint8_t hwrx[6] = {0, 0, 0, 0, 0x98, 0};
	put_option(e, &at, 0x1001, hwrx, 6);
	uint8_t t6[20] = {0x85, 0x09, 1, 2, 3, 4, 5, 6, 7, 8,	// 2437 MHz: channel 6
	    0xa8, 0x09, 9, 9, 9, 9, 9, 9, 9, 9};			// 2472 MHz: channel 13
	put_option(e, &at, 0x1906, t6, sizeof(t6));
	const uint8_t skip[4] = {0xaa, 0xbb, 0xcc, 0xdd};
	put_option(e, &at, 0x1234, skip, 4);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(memcmp(info.myaddr, mac, 6), 0);
	KT_EXPECT_EQ(info.hwrx, 0x10);
	KT_EXPECT_EQ(info.freq6[6][2], 1);
	KT_EXPECT_EQ(info.freq6[13][9], 9);
	// An invalid EEPROM.
	size_t bad = at;
	put_option(e, &bad, 0xffff, nullptr, 0);
	KT_EXPECT(!upgt_eeprom_parse(e, &info));
}

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

KTEST(upgt, eeprom_and_receive_fuzz)
{
	static uint8_t e[UPGT_EEPROM_SIZE];
	static struct upgt_eeprom_info info;
	uint32_t seed = 0x3887;
	for (int round = 0; round < 200; round++) {
		for (auto &b : e)
			b = (uint8_t)next_rand(&seed);
		e[6] = (uint8_t)(next_rand(&seed) % 64);
		e[7] = 0;
		(void)upgt_eeprom_parse(e, &info);
	}
	static uint8_t buf[UPGT_BUFSZ];
	int taken = 0;
	for (int round = 0; round < 20000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		if ((round & 1) && len > 24) {
			const int l = len - 24 + (int)(next_rand(&seed) % 9) - 4;
			buf[6] = (uint8_t)l;
			buf[7] = (uint8_t)(l >> 8);
		}
		const int got = upgt_rx_frame_len(buf, len);
		KT_ASSERT(got == -1 || (got >= 14 && 24 + got <= len));
		taken += got >= 0;
	}
	KT_EXPECT_GT(taken, 1000);
}

KTEST(upgt, rate_codes)
{
	const uint8_t want[12] = {0x10, 0x11, 0x12, 0x13, 0x01, 0x04, 0x06, 0x07, 0x08, 0x09,
	    0x0a, 0x0b};
	for (int i = 0; i < 12; i++)
		KT_EXPECT_EQ(upgt_rate_code(i), want[i]);
	KT_EXPECT_EQ(upgt_rate_code(11), 0x0b);	// a fixed 54 Mb/s
	KT_EXPECT_EQ(upgt_rx_rate(3, true), 22);
	KT_EXPECT_EQ(upgt_rx_rate(4, true), 0);
	KT_EXPECT_EQ(upgt_rx_rate(11, false), 108);
}

} // namespace
