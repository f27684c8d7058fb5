// The AU8522 and LGDT3303 demodulator drivers against register models on
// the TWSI bus: the tables they write, and status and signal-to-noise
// figures decoded from what the chips report.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvio.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/au8522var.h"
#include "dev/i2c/lg3303var.h"
#include "dev/dtv/dtv_math.h"
#include "sys/module.h"
#include "tests/runner/ktest.h"
#include "tests/dev/i2c/i2c_env.h"

namespace {

// Joins the chip and the action into a hook name such as "au8522.set", so one helper serves both
// models.
int64_t
hook(const char *chip, const char *what, int64_t v = 0)
{
	char name[32];
	snprintf(name, sizeof(name), "%s.%s", chip, what);
	return hw_test_hook(name, v);
}

// What a read of register r sees.
void
au_set(unsigned r, uint8_t v)
{
	(void)hook("au8522", "set", (int64_t)(((r | 0x4000) << 8) | v));
}

// Unlike au_set this adds no read bit, and the register number sits directly above the value byte.
void
lg_set(unsigned r, uint8_t v)
{
	(void)hook("lg3303", "set", (int64_t)((r << 8) | v));
}

// The bridge the chips hang off.
struct device bridge;

// Boots afresh, then takes the bus before opening the chip and leaves it held, so the driver calls
// that follow run with the lock already owned by this thread.
struct au8522 *
au_open(unsigned if_freq = 6000000)
{
	i2c_boot();
	strlcpy(bridge.dv_xname, "auvitek0", sizeof(bridge.dv_xname));
	KASSERT(iic_acquire_bus(&i2c_twsi.sc_i2c, 0) == 0);
	return au8522_open(&bridge, &i2c_twsi.sc_i2c, 0x47, if_freq);
}

struct lg3303 *
lg_open(int flags = 0)
{
	i2c_boot();
	KASSERT(iic_acquire_bus(&i2c_twsi.sc_i2c, 0) == 0);
	strlcpy(bridge.dv_xname, "emdtv0", sizeof(bridge.dv_xname));
	return lg3303_open(&bridge, &i2c_twsi.sc_i2c, 0x0e, flags);
}

// Returns write number i, counted from 0 since the last clear, with the register above the value
// byte: 0x0a420 is 0x20 written to register 0x0a4.
uint32_t
logged(const char *chip, int i)
{
	return (uint32_t)hook(chip, "write", i);
}

} // namespace

KTEST(au8522, open_writes_its_reset_and_refuses_a_silent_chip)
{
	struct au8522 *au = au_open();
	KT_ASSERT(au != nullptr);
	KT_EXPECT_EQ(hook("au8522", "nwrites"), 2);
	KT_EXPECT_EQ(logged("au8522", 0), 0x0a420u);
	KT_EXPECT_EQ(logged("au8522", 1), 0x10601u);
	au8522_close(au);
	(void)hook("au8522", "nak", 1);
	// Opening has to touch the chip, so a refused transfer yields a null pointer and not a handle
	// to a missing device.
	KT_EXPECT(au8522_open(&bridge, &i2c_twsi.sc_i2c, 0x47, 6000000) == nullptr);
}

KTEST(au8522, modulation_tables_in_order)
{
	struct au8522 *au = au_open();
	KT_ASSERT(au != nullptr);
	// n is the length of the modulation's own table. Both QAM tables have the same length, first
	// and last entries, so the probes tell them apart: entry 61 writes 0xc7 to register 0x210 for
	// QAM-64 and 0x26 for QAM-256.
	struct {
		uint32_t modulation;
		int n;
		uint32_t first, last_of_table;
		int probe;
		uint32_t probed;
	} const cases[] = {
		{VSB_8, 27, 0x09084, 0x23113, 1, 0x409211},
		{QAM_64, 72, 0x0a309, 0x52601, 61, 0x210c7},
		{QAM_256, 72, 0x0a309, 0x52601, 61, 0x21026},
		{QAM_256, 72, 0x0a309, 0x52601, 65, 0x50201},
	};
	for (const auto &c : cases) {
		(void)hook("au8522", "clear");
		KT_EXPECT_EQ(au8522_set_modulation(au, c.modulation), 0);
		// The three extra writes are the IF settings, at indexes n to n + 2.
		KT_EXPECT_EQ(hook("au8522", "nwrites"), c.n + 3);
		KT_EXPECT_EQ(logged("au8522", 0), c.first);
		KT_EXPECT_EQ(logged("au8522", c.n - 1), c.last_of_table);
		KT_EXPECT_EQ(logged("au8522", c.probe), c.probed);
		// The 6 MHz IF settings follow the table.
		KT_EXPECT_EQ(logged("au8522", c.n), 0x0b5fbu);
		KT_EXPECT_EQ(logged("au8522", c.n + 2), 0x0b739u);
	}
	(void)hook("au8522", "clear");
	KT_EXPECT_EQ(au8522_set_modulation(au, QAM_16), EINVAL);
	// An unsupported modulation must be refused before anything is written, so the chip keeps its
	// present setup.
	KT_EXPECT_EQ(hook("au8522", "nwrites"), 0);
	au8522_close(au);
	// Another IF is reported, and the modulation still set.
	au = au8522_open(&bridge, &i2c_twsi.sc_i2c, 0x47, 4000000);
	KT_ASSERT(au != nullptr);
	(void)hook("au8522", "clear");
	KT_EXPECT_EQ(au8522_set_modulation(au, VSB_8), 0);
	// 27 is the 8-VSB table alone; for an IF of 4 MHz the three further writes do not happen.
	KT_EXPECT_EQ(hook("au8522", "nwrites"), 27);
	au8522_close(au);
}

KTEST(au8522, snr_and_status_from_the_chip_registers)
{
	struct au8522 *au = au_open();
	KT_ASSERT(au != nullptr);
	// No modulation has been set yet, so there is no register or table to decode with and both
	// calls give 0.
	KT_EXPECT_EQ(au8522_get_snr(au), 0);
	KT_EXPECT_EQ(au8522_get_dtv_status(au), 0u);
	// The higher the reading, the lower the figure: for QAM-64, 15 gives 290, 49 gives 239 and 200
	// gives 190. A reading of 14 lies below that range and gives 0. Both QAM modes use register
	// 0x4522, 8-VSB uses 0x4311.
	struct {
		uint32_t modulation;
		uint16_t reg;
		uint8_t value;
		uint16_t snr;
	} const snr[] = {
		{QAM_64, 0x4522, 14, 0}, {QAM_64, 0x4522, 15, 290}, {QAM_64, 0x4522, 200, 190},
		{QAM_64, 0x4522, 49, 239}, {VSB_8, 0x4311, 0, 250}, {VSB_8, 0x4311, 1, 250},
		{VSB_8, 0x4311, 60, 115}, {QAM_256, 0x4522, 16, 400}, {QAM_256, 0x4522, 89, 280},
	};
	for (const auto &c : snr) {
		// The modulation comes first because it selects which register and which conversion
		// get_snr uses.
		KT_ASSERT_EQ(au8522_set_modulation(au, c.modulation), 0);
		au_set(c.reg, c.value);
		KT_EXPECT_EQ(au8522_get_snr(au), c.snr);
	}
	// In QAM, bit 0x20 gives signal and carrier (0x03) and bit 0x80 gives the remaining three
	// flags (0x1c), so 0xa0 gives 0x1f. In 8-VSB, 0x02 alone gives nothing, while 0x03 gives all
	// five.
	struct {
		uint32_t modulation;
		uint16_t reg;
		uint8_t value;
		uint32_t status;
	} const status[] = {
		{QAM_64, 0x4541, 0x20, 0x03}, {QAM_64, 0x4541, 0xa0, 0x1f},
		{QAM_256, 0x4541, 0x80, 0x1c}, {VSB_8, 0x4088, 0x02, 0x00},
		{VSB_8, 0x4088, 0x03, 0x1f},
	};
	for (const auto &c : status) {
		KT_ASSERT_EQ(au8522_set_modulation(au, c.modulation), 0);
		au_set(c.reg, c.value);
		KT_EXPECT_EQ(au8522_get_dtv_status(au), c.status);
	}
	// au_set adds the read bit 0x4000 here, which the register numbers in the tables above already
	// include. The two values differ only in bit 0x20, so that bit decides the signal.
	au_set(0x000, 0xa0);
	KT_EXPECT_EQ(au8522_get_signal(au), 1);
	au_set(0x000, 0x80);
	KT_EXPECT_EQ(au8522_get_signal(au), 0);
	(void)hook("au8522", "nak", 1);
	// A refused read is reported as a figure of 0, since this call has no separate error result.
	KT_EXPECT_EQ(au8522_get_snr(au), 0);
	au8522_close(au);
}

KTEST(au8522, inputs_and_sound)
{
	struct au8522 *au = au_open();
	KT_ASSERT(au != nullptr);
	// The sums keep the groups of writes apart. Sound accounts for the final 3 + 8, which the row
	// without sound lacks. An unknown video input such as 7 stops after the first write, skips the
	// sound too, and still returns 0.
	struct {
		int vinput, ainput, n;
		uint32_t last;
	} const cases[] = {
		{AU8522_VINPUT_CVBS_TUNER, AU8522_AINPUT_SIF, 1 + 5 + 4 + 3 + 8, 0x0f4ff},
		{AU8522_VINPUT_SVIDEO, AU8522_AINPUT_NONE, 1 + 3 + 4, 0x0a49d},
		{AU8522_VINPUT_CVBS, AU8522_AINPUT_LINE, 1 + 5 + 4 + 3 + 8, 0x0a49d},
		{7, AU8522_AINPUT_LINE, 1, 0x0a420},
	};
	for (const auto &c : cases) {
		(void)hook("au8522", "clear");
		KT_EXPECT_EQ(au8522_set_input(au, c.vinput, c.ainput), 0);
		KT_EXPECT_EQ(hook("au8522", "nwrites"), c.n);
		KT_EXPECT_EQ(logged("au8522", c.n - 1), c.last);
	}
	KT_EXPECT_EQ(au8522_set_gate(au, false), 0);
	// Opening the chip wrote 0x01 to this register, so 0 shows that the gate was closed.
	KT_EXPECT_EQ(hook("au8522", "reg", 0x106), 0);
	au8522_close(au);
}

KTEST(lg3303, status_snr_and_a_refused_modulation)
{
	struct lg3303 *lg = lg_open(LG3303_CFG_SERIAL_INPUT);
	KT_ASSERT(lg != nullptr);
	KT_EXPECT_EQ(logged("lg3303", 0), 0x4c14u);
	KT_EXPECT_EQ(logged("lg3303", 1), 0x0200u);
	KT_EXPECT_EQ(logged("lg3303", 2), 0x0201u);
	(void)hook("lg3303", "clear");
	KT_ASSERT_EQ(lg3303_set_modulation(lg, QAM_256), 0);
	// Reset, the QAM table, the top control (serial input, QAM-256), reset.
	KT_EXPECT_EQ(hook("lg3303", "nwrites"), 2 + 11 + 1 + 2);
	// Index 13 follows the two reset writes and the eleven table entries, so it is the top control
	// register, 0x00, with the value 0x41.
	KT_EXPECT_EQ(logged("lg3303", 13), 0x0041u);
	// Bit 0 of 0x58 gives the signal flag by itself. A 7 in 0x1c gives carrier, and 0x8a adds the
	// last three flags only when carrier is present: with 6 in 0x1c, a set lock still yields 0.
	struct {
		uint8_t a, b, lock;
		uint32_t status;
	} const qam[] = {
		{0x01, 0x07, 0x00, 0x03},
		{0x01, 0x07, 0x01, 0x1f},
		{0x00, 0x06, 0x01, 0x00},
		{0x00, 0x07, 0x01, 0x1e},
	};
	for (const auto &c : qam) {
		lg_set(0x58, c.a);
		lg_set(0x1c, c.b);
		lg_set(0x8a, c.lock);
		KT_EXPECT_EQ(lg3303_get_dtv_status(lg), c.status);
	}
	KT_EXPECT_EQ(lg3303_set_modulation(lg, QAM_16), EINVAL);
	// The refused call must not alter the stored modulation, or the status would be decoded from
	// other registers.
	KT_EXPECT_EQ(lg3303_get_dtv_status(lg), 0x1eu);	// still QAM
	// The SNR in dB × 256 against 10 × (C / 2^24 − log10 N): N = 4096 is
	// 22.30 dB for QAM-256 (5709.9), 8-VSB's N from five registers.
	lg_set(0x1a, 0x10);
	lg_set(0x1b, 0x00);
	const int snr = lg3303_get_snr(lg);
	// 22.30 dB × 256 is about 5710, and the margin of 8 is 1/32 dB, which leaves room for
	// fixed-point error.
	KT_EXPECT(snr > 5710 - 8 && snr < 5710 + 8);
	// 8960 is 35 × 256, so 35 dB is full scale: 5710 becomes 5710 × 65536 / 8960, or 41764.
	KT_EXPECT_EQ(lg3303_get_signal_strength(lg), (uint16_t)(((uint32_t)snr << 16) / 8960));
	KT_ASSERT_EQ(lg3303_set_modulation(lg, VSB_8), 0);
	// N is built from the low three bits of b0, then b3, then b4. N = 256 gives 20 dB, or 5120. N
	// = 65536 is 256 times larger and so 24 dB lower, which would be negative and is held at 0. N
	// = 0 has no logarithm and also gives 0.
	struct {
		uint8_t b0, b3, b4;
		int want;
	} const vsb[] = {
		{0xf8, 0x01, 0x00, 5120},	// N = 256 (byte 0's high bits ignored)
		{0x01, 0x00, 0x00, 0},		// N = 65536: beyond the constant
		{0x00, 0x00, 0x00, 0},		// no noise reading
	};
	for (const auto &c : vsb) {
		lg_set(0x6e, c.b0);
		lg_set(0x71, c.b3);
		lg_set(0x72, c.b4);
		const int got = lg3303_get_snr(lg);
		KT_EXPECT(got >= c.want - 8 && got <= c.want + 8);
	}
	// For 8-VSB the carrier shows in bit 7 of 0x1c and the lock in 0x38, where the QAM rows used
	// the low bits of 0x1c and register 0x8a.
	lg_set(0x1c, 0x80);
	lg_set(0x58, 0x01);
	lg_set(0x38, 0x01);
	KT_EXPECT_EQ(lg3303_get_dtv_status(lg), 0x1fu);
	lg_set(0x8b, 0x12);
	lg_set(0x8c, 0x34);
	// The count is big-endian across the two registers, 0x8b holding the high byte.
	KT_EXPECT_EQ(lg3303_get_ucblocks(lg), 0x1234);
	lg3303_close(lg);
}

// Any command other than INIT and FINI must give ENOTTY, and the handlers have to cope with a null
// argument.
KTEST(tvdemod, modules_answer_load_and_unload_only)
{
	struct {
		int (*modcmd)(int, void *);
		int cmd, want;
	} const cases[] = {
		{au8522_modcmd, MODULE_CMD_INIT, 0}, {au8522_modcmd, MODULE_CMD_FINI, 0},
		{au8522_modcmd, MODULE_CMD_STAT, ENOTTY}, {lg3303_modcmd, MODULE_CMD_INIT, 0},
		{lg3303_modcmd, MODULE_CMD_AUTOUNLOAD, ENOTTY}, {dtv_math_modcmd, MODULE_CMD_FINI, 0},
		{dtv_math_modcmd, MODULE_CMD_STAT, ENOTTY},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(c.modcmd(c.cmd, nullptr), c.want);
}
