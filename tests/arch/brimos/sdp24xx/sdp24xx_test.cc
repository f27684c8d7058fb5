// The OMAP2's interrupt controller, GPIO cascade, timers, watchdog, bus
// space and UART attachment on the simulated TISDP2420, in the image's own
// kernel booted to the root question.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/gpio.h"
#include "sys/reboot.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"
#include "arch/arm/omap/omapwdt32kvar.h"
#include "arch/brimos/sdp24xx/sdp24xxvar.h"
#include "arch/arm/omap/if_sm_gpmc.h"
#include "dev/ic/smc91cxxreg.h"
#include "net/if_dl.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;

} // namespace

void
sdp_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// The whole boot, from the loader's entry to the root device question,
// where the wait for a key ends it back here; true if it got there.
bool
boot(void)
{
	if (BOARD_ESCAPE_ARM(escape)) {
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	hw_kernel_start(0, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

struct omap2gpio_softc *
gpio_unit(const char *name)
{
	device_t dv = device_find_by_xname(name);
	return dv == nullptr ? nullptr : (struct omap2gpio_softc *)device_private(dv);
}

int pin_hits;

int
pin_handler(void *)
{
	pin_hits++;
	// The device takes its line back once served.
	hw_test_hook("sdp_gpio_pin", 0x100 | 7);
	return 1;
}

int
nop_handler(void *)
{
	return 0;
}

} // namespace

KTEST(sdp_icu, unblocking_a_group_clears_its_mask_then_lets_the_next_one_through)
{
	KT_ASSERT(boot());
	static const int sources[] = {7, 33, 70};
	for (int src : sources) {
		const int group = src / 32;
		void *ih = intr_establish(src, IPL_VM, IST_LEVEL, nop_handler, nullptr);
		KT_ASSERT(ih != nullptr);
		// The establish unblocks it: mask clear of its group, then control.
		const uint64_t clear = (uint64_t)(OMAP2_ICU_MIR_CLEAR + 0x20 * group) << 32 |
		    (1u << (src % 32));
		KT_EXPECT_EQ((uint64_t)hw_test_hook("sdp_icu_last_write", 0), clear);
		KT_EXPECT_EQ((uint64_t)hw_test_hook("sdp_icu_last_write", 1),
		    (uint64_t)OMAP2_ICU_CONTROL << 32 | 1);
		KT_EXPECT_EQ(hw_test_hook("sdp_icu_mir", group) & (1u << (src % 32)), 0);
		intr_disestablish(ih);
		KT_EXPECT_NE(hw_test_hook("sdp_icu_mir", group) & (1u << (src % 32)), 0);
	}
}

KTEST(sdp_obio, a_child_fits_only_inside_its_window)
{
	static const struct {
		bus_addr_t addr;
		bus_size_t size;
		bool fits;
	} cases[] = {
		{0x48000000, 0, true},
		{0x47ffffff, 0, false},
		{0x48ffffff, 0, true},
		{0x49000000, 0, false},
		{0x48fff000, 0xfff, true},
		// Ending at the window's end is refused with the rest.
		{0x48fff000, 0x1000, false},
		{0x48fff000, 0x2000, false},
		// A size that would wrap the address round past the end.
		{0x48fff000, (bus_size_t)-1, false},
		{0x48fff000, (bus_size_t)0 - 0x48fff000, false},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(omap_child_fits(OMAP2_L4_CORE_BASE, OMAP2_L4_CORE_SIZE, c.addr, c.size),
		    c.fits);
}

KTEST(sdp_gpio, an_interrupt_pin_takes_only_its_types_detect_bit_and_becomes_an_input)
{
	KT_ASSERT(boot());
	constexpr int pin = 9;
	constexpr uint32_t bit = 1u << pin;
	static const struct {
		int type;
		int detect;	// 0 low, 1 high, 2 rising, 3 falling
	} cases[] = {
		{IST_EDGE_RISING, 2}, {IST_EDGE_FALLING, 3}, {IST_LEVEL_HIGH, 1}, {IST_LEVEL_LOW, 0},
	};
	struct omap2gpio_softc *g = gpio_unit("omapgpio1");
	KT_ASSERT(g != nullptr);
	for (const auto &c : cases) {
		// An output first, so that the establish is what makes it an input.
		g->gpio_chipset.gp_pin_ctl(g, pin, GPIO_PIN_OUTPUT);
		KT_EXPECT_EQ(hw_test_hook("sdp_gpio_oe", 1) & bit, 0);
		void *ih = intr_establish(128 + pin, IPL_VM, c.type, nop_handler, nullptr);
		KT_ASSERT(ih != nullptr);
		for (int d = 0; d < 4; d++)
			KT_EXPECT_EQ(hw_test_hook("sdp_gpio_detect", 1 | d << 2) & bit,
			    d == c.detect ? bit : 0u);
		KT_EXPECT_NE(hw_test_hook("sdp_gpio_oe", 1) & bit, 0);
		KT_EXPECT_NE(g->gpio_inuse_mask & bit, 0u);
		intr_disestablish(ih);
	}
}

// The disk's pin 5 on module 0 and sm0's pin 28 on module 2 are claimed
// while the devices attach, before the gpio buses take their pins.
KTEST(sdp_gpio, a_pin_claimed_for_an_interrupt_is_offered_as_an_input_only)
{
	KT_ASSERT(boot());
	static const struct {
		const char *unit;
		int pin;
		int caps;
	} cases[] = {
		{"omapgpio0", 5, GPIO_PIN_INPUT},
		{"omapgpio0", 4, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT},
		{"omapgpio2", 28, GPIO_PIN_INPUT},
		{"omapgpio2", 27, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT},
		{"omapgpio3", 28, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT},
	};
	for (const auto &c : cases) {
		struct omap2gpio_softc *g = gpio_unit(c.unit);
		KT_ASSERT(g != nullptr);
		KT_EXPECT_EQ(g->gpio_pins[c.pin].pin_caps, c.caps);
		if (c.caps == GPIO_PIN_INPUT)
			KT_EXPECT_EQ(g->gpio_pins[c.pin].pin_flags, GPIO_PIN_INPUT);
	}
}

KTEST(sdp_gpio, pin_control_changes_direction_only_for_one_direction)
{
	KT_ASSERT(boot());
	constexpr int pin = 12;
	constexpr uint32_t bit = 1u << pin;
	struct omap2gpio_softc *g = gpio_unit("omapgpio2");
	KT_ASSERT(g != nullptr);
	// Both directions or none leave the pin as it was, either way.
	static const struct {
		int from;
		int flags;
		bool input;	// after
	} cases[] = {
		{GPIO_PIN_INPUT, GPIO_PIN_OUTPUT, false},
		{GPIO_PIN_INPUT, GPIO_PIN_INPUT, true},
		{GPIO_PIN_INPUT, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT, true},
		{GPIO_PIN_INPUT, 0, true},
		{GPIO_PIN_OUTPUT, GPIO_PIN_INPUT, true},
		{GPIO_PIN_OUTPUT, GPIO_PIN_OUTPUT, false},
		{GPIO_PIN_OUTPUT, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT, false},
		{GPIO_PIN_OUTPUT, 0, false},
	};
	for (const auto &c : cases) {
		g->gpio_chipset.gp_pin_ctl(g, pin, c.from);
		g->gpio_chipset.gp_pin_ctl(g, pin, c.flags);
		KT_EXPECT_EQ((hw_test_hook("sdp_gpio_oe", 2) & bit) != 0, c.input);
	}
	// Written and read back through the data registers.
	g->gpio_chipset.gp_pin_ctl(g, pin, GPIO_PIN_OUTPUT);
	static const int values[] = {1, 0, 1};
	for (int v : values) {
		g->gpio_chipset.gp_pin_write(g, pin, v);
		KT_EXPECT_EQ(g->gpio_chipset.gp_pin_read(g, pin), v);
	}
}

KTEST(sdp_gpio, a_pin_interrupt_reaches_its_handler_through_the_cascade)
{
	KT_ASSERT(boot());
	constexpr int pin = 7;
	pin_hits = 0;
	void *ih = intr_establish(96 + pin, IPL_VM, IST_LEVEL_LOW, pin_handler, nullptr);
	KT_ASSERT(ih != nullptr);
	const int s = spl0();
	const uint32_t psr = hw_cpsr_set_if(HW_PSR_I, 0);
	for (int i = 1; i <= 3; i++) {
		hw_test_hook("sdp_gpio_pin", pin);	// module 0, low
		// The core takes an interrupt at a register access: a few reads
		// of the pin, which reads low until the handler has run.
		struct omap2gpio_softc *g = gpio_unit("omapgpio0");
		for (int k = 0; k < 8 && pin_hits < i; k++)
			(void)g->gpio_chipset.gp_pin_read(g, pin);
		KT_EXPECT_EQ(pin_hits, i);
	}
	hw_cpsr_set_if(HW_PSR_I, psr);
	splx(s);
	intr_disestablish(ih);
}

KTEST(sdp_timer, the_statistics_rate_sets_the_reload)
{
	KT_ASSERT(boot());
	static const struct {
		int rate;
		uint32_t reload;
	} cases[] = {
		{64, 0u - 187500u},
		{100, 0u - 120000u},
		{1000, 0u - 12000u},
		{64, 0u - 187500u},
	};
	for (const auto &c : cases) {
		setstatclockrate(c.rate);
		// Timer 3 is the statistics clock.
		KT_EXPECT_EQ((uint32_t)hw_test_hook("sdp_gpt_tldr", 3), c.reload);
	}
}

KTEST(sdp_timer, the_gpt_time_counter_runs_forward)
{
	KT_ASSERT(boot());
	struct timespec prev, now;
	nanouptime(&prev);
	for (int i = 0; i < 20; i++) {
		delay(300);
		nanouptime(&now);
		KT_EXPECT(now.tv_sec > prev.tv_sec ||
		    (now.tv_sec == prev.tv_sec && now.tv_nsec > prev.tv_nsec));
		prev = now;
	}
}

KTEST(sdp_wdt, arming_takes_four_seconds_and_the_debugger_disarms_it)
{
	KT_ASSERT(boot());
	KT_ASSERT(omapwdt32k_sc != nullptr);
	struct sysmon_wdog *smw = &omapwdt32k_sc->sc_smw;
	KT_EXPECT_EQ(smw->smw_period, 4u);
	KT_EXPECT_EQ(omapwdt_sysconfig & 1, 1u);
	smw->smw_mode = SMW_MODE_KTICKLE;
	smw->smw_period = WDOG_PERIOD_DEFAULT;
	KT_EXPECT_EQ(omapwdt32k_setmode(smw), 0);
	KT_EXPECT_EQ(smw->smw_period, 4u);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("sdp_wdt", 3), 0u - 4u * 16384u);
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 0), 1);
	sdp_db_trap(1);
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 0), 0);
	sdp_db_trap(0);
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 0), 1);
	// A tickle restarts the count; a period too long for the counter is
	// refused.
	KT_EXPECT_EQ(omapwdt32k_tickle(smw), 0);
	smw->smw_period = 300000;
	KT_EXPECT_EQ(omapwdt32k_setmode(smw), EINVAL);
	smw->smw_mode = SMW_MODE_DISARMED;
	KT_EXPECT_EQ(omapwdt32k_setmode(smw), 0);
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 0), 0);
}

// The system's reboot resets the board because the watchdog ran out, as
// the watchdog's own reboot does.
KTEST(sdp_wdt, the_reboot_resets_through_the_watchdog)
{
	KT_ASSERT(boot());
	const int64_t expiries = hw_test_hook("sdp_wdt", 4);
	if (!BOARD_ESCAPE_ARM(escape)) {
		cpu_reboot(RB_AUTOBOOT, nullptr);
		board_escape_disarm(escape);
	}
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 4), expiries + 1);
}

namespace {

char console[4096];

const char *
console_text(void)
{
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	console[n] = '\0';
	return console;
}

int reboot_howto;

void
reboot_now(void)
{
	// The key waits on the line for the console, not for an interrupt.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	hw_test_console_inject("x", 1);
	cpu_reboot(reboot_howto, nullptr);
}

// Cold or halted, the reboot names its flags, shuts the devices down,
// prompts in the system's own lines and resets through the watchdog.
void
check_reboot(int was_cold, int howto)
{
	KT_ASSERT(boot());
	(void)console_text();
	const int saved_cold = cold, saved_boothowto = boothowto;
	const int64_t expiries = hw_test_hook("sdp_wdt", 4);
	cold = was_cold;
	// The device shutdown names itself only in a debugging boot.
	boothowto |= AB_DEBUG;
	reboot_howto = howto;
	bool escaped = false;
	if (BOARD_ESCAPE_ARM(escape))
		escaped = true;
	else
		reboot_now();
	board_escape_disarm(escape);
	cold = saved_cold;
	boothowto = saved_boothowto;
	KT_EXPECT(escaped);
	KT_EXPECT_EQ(hw_test_hook("sdp_wdt", 4), expiries + 1);
	const char *out = console_text();
	char trace[64];
	snprintf(trace, sizeof(trace), "boot: howto=%08x curproc=", howto);
	KT_EXPECT(strncmp(out, trace, strlen(trace)) == 0);
	KT_EXPECT(strstr(out, "Shutting down devices:") != nullptr);
	// The console follows each newline with a return.
	const char *want = "The operating system has halted.\n\r"
	    "Please press any key to reboot.\n\r\n\rrebooting...\n\r";
	const char *at = strstr(out, "The operating system has halted.");
	if (at == nullptr || strcmp(at, want) != 0)
		ktest_fail_strings(__FILE__, __LINE__, "the reboot does not end with", want, out);
}

} // namespace

KTEST(sdp_reboot, a_cold_reboot_traces_shuts_the_devices_down_and_prompts)
{
	check_reboot(1, 0);
}

KTEST(sdp_reboot, a_halt_traces_shuts_the_devices_down_and_prompts)
{
	check_reboot(0, RB_NOSYNC | RB_HALT);
}

KTEST(sdp_space, a_byte_write_without_byte_access_keeps_the_other_byte)
{
	KT_ASSERT(boot());
	// The models' registers take 32-bit accesses only: a wired kernel page
	// of SDRAM stands for the 16-bit units.
	const vaddr_t h = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	KT_ASSERT(h != 0);
	static const struct {
		bus_size_t off;
		uint8_t v;
		uint16_t want[3];
	} cases[] = {
		{5, 0xab, {0x1111, 0x2222, 0xab33}},
		{4, 0xcd, {0x1111, 0x2222, 0x33cd}},
		{0, 0x01, {0x1101, 0x2222, 0x3333}},
	};
	static const uint16_t init[3] = {0x1111, 0x2222, 0x3333};
	for (const auto &c : cases) {
		for (int i = 0; i < 3; i++)
			bs_reg_write(h + 2 * i, 2, init[i]);
		nobyteacc_bs_w_1(nullptr, h, c.off, c.v);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(bs_reg_read(h + 2 * i, 2), c.want[i]);
	}
	uvm_km_free(kernel_map, h, PAGE_SIZE, UVM_KMF_WIRED);
}

KTEST(sdp_com, the_console_uart_is_matched_without_the_clock_block)
{
	KT_ASSERT(boot());
	// The boot's accesses to the clock block are the three timers' (a read
	// and a write of each of three registers): none for the console.
	KT_EXPECT_EQ(hw_test_hook("sdp_cm_accesses", 0), 3 * 3 * 2);
	// Once attached it is no longer matched as the console: a second UART
	// at its address would be probed.
	KT_EXPECT_EQ(device_find_by_xname("com0") != nullptr, true);
}

extern struct cfattach obiouart_ca;

// UART 1 once more, now that the console is attached: its functional and
// interface clocks are turned on, and said, before its probe.
KTEST(sdp_com, a_uart_other_than_the_console_gets_its_clocks_before_its_probe)
{
	KT_ASSERT(boot());
	char buf[256];
	while (hw_test_console_read(buf, sizeof(buf)) != 0)
		continue;
	bus_space_handle_t cmh;
	KT_ASSERT(bus_space_map(&omap_bs_tag, OMAP2_CM_BASE, OMAP2_CM_SIZE, 0, &cmh) == 0);
	static const bus_size_t regs[] = {OMAP2_CM_FCLKEN1_CORE, OMAP2_CM_ICLKEN1_CORE};
	for (bus_size_t r : regs)
		bus_space_write_4(&omap_bs_tag, cmh, r, 0x5);
	struct obio_attach_args oa = {&omap_a4x_bs_tag, OMAP2_UART1_BASE, 0, -1,
	    &omap_bus_dma_tag, -1};
	KT_EXPECT_EQ(obiouart_ca.ca_match(nullptr, nullptr, &oa), 1);
	KT_EXPECT_EQ(oa.obio_size, (bus_size_t)OMAP2_UART_SIZE);
	for (bus_size_t r : regs)
		KT_EXPECT_EQ(bus_space_read_4(&omap_bs_tag, cmh, r), 0x5u | 0x200000u);
	hw_delay_ns(2000000);
	const uint32_t n = hw_test_console_read(buf, sizeof(buf) - 1);
	uint32_t len = 0;
	for (uint32_t i = 0; i < n; i++)
		if (buf[i] != '\r')
			buf[len++] = buf[i];
	buf[len] = '\0';
	KT_EXPECT_EQ(strcmp(buf, "uart_enable: UART#1\n"), 0);
	bus_space_unmap(&omap_bs_tag, cmh, OMAP2_CM_SIZE);
}

// Each register of a target agent printed and decoded, as the model's
// agents hold them.
KTEST(sdp_l3i, a_target_agents_registers_are_printed_and_decoded)
{
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("l3i0");
	KT_ASSERT(dv != nullptr);
	static const struct {
		uint32_t regs[6];	// component, core, control, status, log, log address
		const char *want;
	} cases[] = {
		{{0xfffe0001, 0x0001ffff, 0x03000511, 0x0101f1f1, 0x8a00ab05, 0x12345678},
		 "l3i0: Agent IVA Reg COMPONENT: 0xfffe0001\n\tCODE 0xfffe\n\tREV  0x1\n"
		 "l3i0: Agent IVA Reg CORE: 0x1ffff\n\tCODE 0x1\n\tREV  0xffff\n"
		 "l3i0: Agent IVA Reg AGENT_CONTROL: 0x3000511\n\tCORE_REQ_TIMEOUT_REP 1\n"
		 "\tCORE_SERROR_REP 1\n\tCORE_TIMEOUT_BASE -1\n\tCORE_REJECT 1\n\tCORE_RESET 1\n"
		 "l3i0: Agent IVA Reg AGENT_STATUS: 0x101f1f1\n\tSERROR 1\n\tBURST_CLOSE 1\n"
		 "\tTA_AGENT_STATUS_TIMEBASE 15\n\tREQ_TIMEOUT 1\n\tREADEX 1\n\tBURST 1\n"
		 "\tRESP_ACTIVE 1\n\tREQ_WAITING 1\n\tCORE_RESET 1\n"
		 "l3i0: Agent IVA Reg ERROR_LOG: 0x8a00ab05\n\tCMD 5\n\tINITID 171\n\tCODE 10\n"
		 "\tMULTI 1\n"
		 "l3i0: Agent IVA Reg ERROR_LOG_ADDR: 0x12345678\n"},
		{{0x00370001, 0x00220004, 0x00000400, 0x00002000, 0x05000003, 0x1},
		 "l3i0: Agent IVA Reg COMPONENT: 0x370001\n\tCODE 0x37\n\tREV  0x1\n"
		 "l3i0: Agent IVA Reg CORE: 0x220004\n\tCODE 0x22\n\tREV  0x4\n"
		 "l3i0: Agent IVA Reg AGENT_CONTROL: 0x400\n\tCORE_REQ_TIMEOUT_REP 0\n"
		 "\tCORE_SERROR_REP 0\n\tCORE_TIMEOUT_BASE 4\n\tCORE_REJECT 0\n\tCORE_RESET 0\n"
		 "l3i0: Agent IVA Reg AGENT_STATUS: 0x2000\n\tSERROR 0\n\tBURST_CLOSE 0\n"
		 "\tTA_AGENT_STATUS_TIMEBASE 2\n\tREQ_TIMEOUT 0\n\tREADEX 0\n\tBURST 0\n"
		 "\tRESP_ACTIVE 0\n\tREQ_WAITING 0\n\tCORE_RESET 0\n"
		 "l3i0: Agent IVA Reg ERROR_LOG: 0x5000003\n\tCMD 3\n\tINITID 0\n\tCODE 5\n"
		 "\tMULTI 0\n"
		 "l3i0: Agent IVA Reg ERROR_LOG_ADDR: 0x1\n"},
	};
	static const int64_t offs[6] = {0x00, 0x18, 0x20, 0x28, 0x58, 0x60};
	static char buf[2048];
	for (const auto &c : cases) {
		for (int i = 0; i < 6; i++)
			KT_ASSERT(hw_test_hook("sdp_l3_ta", offs[i] << 32 | c.regs[i]) == 0);
		while (hw_test_console_read(buf, sizeof(buf)) != 0)
			continue;
		L3i_target_agent_check((struct L3i_softc *)device_private(dv), 0x68000400, "IVA");
		hw_delay_ns(5000000);	// the polled console's last bytes
		uint32_t len = 0;
		for (uint32_t n; (n = hw_test_console_read(buf + len, sizeof(buf) - 1 - len)) != 0;)
			len += n;
		uint32_t k = 0;
		for (uint32_t i = 0; i < len; i++)
			if (buf[i] != '\r')
				buf[k++] = buf[i];
		buf[k] = '\0';
		KT_EXPECT_EQ(strcmp(buf, c.want), 0);
	}
}

KTEST(sdp_board, putchar_sends_one_character)
{
	KT_ASSERT(boot());
	char buf[64];
	while (hw_test_console_read(buf, sizeof(buf)) != 0)
		continue;
	KT_EXPECT_EQ(sdp_putchar('Z'), 'Z');
	hw_delay_ns(1000000);
	const uint32_t n = hw_test_console_read(buf, sizeof(buf));
	KT_EXPECT_EQ(n, 1u);
	KT_EXPECT_EQ(buf[0], 'Z');
}

KTEST(sdp_gpmc, a_chip_selects_mask_gives_its_size)
{
	static const struct {
		uint32_t mask;
		bus_size_t size;
	} cases[] = {
		{0, 256u << 20}, {8, 128u << 20}, {12, 64u << 20}, {14, 32u << 20}, {15, 16u << 20},
		{1, 0}, {7, 0}, {13, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(gpmc_mask_size(c.mask), c.size);
}

// The board model's station address for the chip, as its EEPROM loads it.
KTEST(sdp_sm, the_address_comes_low_byte_first_from_each_register)
{
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("sm0");
	KT_ASSERT(dv != nullptr);
	struct sm_gpmc_softc *gsc = (struct sm_gpmc_softc *)device_private(dv);
	struct ifnet *ifp = &gsc->sc_smc.sc_ec.ec_if;
	KT_ASSERT(ifp->if_sadl != nullptr);
	static const uint8_t want[6] = {0x00, 0x0e, 0x99, 0x24, 0x20, 0x01};
	KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), want, sizeof want), 0);
	KT_EXPECT_EQ(gsc->sc_smc.sc_chipid, CHIP_9194);
}

KTEST(sdp_sm, a_zero_board_status_is_a_spurious_interrupt_the_core_never_sees)
{
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("sm0");
	KT_ASSERT(dv != nullptr);
	struct sm_gpmc_softc *gsc = (struct sm_gpmc_softc *)device_private(dv);
	struct smc91cxx_softc *sc = &gsc->sc_smc;
	// The core would select bank 2 first: bank 3 staying shows it did
	// not run.
	bus_space_write_2(sc->sc_bst, sc->sc_bsh, BANK_SELECT_REG_W, 3);
	const uint64_t spurious = gsc->sc_spurious.ev_count;
	const uint64_t incomplete = gsc->sc_incomplete.ev_count;
	const int64_t reads = hw_test_hook("sdp_sm", 5);
	KT_EXPECT_EQ(sm_gpmc_intr(sc), 0);
	KT_EXPECT_EQ(gsc->sc_spurious.ev_count, spurious + 1);
	KT_EXPECT_EQ(gsc->sc_incomplete.ev_count, incomplete);
	KT_EXPECT_EQ(hw_test_hook("sdp_sm", 5), reads + 1);
	KT_EXPECT_EQ(bus_space_read_2(sc->sc_bst, sc->sc_bsh, BANK_SELECT_REG_W) & 3, 3);
	bus_space_write_2(sc->sc_bst, sc->sc_bsh, BANK_SELECT_REG_W, 2);
}

KTEST(sdp_timer, a_delay_past_the_counters_reach_stops_the_system)
{
	KT_ASSERT(boot());
	// The panic ends in the debugger's wait for a key, which comes back
	// here.
	if (!BOARD_ESCAPE_ARM(escape)) {
		delay(16146494);
		board_escape_disarm(escape);
	}
	// Read it afresh: the compiler may keep a value from before the jump.
	const char *msg = *(const char *volatile *)&panicstr;
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_EQ(strcmp(msg, "delay: arg 16146494 overflow, limit is 16146493 usec\n"), 0);
}

// The board's delay on the cycle counter: no pass for a zero wait, and
// the whole wait when the counter wraps during it.
KTEST(sdp_timer, a_delay_waits_its_time_across_a_cycle_counter_wrap)
{
	KT_ASSERT(boot());
	uint64_t t0 = hw_clock_ns();
	(void)hw_cp15_read(15, 0, 12, 1);
	const uint64_t one_read = hw_clock_ns() - t0;
	t0 = hw_clock_ns();
	delay(0);
	KT_EXPECT_EQ(hw_clock_ns() - t0, one_read);
	static const struct {
		uint32_t before;	// cycles left to the wrap
		u_int us;
	} cases[] = {
		{266 * 50, 100}, {1, 10}, {266 * 999, 1000}, {0x7fffffff, 20},
	};
	const int s = splhigh();
	for (const auto &c : cases) {
		hw_cp15_write(15, 0, 12, 1, 0u - c.before);
		t0 = hw_clock_ns();
		delay(c.us);
		const uint64_t dt = hw_clock_ns() - t0;
		KT_EXPECT_GE(dt, c.us * 1000ull);
		KT_EXPECT_LT(dt, c.us * 1000ull + 100);
	}
	splx(s);
}
