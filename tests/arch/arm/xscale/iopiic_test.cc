// The I/O processor's I2C units on the model, with a clock chip at 0x32 on
// unit 0: the attachment's set-up, the byte routines and whole transfers
// through the I2C layer, byte by byte.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "dev/i2c/i2cvar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/iopiicvar.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"
#include "tests/runner/ktest.h"

namespace {

struct i80321_softc iop;
struct iopiic_softc iic;

constexpr i2c_addr_t RTC = 0x32;

int
unit_setup(struct iopiic_softc *u, bus_addr_t offset)
{
	memset(u, 0, sizeof(*u));
	const struct iopxs_attach_args ia = {"iopiic", iop.sc_st, iop.sc_sh, nullptr, offset,
	    0x20};
	const int error = iic321_setup(u, &ia);
	iopiic_controller_init(u);
	return error;
}

void
setup(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	iop_env_reset();
	i80321_icu_init();
	i80321_calibrate_delay();
	i80321_intr_init();
	iop_env_softc(&iop);
	iop_env_capture(true);
	KT_EXPECT_EQ(unit_setup(&iic, 0x1680), 0);
	iop_env_capture(false);
}

int64_t
transfers(void)
{
	return hw_test_hook("i80321_iic_transfers", 0);
}

} // namespace

KTEST(iopiic, attach_says_so_and_hands_its_pins_to_the_unit)
{
	setup();
	KT_EXPECT(strstr(iop_env_console, ": I2C controller\n") != nullptr);
	KT_EXPECT_EQ(iic.sc_icr, 0xE0u);
	KT_EXPECT(iic.sc_i2c.ic_exec == nullptr);
	KT_EXPECT(iic.sc_i2c.ic_cookie == &iic);
	// Unit 1 claims pins 4 and 5, unit 0 pins 6 and 7: made inputs.
	i80321_gpio_set_direction(0xFF, 0xFF);
	KT_EXPECT_EQ(hw_test_hook("i80321_gpoe", 0), 0x00);
	struct iopiic_softc iic1;
	KT_EXPECT_EQ(unit_setup(&iic1, 0x16A0), 0);
	KT_EXPECT_EQ(hw_test_hook("i80321_gpoe", 0), 0x30);
	KT_EXPECT_EQ(unit_setup(&iic, 0x1680), 0);
	KT_EXPECT_EQ(hw_test_hook("i80321_gpoe", 0), 0xF0);
	KT_EXPECT_EQ(iop.sc_gpio_val & 0xF0, 0);
}

KTEST(iopiic, ten_bit_address_prefixes_are_refused_before_the_bus)
{
	setup();
	const int64_t t0 = transfers();
	for (i2c_addr_t a = 0x78; a <= 0x7F; a++)
		KT_EXPECT_EQ(iopiic_initiate_xfer(&iic, a, 0), EINVAL);
	KT_EXPECT_EQ(transfers(), t0);
	uint8_t b = 0;
	KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_READ_WITH_STOP, 0x7C, nullptr, 0, &b, 1, 0),
	    EINVAL);
	KT_EXPECT_EQ(transfers(), t0);
	// 0x77 is an ordinary address: the address phase goes out.
	KT_EXPECT_EQ(iopiic_initiate_xfer(&iic, 0x77, 0), 0);
	KT_EXPECT_EQ(transfers(), t0 + 1);
	iopiic_send_stop(&iic, 0);
}

// A write and a read of the clock chip's registers through iic_exec, which
// drives the unit byte by byte.
KTEST(iopiic, the_clock_chip_is_written_and_read_byte_by_byte)
{
	setup();
	KT_ASSERT_EQ(iic_acquire_bus(&iic.sc_i2c, 0), 0);
	const uint8_t reg = 3;	// minutes, hours, days
	uint8_t out[3] = {0x42, 0x17, 0x29};
	KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_WRITE_WITH_STOP, RTC, &reg, 1, out, 3, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("i80321_rtc_reg", 3) & 0x7f, 0x42);
	KT_EXPECT_EQ(hw_test_hook("i80321_rtc_reg", 4) & 0x3f, 0x17);
	KT_EXPECT_EQ(hw_test_hook("i80321_rtc_reg", 5) & 0x3f, 0x29);
	uint8_t in[3] = {};
	KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_READ_WITH_STOP, RTC, &reg, 1, in, 3, 0), 0);
	KT_EXPECT_EQ(in[0] & 0x7f, 0x42);
	KT_EXPECT_EQ(in[1] & 0x3f, 0x17);
	KT_EXPECT_EQ(in[2] & 0x3f, 0x29);
	// The last byte went with NAK and stop in one control word.
	const int64_t icr = hw_test_hook("i80321_iic_icr", 0);
	KT_EXPECT_EQ(icr & (IIC_ICR_NACK | IIC_ICR_STOP | IIC_ICR_TB),
	    IIC_ICR_NACK | IIC_ICR_STOP | IIC_ICR_TB);
	iic_release_bus(&iic.sc_i2c, 0);
}

// Errors end the transfer with a stop; the next one works.
KTEST(iopiic, a_nak_or_lost_arbitration_fails_and_the_next_transfer_works)
{
	setup();
	// No device at 0x40: the address phase passes, the first byte is not
	// acknowledged.
	KT_EXPECT_EQ(iopiic_initiate_xfer(&iic, 0x40, 0), 0);
	iopiic_send_stop(&iic, 0);
	const uint8_t reg = 2;
	uint8_t val = 0x11;
	iop_env_capture(true);
	KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_WRITE_WITH_STOP, 0x40, &reg, 1, &val, 1, 0),
	    EIO);
	iop_env_capture(false);
	KT_EXPECT(strstr(iop_env_console, "iopiic_wait, (00000060) error 5: ISR = ") != nullptr);
	uint8_t b = 0;
	KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_READ_WITH_STOP, RTC, &reg, 1, &b, 1, 0), 0);

	// The address phase waits for the byte only, and times out; a data
	// byte's wait sees the loss.
	struct {
		i2c_op_t op;
		int nth;
		int error;
	} const lost[] = {
		{I2C_OP_WRITE_WITH_STOP, 1, ETIMEDOUT}, {I2C_OP_WRITE_WITH_STOP, 2, EIO},
		{I2C_OP_READ_WITH_STOP, 1, ETIMEDOUT}, {I2C_OP_READ_WITH_STOP, 2, EIO},
	};
	for (const auto &c : lost) {
		hw_test_hook("i80321_iic_lose", c.nth << 4);
		uint8_t v = 0x22;
		KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, c.op, RTC, nullptr, 0, &v, 1, 0), c.error);
		const uint8_t r = 3;
		uint8_t w = 0x33;
		KT_EXPECT_EQ(iic_exec(&iic.sc_i2c, I2C_OP_WRITE_WITH_STOP, RTC, &r, 1, &w, 1, 0), 0);
		KT_EXPECT_EQ(hw_test_hook("i80321_rtc_reg", 3) & 0x7f, 0x33);
	}
}

// The attachment matches only the units offered under its name, and its
// attach takes the unit through set-up to the I2C bus offered.
KTEST(iopiic, the_attachment_matches_its_units_by_name)
{
	setup();
	const char *const names[] = {"iopaau", "iopiic", "iopmu", "iopwdog"};
	struct cfdata cf = {};
	cf.cf_name = "iopiic";
	for (const char *n : names) {
		const struct iopxs_attach_args ia = {n, iop.sc_st, iop.sc_sh, nullptr, 0x1680, 0x20};
		KT_EXPECT_EQ(iopiic_ca.ca_match(nullptr, &cf, (void *)&ia), strcmp(n, "iopiic") == 0);
	}
	KT_EXPECT_EQ(iopiic_ca.ca_devsize, sizeof(struct iopiic_softc));
	struct iopiic_softc unit = {};
	iop_env_private = &unit;
	const struct iopxs_attach_args ia = {"iopiic", iop.sc_st, iop.sc_sh, nullptr, 0x16A0, 0x20};
	const int before = iop_env_nchildren();
	iopiic_ca.ca_attach(nullptr, nullptr, (void *)&ia);
	KT_EXPECT_EQ(unit.sc_icr, 0xE0u);
	KT_ASSERT_EQ(iop_env_nchildren(), before + 1);
	KT_EXPECT_STREQ(iop_env_child_at(before)->attr, "i2cbus");
	KT_EXPECT(unit.sc_i2c.ic_cookie == &unit);
	// Unit 1 has no device: the address phase still goes out.
	KT_EXPECT_EQ(iopiic_initiate_xfer(&unit, RTC, 0), 0);
	iopiic_send_stop(&unit, 0);
}
