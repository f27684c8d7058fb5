// I2C transactions through the TWSI controller and its status codes, the
// PCF8563's registers, the clock set at boot from the chip, and /dev/iic.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/i2c_io.h"
#include "dev/i2c/iicvar.h"
#include "dev/ic/pcf8563var.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/time/time_env.h"
#include "tests/dev/i2c/i2c_env.h"

namespace {

enum : int { RTC = 0x51 };

int
rtc_reg(int r)
{
	return (int)hw_test_hook("pcf8563.reg", r);
}

// The hook takes one number, the register above the low byte and the value in it: register 3 with
// 0x42 goes in as 0x342.
void
set_rtc_reg(int r, int v)
{
	(void)hw_test_hook("pcf8563.set", (r << 8) | v);
}

} // namespace

KTEST(i2c_twsi, read_and_write_walk_the_status_codes)
{
	i2c_boot();
	i2c_tag_t ic = &i2c_twsi.sc_i2c;

	// Each transfer runs twice, polled and then without I2C_F_POLL, and both ways must walk
	// through the same codes.
	static const int flag_cases[] = {I2C_F_POLL, 0};
	for (int flags : flag_cases) {
		// Two bytes from register 3 (minutes, then hours).
		set_rtc_reg(3, 0x42);
		set_rtc_reg(4, 0x17);
		i2c_statuses_clear();
		uint8_t cmd = 3, buf[2] = {};
		KT_EXPECT_EQ(iic_acquire_bus(ic, flags), 0);
		KT_EXPECT_EQ(iic_exec(ic, I2C_OP_READ_WITH_STOP, RTC, &cmd, 1, buf, 2, flags), 0);
		iic_release_bus(ic, flags);
		// START, address for writing and the command byte acknowledged, repeated START, address
		// for reading acknowledged, a byte answered with ACK, the last byte with NACK, then idle
		// after STOP.
		KT_EXPECT_STREQ(i2c_statuses(), "08 18 28 10 40 50 58 f8");
		KT_EXPECT_EQ(buf[0], 0x42);
		KT_EXPECT_EQ(buf[1], 0x17);

		i2c_statuses_clear();
		cmd = 0x0d;	// clock-out control
		uint8_t val = 0x83;
		KT_EXPECT_EQ(iic_smbus_write_byte(ic, RTC, cmd, val, flags), 0);
		// The two 28s are the register number and the value, both sent as data bytes under one
		// START.
		KT_EXPECT_STREQ(i2c_statuses(), "08 18 28 28 f8");
		KT_EXPECT_EQ(rtc_reg(0x0d), 0x83);
		KT_EXPECT(!i2c_twsi.sc_started);
	}

	// A quick write is START, address and STOP; a quick read leaves the
	// bus held, so the next START is a repeated one.
	i2c_statuses_clear();
	KT_EXPECT_EQ(iic_smbus_quick_write(ic, RTC, I2C_F_POLL), 0);
	KT_EXPECT_STREQ(i2c_statuses(), "08 18 f8");
	i2c_statuses_clear();
	KT_EXPECT_EQ(iic_smbus_quick_read(ic, RTC, I2C_F_POLL), 0);
	KT_EXPECT_STREQ(i2c_statuses(), "08 40");
	KT_EXPECT(i2c_twsi.sc_started);
	KT_EXPECT_EQ(iic_smbus_quick_write(ic, RTC, I2C_F_POLL), 0);
	// The log was not cleared after the quick read, so its 08 40 is still in front. The new part
	// starts with 10, a repeated START, because the bus was never released.
	KT_EXPECT_STREQ(i2c_statuses(), "08 40 10 18 f8");

	// Nobody answers at 0x52.
	i2c_statuses_clear();
	time_console_reset();
	uint8_t b;
	KT_EXPECT_EQ(iic_smbus_read_byte(ic, 0x52, 0, &b, I2C_F_POLL), EIO);
	KT_EXPECT(strstr(time_console(), "unexpected status 0x20: expect 0x18\n") != nullptr);
	// 20 is an address for writing that got no acknowledge. The closing f8 shows that the failed
	// transfer still ends with STOP and leaves the bus idle.
	KT_EXPECT_STREQ(i2c_statuses(), "08 20 f8");
}

KTEST(i2c_twsi, packet_error_codes)
{
	KT_EXPECT_EQ(iic_smbus_pec(0, nullptr, nullptr), 0);
	uint8_t one = 0x01;
	// Shifting 0x01 through eight bits carries its single one out at the last step, which leaves
	// the polynomial's low byte, 0x07. The crc8 call below takes the same byte in the upper half
	// of a 16-bit word.
	KT_EXPECT_EQ(iic_smbus_pec(1, &one, nullptr), 0x07);
	KT_EXPECT_EQ(iic_smbus_crc8(0x0100), 0x07);
	// CRC-8 (x^8 + x^2 + x + 1) of "123456789" is 0xf4.
	uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	KT_EXPECT_EQ(iic_smbus_pec(9, check, nullptr), 0xf4);
}

KTEST(i2c_pcf8563, years_century_and_voltage_low)
{
	i2c_boot();
	static struct pcf8563rtc_softc rtc;
	pcf8563rtc_attach_common(&rtc, "pcf8563rtc0", &i2c_twsi.sc_i2c, RTC, false);
	KT_EXPECT(todr_handle == &rtc.sc_todr);
	struct clock_ymdhms dt;

	set_rtc_reg(8, 0x99);
	KT_EXPECT_EQ(pcf8563rtc_gettime(&rtc.sc_todr, &dt), 0);
	KT_EXPECT_EQ(dt.dt_year, 2099);

	// The fields run year, month, day, weekday, hour, minute, second, so the 2 is the weekday that
	// register 6 must hold.
	dt = {2105, 3, 4, 2, 5, 6, 7};
	KT_EXPECT_EQ(pcf8563rtc_settime(&rtc.sc_todr, &dt), 0);
	KT_EXPECT_EQ(rtc_reg(8), 0x05);
	// The mask 0x9f keeps bit 7 along with the five month bits, so this also demands that the
	// century bit is clear after 2105 is written.
	KT_EXPECT_EQ(rtc_reg(7) & 0x9f, 0x03);
	KT_EXPECT_EQ(rtc_reg(6), 2);
	KT_EXPECT_EQ(pcf8563rtc_gettime(&rtc.sc_todr, &dt), 0);
	// The chip keeps two year digits and the century bit. With that bit clear, 05 reads back as
	// 2005, so 2105 does not survive the round trip.
	KT_EXPECT_EQ(dt.dt_year, 2005);
	KT_EXPECT_EQ(dt.dt_mon, 3);
	KT_EXPECT_EQ(dt.dt_day, 4);
	KT_EXPECT_EQ(dt.dt_hour, 5);
	KT_EXPECT_EQ(dt.dt_min, 6);

	// Bit 7 of the seconds register is the voltage-low flag. It must be masked off before the BCD
	// digits are decoded, and the time is still returned.
	set_rtc_reg(2, 0x80 | 0x45);
	KT_EXPECT_EQ(pcf8563rtc_gettime(&rtc.sc_todr, &dt), 0);
	KT_EXPECT_EQ(dt.dt_sec, 45);

	// A failing read releases the bus.
	(void)hw_test_hook("pcf8563.absent", 1);
	time_console_reset();
	KT_EXPECT_EQ(pcf8563rtc_gettime(&rtc.sc_todr, &dt), -1);
	KT_EXPECT(strstr(time_console(), "pcf8563rtc0: read failed\n") != nullptr);
	// If the error path kept the lock, the settime below could not take the bus and fail on its
	// own account.
	KT_EXPECT(!mutex_owned(&i2c_twsi.sc_buslock));
	KT_EXPECT_EQ(pcf8563rtc_settime(&rtc.sc_todr, &dt), -1);
	(void)hw_test_hook("pcf8563.absent", 0);
	// The handle is global, so it is cleared to keep later tests from finding this clock.
	todr_handle = nullptr;
}

KTEST(i2c_pcf8563, the_clock_is_set_at_boot_from_the_chip)
{
	i2c_boot();
	static struct pcf8563rtc_softc rtc;
	pcf8563rtc_attach_common(&rtc, "pcf8563rtc0", &i2c_twsi.sc_i2c, RTC, false);

	// The chip powers on at 2026-01-01 00:00:00 in deterministic mode.
	time_console_reset();
	// A base of 0 offers no usable file system time, so the result has to come from the chip, and
	// the empty console shows that it was accepted without a warning.
	inittodr(0);
	KT_EXPECT_STREQ(time_console(), "");
	struct timespec now;
	nanotime(&now);
	KT_EXPECT_GE(now.tv_sec, 1767225600);
	// The extra second allows for a tick between reading the chip and reading the clock.
	KT_EXPECT_LE(now.tv_sec, 1767225601);

	// Setting the clock writes the chip.
	struct timespec ts = {1893456000 + 3600, 0, 0};	// 2030-01-01 01:00:00
	KT_EXPECT_EQ(settime1(nullptr, &ts, SETTIME_NOCHECK), 0);
	// The registers hold BCD, so the year 30 is 0x30 and not 0x1e.
	KT_EXPECT_EQ(rtc_reg(8), 0x30);
	KT_EXPECT_EQ(rtc_reg(4), 0x01);

	// Without an answer from the chip the file system's time is used.
	(void)hw_test_hook("pcf8563.absent", 1);
	time_console_reset();
	inittodr(1700000000);
	KT_EXPECT(strstr(time_console(), "pcf8563rtc0: read failed\n"
	    "WARNING: preposterous TOD clock time\n"
	    "WARNING: using filesystem time\n"
	    "WARNING: CHECK AND RESET THE DATE!\n") != nullptr);
	nanotime(&now);
	KT_EXPECT_EQ(now.tv_sec, 1700000000);
	(void)hw_test_hook("pcf8563.absent", 0);
	todr_handle = nullptr;
}

// Checks /dev/iic from open to transfer: the unit must exist, the caller must be privileged, and
// the request must pass the checks on lengths, address, open mode and user memory before the bus
// result counts.
KTEST(i2c_iic, raw_transactions_are_checked_and_privileged)
{
	i2c_boot();
	static struct iic_softc iic;
	iic_attach_common(&iic, 0, &i2c_twsi.sc_i2c, 0, "iic0");
	const dev_t dev = 0;
	KT_EXPECT_EQ(iic_open(dev, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(iic_open(1, 0, 0, curlwp), ENXIO);

	// These are user addresses, since the ioctl copies to and from user space. The test itself
	// reaches the same memory through ukva.
	const vaddr_t cmd = UBASE, buf = UBASE + 64;
	*(uint8_t *)ukva(cmd) = 3;
	set_rtc_reg(3, 0x21);
	struct i2c_ioctl_exec rd = {I2C_OP_READ_WITH_STOP, RTC, (uint32_t)cmd, 1, (uint32_t)buf, 2};

	struct proc *user = proc_spawn(&proc0, 1000, 100);
	proc_become(user);
	// The request is valid and succeeds unchanged for the root process below, so the caller's
	// credentials alone cause the EPERM.
	KT_EXPECT_EQ(iic_ioctl(dev, I2C_IOCTL_EXEC, &rd, 1, curlwp), EPERM);
	struct proc *root = proc_spawn(&proc0, 0, 0);
	proc_become(root);
	KT_EXPECT_EQ(iic_ioctl(dev, I2C_IOCTL_EXEC, &rd, 1, curlwp), 0);
	KT_EXPECT_EQ(*(uint8_t *)ukva(buf), 0x21);

	// Each row spoils one thing in a working request: an address past the ten-bit maximum of 1023,
	// a length of 33 or 0, a write with only the read flag, a command pointer outside user space,
	// and a chip that does not answer. The last passes every check and fails on the bus, hence
	// EIO.
	static const struct {
		struct i2c_ioctl_exec iie;
		int flag;
		int error;
	} bad[] = {
		{{I2C_OP_READ_WITH_STOP, 1024, (uint32_t)cmd, 1, (uint32_t)buf, 2}, 1, EINVAL},
		{{I2C_OP_READ_WITH_STOP, RTC, (uint32_t)cmd, 1, (uint32_t)buf, 33}, 1, EINVAL},
		{{I2C_OP_READ_WITH_STOP, RTC, (uint32_t)cmd, 33, (uint32_t)buf, 1}, 1, EINVAL},
		{{I2C_OP_READ_WITH_STOP, RTC, (uint32_t)cmd, 0, (uint32_t)buf, 1}, 1, EINVAL},
		{{I2C_OP_READ_WITH_STOP, RTC, (uint32_t)cmd, 1, (uint32_t)buf, 0}, 1, EINVAL},
		{{I2C_OP_WRITE_WITH_STOP, RTC, (uint32_t)cmd, 1, (uint32_t)buf, 1}, 1, EBADF},
		{{I2C_OP_READ_WITH_STOP, RTC, 0xC0000000u, 1, (uint32_t)buf, 1}, 1, EFAULT},
		{{I2C_OP_READ_WITH_STOP, 0x52, (uint32_t)cmd, 1, (uint32_t)buf, 1}, 1, EIO},
	};
	for (const auto &c : bad) {
		// The ioctl takes a writable request, so it gets a copy of the constant row.
		struct i2c_ioctl_exec iie = c.iie;
		KT_EXPECT_EQ(iic_ioctl(dev, I2C_IOCTL_EXEC, &iie, c.flag, curlwp), c.error);
	}
	KT_EXPECT_EQ(iic_ioctl(dev, 0x12345678, &rd, 1, curlwp), ENODEV);
	KT_EXPECT_EQ(iic_ioctl(5, I2C_IOCTL_EXEC, &rd, 1, curlwp), ENXIO);

	// A write through an open for writing sets a register.
	*(uint8_t *)ukva(buf) = 0x59;
	*(uint8_t *)ukva(cmd) = 3;
	struct i2c_ioctl_exec wr = {I2C_OP_WRITE_WITH_STOP, RTC, (uint32_t)cmd, 1, (uint32_t)buf, 1};
	// Flag 3 adds the write bit to the read bit, which is what the EBADF row above lacked.
	KT_EXPECT_EQ(iic_ioctl(dev, I2C_IOCTL_EXEC, &wr, 3, curlwp), 0);
	KT_EXPECT_EQ(rtc_reg(3), 0x59);
}

KTEST(i2c_iic, compatible_names_split_with_or_without_the_last_terminator)
{
	i2c_boot();
	static const char with[] = "nxp,pcf8563\0pcf8563rtc\0";
	static const char without[] = {'a', 'b', '\0', 'c', 'd'};
	struct iic_compat c;
	// The literal has a written terminator and the implicit one. Taking one off the size leaves
	// exactly one after the last name.
	iic_compat_split(with, sizeof(with) - 1, &c);
	KT_ASSERT_EQ(c.ic_count, 2);
	KT_EXPECT_STREQ(c.ic_names[0], "nxp,pcf8563");
	KT_EXPECT_STREQ(c.ic_names[1], "pcf8563rtc");
	struct i2c_attach_args ia = {};
	ia.ia_ncompat = c.ic_count;
	ia.ia_compat = c.ic_names;
	static const char *want[] = {"other", "pcf8563rtc", nullptr};
	static const char *none[] = {"other", nullptr};
	// The wanted name is second in both lists, so a match must not depend on position.
	KT_EXPECT_EQ(iic_compat_match(&ia, want), 1);
	KT_EXPECT_EQ(iic_compat_match(&ia, none), 0);
	iic_compat_free(&c);

	iic_compat_split(without, sizeof(without), &c);
	KT_ASSERT_EQ(c.ic_count, 2);
	// The source bytes end right after the d, so the splitter has to supply this terminator
	// itself.
	KT_EXPECT_STREQ(c.ic_names[1], "cd");
	iic_compat_free(&c);
	iic_compat_split(nullptr, 0, &c);
	KT_EXPECT_EQ(c.ic_count, 0);
}

namespace {

int smb_intr_calls, smb_proc_calls;

int
smb_intr(void *arg)
{
	smb_intr_calls += *(int *)arg;
	return 1;
}

int
smb_proc(void *arg)
{
	smb_proc_calls += *(int *)arg;
	return 1;
}

} // namespace

// Interrupt handlers run inside iic_smbus_intr, while thread handlers wait for
// iic_smbus_intr_thread. The test therefore checks the first count at once and the second only
// after sleeping.
KTEST(i2c_iic, smbus_alerts_run_interrupt_handlers_at_once_and_thread_handlers_later)
{
	i2c_boot();
	i2c_tag_t ic = &i2c_twsi.sc_i2c;
	static struct iic_softc iic;
	iic_attach_common(&iic, 0, ic, 0, "iic0");
	// KTHREAD_MUSTJOIN is needed for the kthread_join at the end.
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN | KTHREAD_MPSAFE, nullptr,
	    iic_smbus_intr_thread, ic, &ic->ic_intr_thread, "iic0"), 0);
	static int one = 1;
	void *h1 = iic_smbus_intr_establish(ic, smb_intr, &one);
	void *h2 = iic_smbus_intr_establish_proc(ic, smb_proc, &one);
	KT_ASSERT(h1 != nullptr && h2 != nullptr);
	// Gives the new thread a chance to run and reach its wait before the first alert.
	thread_sleep(1);

	KT_EXPECT_EQ(iic_smbus_intr(ic), 1);
	KT_EXPECT_EQ(iic_smbus_intr(ic), 1);
	KT_EXPECT_EQ(smb_intr_calls, 2);
	// Two alerts must give two handler runs, not one merged run. The wait is bounded, so a stuck
	// thread fails the check instead of hanging the test.
	for (int i = 0; i < 10 && smb_proc_calls < 2; i++)
		thread_sleep(1);
	KT_EXPECT_EQ(smb_proc_calls, 2);
	KT_EXPECT_EQ(ic->ic_pending, 0);

	iic_smbus_intr_disestablish(ic, h1);
	iic_smbus_intr_disestablish_proc(ic, h2);
	// The flag has to fall before the wakeup, or the thread would find it still set and go back to
	// sleep, and the join would never return.
	ic->ic_running = 0;
	wakeup(ic);
	KT_EXPECT_EQ(kthread_join(ic->ic_intr_thread), 0);
}
