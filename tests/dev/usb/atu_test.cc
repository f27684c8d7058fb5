// The AT76C50x driver's framing rules: transmit padding, the receive
// header's check, and the firmware table.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_atureg.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(atu, padding_ends_transfers_at_50_to_60_modulo_64)
{
	// Padding depends on frame plus header. A remainder below 50 is raised to 50, 50 to 60 is left
	// alone, and 61 to 63 must run on to the next block's 50, so one byte more than a 52-byte
	// frame costs 53.
	const struct {
		int frame, pad;
	} cases[] = {
		{100, 6},	// 108 mod 64 = 44: 6 bytes, 114 in all
		{40, 2},	// 48: 2
		{44, 0},	// 52: none
		{52, 0},	// 60: none
		{53, 53},	// 61: 114 - 61
		{56, 50},	// 64 = 0 mod 64: 50
	};
	for (const auto &c : cases) {
		const int n = c.frame + ATU_TX_HDRLEN;
		const int pad = atu_calculate_padding(n);
		KT_EXPECT_EQ(pad, c.pad);
		const int r = (n + pad) % 64;
		KT_EXPECT(r >= 50 && r <= 60);
	}
	KT_EXPECT_EQ(100 + ATU_TX_HDRLEN + atu_calculate_padding(108), 114);
	// These lengths meet each remainder 64 times, including totals shorter than the header.
	for (int n = 0; n < 4096; n++) {
		const int pad = atu_calculate_padding(n);
		KT_ASSERT(pad >= 0 && pad < 64);
		const int r = (n + pad) % 64;
		KT_ASSERT(r >= 50 && r <= 60);
	}
}

// Runs the header check on xfer bytes whose first two state the length, low byte first. The rest
// is zeroed, so the lengths decide. The result excludes the 4-byte check sequence; -1 is a
// refusal.
int
rx_case(int xfer, int stated)
{
	static uint8_t buf[ATU_RX_BUFSZ];
	memset(buf, 0, sizeof(buf));
	buf[0] = (uint8_t)stated;
	buf[1] = (uint8_t)(stated >> 8);
	return atu_rx_frame_len(buf, xfer, 2048);
}

KTEST(atu, receive_header_lengths_must_fit_what_came)
{
	// 2358 bytes leave 2346 after the 12-byte header, so a stated 2056 did arrive and is refused
	// only because its 2052-byte frame passes the 2048 limit.
	const struct {
		int xfer, stated, want;
	} cases[] = {
		{12 + 104, 104, 100},	// the frame and its check sequence
		{12 + 104, 105, -1},	// one byte more than came
		{2358, 4000, -1},	// a 4000-byte frame stated
		{2358, 2052 + 4, -1},	// more than the cluster
		{2358, 2048 + 4, 2048},
		{11, 0, -1},		// shorter than the header
		{12 + 8, 8, 4},
		{12 + 7, 7, -1},	// less than a frame's control and duration
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rx_case(c.xfer, c.stated), c.want);
}

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	// The low bits of such a generator repeat soonest, so they are dropped.
	return *s >> 8;
}

KTEST(atu, receive_header_fuzz)
{
	static uint8_t buf[ATU_RX_BUFSZ];
	// A fixed seed makes a failing round repeatable.
	uint32_t seed = 0x76c503;
	int taken = 0;
	for (int round = 0; round < 20000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		if (round & 1) {
			// Odd rounds state a length within 4 bytes of the real one, where off-by-one errors
			// show. Short transfers make it negative: -11 is stored as 65525.
			const int stated = len - 12 + (int)(next_rand(&seed) % 9) - 4;
			buf[0] = (uint8_t)stated;
			buf[1] = (uint8_t)(stated >> 8);
		}
		const int got = atu_rx_frame_len(buf, len, 2048);
		KT_ASSERT(got == -1 || (got >= 4 && 12 + got + 4 <= len && got <= 2048));
		taken += got >= 0;
	}
	// Refusing everything would satisfy the loop, so enough frames must be accepted.
	KT_EXPECT_GT(taken, 1000);
}

KTEST(atu, firmware_images_have_the_table_sizes)
{
	const struct {
		uint8_t radio;
		uint32_t in, ext;
	} cases[] = {{0, 22436, 15428}, {1, 21364, 15532}, {2, 20236, 16669}, {3, 22228, 5832}};
	for (const auto &c : cases) {
		const struct atu_firmware *fw = atu_firmware_for(c.radio);
		KT_ASSERT(fw != nullptr);
		KT_EXPECT_EQ(fw->int_size, c.in);
		KT_EXPECT_EQ(fw->ext_size, c.ext);
	}
	KT_EXPECT(atu_firmware_for(4) == nullptr);
	// A chunk read in pieces is the chunk read whole.
	uint8_t whole[64], a[20], b[44];
	const struct atu_firmware *fw = atu_firmware_for(0);
	atu_firmware_bytes(fw, false, 1000, whole, 64);
	// The second piece starts at 1000 + 20, so the bytes must depend on the offset alone, not on
	// where a read began.
	atu_firmware_bytes(fw, false, 1000, a, 20);
	atu_firmware_bytes(fw, false, 1020, b, 44);
	KT_EXPECT_EQ(memcmp(whole, a, 20), 0);
	KT_EXPECT_EQ(memcmp(whole + 20, b, 44), 0);
	// The two images of a radio differ.
	uint8_t ext[64];
	atu_firmware_bytes(fw, true, 1000, ext, 64);
	KT_EXPECT(memcmp(whole, ext, 64) != 0);
}

KTEST(atu, card_configuration_short_replies_give_no_address)
{
	uint8_t cfg[95];
	// Distinct values, 0xa0 to 0xfe, expose a copy from the wrong offset.
	for (int i = 0; i < 95; i++)
		cfg[i] = (uint8_t)(0xa0 + i);
	// The address ends at 46 + 6 = 52, or at 6 with intersil, hence the shortest accepted replies.
	const struct {
		bool intersil;
		int got;
		bool ok;
	} cases[] = {
		{false, 95, true}, {false, 52, true}, {false, 51, false}, {false, 0, false},
		{true, 40, true}, {true, 6, true}, {true, 5, false},
	};
	for (const auto &c : cases) {
		uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
		KT_EXPECT_EQ(atu_card_mac(cfg, c.got, c.intersil, mac), c.ok);
		if (c.ok)
			KT_EXPECT_EQ(memcmp(mac, cfg + (c.intersil ? 0 : 46), 6), 0);
		else
			KT_EXPECT_EQ(mac[0], 1);
	}
}

} // namespace
