// The module's I2C unit on the SoC model's, an M41T00 clock at 0x68 on its
// bus: the attachment, a register written and read back through the I2C
// controller record, an address nobody answers, the byte-level
// operations, the slave side's interrupt and its polled receive.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/gxiicvar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

extern struct cfattach gxiic_ca;

// The bus attached under the unit: only counted here.
int buses_found;

namespace {

constexpr i2c_addr_t RTC = 0x68, NOBODY = 0x50;

struct gxiic_softc sc;
struct device dev;
struct cfdata cf;

void
attach(void)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
	sc = {};
	dev = {};
	buses_found = 0;
	dev.dv_private = &sc;
	strlcpy(dev.dv_xname, "gxiic0", sizeof(dev.dv_xname));
	cf.cf_name = "gxiic";
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "gxiic";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = 0x40300000;
	KT_ASSERT_EQ(gxiic_ca.ca_match(nullptr, &cf, &pxa), 1);
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)0x16a4);
	pxa_env_capture(true);
	gxiic_ca.ca_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
}

int
exec(i2c_op_t op, i2c_addr_t a, const uint8_t *cmd, size_t cmdlen, uint8_t *buf, size_t len)
{
	return sc.sc_i2c.ic_exec(sc.sc_i2c.ic_cookie, op, a, cmd, cmdlen, buf, len, 0);
}

int64_t
addresses(void)
{
	return hw_test_hook("pxa_i2c_addresses", 0);
}

} // namespace

device_t
config_found_ia(device_t, const char *ia, void *, cfprint_t)
{
	if (strcmp(ia, "i2cbus") == 0)
		buses_found++;
	return nullptr;
}

void
aprint_error_dev(device_t d, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	printf("%s: ", device_xname(d));
	vprintf(fmt, ap);
	va_end(ap);
}

// One host thread: a lock is its held mark.
void
mutex_init(kmutex_t *m, kmutex_type_t, int)
{
	m->mtx_lock = 0;
}

void
mutex_enter(kmutex_t *m)
{
	KT_EXPECT_EQ(m->mtx_lock, 0u);
	m->mtx_lock = 1;
}

void
mutex_exit(kmutex_t *m)
{
	m->mtx_lock = 0;
}

KTEST(gxiic, attach_fills_the_controller_and_leaves_the_unit_reset)
{
	attach();
	KT_EXPECT_EQ(strcmp(pxa_env_console, "\n"), 0);
	KT_EXPECT_EQ(buses_found, 1);
	KT_EXPECT(sc.sc_i2c.ic_cookie == &sc);
	KT_EXPECT(sc.sc_i2c.ic_exec == gxiic_exec);
	KT_EXPECT(sc.sc_i2c.ic_initiate_xfer == nullptr);
	KT_EXPECT_EQ(sc.sc_pxa_i2c.sc_icr, 0xe0u);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), 0x4000);
	KT_EXPECT_EQ(hw_test_hook("pxa_cken", 0) & CKEN_I2C, 0);
	KT_EXPECT_EQ(gxiic_acquire_bus(&sc, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_cken", 0) & CKEN_I2C, (int64_t)CKEN_I2C);
	gxiic_release_bus(&sc, 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_cken", 0) & CKEN_I2C, 0);
}

// Each byte is a transfer of its own, so a register is written by the
// shape whose two data bytes go out together: the clock's pointer, then
// the value.
KTEST(gxiic, a_clock_register_written_reads_back)
{
	attach();
	KT_ASSERT_EQ(gxiic_acquire_bus(&sc, 0), 0);
	const uint8_t cmd0[1] = {0};
	uint8_t set[2] = {1, 0x42};
	KT_EXPECT_EQ(exec(I2C_OP_WRITE_WITH_STOP, RTC, cmd0, 1, set, 2), 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_rtc_reg", 1), 0x42);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), 0x2440);
	const uint8_t cmd1[1] = {1};
	uint8_t got[2] = {0, 0};
	KT_EXPECT_EQ(exec(I2C_OP_READ_WITH_STOP, RTC, cmd1, 1, got, 1), 0);
	KT_EXPECT_EQ(got[0], 0x42);
	KT_EXPECT_EQ(exec(I2C_OP_READ_WITH_STOP, RTC, cmd0, 1, got, 2), 0);
	KT_EXPECT_EQ(got[0], hw_test_hook("pxa_i2c_rtc_reg", 0));
	KT_EXPECT_EQ(got[1], 0x42);
	KT_EXPECT_EQ(exec(I2C_OP_READ_WITH_STOP, RTC, nullptr, 0, nullptr, 0), 0);
	// Shapes beyond one command byte and two data bytes.
	const uint8_t cmd2[2] = {0, 1};
	KT_EXPECT_EQ(exec(I2C_OP_READ_WITH_STOP, RTC, cmd2, 2, got, 1), -1);
	uint8_t three[3] = {0, 0, 0};
	KT_EXPECT_EQ(exec(I2C_OP_WRITE_WITH_STOP, RTC, cmd0, 1, three, 3), -1);
	gxiic_release_bus(&sc, 0);
}

KTEST(gxiic, an_address_nobody_answers_costs_twelve_attempts)
{
	attach();
	pxa2x0_i2c_open(&sc.sc_pxa_i2c);
	struct pxa2x0_i2c_softc *p = &sc.sc_pxa_i2c;
	u_char v = 0;
	for (int shape = 0; shape < 4; shape++) {
		const int64_t before = addresses();
		int rv = 0;
		switch (shape) {
		case 0: rv = pxa2x0_i2c_read(p, NOBODY, &v); break;
		case 1: rv = pxa2x0_i2c_write(p, NOBODY, 1); break;
		case 2: rv = pxa2x0_i2c_write_2(p, NOBODY, 0x0102); break;
		case 3: rv = pxa2x0_i2c_quick(p, NOBODY, 0); break;
		}
		KT_EXPECT_EQ(rv, EIO);
		KT_EXPECT_EQ(addresses() - before, 12);
		KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), 0x2440);
	}
	KT_EXPECT_EQ(pxa2x0_i2c_quick(p, RTC, 0), 0);
	pxa2x0_i2c_close(p);
}

KTEST(gxiic, byte_operations_move_a_register)
{
	attach();
	struct pxa2x0_i2c_softc *p = &sc.sc_pxa_i2c;
	pxa2x0_i2c_open(p);
	KT_EXPECT_EQ(pxa2x0_i2c_reset(p), 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), 0xe0);
	KT_EXPECT_EQ(pxa2x0_i2c_initiate_xfer(p, 128, 0), EINVAL);
	KT_EXPECT_EQ(pxa2x0_i2c_initiate_xfer(p, RTC, 0), 0);
	KT_EXPECT_EQ(pxa2x0_i2c_write_byte(p, 2, 0), 0);
	KT_EXPECT_EQ(pxa2x0_i2c_write_byte(p, 0x17, I2C_F_STOP), 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_rtc_reg", 2), 0x17);
	KT_EXPECT_EQ(pxa2x0_i2c_initiate_xfer(p, RTC, 0), 0);
	KT_EXPECT_EQ(pxa2x0_i2c_write_byte(p, 2, I2C_F_STOP), 0);
	KT_EXPECT_EQ(pxa2x0_i2c_initiate_xfer(p, RTC, I2C_F_READ), 0);
	uint8_t b = 0;
	KT_EXPECT_EQ(pxa2x0_i2c_read_byte(p, &b, I2C_F_LAST | I2C_F_STOP), 0);
	KT_EXPECT_EQ(b, 0x17);
	// Nothing asked for ever shows: the wait gives up.
	KT_EXPECT_EQ(pxa2x0_i2c_wait(p, ISR_IRF, 0), ETIMEDOUT);
	pxa2x0_i2c_close(p);
}

KTEST(gxiic, the_slave_interrupt_names_a_bus_error)
{
	attach();
	struct pxa2x0_i2c_softc *p = &sc.sc_pxa_i2c;
	pxa2x0_i2c_open(p);
	static const struct {
		uint32_t bits;
		int handled, stat;
		const char *msg;
	} cases[] = {
		{ISR_BED, 0, PI2C_STAT_ERROR, "pxa2x0_i2c_intr_sub: Bus Error Detected\n"},
		{ISR_ALD, 0, PI2C_STAT_UNKNOWN, "Interrupt not handled 0x20\n"},
		{ISR_SSD, 1, PI2C_STAT_STOP, ""},
		{ISR_SAD | ISR_RWM, 1, PI2C_STAT_SEND, ""},
	};
	for (const auto &c : cases) {
		p->sc_stat = PI2C_STAT_IDLE;
		(void)hw_test_hook("pxa_i2c_raise", c.bits);
		int len = -1;
		uint8_t byte = 0;
		pxa_env_capture(true);
		KT_EXPECT_EQ(pxa2x0_i2c_intr_sub(p, &len, &byte), c.handled);
		pxa_env_capture(false);
		KT_EXPECT_EQ(strcmp(pxa_env_console, c.msg), 0);
		KT_EXPECT_EQ(p->sc_stat, c.stat);
		KT_EXPECT_EQ(len, 0);
		(void)hw_test_hook("pxa_i2c_raise", 0);
		uint32_t isr = 0;
		(void)hw_reg_read(0x40301698, 4, &isr);
		KT_EXPECT_EQ(isr & 0x6f0, 0u);
	}
	pxa2x0_i2c_close(p);
}

// Another master writing to our own address: the polled slave receive
// takes its bytes in order and ends at its stop; a direction that does
// not match what the master does moves nothing.
KTEST(gxiic, a_master_writing_to_us_is_received_by_polling)
{
	attach();
	struct pxa2x0_i2c_softc *p = &sc.sc_pxa_i2c;
	pxa2x0_i2c_open(p);
	p->sc_isar = 0x21;
	char buf[8] = {};
	(void)hw_test_hook("pxa_i2c_master_writes", 3);
	KT_EXPECT_EQ(pxa2x0_i2c_poll(p, 3, buf, 0), 0);
	(void)hw_test_hook("pxa_i2c_master_writes", 3);
	p->sc_stat = PI2C_STAT_IDLE;
	KT_EXPECT_EQ(pxa2x0_i2c_poll(p, 3, buf, 1), 3);
	KT_EXPECT_EQ(memcmp(buf, "ABC", 3), 0);
	KT_EXPECT_EQ(p->sc_stat, PI2C_STAT_STOP);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_isar", 0), 0x21);
	KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), 0x2440);
	pxa2x0_i2c_close(p);
}

// The unit's control word: general calls off, the unit and the clock on,
// fast mode only when the board asks; a start and a stop are that word
// with their bit, each followed by 100 us; detaching unmaps the unit and
// stops its clock.
KTEST(gxiic, the_control_word_and_its_start_and_stop)
{
	attach();
	const struct {
		int flags;
		uint32_t icr;
	} rows[] = {{0, 0xe0}, {PI2CF_FAST_MODE, 0x80e0}, {2, 0xe0}};
	for (const auto &r : rows) {
		struct pxa2x0_i2c_softc p = {};
		p.sc_dev = &dev;
		p.sc_iot = &pxa2x0_bs_tag;
		p.sc_addr = 0x40300000;
		p.sc_size = 0x16a4;
		p.sc_flags = r.flags;
		KT_ASSERT_EQ(pxa2x0_i2c_attach_sub(&p), 0);
		KT_EXPECT_EQ(p.sc_icr, r.icr);
		uint64_t t0 = hw_clock_ns();
		KT_EXPECT_EQ(pxa2x0_i2c_send_start(&p, 0), 0);
		KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), (int64_t)(r.icr | ICR_START));
		KT_EXPECT_GE(hw_clock_ns() - t0, 100000u);
		t0 = hw_clock_ns();
		KT_EXPECT_EQ(pxa2x0_i2c_send_stop(&p, 0), 0);
		KT_EXPECT_EQ(hw_test_hook("pxa_i2c_icr", 0), (int64_t)(r.icr | ICR_STOP));
		KT_EXPECT_GE(hw_clock_ns() - t0, 100000u);
		KT_EXPECT_EQ(pxa2x0_i2c_detach_sub(&p), 0);
		KT_EXPECT_EQ(p.sc_size, (bus_size_t)0);
		KT_EXPECT_EQ(hw_test_hook("pxa_cken", 0) & CKEN_I2C, 0);
		KT_EXPECT_EQ(pxa2x0_i2c_detach_sub(&p), 0);
	}
}
