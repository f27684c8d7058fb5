// The TS-7200's boot allocations and the memory it gives the VM system,
// the board PLD's watchdog, the console UART and the GPIO device, in the
// image's own kernel booted to the root question.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/ttycom.h"
#include "sys/tty.h"
#include "sys/termios.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/timevar.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/gpio.h"
#include "dev/gpio/gpiovar.h"
#include "dev/cons.h"
#include "dev/ic/plcomvar.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "sys/pmf.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/isa/isavar.h"
#include "arch/arm/ep93xx/epgpiovar.h"
#include "dev/ic/plcomreg.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;

} // namespace

void
ts7200_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// The whole boot to the root device question; true if it got there.
bool
boot(void)
{
	return board_boot_to_question(escape, 0, 0, 0, 0);
}

} // namespace

// Boot memory ends at the image (2 MiB): the first-level table takes the
// 16 KiB just below it, the second-level tables a page each below that.
KTEST(ts7200_initarm, the_tables_sit_below_the_image_from_the_top_down)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(kernel_l1pt.pv_pa, (paddr_t)0x1FC000);
	KT_EXPECT_EQ(kernel_l1pt.pv_va, KERNEL_BASE + 0x1FC000ul);
	KT_EXPECT_EQ(kernel_l1pt.pv_size, (vsize_t)L1_TABLE_SIZE);
	KT_ASSERT_EQ((int)KERNEL_PT_COUNT, 9);
	for (int i = 0; i < KERNEL_PT_COUNT; i++) {
		KT_EXPECT_EQ(kernel_pt_table[i].pv_pa, (paddr_t)0x1FB000 - (paddr_t)i * PAGE_SIZE);
		KT_EXPECT_EQ(kernel_pt_table[i].pv_size, (vsize_t)PAGE_SIZE);
	}
	// The running table is the kernel's.
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), (uint32_t)kernel_l1pt.pv_pa);
	KT_EXPECT_EQ(systempage.pv_pa, (paddr_t)0x1FB000 - 9 * PAGE_SIZE);
}

// Five segments: bank 0 below the boot allocations, bank 0 above the
// image, and the other three banks whole; every bank's pages counted.
KTEST(ts7200_initarm, the_vm_system_gets_five_segments_over_the_four_banks)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(physmem, 8192);
	KT_ASSERT_EQ(vm_nphysseg, 5);
	struct seg {
		paddr_t start, end;
	};
	seg got[5];
	for (int i = 0; i < 5; i++)
		got[i] = {vm_physmem[i].start, vm_physmem[i].end};
	// In address order, whatever order they were loaded in.
	for (int i = 0; i < 5; i++)
		for (int j = i + 1; j < 5; j++)
			if (got[j].start < got[i].start) {
				const seg t = got[i];
				got[i] = got[j];
				got[j] = t;
			}
	// The first segment's start moves up past what the boot took for
	// the page records.
	KT_EXPECT(got[0].start < got[0].end);
	KT_EXPECT_EQ(got[0].end, atop(physical_freeend_low));
	KT_EXPECT(physical_freeend_low <= (paddr_t)0x1FB000 - 9 * PAGE_SIZE);
	KT_EXPECT(got[1].start > atop((paddr_t)TS7200_IMAGE_PA));
	KT_EXPECT_EQ(got[1].end, atop((paddr_t)TS7200_BANK_PAGES * PAGE_SIZE));
	for (int i = 1; i < TS7200_DRAM_BLOCKS; i++) {
		KT_EXPECT_EQ(got[i + 1].start, atop((paddr_t)TS7200_BANKS[i]));
		KT_EXPECT_EQ(got[i + 1].end - got[i + 1].start, (paddr_t)TS7200_BANK_PAGES);
	}
}

// Armed for a second and fed every half second the board runs on; left
// unfed it resets once the second is out.
KTEST(ts7200_pld, an_armed_watchdog_left_unfed_resets_the_board)
{
	KT_ASSERT(boot());
	device_t dev = device_find_by_xname("tspld0");
	KT_ASSERT(dev != nullptr);
	struct tspld_softc *sc = (struct tspld_softc *)device_private(dev);
	const int64_t resets = hw_test_hook("ts7200_wdog", 2);
	sc->sc_wdog.smw_mode = SMW_MODE_UTICKLE;
	sc->sc_wdog.smw_period = 1;
	KT_ASSERT_EQ(tspld_wdog_setmode(&sc->sc_wdog), 0);
	for (int i = 0; i < 6; i++) {
		hw_delay_ns(500000000);
		KT_EXPECT_EQ(tspld_wdog_tickle(&sc->sc_wdog), 0);
	}
	KT_EXPECT_EQ(hw_test_hook("ts7200_wdog", 2), resets);
	bool reset = false;
	if (BOARD_ESCAPE_ARM(escape))
		reset = escape.how != 0xFF;
	else
		hw_delay_ns(1100000000);
	board_escape_disarm(escape);
	KT_EXPECT(reset);
	KT_EXPECT_EQ(hw_test_hook("ts7200_wdog", 2), resets + 1);
}

// The UART's flags are set only with privilege; reading them needs none.
KTEST(ts7200_epcom, setting_the_flags_without_privilege_fails)
{
	KT_ASSERT(boot());
	const dev_t dev = makedev(197, 0);	// epcom0, the console
	struct lwp *l = curlwp;
	KT_ASSERT(l != nullptr);
	int was = -1;
	KT_ASSERT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCGFLAGS, &was, 0, l), 0);
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_t root = l->l_cred;
	int flags = was ^ 0x02;
	l->l_cred = user;
	const int refused = plcom_cdevsw.d_ioctl(dev, TIOCSFLAGS, &flags, 0, l);
	int after = -1;
	const int read = plcom_cdevsw.d_ioctl(dev, TIOCGFLAGS, &after, 0, l);
	l->l_cred = root;
	kauth_cred_free(user);
	KT_EXPECT_EQ(refused, EPERM);
	KT_EXPECT_EQ(read, 0);
	KT_EXPECT_EQ(after, was);
	KT_EXPECT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCSFLAGS, &flags, 0, l), 0);
	KT_ASSERT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCGFLAGS, &after, 0, l), 0);
	KT_EXPECT_EQ(after, flags);
	KT_EXPECT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCSFLAGS, &was, 0, l), 0);
}

namespace {

uint32_t
uart_rx_enables(void)
{
	uint32_t cr = 0;
	KT_EXPECT_EQ(hw_reg_read(EP93XX_UART1_BASE + plcom_cr, 4, &cr), 0);
	return cr & (PL010_CR_RIE | PL010_CR_RTIE);
}

void
wait_ms(int ms)
{
	for (int i = 0; i < ms; i++)
		delay(1000);
}

} // namespace

// More input than the receive ring holds while the soft interrupt is
// held off: the ring fills, the UART's receive interrupts go off and stay
// off; once the soft interrupt has drained the ring they are back.
KTEST(ts7200_epcom, a_full_ring_stops_receive_interrupts_until_the_soft_interrupt_drains)
{
	KT_ASSERT(boot());
	struct plcom_softc *sc = plcom_lookup(0);
	KT_ASSERT(sc != nullptr);
	(void)spl0();
	// At the question the console is read by polling, which keeps the
	// receive interrupts off; the ring is theirs once that read ends.
	KT_EXPECT_EQ(uart_rx_enables(), 0u);
	cnpollc(0);
	KT_ASSERT_EQ(uart_rx_enables(), (uint32_t)(PL010_CR_RIE | PL010_CR_RTIE));
	static char bytes[plcom_rbuf_size + 200];
	memset(bytes, 'x', sizeof(bytes));
	const int s = splsoftserial();
	hw_test_console_inject(bytes, sizeof(bytes));
	// At 115200 baud the bytes take about a fifth of a second; each wait
	// takes the interrupts that came.
	wait_ms(1000);
	const u_int avail = sc->sc_rbavail;
	const uint32_t held = uart_rx_enables();
	wait_ms(100);
	const uint32_t still = uart_rx_enables();
	splx(s);
	// The soft interrupt runs as its own thread: this one steps aside.
	(void)kpause("drain", false, hz / 8, nullptr);
	KT_EXPECT_EQ(avail, 0u);
	KT_EXPECT_EQ(held, 0u);
	KT_EXPECT_EQ(still, 0u);
	KT_EXPECT_EQ(uart_rx_enables(), (uint32_t)(PL010_CR_RIE | PL010_CR_RTIE));
	KT_EXPECT(sc->sc_rbavail >= plcom_rbuf_lowat);
}

// The root question reads the console by polling: a key typed then
// waits in the UART for that read, and once the read ends keys are the
// receive interrupt's again.
KTEST(ts7200_epcom, a_key_typed_at_the_root_question_waits_for_its_polled_read)
{
	KT_ASSERT(boot());
	struct plcom_softc *sc = plcom_lookup(0);
	KT_ASSERT(sc != nullptr);
	(void)spl0();
	// The soft interrupt held off: what the hard one takes stays counted.
	const int s = splsoftserial();
	hw_test_console_inject("x", 1);
	wait_ms(10);
	const uint32_t polled_enables = uart_rx_enables();
	const u_int polled = sc->sc_rbavail;
	// Taken by the interrupt, the keys would leave the read waiting for ever.
	KT_ASSERT_EQ(polled, plcom_rbuf_size);
	KT_EXPECT_EQ(polled_enables, 0u);
	KT_EXPECT_EQ(cngetc(), '\n');	// the line the boot left for the question
	KT_EXPECT_EQ(cngetc(), 'x');

	cnpollc(0);
	KT_EXPECT_EQ(uart_rx_enables(), (uint32_t)(PL010_CR_RIE | PL010_CR_RTIE));
	hw_test_console_inject("y", 1);
	wait_ms(10);
	KT_EXPECT_EQ(sc->sc_rbavail, plcom_rbuf_size - 1);
	splx(s);
}

namespace {

const dev_t GPIO_PORT_A = makedev(173, 0);	// gpio0

int
gpio_pin_op(u_long cmd, int pin, int value, int *got)
{
	struct gpio_req req = {};
	req.gp_pin = pin;
	req.gp_value = value;
	const int error = gpio_cdevsw.d_ioctl(GPIO_PORT_A, cmd, &req, FREAD | FWRITE, curlwp);
	*got = req.gp_value;
	return error;
}

} // namespace

// Through the GPIO device a pin of port A is driven and read back; once a
// driver claims it and drives it low, the device reads 0 and its writes
// do nothing.
KTEST(ts7200_gpio, a_claimed_pin_reads_0_through_the_device)
{
	KT_ASSERT(boot());
	device_t dev = device_find_by_xname("epgpio0");
	KT_ASSERT(dev != nullptr);
	struct epgpio_softc *sc = (struct epgpio_softc *)device_private(dev);
	struct gpio_set set = {};
	set.gp_pin = 2;
	set.gp_flags = GPIO_PIN_OUTPUT;
	KT_ASSERT_EQ(gpio_cdevsw.d_ioctl(GPIO_PORT_A, GPIOSET, &set, FREAD | FWRITE, curlwp), 0);
	int v = -1;
	KT_EXPECT_EQ(gpio_pin_op(GPIOWRITE, 2, GPIO_PIN_HIGH, &v), 0);
	KT_EXPECT_EQ(gpio_pin_op(GPIOREAD, 2, 0, &v), 0);
	KT_EXPECT_EQ(v, 1);
	epgpio_out(sc, EPGPIO_PORT_A, 2);
	epgpio_clear(sc, EPGPIO_PORT_A, 2);
	(void)gpio_pin_op(GPIOWRITE, 2, GPIO_PIN_HIGH, &v);
	KT_EXPECT_EQ(gpio_pin_op(GPIOREAD, 2, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(epgpio_read(sc, EPGPIO_PORT_A, 2), 0);
}

// A speed the UART's clock misses by more than 3.0 % is refused; 3.0 %
// either way is taken (7.3728 MHz / 16 over 4 is 115200: 111844 is 3.0 %
// below it, 111736 3.1 %; 118800 3.0 % above, 119000 3.2 %).
KTEST(ts7200_epcom, a_speed_more_than_3_percent_off_the_clock_is_refused)
{
	KT_ASSERT(boot());
	const dev_t dev = makedev(197, 1);	// epcom1
	struct lwp *l = curlwp;
	KT_ASSERT_EQ(plcom_cdevsw.d_open(dev, TTY_FREAD | TTY_FWRITE | TTY_FNONBLOCK, 0, l), 0);
	struct termios t;
	KT_ASSERT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCGETA, &t, 0, l), 0);
	const struct {
		speed_t speed;
		int error;
	} cases[] = {
		{111844, 0}, {111736, EINVAL}, {118800, 0}, {119000, EINVAL}, {200000, EINVAL},
		{115200, 0}, {9600, 0},
	};
	for (const auto &c : cases) {
		t.c_ispeed = t.c_ospeed = c.speed;
		KT_EXPECT_EQ(plcom_cdevsw.d_ioctl(dev, TIOCSETA, &t, FREAD | FWRITE, l), c.error);
	}
	KT_EXPECT_EQ(plcom_cdevsw.d_close(dev, 0, 0, l), 0);
}

namespace {

char console[2048];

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

// Cold or halted, the board's lines each start on a fresh line, the
// devices are shut down, and the watchdog resets the board.
void
check_reboot(int was_cold, int howto)
{
	KT_ASSERT(boot());
	(void)console_text();
	const int saved_cold = cold, saved_boothowto = boothowto;
	cold = was_cold;
	// The device shutdown names itself only in a debugging boot.
	boothowto |= AB_DEBUG;
	reboot_howto = howto;
	uint32_t how = 0xFF;
	bool escaped = false;
	if (BOARD_ESCAPE_ARM(escape)) {
		escaped = true;
		how = escape.how;
	} else {
		reboot_now();
	}
	board_escape_disarm(escape);
	cold = saved_cold;
	boothowto = saved_boothowto;
	KT_EXPECT(escaped);
	KT_EXPECT(how != 0xFF);
	const char *out = console_text();
	KT_EXPECT(strstr(out, "Shutting down devices:") != nullptr);
	// The console follows each newline with a return.
	const char *want = "\r\n\rThe operating system has halted.\r\n\r"
	    "Please press any key to reboot.\r\n\r\r\n\rrebooting...\r\n\r";
	const char *at = strstr(out, "\r\n\rThe operating system has halted.");
	if (at == nullptr || strcmp(at, want) != 0)
		ktest_fail_strings(__FILE__, __LINE__, "the reboot does not end with", want, out);
}

} // namespace

KTEST(ts7200_reboot, a_cold_reboot_shuts_the_devices_down_and_starts_each_line_afresh)
{
	check_reboot(1, 0);
}

KTEST(ts7200_reboot, a_halt_shuts_the_devices_down_and_starts_each_line_afresh)
{
	check_reboot(0, RB_NOSYNC | RB_HALT);
}

// The PC/104 UART under power management: suspended, its interrupts are
// off and stay off; resumed, they are back as the open port had them; shut
// down, its FIFO is off for whatever runs next.
KTEST(ts7200_com_isa, suspend_resume_and_shutdown_reach_the_uart)
{
	KT_ASSERT(boot());
	device_t dev = device_find_by_xname("com0");
	KT_ASSERT(dev != nullptr);
	struct com_softc *sc = (struct com_softc *)device_private(dev);
	KT_ASSERT((sc->sc_hwflags & COM_HW_FIFO) != 0);
	struct lwp *l = curlwp;
	const dev_t cdev = makedev(cdevsw_lookup_major(&com_cdevsw), device_unit(dev));
	KT_ASSERT_EQ(com_cdevsw.d_open(cdev, FREAD | FWRITE | FNONBLOCK, S_IFCHR, l), 0);
	const uint8_t ier = CSR_READ_1(&sc->sc_regs, COM_REG_IER);
	KT_EXPECT(ier != 0);
	KT_EXPECT(pmf_device_suspend(dev, PMF_Q_NONE));
	KT_EXPECT_EQ(CSR_READ_1(&sc->sc_regs, COM_REG_IER), 0);
	KT_EXPECT(pmf_device_resume(dev, PMF_Q_NONE));
	KT_EXPECT_EQ(CSR_READ_1(&sc->sc_regs, COM_REG_IER), ier);
	KT_EXPECT_EQ(com_cdevsw.d_close(cdev, FREAD | FWRITE, S_IFCHR, l), 0);
	KT_EXPECT_EQ(CSR_READ_1(&sc->sc_regs, COM_REG_IIR) & IIR_FIFO_MASK, IIR_FIFO_MASK);
	KT_ASSERT(dev->dv_driver_shutdown != nullptr);
	KT_EXPECT((*dev->dv_driver_shutdown)(dev, 0));
	KT_EXPECT_EQ(CSR_READ_1(&sc->sc_regs, COM_REG_IIR) & IIR_FIFO_MASK, 0);
}

// An IDE controller on the PC/104 bus takes its data-path capabilities
// from its configuration flags (bit 0 32-bit data, bit 2 no ATA
// streaming, bit 3 no ATAPI streaming), and detached with its bus it gives
// its ports back.
KTEST(ts7200_wdc_isa, the_configuration_flags_give_the_controllers_capabilities)
{
	KT_ASSERT(boot());
	device_t isa = device_find_by_xname("isa0");
	KT_ASSERT(isa != nullptr);
	struct isa_softc *isc = (struct isa_softc *)device_private(isa);
	// Each controller at a port of its own, none of the board's.
	static const struct {
		int port, flags, caps;
	} rows[] = {
		{0x170, 0x0, AC_DATA16},
		{0x168, 0x1, AC_DATA16 | AC_DATA32},
		{0x1e8, 0x4, AC_DATA16 | AC_ATA_NOSTREAM},
		{0x1e0, 0x8, AC_DATA16 | AC_ATAPI_NOSTREAM},
		{0x160, 0xd, AC_DATA16 | AC_DATA32 | AC_ATA_NOSTREAM | AC_ATAPI_NOSTREAM},
	};
	short unit = 3;
	for (const auto &r : rows) {
		static int loc[ISACF_NLOCS];
		static struct cfdata cf;
		cf = {};
		cf.cf_name = "wdc";
		cf.cf_atname = "wdc_isa";
		cf.cf_unit = unit++;
		cf.cf_fstate = FSTATE_NOTFOUND;
		cf.cf_loc = loc;
		cf.cf_flags = r.flags;
		struct isa_attach_args ia = {};
		ia.ia_iot = isc->sc_iot;
		ia.ia_memt = isc->sc_memt;
		ia.ia_dmat = isc->sc_dmat;
		ia.ia_ic = isc->sc_ic;
		ia.ia_io[0].ir_addr = r.port;
		ia.ia_io[0].ir_size = 8;
		ia.ia_nio = 1;
		ia.ia_irq[0].ir_irq = 7;
		ia.ia_nirq = 1;
		device_t dev = config_attach(isa, &cf, &ia, nullptr);
		KT_ASSERT(dev != nullptr);
		const struct wdc_ctlr *wdc = (const struct wdc_ctlr *)device_private(dev);
		KT_EXPECT_EQ(wdc->sc_atac.ac_caps, r.caps);
		// Detached with its bus, it gives its ports back: a controller
		// attached there again maps them.
		const device_t bus = wdc->sc_atac.ac_channel_list[0]->atabus_dev;
		KT_ASSERT(bus != nullptr);
		char busname[16];
		strlcpy(busname, device_xname(bus), sizeof(busname));
		KT_EXPECT_EQ(config_detach(dev, 0), 0);
		KT_EXPECT(device_find_by_xname(busname) == nullptr);
		cf.cf_flags = 0;
		dev = config_attach(isa, &cf, &ia, nullptr);
		KT_ASSERT(dev != nullptr);
		wdc = (const struct wdc_ctlr *)device_private(dev);
		KT_EXPECT_EQ(wdc->sc_atac.ac_caps, AC_DATA16);
	}
}
