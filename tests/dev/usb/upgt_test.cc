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

// Each chip type by its record, no type without one, a record running
// past the image and an image without its end record.
KTEST(upgt, boot_record_types_and_bounds)
{
	static uint8_t buf[256];
	const struct {
		uint32_t tag;
		int type;
	} types[] = {{0x36384d4c, UPGT_FW_TYPE_LM86}, {0x37384d4c, UPGT_FW_TYPE_LM87},
	    {0x43414d46, UPGT_FW_TYPE_FMAC}};
	int type;
	uint32_t start, end;
	for (const auto &t : types) {
		const uint32_t w[] = {0x80000001, 1, t.tag, 0x80000101, 3, 0, 0x1000, 0x9000,
		    0xff0000ff, 0};
		const size_t n = image(buf, w, sizeof(w) / 4);
		KT_EXPECT(upgt_fw_parse(buf, n, &type, &start, &end) == nullptr);
		KT_EXPECT_EQ(type, t.type);
	}
	// No type record: the type stays unknown.
	const uint32_t notype[] = {0x80000101, 3, 0, 0x1000, 0x9000, 0xff0000ff, 0};
	size_t n = image(buf, notype, sizeof(notype) / 4);
	KT_EXPECT(upgt_fw_parse(buf, n, &type, &start, &end) == nullptr);
	KT_EXPECT_EQ(type, -1);
	// A short description record gives no addresses.
	const uint32_t shortd[] = {0x80000101, 2, 0, 0x1000, 0xff0000ff, 0};
	n = image(buf, shortd, sizeof(shortd) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end),
	    "could not find memory space addresses on FW\n"), 0);
	// The description record claims more words than the image holds (the
	// buffer beyond it is readable): nothing of it is taken.
	const uint32_t past[] = {0x80000101, 4, 0, 0x1000, 0x9000, 0xff0000ff};
	n = image(buf, past, sizeof(past) / 4);
	start = end = 0x77;
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n - 4, &type, &start, &end), ""), 0);
	KT_EXPECT_EQ(start, 0x77u);
	KT_EXPECT_EQ(end, 0x77u);
	// A version record, then the image ends without an end record.
	const uint32_t noend[] = {0x80000002, 1, 7};
	n = image(buf, noend, sizeof(noend) / 4);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, n, &type, &start, &end), ""), 0);
	// Zero words from the start: no boot record area.
	memset(buf, 0, 64);
	KT_EXPECT_EQ(strcmp(upgt_fw_parse(buf, 64, &type, &start, &end),
	    "firmware Boot Record Area not found\n"), 0);
}

// The reflected CRC-32 the firmware's check takes: the published check
// value of "123456789".
KTEST(upgt, crc32_check_value)
{
	const uint8_t v[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	KT_EXPECT_EQ(upgt_crc32(v, sizeof(v)), 0xcbf43926u);
	KT_EXPECT_EQ(upgt_crc32(v, 0), 0u);
	const uint8_t a = 'a';
	KT_EXPECT_EQ(upgt_crc32(&a, 1), 0xe8b7be43u);
}

// The calibration options at their bounds: an option cut by the image's
// end to an odd length, a table's last whole entry, and the four-setting
// table with its settings capped at 8.
KTEST(upgt, eeprom_option_bounds)
{
	static uint8_t e[UPGT_EEPROM_SIZE];
	static struct upgt_eeprom_info info;
	// The receive option starts 9 bytes before the end: 5 data bytes left.
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	const size_t off = UPGT_EEPROM_SIZE - 9;
	e[6] = (uint8_t)(off - 12);
	e[7] = (uint8_t)((off - 12) >> 8);
	e[off] = 100;
	e[off + 2] = 0x01;
	e[off + 3] = 0x10;
	e[off + 4 + 4] = 0x8b;
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.hwrx, 3);
	// A name option cut the same way holds five bytes: too few.
	e[off + 2] = 0x01;
	e[off + 3] = 0x01;
	memset(&info, 0, sizeof(info));
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.myaddr[4], 0);
	// Three-value table: two entries stated, the second cut short by two
	// bytes; a third entry for 2484 MHz is never reached.
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	e[6] = 2;
	size_t at = 14;
	uint8_t t3[2 + 16] = {0, 2, 0x6c, 0x09, 1, 2, 3, 4, 5, 6,	// 2412: channel 1
	    0x71, 0x09, 7, 7, 7, 7, 7, 7};				// 2417: channel 2
	put_option(e, &at, 0x1903, t3, 16);
	uint8_t t3b[2 + 24] = {0, 2, 0x76, 0x09, 9, 9, 9, 9, 9, 9,	// 2422: channel 3
	    0x7b, 0x09, 8, 8, 8, 8, 8, 8,				// 2427: channel 4
	    0xb4, 0x09, 5, 5, 5, 5, 5, 5};				// 2484: not stated
	put_option(e, &at, 0x1903, t3b, sizeof(t3b));
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.freq3[1][0], 0x6c);
	KT_EXPECT_EQ(info.freq3[1][7], 6);
	KT_EXPECT_EQ(info.freq3[2][0], 0);	// six bytes of eight
	KT_EXPECT_EQ(info.freq3[3][2], 9);
	KT_EXPECT_EQ(info.freq3[4][7], 8);
	KT_EXPECT_EQ(info.freq3[14][0], 0);
	// Four-setting table: 2 entries of 2 + 8 x 7 bytes would be 58 each;
	// an entry takes 52 bytes: 2 + 7 settings of 7 fit, the 8th does not.
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	e[6] = 2;
	at = 14;
	static uint8_t t4[4 + 2 * 52 + 10];
	memset(t4, 0, sizeof(t4));
	t4[1] = 3;	// three entries stated, two whole
	t4[2] = 9;	// nine settings: capped at 8
	for (int i = 0; i < 3; i++) {
		uint8_t *ent = t4 + 4 + i * 52;
		const unsigned mhz = 2432 + 5 * (unsigned)i;	// channels 5, 6, 7
		ent[0] = (uint8_t)mhz;
		ent[1] = (uint8_t)(mhz >> 8);
		for (int k = 2; k < 52 && 4 + i * 52 + k < (int)sizeof(t4); k++)
			ent[k] = (uint8_t)(0x10 * (i + 1) + (k - 2) / 7);
	}
	put_option(e, &at, 0x1904, t4, sizeof(t4));
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.freq4_settings, 8);
	KT_EXPECT_EQ(info.freq4[5][0][0], 0x10);
	KT_EXPECT_EQ(info.freq4[5][0][6], 0x10);
	KT_EXPECT_EQ(info.freq4[5][0][7], 0);
	KT_EXPECT_EQ(info.freq4[5][6][0], 0x16);
	KT_EXPECT_EQ(info.freq4[5][6][6], 0x16);
	KT_EXPECT_EQ(info.freq4[5][7][0], 0);	// past the entry's 52 bytes
	KT_EXPECT_EQ(info.freq4[6][1][3], 0x21);
	KT_EXPECT_EQ(info.freq4[7][0][0], 0);	// the third entry is cut
	// Fewer settings than the entry holds: only those.
	memset(&info, 0, sizeof(info));
	t4[2] = 2;
	at = 14;
	put_option(e, &at, 0x1904, t4, sizeof(t4));
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.freq4_settings, 2);
	KT_EXPECT_EQ(info.freq4[5][1][0], 0x11);
	KT_EXPECT_EQ(info.freq4[5][2][0], 0);
	// The head alone: the settings count, no entry. Two data bytes are
	// too short for the head.
	memset(&info, 0, sizeof(info));
	at = 14;
	put_option(e, &at, 0x1904, t4, 4);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.freq4_settings, 2);
	KT_EXPECT_EQ(info.freq4[5][0][0], 0);
	memset(&info, 0, sizeof(info));
	memset(e + 14, 0, 16);
	at = 14;
	put_option(e, &at, 0x1904, t4, 2);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.freq4_settings, 0);
	// Ten-value table: the frequencies' channels at the band's ends, and
	// a last entry two bytes short left alone.
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	e[6] = 2;
	at = 14;
	const struct {
		uint16_t mhz;
		int chan;
	} freqs[] = {{2412, 1}, {2472, 13}, {2484, 14}, {2477, 0}, {2407, 0}, {2411, 0}, {2413, 0},
	    {2417, 2}};
	uint8_t t6[8 * 10];
	for (int i = 0; i < 8; i++) {
		t6[10 * i] = (uint8_t)freqs[i].mhz;
		t6[10 * i + 1] = (uint8_t)(freqs[i].mhz >> 8);
		memset(t6 + 10 * i + 2, 0x40 + i, 8);
	}
	put_option(e, &at, 0x1906, t6, sizeof(t6) - 2);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	for (int i = 0; i < 7; i++)
		if (freqs[i].chan != 0)
			KT_EXPECT_EQ(info.freq6[freqs[i].chan][9], 0x40 + i);
	KT_EXPECT_EQ(info.freq6[0][0], 0);
	KT_EXPECT_EQ(info.freq6[2][0], 0);	// eight bytes of ten
	// The first option's offset comes from the preamble's length word.
	memset(e, 0, sizeof(e));
	memset(&info, 0, sizeof(info));
	e[6] = 0x10;
	e[7] = 0x01;
	at = 12 + 0x110;
	const uint8_t mac[6] = {2, 4, 6, 8, 10, 12};
	put_option(e, &at, 0x0101, mac, 6);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(memcmp(info.myaddr, mac, 6), 0);
	// A five-byte name is too short.
	memset(&info, 0, sizeof(info));
	at = 12 + 0x110;
	put_option(e, &at, 0x0101, mac, 4);
	KT_EXPECT(upgt_eeprom_parse(e, &info));
	KT_EXPECT_EQ(info.myaddr[0], 0);
}

KTEST(upgt, receive_rates_by_index_and_mode)
{
	const uint8_t g[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	for (int i = 0; i < 12; i++) {
		KT_EXPECT_EQ(upgt_rx_rate(i, false), g[i]);
		KT_EXPECT_EQ(upgt_rx_rate(i, true), i < 4 ? g[i] : 0);
	}
	KT_EXPECT_EQ(upgt_rx_rate(-1, false), 0);
	KT_EXPECT_EQ(upgt_rx_rate(12, false), 0);
	KT_EXPECT_EQ(upgt_rate_code(-1), 0x10);
	KT_EXPECT_EQ(upgt_rate_code(12), 0x10);
}

// The receive length at its bounds: 14 and 24 + length == what came.
KTEST(upgt, receive_length_bounds)
{
	static uint8_t buf[128];
	memset(buf, 0, sizeof(buf));
	const struct {
		int flen, len, want;
	} cases[] = {{14, 38, 14}, {13, 38, -1}, {14, 37, -1}, {100, 124, 100}, {100, 123, -1},
	    {0, 23, -1}};
	for (const auto &c : cases) {
		buf[6] = (uint8_t)c.flen;
		buf[7] = (uint8_t)(c.flen >> 8);
		KT_EXPECT_EQ(upgt_rx_frame_len(buf, c.len), c.want);
	}
}

} // namespace
