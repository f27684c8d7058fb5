// The S3C2xx0 UART driver's rules: the baud-rate divisor for a speed and
// clock (within 3 % or none), and the line-control byte of each
// character size, stop-bit and parity setting.

#include "sys/types.h"
#include "sys/termios.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "tests/runner/ktest.h"

// The SoC attachment's interrupt masks: not part of these rules.
void sscom_mask_rx(struct sscom_softc *) {}
void sscom_unmask_rx(struct sscom_softc *) {}
void sscom_mask_tx(struct sscom_softc *) {}
void sscom_unmask_tx(struct sscom_softc *) {}

// The divisor is the clock over 16 times the speed, rounded, less one;
// a speed it misses by more than 3 % (30 in 1000, the error itself
// rounded) has none, nor has a speed of 0 or below, nor one above the
// clock / 16.
KTEST(sscom, the_divisor_of_each_speed_within_three_percent)
{
	const struct {
		long speed, freq;
		int want;
	} rows[] = {
		{115200, 50000000, 26},
		{9600, 50000000, 325},
		{38400, 50000000, 80},
		{1000, 16480, 0},	// +30 in 1000
		{1000, 16496, -1},	// +31
		{1000, 15520, 0},	// -30
		{1000, 15504, -1},	// -31
		{1000, 16, -1},		// no divisor at all
		{3125000, 50000000, 0},
		{4000000, 50000000, -1},
		{0, 50000000, -1},
		{-9600, 50000000, -1},
		{1, 32, 1},
		{2, 64, 1},
		{2, 48, -1},	// 1.5 rounds to 2: 25 % off
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(sscomspeed(r.speed, r.freq), r.want);
}

// Character size in bits 0-1 (5 to 8 bits as 0 to 3), two stop bits
// 0x04, parity in bits 3-5: odd 0x20, even 0x28, none without PARENB.
KTEST(sscom, the_line_control_byte_of_each_setting)
{
	const struct {
		tcflag_t cflag;
		uint8_t want;
	} rows[] = {
		{CS5, 0x00}, {CS6, 0x01}, {CS7, 0x02}, {CS8, 0x03},
		{CS8 | CSTOPB, 0x07}, {CS7 | PARENB, 0x2a}, {CS7 | PARENB | PARODD, 0x22},
		{CS8 | PARODD, 0x03}, {CS5 | CSTOPB | PARENB | PARODD, 0x24},
		{CS8 | CREAD | CLOCAL | HUPCL, 0x03},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(cflag2lcr(r.cflag), r.want);
}
