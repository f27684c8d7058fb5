// The SDIO side of the bus against an SDIO card model behind the
// Kirkwood's SD host: power-up and function records, the CIS of function
// 0 and of function 1, register access through the direct and extended
// commands, function enable with its bounded wait, and the card interrupt
// from the host through the bus's interrupt task to the handlers.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/evcnt.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"

#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcreg.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest_console.h"
#include "tests/dev/sdmmc/sdio_env.h"

namespace {

enum : int { FN_DATA = 0x10, FN_INTR = 0x20 };

int64_t
io_count(void)
{
	return hw_test_hook("sdio.io_log", -1);
}

uint32_t
io_arg(int64_t i)
{
	return (uint32_t)hw_test_hook("sdio.io_log", i);
}

unsigned
io_opcode(int64_t i)
{
	return (unsigned)(hw_test_hook("sdio.io_log", i) >> 32);
}

int handled[2];

int
handler(void *arg)
{
	int which = (int)(intptr_t)arg;
	handled[which]++;
	// Only the first clears the function's request, as its driver would.
	if (which == 0)
		sdmmc_io_write_1(fn(1), FN_INTR, sdmmc_io_read_1(fn(1), FN_INTR));
	return 1;
}

// A task's run of two writes with a sleep between, as the task thread runs
// it: holding the bus.
volatile bool task_done;

void
task_run(void *)
{
	sdmmc_bus_enter(&sc);
	sdmmc_io_write_1(fn(1), 0x30, 1);
	thread_sleep(2);
	sdmmc_io_write_1(fn(1), 0x30, 2);
	sdmmc_bus_exit(&sc);
	task_done = true;
	kthread_exit(0);
}

} // namespace

KTEST(sdio, power_up_makes_function_records_sharing_one_address)
{
	card_up();
	KT_EXPECT(sc.sc_flags & SMF_IO_MODE);
	KT_EXPECT(!(sc.sc_flags & SMF_MEM_MODE));
	KT_EXPECT_EQ(sc.sc_function_count, 1);
	KT_ASSERT(fn(0) != nullptr && fn(1) != nullptr);
	KT_EXPECT(sc.sc_fn0 == fn(0));
	KT_EXPECT(STAILQ_FIRST(&sc.sf_head) == fn(0));
	KT_EXPECT_EQ(fn(1)->rca, fn(0)->rca);
	KT_EXPECT_EQ(fn(0)->rca, 1);
	KT_EXPECT(sc.sc_card == fn(0));
	// Full-speed card: its bus switched to four bits, high speed taken.
	KT_EXPECT_EQ(fn(0)->width, 4);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_BUS_WIDTH), CCCR_BUS_WIDTH_4);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_HIGH_SPEED), 3);
	KT_EXPECT_EQ(fn(0)->csd.tran_speed, 50000);
	// The extended interface code stands in for code 15.
	KT_EXPECT_EQ(fn(1)->interface, 0x42);
}

KTEST(sdio, cis_of_the_card_and_of_its_function)
{
	card_up();
	const struct sdmmc_cis *c0 = &fn(0)->cis;
	KT_EXPECT_EQ(c0->cis1_major, 1);
	KT_EXPECT_EQ(c0->cis1_minor, 0);
	static const char *const strings[] = {"Zorvex", "Test IO", "one", "two"};
	for (int i = 0; i < 4; i++) {
		KT_ASSERT(c0->cis1_info[i] != nullptr);
		KT_EXPECT_STREQ(c0->cis1_info[i], strings[i]);
	}
	KT_EXPECT_EQ(c0->manufacturer, 0x0296);
	KT_EXPECT_EQ(c0->product, 0x5347);
	KT_EXPECT_EQ(c0->function, 0x0C);
	const struct sdmmc_cis *c1 = &fn(1)->cis;
	KT_EXPECT_EQ(c1->manufacturer, 0x0296);
	KT_EXPECT_EQ(c1->product, 0x9001);
	KT_EXPECT_EQ(c1->function, 7);
	KT_EXPECT(c1->cis1_info[0] == nullptr);
	// Every CIS byte went through function 0.
	for (int64_t i = 0; i < io_count(); i++)
		if (io_opcode(i) == SD_IO_RW_DIRECT)
			KT_EXPECT_EQ((io_arg(i) >> 28) & 7, 0u);
	ktest_console_capture();
	sdmmc_print_cis(fn(0));
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "sdmmc0: CIS version 1.0\n"
	    "sdmmc0: CIS info: Zorvex, Test IO, one, two\n"
	    "sdmmc0: Manufacturer code 0x296, product 0x5347\n"
	    "sdmmc0: function 12: \n");
}

KTEST(sdio, cis_faults_are_reported_and_the_walk_goes_on)
{
	card_up();
	// A function extension tuple of LEN bytes, kind 1.
#define FUNCE(len) {0x22, len, 1, 0, 0xFF}
	static const struct {
		int fn;
		uint8_t revision;	// the card's SDIO revision in bits 7-4
		uint32_t ptr;
		uint8_t bytes[12];
		int result;
		const char *said;
	} cases[] = {
		{0, 0x32, 0x0FFF, {0xFF}, 1, "sdmmc0: bad CIS ptr 0xfff\n"},
		{0, 0x32, 0x17FF0, {0xFF}, 1, "sdmmc0: bad CIS ptr 0x17ff0\n"},
		{1, 0x32, 0x0FFF, {0xFF}, 1, "sdmmc0: bad CIS ptr 0xfff\n"},
		{0, 0x32, 0x1800, {0x15, 1, 0, 0xFF}, 0, "sdmmc0: CISTPL_VERS_1 too short\n"},
		{0, 0x32, 0x1800, {0x20, 2, 0, 0, 0x21, 1, 0, 0xFF}, 0,
		    "sdmmc0: bad CISTPL_MANFID length\nsdmmc0: bad CISTPL_FUNCID length\n"},
		{0, 0x32, 0x1800, {0x22, 3, 0, 0, 0, 0x22, 2, 1, 0, 0xFF}, 0,
		    "sdmmc0: CISTPL_FUNCE(common) too short\n"
		    "sdmmc0: CISTPL_FUNCE(function) found in common\n"},
		{1, 0x32, 0x1800, {0x22, 4, 0, 0, 0, 0x32, 0xFF}, 0,
		    "sdmmc0: CISTPL_FUNCE(common) found in function\n"},
		{1, 0x02, 0x1800, FUNCE(27), 0, "sdmmc0: CISTPL_FUNCE(function) too short (v1.00)\n"},
		{1, 0x02, 0x1800, FUNCE(28), 0, ""},
		{1, 0x32, 0x1800, FUNCE(41), 0, "sdmmc0: CISTPL_FUNCE(function) too short\n"},
		{1, 0x32, 0x1800, FUNCE(42), 0, ""},
		{0, 0x32, 0x1800, {0x77, 1, 0, 0x05, 0}, 0,
		    "sdmmc0: unknown tuple code 0x77, length 1\n"
		    "sdmmc0: CIS parse error at 6149, tuple code 0x5, length 0\n"},
	};
#undef FUNCE
	for (const auto &k : cases) {
		// Room for the longest tuple's skip to land on an end tuple.
		for (unsigned i = 0; i < 64; i++)
			hw_test_hook("sdio.poke", (int64_t)(0x1800 + i) << 8 |
			    (i < sizeof(k.bytes) ? k.bytes[i] : 0xFF));
		hw_test_hook("sdio.poke", (int64_t)SD_IO_CCCR_REVISION << 8 | k.revision);
		const int ptr_reg = k.fn == 0 ? SD_IO_CCCR_CISPTR : SD_IO_FBR_BASE(k.fn) + SD_IO_FBR_CISPTR;
		for (int i = 0; i < 3; i++)
			hw_test_hook("sdio.poke", (int64_t)(ptr_reg + i) << 8 | (uint8_t)(k.ptr >> (8 * i)));
		struct sdmmc_cis cis;
		ktest_console_capture();
		KT_EXPECT_EQ(sdmmc_read_cis(fn(k.fn), &cis), k.result);
		KT_EXPECT_STREQ(ktest_console_captured(), k.said);
	}
}

// The common function extension's rate byte: value in bits 6-3, unit in
// bits 2-0; bit 7 is reserved and a card may set it.
KTEST(sdio, the_common_extension_gives_the_transfer_speed_of_its_rate_byte)
{
	card_up();
	static const struct {
		uint8_t rate;
		int khz;
	} cases[] = {
		{0x32, 25000}, {0x5A, 50000}, {0x48, 400}, {0x0B, 100000}, {0x7B, 800000},
		{0xB2, 25000}, {0xFB, 800000}, {0x80, 0},
		// Units past the table: no speed.
		{0x34, 0}, {0x37, 0},
	};
	for (const auto &k : cases) {
		const uint8_t bytes[] = {0x22, 4, 0, 0, 0, k.rate, 0xFF};
		for (unsigned i = 0; i < sizeof(bytes); i++)
			hw_test_hook("sdio.poke", (int64_t)(0x1800 + i) << 8 | bytes[i]);
		for (int i = 0; i < 3; i++)
			hw_test_hook("sdio.poke", (int64_t)(SD_IO_CCCR_CISPTR + i) << 8 |
			    (uint8_t)(0x1800 >> (8 * i)));
		struct sdmmc_cis cis;
		fn(0)->csd.tran_speed = -1;
		ktest_console_capture();
		KT_EXPECT_EQ(sdmmc_read_cis(fn(0), &cis), 0);
		KT_EXPECT_STREQ(ktest_console_captured(), "");
		KT_EXPECT_EQ(fn(0)->csd.tran_speed, k.khz);
	}
}

KTEST(sdio, a_card_known_for_a_wrong_cis_gets_its_product_strings)
{
	card_up();
	static const uint8_t cis[] = {0x20, 4, 0xFE, 0x02, 0x28, 0x21, 0x15, 2, 9, 9, 0xFF};
	for (unsigned i = 0; i < sizeof(cis); i++)
		hw_test_hook("sdio.poke", (int64_t)(0x1800 + i) << 8 | cis[i]);
	for (int i = 0; i < 3; i++)
		hw_test_hook("sdio.poke", (int64_t)(SD_IO_FBR_BASE(1) + SD_IO_FBR_CISPTR + i) << 8 |
		    (uint8_t)(0x1800 >> (8 * i)));
	struct sdmmc_function *f1 = fn(1);
	KT_ASSERT_EQ(sdmmc_read_cis(f1, &f1->cis), 0);
	KT_EXPECT_EQ(f1->cis.cis1_major, 9);
	sdmmc_check_cis_quirks(f1);
	KT_EXPECT_EQ(f1->cis.cis1_major, 1);
	KT_EXPECT_EQ(f1->cis.cis1_minor, 0);
	static const char *const want[] = {"Spectec", "SDIO WLAN Card", "SDW-820", ""};
	for (int i = 0; i < 4; i++) {
		KT_ASSERT(f1->cis.cis1_info[i] != nullptr);
		KT_EXPECT_STREQ(f1->cis.cis1_info[i], want[i]);
	}
	// One string after the other in the record's own buffer.
	KT_EXPECT(f1->cis.cis1_info[1] == f1->cis.cis1_info[0] + 8);
	// Other cards keep what their CIS says.
	KT_EXPECT_STREQ(fn(0)->cis.cis1_info[0], "Zorvex");
	sdmmc_check_cis_quirks(fn(0));
	KT_EXPECT_STREQ(fn(0)->cis.cis1_info[0], "Zorvex");
}

KTEST(sdio, register_access_by_direct_and_extended_commands)
{
	card_up();
	struct sdmmc_function *f1 = fn(1);
	sdmmc_io_write_1(f1, 0x30, 0xA5);
	KT_EXPECT_EQ(hw_test_hook("sdio.fn_reg", 0x30), 0xA5);
	KT_EXPECT_EQ(sdmmc_io_read_1(f1, 0x30), 0xA5);
	// The argument of the last write: write flag, function, register, byte.
	int64_t n = io_count();
	sdmmc_io_write_1(f1, 0x31, 0x5A);
	KT_EXPECT_EQ(io_arg(n), 0x80000000u | 1u << 28 | 0x31u << 9 | 0x5A);
	// A read's: function and register, the write flag and data clear.
	n = io_count();
	KT_EXPECT_EQ(sdmmc_io_read_1(f1, 0x31), 0x5A);
	KT_EXPECT_EQ(io_arg(n), 1u << 28 | 0x31u << 9);
	KT_EXPECT_EQ(sdmmc_io_write_4(f1, 0x40, 0x11223344), 0);
	static const uint8_t le[] = {0x44, 0x33, 0x22, 0x11};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(hw_test_hook("sdio.fn_reg", 0x40 + i), le[i]);
	KT_EXPECT_EQ(sdmmc_io_read_4(f1, 0x40), 0x11223344u);
	KT_EXPECT_EQ(sdmmc_io_write_2(f1, 0x48, 0xBEEF), 0);
	KT_EXPECT_EQ(sdmmc_io_read_2(f1, 0x48), 0xBEEF);
	KT_EXPECT_EQ(hw_test_hook("sdio.fn_reg", 0x48), 0xEF);
	// 130 bytes at the fixed data port: three commands of 64, 64 and 2.
	static u_char buf[130];
	for (int i = 0; i < 130; i++)
		hw_test_hook("sdio.port_out", (i * 7 + 3) & 0xFF);
	n = io_count();
	KT_EXPECT_EQ(sdmmc_io_read_multi_1(f1, FN_DATA, buf, 130), 0);
	KT_EXPECT_EQ(io_count(), n + 3);
	static const uint32_t counts[] = {64, 64, 2};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(io_opcode(n + i), (unsigned)SD_IO_RW_EXTENDED);
		KT_EXPECT_EQ(io_arg(n + i), 1u << 28 | (uint32_t)FN_DATA << 9 | counts[i]);
	}
	for (int i = 0; i < 130; i++)
		KT_EXPECT_EQ(buf[i], (u_char)((i * 7 + 3) & 0xFF));
	for (int i = 0; i < 130; i++)
		buf[i] = (u_char)(255 - i);
	KT_EXPECT_EQ(sdmmc_io_write_multi_1(f1, FN_DATA, buf, 130), 0);
	KT_EXPECT_EQ(hw_test_hook("sdio.port_in", -1), 130);
	for (int i = 0; i < 130; i++)
		KT_EXPECT_EQ(hw_test_hook("sdio.port_in", i), 255 - i);
	// An extended transfer the command cannot count is refused unsent.
	n = io_count();
	KT_EXPECT_EQ(sdmmc_io_rw_extended(&sc, f1, 0, buf, 513, 0), EINVAL);
	KT_EXPECT_EQ(io_count(), n);
}

KTEST(sdio, function_enable_waits_for_ready_and_gives_up_after_five_pauses)
{
	card_up();
	KT_EXPECT_EQ(sdmmc_io_function_enable(fn(1)), 0);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_ENABLE), 2);
	sdmmc_io_function_disable(fn(1));
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_ENABLE), 0);
	int64_t n = io_count();
	KT_EXPECT_EQ(sdmmc_io_function_enable(fn(0)), 0);
	sdmmc_io_function_disable(fn(0));
	KT_EXPECT_EQ(io_count(), n);
	hw_test_hook("sdio.never_ready", 1);
	n = io_count();
	KT_EXPECT_EQ(sdmmc_io_function_enable(fn(1)), ETIMEDOUT);
	int ready_reads = 0;
	for (int64_t i = n; i < io_count(); i++)
		ready_reads += io_opcode(i) == SD_IO_RW_DIRECT &&
		    ((io_arg(i) >> 9) & 0x1FFFF) == (uint32_t)SD_IO_CCCR_FN_READY;
	KT_EXPECT_EQ(ready_reads, 6);
}

KTEST(sdio, card_interrupt_reaches_every_handler_until_the_last_is_removed)
{
	card_up();
	void *a = sdmmc_intr_establish(&busdev, handler, (void *)0, "fn1a");
	void *b = sdmmc_intr_establish(&busdev, handler, (void *)1, "fn1b");
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_INTEN), 1);
	sdmmc_intr_enable(fn(1));
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_INTEN), 3);
	hw_test_hook("sdio.raise", 1);
	// The host's interrupt only queues the task; the handlers run in it.
	KT_EXPECT_EQ(handled[0] + handled[1], 0);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(handled[0], 1);
	KT_EXPECT_EQ(handled[1], 1);
	KT_EXPECT_EQ(hw_test_hook("sdio.fn_reg", FN_INTR), 0);
	KT_EXPECT_EQ(run_tasks(), 0);
	sdmmc_intr_disestablish(a);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_INTEN) & 1, 1);
	hw_test_hook("sdio.raise", 1);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(handled[0], 1);
	KT_EXPECT_EQ(handled[1], 2);
	sdmmc_intr_disestablish(b);
	KT_EXPECT_EQ(hw_test_hook("sdio.peek", SD_IO_CCCR_FN_INTEN) & 1, 0);
	KT_EXPECT(TAILQ_EMPTY(&sc.sc_intrq));
}

// Random card memory under the CIS pointers (fixed seeds, bounded): the
// walk ends, the product strings stay inside the record's buffer.
KTEST(sdio_fuzz, random_cis_bytes_end_in_a_bounded_walk)
{
	card_up();
	int walked = 0;
	for (int64_t seed = 1; seed <= 48; seed++) {
		hw_test_hook("sdio.random_cis", seed);
		// Pointers inside and just outside the CIS area.
		const uint32_t ptr = seed % 8 == 0 ? 0x17FF0u : 0x1000u + (uint32_t)(seed * 0x2F1) % 0x7000u;
		for (int i = 0; i < 3; i++)
			hw_test_hook("sdio.poke", (int64_t)(SD_IO_CCCR_CISPTR + i) << 8 |
			    (uint8_t)(ptr >> (8 * i)));
		for (int n = 0; n <= 1; n++) {
			struct sdmmc_cis cis;
			ktest_console_capture();
			const int64_t before = io_count();
			const int r = sdmmc_read_cis(fn(n), &cis);
			KT_EXPECT(r == 0 || r == 1);
			// Two bytes a step at least over a 17-bit space.
			KT_EXPECT(io_count() - before <= 0x20000);
			for (int i = 0; i < 4; i++) {
				if (cis.cis1_info[i] == nullptr)
					continue;
				const char *p = cis.cis1_info[i];
				KT_EXPECT(p >= cis.cis1_info_buf && p < cis.cis1_info_buf + 252);
				KT_EXPECT(strlen(p) < (size_t)(cis.cis1_info_buf + 256 - p));
			}
			walked += r == 0;
		}
	}
	KT_EXPECT(walked > 0);
}

// A function driver's write from its own thread while a task holds the bus
// waits for the task's end instead of landing between its commands.
KTEST(sdio, a_drivers_command_waits_while_a_task_holds_the_bus)
{
	card_up();
	const int64_t n = io_count();
	task_done = false;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, task_run, nullptr, nullptr,
	    "mmctask"), 0);
	thread_sleep(1);
	KT_ASSERT_EQ(io_count(), n + 1);
	sdmmc_io_write_1(fn(1), 0x31, 3);
	KT_EXPECT(task_done);
	KT_ASSERT_EQ(io_count(), n + 3);
	const uint32_t want[] = {0x30u << 9 | 1, 0x30u << 9 | 2, 0x31u << 9 | 3};
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(io_arg(n + i), 0x80000000u | 1u << 28 | want[i]);
	KT_EXPECT_EQ(sc.sc_bus_owner, (struct lwp *)nullptr);
}

// Card events before the bus's attachment ends (or its thread exists) are
// dropped; after, any number of them waiting make one discovery.
KTEST(sdio, card_events_before_attach_are_ignored_and_several_queue_one_discovery)
{
	bus_up();
	static int ran;
	ran = 0;
	sdmmc_init_task(&sc.sc_discover_task, [](void *) { ran++; }, &sc);
	sdmmc_needs_discover(&busdev);
	sc.sc_tskq_lwp = curlwp;
	sdmmc_needs_discover(&busdev);
	KT_EXPECT(TAILQ_EMPTY(&sc.sc_tskq));
	sc.sc_flags |= SMF_INITED;
	sc.sc_tskq_lwp = nullptr;
	sdmmc_needs_discover(&busdev);
	KT_EXPECT(TAILQ_EMPTY(&sc.sc_tskq));
	sc.sc_tskq_lwp = curlwp;
	for (int i = 0; i < 3; i++)
		sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(TAILQ_FIRST(&sc.sc_tskq), &sc.sc_discover_task);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(ran, 1);
	sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(ran, 2);
	sc.sc_tskq_lwp = nullptr;
}
