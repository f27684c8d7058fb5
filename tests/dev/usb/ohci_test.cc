// The OHCI driver against the controller model added to the board
// (tests/dev/usb/host/ohci_hook.cc): start-up and its hand-over and reset
// failures, the pools and the interrupt tree, the emulated root hub, and
// transfers to the loopback device model on port 1 as the model's TD log
// shows them, with halts and injected condition codes.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

void	usbenv_boot(void);

namespace {

constexpr bus_addr_t kBase = 0xF10D0000;
constexpr int ADDR = 5;

struct ohci_controller sc;
struct device self;

int64_t
hook(const char *name, int64_t v)
{
	char full[64];
	snprintf(full, sizeof(full), "ohcit.%s", name);
	return hw_test_hook(full, v);
}

struct setup {
	uint32_t revision;
	int smm;		// -2 none, -1 never lets go, else ms
	int reset_reads;	// -1 never clears
	int ports;
	int endian;
};
constexpr setup kNormal = {0x10, -2, 1, 2, 0};

// A fresh controller record over the model powered on as s says.
int
start(const setup &s)
{
	usbenv_boot();
	hook("revision", s.revision);
	hook("smm", s.smm);
	hook("reset_reads", s.reset_reads);
	hook("ports", s.ports);
	hook("port_reset_ms", 10);
	hook("big_endian", s.endian == 1);
	hook("power_on", 0);
	memset(&sc, 0, sizeof(sc));
	memset(&self, 0, sizeof(self));
	strlcpy(self.dv_xname, "ohci0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	sc.sc_dev = &self;
	sc.sc_bus.hc_softc = &sc;
	sc.sc_bus.dma_tag = &tsup_dma_tag;
	sc.sc_endian = s.endian;
	sc.iot = &mvsoc_bs_tag;
	if (bus_space_map(sc.iot, kBase, 0x100, 0, &sc.ioh) != 0)
		return -1;
	sc.sc_size = 0x100;
	strlcpy(sc.sc_vendor, "Zorvex", sizeof(sc.sc_vendor));
	(void)usbenv_console();
	return ohci_init(&sc);
}

struct init_case {
	setup s;
	int status;
	const char *line;	// printed, or null
	const char *absent;	// not printed, or null
	bool hcca;
	int noport;
	int resets;
	int ownership_polls;	// control read while the SMM is asked
	int reset_polls;	// command status read while the reset shows
	int rh_desc_a_reads;
};

KTEST(ohci_init, revisions_firmware_owners_resets_and_port_counts)
{
	const init_case cases[] = {
		{{0x110, -2, 1, 2, 0}, 0, "ohci0: OHCI version 1.0, legacy support", nullptr, true, 2, 1,
		    0, 2, 2},
		{{0x11, -2, 1, 2, 0}, 4, "ohci0: unsupported OHCI revision", nullptr, false, 0, 0, 0, 0,
		    0},
		{{0x10, 3, 1, 2, 0}, 0, "ohci0: OHCI version 1.0", "ohci0: SMM does not respond, resetting",
		    true, 2, 1, 1, 2, 2},
		{{0x10, -1, 1, 2, 0}, 0, "ohci0: SMM does not respond, resetting", nullptr, true, 2, 1,
		    100, 2, 2},
		{{0x10, -2, -1, 2, 0}, 13, "ohci0: reset timeout", nullptr, false, 0, 1, 0, 10, 1},
		// No ports reported: asked ten times more, then started all the same.
		{{0x10, -2, 1, 0, 0}, 0, "ohci0: OHCI version 1.0", nullptr, true, 0, 1, 0, 2, 11},
	};
	for (const init_case &c : cases) {
		KT_EXPECT_EQ(start(c.s), c.status);
		const char *out = usbenv_console();
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		if (c.absent != nullptr)
			KT_EXPECT(!usbenv_has_line(out, c.absent));
		KT_EXPECT_EQ(sc.sc_hcca != nullptr, c.hcca);
		KT_EXPECT_EQ(sc.sc_noport, c.noport);
		KT_EXPECT_EQ(hook("resets", 0), c.resets);
		KT_EXPECT_EQ(hook("ownership_requests", 0), c.s.smm != -2 && c.status == 0 ? 1 : 0);
		KT_EXPECT_EQ(hook("ownership_polls", 0), c.ownership_polls);
		KT_EXPECT_EQ(hook("reset_polls", 0), c.reset_polls);
		KT_EXPECT_EQ(hook("rh_desc_a_reads", 0), c.rh_desc_a_reads);
	}
}

// Two status changes 10 ms apart: the first is taken and holds the cause
// off; the second waits for the callout to turn it on again, one second
// later.
KTEST(ohci_intr, a_second_status_change_is_seen_a_second_later)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	hook("change", 1);
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	delay(10000);
	hook("change", 2);
	KT_EXPECT_EQ(ohci_intr(&sc), 0);
	for (int i = 0; i < hz - 1; i++) {
		callout_hardclock();
		callout_softclock(nullptr);
	}
	KT_EXPECT_EQ(sc.sc_eintrs & OHCI_RHSC, 0u);
	KT_EXPECT_EQ(ohci_intr(&sc), 0);
	callout_hardclock();
	callout_softclock(nullptr);
	KT_EXPECT(sc.sc_eintrs & OHCI_RHSC);
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	KT_EXPECT_EQ(sc.sc_eintrs & OHCI_RHSC, 0u);
	callout_stop(&sc.sc_tmo_rhsc);
}

void device_up(void);

// A controller whose bus-master access fails (its HCCA where no memory
// answers) stops itself; the driver says so and leaves it in reset.
KTEST(ohci_intr, an_unrecoverable_error_is_reported_and_the_controller_left_in_reset)
{
	// Frames run with a device on an enabled port.
	device_up();
	sc.sc_bus.poll_depth = 0;
	KT_ASSERT(sc.sc_eintrs & OHCI_UE);
	bus_space_write_4(sc.iot, sc.ioh, OHCI_HCCA, 0xfffff000);
	usb_delay_ms(&sc.sc_bus, 20);
	KT_ASSERT(bus_space_read_4(sc.iot, sc.ioh, OHCI_INTERRUPT_STATUS) & OHCI_UE);
	(void)usbenv_console();
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ohci0: unrecoverable error, controller halted"));
	KT_EXPECT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_CONTROL) & OHCI_HCFS_MASK,
	    (uint32_t)OHCI_HCFS_RESET);
	KT_EXPECT_EQ(sc.sc_eintrs & OHCI_UE, 0u);
}

namespace {

uint32_t enabled_at_establish;

void *
soc_establish(int, struct ohci_controller *c)
{
	enabled_at_establish = bus_space_read_4(c->iot, c->ioh, OHCI_INTERRUPT_ENABLE);
	return &enabled_at_establish;
}

} // namespace

KTEST(ohci_init, the_soc_attachment_masks_every_interrupt_before_it_establishes_its_own)
{
	// An unsupported revision stops the core before the bus attaches.
	setup s = kNormal;
	s.revision = 0x11;
	KT_EXPECT_EQ(start(s), 4);
	// What a firmware might have left enabled, the master bit included.
	bus_space_write_4(sc.iot, sc.ioh, OHCI_INTERRUPT_ENABLE, 0xc000007f);
	KT_ASSERT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_INTERRUPT_ENABLE), 0xc000007fu);
	bus_space_unmap(sc.iot, sc.ioh, 0x100);
	const struct ohci_soc_args a = {&mvsoc_bs_tag, kBase, 0x100, &tsup_dma_tag, 7, "Zorvex",
	    soc_establish};
	enabled_at_establish = ~0u;
	KT_EXPECT(ohci_attach_soc(&sc, &self, &a) == &enabled_at_establish);
	// 0x4000007f leaves only bit 31, which the write does not name.
	KT_EXPECT_EQ(enabled_at_establish, 0x80000000u);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ohci0: init failed, error=4"));
}

KTEST(ohci_init, pools_tree_and_descriptor_byte_order)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	// The first TD of an empty pool is its chunk's last slot.
	KT_ASSERT(sc.sc_freetds == nullptr);
	struct ohci_soft_td *std = ohci_alloc_std(&sc);
	KT_ASSERT(std != nullptr);
	KT_EXPECT_EQ(ohci_free_count_std(&sc), 127);
	KT_EXPECT_EQ(sc.sc_freetds->physaddr + OHCI_STD_SIZE, std->physaddr);
	ohci_free_std(&sc, std);
	KT_EXPECT_EQ(ohci_free_count_std(&sc), 128);
	// Leaves in bit-reversed order.
	KT_EXPECT_EQ(sc.sc_hcca->hcca_interrupt_table[1], (uint32_t)sc.sc_eds[47]->physaddr);
	KT_EXPECT_EQ(sc.sc_hcca->hcca_interrupt_table[16], (uint32_t)sc.sc_eds[32]->physaddr);
	KT_EXPECT_EQ(sc.sc_hcca->hcca_interrupt_table[0], (uint32_t)sc.sc_eds[31]->physaddr);
	// The skip bit of a list head as the controller reads it.
	const uint8_t le[4] = {0x00, 0x40, 0x00, 0x00}, be[4] = {0x00, 0x00, 0x40, 0x00};
	KT_EXPECT(memcmp(&sc.sc_ctrl_head->ed.ed_flags, le, 4) == 0);
	setup big = kNormal;
	big.endian = 1;
	KT_ASSERT_EQ(start(big), 0);
	KT_EXPECT(memcmp(&sc.sc_ctrl_head->ed.ed_flags, be, 4) == 0);
}

int
no_dma_memory(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *, int, int *,
    int)
{
	return ENOMEM;
}

KTEST(ohci_init, an_exhausted_dma_allocator_gives_no_descriptor)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	// A tag of its own: no block cached for it either.
	static struct arm32_bus_dma_tag empty;
	empty = tsup_dma_tag;
	empty._dmamem_alloc = no_dma_memory;
	sc.sc_bus.dma_tag = &empty;
	KT_EXPECT(ohci_alloc_std(&sc) == nullptr);
	KT_EXPECT(ohci_alloc_sitd(&sc) == nullptr);
	KT_EXPECT(sc.sc_freetds == nullptr);
	sc.sc_bus.dma_tag = &tsup_dma_tag;
	struct ohci_soft_td *std = ohci_alloc_std(&sc);
	KT_EXPECT(std != nullptr);
	KT_EXPECT_EQ(ohci_free_count_std(&sc), 127);
}

KTEST(ohci_dump, a_td_shows_its_flags_by_name_and_its_fields_in_either_byte_order)
{
	// R, OUT, delay 3, toggle 1 set by the TD, error count 2, no
	// condition code yet.
	constexpr uint32_t flags = 0xfb6c0000;
	for (int endian = 0; endian < 2; endian++) {
		setup s = kNormal;
		s.endian = endian;
		KT_ASSERT_EQ(start(s), 0);
		struct ohci_soft_td *std = ohci_alloc_std(&sc);
		KT_ASSERT(std != nullptr);
		const uint32_t words[4] = {flags, 0x30001000, 0x30002000, 0x300010ff};
		uint32_t *td = &std->td.td_flags;
		for (int i = 0; i < 4; i++) {
			if (endian == 1)
				be32enc(&td[i], words[i]);
			else
				le32enc(&td[i], words[i]);
		}
		(void)usbenv_console();
		ohci_dump_td(&sc, std);
		const char *out = usbenv_console();
		char want[160];
		snprintf(want, sizeof(want), "TD(%p) at %08lx: 0xfb6c0000<R,OUT,TOG1,SETTOGGLE> "
		    "delay=3 ec=2 cc=15", (void *)std, (u_long)std->physaddr);
		KT_EXPECT(usbenv_has_line(out, want));
		KT_EXPECT(usbenv_has_line(out, "cbp=0x30001000 nexttd=0x30002000 be=0x300010ff"));
		ohci_free_std(&sc, std);
	}
}

KTEST(ohci_dump, the_registers_only_with_debugging_on)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	(void)usbenv_console();
	ohci_dumpregs(&sc);
	KT_EXPECT_EQ(usbenv_console()[0], '\0');
	ohcidebug = 1;
	ohci_dumpregs(&sc);
	ohcidebug = 0;
	const char *out = usbenv_console();
	KT_EXPECT(strstr(out, "ohci_dumpregs: rev=0x00000010 control=0x") == out);
	KT_EXPECT(strstr(out, "\n               intrstat=0x") != nullptr);
	KT_EXPECT(strstr(out, "\n               port1=0x") != nullptr);
	KT_EXPECT(strstr(out, "\n         HCCA: frame_number=0x") != nullptr);
}

KTEST(ohci_init, interrupt_tree_placement_by_interval)
{
	struct {
		int ival, npoll, nslots;
	} const cases[] = {{10, 8, 4}, {1, 1, 32}, {255, 32, 1}, {32, 32, 1}, {3, 2, 16}};
	for (const auto &c : cases) {
		int nslots = 0;
		KT_EXPECT_EQ(ohci_intr_slots(c.ival, &nslots), c.npoll);
		KT_EXPECT_EQ(nslots, c.nslots);
	}
}

KTEST(ohci_intr, while_polling_acknowledges_everything_and_returns_0)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	hook("change", 1);
	KT_EXPECT(bus_space_read_4(sc.iot, sc.ioh, OHCI_INTERRUPT_STATUS) & OHCI_RHSC);
	sc.sc_bus.poll_depth = 1;
	KT_EXPECT_EQ(ohci_intr(&sc), 0);
	KT_EXPECT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_INTERRUPT_STATUS) & OHCI_RHSC, 0u);
	sc.sc_bus.poll_depth = 0;
	// Not polling: a status change is taken once, then held off.
	hook("change", 1);
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	KT_EXPECT_EQ(sc.sc_eintrs & OHCI_RHSC, 0u);
	hook("change", 2);
	KT_EXPECT_EQ(ohci_intr(&sc), 0);
	callout_stop(&sc.sc_tmo_rhsc);
}

KTEST(ohci_done, a_looping_or_unknown_done_queue_ends_with_a_warning)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	struct ohci_soft_td *a = ohci_alloc_std(&sc), *b = ohci_alloc_std(&sc);
	KT_ASSERT(a != nullptr && b != nullptr);
	a->td.td_nexttd = (uint32_t)b->physaddr;
	b->td.td_nexttd = (uint32_t)a->physaddr;
	char want[80];
	// The loop is named by the TD met twice, as an unknown address is.
	const uint32_t heads[] = {(uint32_t)a->physaddr, 0x1230};
	for (uint32_t head : heads) {
		(void)usbenv_console();
		sc.sc_hcca->hcca_done_head = head;
		ohci_softintr(&sc.sc_bus);
		snprintf(want, sizeof(want), "ohci0: WARNING: addr 0x%08lx not found", (u_long)head);
		KT_EXPECT(usbenv_has_line(usbenv_console(), want));
		KT_EXPECT_EQ(sc.sc_hcca->hcca_done_head, 0u);
	}
	// The walk left both TDs where they were.
	KT_EXPECT_EQ(ohci_free_count_std(&sc), 126);
}

// Random done queues over a few TDs and ITDs with random words: every
// walk ends, nothing is freed twice, the pools keep their count.
KTEST(ohci_done, bounded_fuzz_of_done_queues_ends_every_walk)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	struct ohci_soft_td *tds[16];
	struct ohci_soft_itd *itds[8];
	for (auto &t : tds)
		KT_ASSERT((t = ohci_alloc_std(&sc)) != nullptr);
	for (auto &t : itds)
		KT_ASSERT((t = ohci_alloc_sitd(&sc)) != nullptr);
	const int free_tds = ohci_free_count_std(&sc);
	uint32_t x = 0x2545f491;
	auto rnd = [&x] {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	auto pick = [&]() -> uint32_t {
		switch (rnd() % 5) {
		case 0: return (uint32_t)tds[rnd() % 16]->physaddr;
		case 1: return (uint32_t)itds[rnd() % 8]->physaddr;
		case 2: return rnd() & ~0xfu;
		case 3: return (uint32_t)tds[rnd() % 16]->physaddr | 1;
		default: return 0;
		}
	};
	for (int round = 0; round < 2000; round++) {
		for (auto *t : tds) {
			t->td.td_flags = rnd();
			t->td.td_cbp = rnd();
			t->td.td_be = rnd();
			t->td.td_nexttd = pick();
		}
		for (auto *t : itds) {
			t->itd.itd_flags = rnd();
			t->itd.itd_nextitd = pick();
			t->flags = (uint16_t)(rnd() & 1);
		}
		sc.sc_hcca->hcca_done_head = pick();
		ohci_softintr(&sc.sc_bus);
	}
	(void)usbenv_console();
	KT_EXPECT_EQ(ohci_free_count_std(&sc), free_tds);
	KT_EXPECT_EQ(sc.sc_bus.hc_intr_depth, 0);
}

KTEST(ohci_done, a_wild_buffer_pointer_moves_at_most_the_td)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	struct ohci_soft_td *t = ohci_alloc_std(&sc);
	KT_ASSERT(t != nullptr);
	struct {
		uint32_t cbp, be;
		uint16_t len;
		uint32_t moved;
	} const cases[] = {
		{0, 0x10ff, 256, 256},		// all of it
		{0x1080, 0x10ff, 256, 128},	// half left
		{0x10ff, 0x10ff, 256, 255},	// one byte left
		{0x2000, 0x10ff, 256, 256},	// past the end
		{0x0010, 0x10ff, 256, 0},	// before the start
	};
	for (const auto &c : cases) {
		t->td.td_cbp = c.cbp;
		t->td.td_be = c.be;
		t->len = c.len;
		KT_EXPECT_EQ(ohci_td_moved(&sc, t), c.moved);
	}
}

// The root hub's device record and its default pipe.
struct usb_device root;

void
root_up(void)
{
	memset(&root, 0, sizeof(root));
	root.bus = &sc.sc_bus;
	root.address = sc.sc_addr;
	root.default_ep.desc = &root.default_ep_desc;
	root.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	root.quirks = &usbd_no_quirk;
	root.lang_id = 0xffff;
	root.speed = USB_SPEED_FULL;
	KT_ASSERT_EQ(usbd_setup_pipe(&root, nullptr, &root.default_ep, USB_INTERVAL_DEFAULT,
	    &root.default_pipe), NORMAL_COMPLETION);
}

usb_status
root_req(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t len, void *buf,
    int *actlen)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	int n = -1;
	usb_status err = usbd_do_request_flags(&root, &r, buf, XFER_SHORT_OK, &n,
	    USBD_DEFAULT_TIMEOUT);
	if (actlen != nullptr)
		*actlen = n;
	return err;
}

// A suspend keeps the running control and interrupt settings; the resume
// puts back every schedule pointer and those settings, and forgets them.
uint32_t
reg_r(bus_size_t r)
{
	return bus_space_read_4(sc.iot, sc.ioh, r);
}

void
reg_w(bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc.iot, sc.ioh, r, v);
}

KTEST(ohci_init, suspend_and_resume_keep_and_restore_the_schedule_registers)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	const uint32_t ctl = reg_r(OHCI_CONTROL), intre = reg_r(OHCI_INTERRUPT_ENABLE);
	KT_EXPECT_EQ(ctl & OHCI_HCFS_MASK, OHCI_HCFS_OPERATIONAL);
	KT_EXPECT(intre & OHCI_MIE);
	KT_EXPECT(ohci_suspend(&self, nullptr));
	KT_EXPECT_EQ(reg_r(OHCI_CONTROL), ctl | OHCI_HCFS_SUSPEND);
	KT_EXPECT_EQ(sc.sc_control, ctl & ~OHCI_HCFS_MASK);
	KT_EXPECT_EQ(sc.sc_intre, intre);
	KT_EXPECT_EQ(sc.sc_bus.poll_depth, 0);
	// A second suspend keeps what the first saw.
	reg_w(OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS | OHCI_MIE);
	KT_EXPECT(ohci_suspend(&self, nullptr));
	KT_EXPECT_EQ(sc.sc_intre, intre);
	// What the power loss took.
	reg_w(OHCI_HCCA, 0);
	reg_w(OHCI_CONTROL_HEAD_ED, 0);
	reg_w(OHCI_BULK_HEAD_ED, 0);
	KT_EXPECT(ohci_resume(&self, nullptr));
	KT_EXPECT_EQ(reg_r(OHCI_HCCA), (uint32_t)DMAADDR(&sc.sc_hccadma, 0));
	KT_EXPECT_EQ(reg_r(OHCI_CONTROL_HEAD_ED), (uint32_t)sc.sc_ctrl_head->physaddr);
	KT_EXPECT_EQ(reg_r(OHCI_BULK_HEAD_ED), (uint32_t)sc.sc_bulk_head->physaddr);
	KT_EXPECT_EQ(reg_r(OHCI_INTERRUPT_ENABLE), intre & (OHCI_ALL_INTRS | OHCI_MIE));
	KT_EXPECT_EQ(reg_r(OHCI_CONTROL), ctl);
	KT_EXPECT_EQ(sc.sc_control, 0u);
	KT_EXPECT_EQ(sc.sc_intre, 0u);
	KT_EXPECT_EQ(sc.sc_bus.poll_depth, 0);

	// Shutdown leaves the controller in reset.
	KT_EXPECT(ohci_shutdown(&self, 0));
	KT_EXPECT_EQ(reg_r(OHCI_CONTROL) & OHCI_HCFS_MASK, OHCI_HCFS_RESET);
}

// Only a deactivation is taken, after which even the root hub answers
// nothing; a detach without a child frees the communication area and the
// cached transfers.
KTEST(ohci_init, activation_and_detach)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	KT_EXPECT_EQ(ohci_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	root_up();
	uint8_t d[18];
	KT_EXPECT_EQ(root_req(UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, 0, 18, d,
	    nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(ohci_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT(sc.sc_dying != 0);
	// A controller going away answers nothing more, the root hub included.
	int n = -1;
	memset(d, 0xee, sizeof(d));
	KT_EXPECT_EQ(root_req(UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, 0, 18, d, &n),
	    IOERROR);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(d[0], 0xee);
	struct device child;
	sc.sc_child = &child;
	ohci_childdet(&self, &child);
	KT_EXPECT(sc.sc_child == nullptr);
	struct usb_xfer *x = sc.sc_bus.methods->allocx(&sc.sc_bus);
	KT_ASSERT(x != nullptr);
	sc.sc_bus.methods->freex(&sc.sc_bus, x);
	KT_EXPECT(!SIMPLEQ_EMPTY(&sc.sc_free_xfers));
	KT_EXPECT_EQ(ohci_detach(&sc, 0), 0);
	KT_EXPECT(sc.sc_hcca == nullptr);
	KT_EXPECT(SIMPLEQ_EMPTY(&sc.sc_free_xfers));
}

KTEST(ohci_root, requests_answer_from_templates_and_port_registers)
{
	setup s = kNormal;
	s.ports = 3;
	KT_ASSERT_EQ(start(s), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	uint8_t buf[256];
	struct {
		uint8_t type, req;
		uint16_t value, index, len;
		usb_status status;
		int actlen;
	} const cases[] = {
		{0x80, 6, 0x0200, 0, 9, NORMAL_COMPLETION, 9},
		{0x80, 6, 0x0200, 0, 255, NORMAL_COMPLETION, 25},
		{0x80, 6, 0x0100, 0, 18, NORMAL_COMPLETION, 18},
		{0x80, 6, 0x0101, 0, 18, IOERROR, -1},	// the device descriptor has index 0 only
		{0x80, 6, 0x0303, 0, 255, NORMAL_COMPLETION, 0},
		{0x80, 6, 0x0500, 0, 255, IOERROR, -1},
		{0xa0, 6, 0x2900, 0, 255, NORMAL_COMPLETION, 11},
		{0xa3, 0, 0, 0, 4, IOERROR, -1},
		{0xa3, 0, 0, 4, 4, IOERROR, -1},
		{0xa3, 0, 0, 3, 4, NORMAL_COMPLETION, 4},
		{0xa3, 0, 0, 1, 2, IOERROR, -1},
		{0xa0, 0, 0, 0, 4, NORMAL_COMPLETION, 4},
		{0x80, 0, 0, 0, 2, NORMAL_COMPLETION, 2},
		{0x81, 0, 0, 0, 2, NORMAL_COMPLETION, 2},	// interface status
		{0x82, 0, 0, 0, 2, NORMAL_COMPLETION, 2},	// endpoint status
		{0x83, 0, 0, 0, 2, IOERROR, -1},
		{0x82, 0, 0, 0, 1, NORMAL_COMPLETION, 0},	// too short for the status
		{0x80, 8, 0, 0, 1, NORMAL_COMPLETION, 1},	// the configuration
		{0x81, 10, 0, 0, 1, NORMAL_COMPLETION, 1},	// the alternate setting
		{0x00, 5, 128, 0, 0, IOERROR, -1},
		{0x00, 9, 2, 0, 0, IOERROR, -1},
		{0x23, 1, 21, 1, 0, IOERROR, -1},
		{0x23, 3, 3, 1, 0, IOERROR, -1},
		// Requests the root hub takes and does nothing for: the
		// device's, interface's and endpoint's features, the
		// interface setting, and the hub's own features; their
		// neighbours are refused.
		{0x00, 1, 1, 0, 0, NORMAL_COMPLETION, 0},
		{0x00, 7, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x01, 1, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x01, 11, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x02, 1, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x02, 12, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x20, 1, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x20, 3, 0, 0, 0, NORMAL_COMPLETION, 0},
		{0x20, 2, 0, 0, 0, IOERROR, -1},
		{0x20, 4, 0, 0, 0, IOERROR, -1},
		{0x00, 2, 0, 0, 0, IOERROR, -1},
		{0x01, 3, 0, 0, 0, IOERROR, -1},
		{0x02, 3, 0, 0, 0, IOERROR, -1},
	};
	for (const auto &c : cases) {
		int n = -1;
		KT_EXPECT_EQ(root_req(c.type, c.req, c.value, c.index, c.len, buf, &n), c.status);
		if (c.status == NORMAL_COMPLETION)
			KT_EXPECT_EQ(n, c.actlen);
	}
	// Device status says self-powered; interface and endpoint status are 0.
	static const struct {
		uint8_t type;
		uint8_t lo;
	} status[] = {{0x80, 1}, {0x81, 0}, {0x82, 0}};
	for (const auto &c : status) {
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(root_req(c.type, 0, 0, 0, 2, buf, nullptr), NORMAL_COMPLETION);
		KT_EXPECT_EQ(buf[0], c.lo);
		KT_EXPECT_EQ(buf[1], 0);
		KT_EXPECT_EQ(buf[2], 0xee);
	}
	// The hub descriptor: 3 ports, no power switching, the removable map.
	KT_EXPECT_EQ(root_req(0xa0, 6, 0x2900, 0, 255, buf, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(buf[0], 11);
	KT_EXPECT_EQ(buf[1], 0x29);
	KT_EXPECT_EQ(buf[2], 3);
	KT_EXPECT_EQ(buf[3], 2);
	// Port 1 has the device: connected, its change pending.
	KT_EXPECT_EQ(root_req(0xa3, 0, 0, 1, 4, buf, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(buf[0] & 1, 1);
	KT_EXPECT_EQ(buf[2] & 1, 1);
	// Address 127 is the last the hub takes; the next open there reaches it.
	KT_EXPECT_EQ(root_req(0x00, 5, 127, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(sc.sc_addr, 127);
	struct usb_device d127 = root;
	d127.address = 127;
	struct usb_endpoint_descriptor ed82 = {7, UDESC_ENDPOINT, 0x82, UE_INTERRUPT, {8, 0}, 255};
	struct usb_endpoint ep82 = {};
	ep82.desc = &ed82;
	struct usb_pipe *p = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(&d127, nullptr, &ep82, USB_INTERVAL_DEFAULT, &p), INVAL);
	KT_EXPECT_EQ(usbd_setup_pipe(&d127, nullptr, &d127.default_ep, USB_INTERVAL_DEFAULT, &p),
	    NORMAL_COMPLETION);
	KT_EXPECT(p->methods == root.default_pipe->methods);
	usbd_kill_pipe(p);
}

// A controller may report up to 255 ports: the hub descriptor's length
// grows two bytes for every eight ports, and past the four bytes the
// removable register holds every byte of it is zero.
KTEST(ohci_root, the_hub_descriptor_of_many_ports_is_whole_and_zero_past_the_register)
{
	setup s = kNormal;
	s.ports = 3;
	KT_ASSERT_EQ(start(s), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	const int saved = sc.sc_noport;
	static const int ports[] = {33, 200, 255};
	for (int np : ports) {
		sc.sc_noport = np;
		const int len = 9 + 2 * ((np + 7) / 8);
		uint8_t buf[256];
		memset(buf, 0xa5, sizeof(buf));
		int n = -1;
		KT_EXPECT_EQ(root_req(0xa0, 6, 0x2900, 0, 255, buf, &n), NORMAL_COMPLETION);
		KT_ASSERT_EQ(n, len);
		KT_EXPECT_EQ(buf[0], len);
		KT_EXPECT_EQ(buf[2], np);
		int stray = 0;
		for (int i = 15; i < len; i++)
			stray += buf[i] != 0;
		KT_EXPECT_EQ(stray, 0);
		KT_EXPECT_EQ(buf[len], 0xa5);
	}
	sc.sc_noport = saved;
}

// Random port registers under random hub requests and status-change
// interrupts: every request ends, moves no more than asked, and a port's
// status reads back as its register.
KTEST(ohci_root, bounded_fuzz_of_requests_over_random_port_registers)
{
	setup s = kNormal;
	s.ports = 3;
	KT_ASSERT_EQ(start(s), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	uint32_t x = 0x9e3779b9;
	auto rnd = [&x] {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	// The hub's requests, their values and lengths at random.
	const struct {
		uint8_t type, req;
	} kinds[] = {{0x80, 6}, {0xa0, 6}, {0xa3, 0}, {0xa0, 0}, {0x80, 0}, {0x23, 1}, {0x23, 3},
	    {0x80, 8}, {0x00, 9}, {0x20, 1}, {0x21, 7}};
	uint8_t buf[64];
	for (int round = 0; round < 3000; round++) {
		const int port = 1 + (int)(rnd() % 3);
		// Reset and suspend left out: they wait on the register.
		const uint32_t reg = rnd() & ~0x14u;
		hook("portsc", (int64_t)port << 32 | reg);
		const auto &k = kinds[rnd() % (sizeof(kinds) / sizeof(kinds[0]))];
		const uint8_t type = k.type, req = k.req;
		uint16_t value = (uint16_t)(rnd() % 24);
		if (req == 6)
			value = (uint16_t)((1 + rnd() % 0x29) << 8 | rnd() % 4);
		if (type == 0x23 && req == 3 && (value == 4 || value == 2))
			value = 8;
		const uint16_t index = rnd() % 2 ? (uint16_t)port : (uint16_t)(rnd() % 6);
		const uint16_t len = rnd() % 2 ? 4 : (uint16_t)(rnd() % 65);
		int n = -1;
		const usb_status err = root_req(type, req, value, index, len, buf, &n);
		if (err == NORMAL_COMPLETION)
			KT_ASSERT(n >= 0 && n <= len);
		if (type == 0xa3 && req == 0 && index == port && len == 4) {
			const uint32_t now = bus_space_read_4(sc.iot, sc.ioh,
			    OHCI_RH_PORT_STATUS(port));
			KT_EXPECT_EQ(err, NORMAL_COMPLETION);
			KT_EXPECT_EQ(UGETW(&buf[0]), now & 0xffff);
			KT_EXPECT_EQ(UGETW(&buf[2]), now >> 16);
		}
		if (rnd() % 8 == 0) {
			sc.sc_bus.poll_depth = 0;
			hook("change", port);
			(void)ohci_intr(&sc);
			callout_stop(&sc.sc_tmo_rhsc);
			sc.sc_bus.poll_depth = 1;
		}
	}
	(void)usbenv_console();
	KT_EXPECT_EQ(sc.sc_bus.hc_intr_depth, 0);
}

KTEST(ohci_root, clearing_a_change_reenables_the_status_change_interrupt)
{
	setup s = kNormal;
	s.ports = 3;
	KT_ASSERT_EQ(start(s), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	hook("change", 2);
	hook("change", 3);
	sc.sc_bus.poll_depth = 0;
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	callout_stop(&sc.sc_tmo_rhsc);
	KT_EXPECT_EQ(sc.sc_eintrs & OHCI_RHSC, 0u);
	sc.sc_bus.poll_depth = 1;
	// Port 2's own change gone: on again, whatever port 3 still has.
	KT_EXPECT_EQ(root_req(0x23, 1, 16, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT(sc.sc_eintrs & OHCI_RHSC);
	uint8_t buf[4];
	KT_EXPECT_EQ(root_req(0xa3, 0, 0, 3, 4, buf, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(buf[2] & 1, 1);
}

KTEST(ohci_root, a_status_change_completes_the_interrupt_transfer_with_the_port_map)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	// Port 1's plug-in change cleared: only port 2 changes next.
	KT_ASSERT_EQ(root_req(0x23, 1, 16, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	sc.sc_bus.poll_depth = 0;
	struct usb_endpoint_descriptor ed81 = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {8, 0}, 255};
	struct usb_endpoint ep81 = {};
	ep81.desc = &ed81;
	struct usb_pipe *p = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(&root, nullptr, &ep81, USB_INTERVAL_DEFAULT, &p),
	    NORMAL_COMPLETION);
	struct usb_xfer *x = usbd_alloc_xfer(&root);
	uint8_t *buf = (uint8_t *)usbd_alloc_buffer(x, 1);
	KT_ASSERT(buf != nullptr);
	buf[0] = 0xff;
	usbd_setup_xfer(x, p, nullptr, buf, 1, XFER_NO_COPY, 0, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	KT_EXPECT(sc.sc_intrxfer == x);
	hook("change", 2);
	KT_EXPECT_EQ(ohci_intr(&sc), 1);
	callout_stop(&sc.sc_tmo_rhsc);
	KT_EXPECT_EQ(x->status, NORMAL_COMPLETION);
	KT_EXPECT_EQ(x->actlen, 1u);
	KT_EXPECT_EQ(((uint8_t *)KERNADDR(&x->dma, 0))[0], 0x04);
}

KTEST(ohci_root, port_resets_end_within_five_waits_or_are_taken_as_done)
{
	// The port is read after each 250 ms wait.
	struct {
		int reset_ms;
		bool enabled;
		int waits;
	} const cases[] = {{600, true, 3}, {10, true, 1}, {-1, false, 5}};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(start(kNormal), 0);
		sc.sc_bus.poll_depth = 1;
		root_up();
		hook("port_reset_ms", c.reset_ms);
		const int reads = (int)hook("port_reads", 0);
		KT_EXPECT_EQ(root_req(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
		KT_EXPECT_EQ(hook("port_reads", 0) - reads, c.waits);
		uint8_t buf[4];
		KT_EXPECT_EQ(root_req(0xa3, 0, 0, 1, 4, buf, nullptr), NORMAL_COMPLETION);
		KT_EXPECT_EQ((buf[0] & 2) != 0, c.enabled);
		KT_EXPECT_EQ((buf[2] & 0x10) != 0, c.enabled);
	}
}

// The loopback device on port 1, reset, at ADDR with its default pipe.
struct usb_device dev;
struct usb_endpoint_descriptor ed_in = {7, UDESC_ENDPOINT, 0x81, UE_BULK, {64, 0}, 0};
struct usb_endpoint_descriptor ed_out = {7, UDESC_ENDPOINT, 0x02, UE_BULK, {64, 0}, 0};
struct usb_endpoint ep_in, ep_out;
struct usb_dma big;

void
device_up(void)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	// The hub takes address 1, as enumeration gives it, before the device
	// answers at 0.
	KT_ASSERT_EQ(root_req(0x00, 5, 1, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
	root.address = 1;
	KT_ASSERT_EQ(root_req(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	memset(&dev, 0, sizeof(dev));
	dev.bus = &sc.sc_bus;
	dev.address = 0;
	dev.speed = USB_SPEED_FULL;
	dev.quirks = &usbd_no_quirk;
	dev.lang_id = 0xffff;
	dev.default_ep.desc = &dev.default_ep_desc;
	dev.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	KT_ASSERT_EQ(usbd_setup_pipe(&dev, nullptr, &dev.default_ep, USB_INTERVAL_DEFAULT,
	    &dev.default_pipe), NORMAL_COMPLETION);
	struct usb_device_request r = {UT_WRITE_DEVICE, UR_SET_ADDRESS, {ADDR, 0}, {0, 0}, {0, 0}};
	KT_ASSERT_EQ(usbd_do_request(&dev, &r, nullptr), NORMAL_COMPLETION);
	dev.address = ADDR;
	ep_in = {};
	ep_out = {};
	ep_in.desc = &ed_in;
	ep_out.desc = &ed_out;
	KT_ASSERT_EQ(usb_allocmem(&sc.sc_bus, 65536, 4096, &big), NORMAL_COMPLETION);
	hook("tds", -2);
}

struct usb_pipe *
open_ep(struct usb_endpoint *ep)
{
	struct usb_pipe *pipe = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, ep, USB_INTERVAL_DEFAULT, &pipe),
	    NORMAL_COMPLETION);
	return pipe;
}

usb_status
transfer(struct usb_pipe *pipe, uint32_t off, uint32_t len, uint16_t flags, uint32_t *actlen)
{
	uint8_t *p = (uint8_t *)KERNADDR(&big, off);
	if (!(pipe->endpoint->desc->bEndpointAddress & UE_DIR_IN))
		for (uint32_t i = 0; i < len; i++)
			p[i] = (uint8_t)(i * 7 + 3);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	xfer->dma = big;
	xfer->dma.offset += off;
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, pipe, nullptr, nullptr, len, flags | XFER_NO_COPY, 1000, nullptr);
	const int s = splvm();
	usb_status err = usbd_sync_transfer(xfer);
	splx(s);
	*actlen = xfer->actlen;
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	return err;
}

uint32_t
td(int i, int w)
{
	return (uint32_t)hook("td", i * 8 + w);
}

uint32_t
td_len(int i)
{
	return td(i, 1) == 0 ? 0 : td(i, 2) - td(i, 1) + 1;
}

KTEST(ohci_xfer, control_read_runs_setup_data_and_status_stages)
{
	device_up();
	uint8_t d[18];
	struct usb_device_request r = {UT_READ_DEVICE, UR_GET_DESCRIPTOR, {0, UDESC_DEVICE},
	    {0, 0}, {18, 0}};
	KT_ASSERT_EQ(usbd_do_request(&dev, &r, d), NORMAL_COMPLETION);
	KT_EXPECT_EQ(d[0], 18);
	KT_EXPECT_EQ(d[1], UDESC_DEVICE);
	KT_ASSERT_EQ(hook("tds", 0), 3);
	// Setup DATA0 without interrupt, data IN DATA1, status OUT DATA1 delay 1.
	KT_EXPECT_EQ(td(0, 0), 0xf2e00000u);
	KT_EXPECT_EQ(td(1, 0) & 0x03180000u, 0x03100000u);
	KT_EXPECT_EQ(td_len(1), 18u);
	KT_EXPECT_EQ(td(2, 0), 0xf3280000u);
	// No data: the setup goes straight on to an IN status.
	hook("tds", -2);
	struct usb_device_request c = {UT_WRITE_DEVICE, UR_SET_CONFIG, {1, 0}, {0, 0}, {0, 0}};
	KT_ASSERT_EQ(usbd_do_request(&dev, &c, nullptr), NORMAL_COMPLETION);
	KT_ASSERT_EQ(hook("tds", 0), 2);
	KT_EXPECT_EQ(td(1, 0), 0xf3300000u);
}

KTEST(ohci_xfer, bulk_chains_split_at_page_pairs_and_loop_back)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out), *in = open_ep(&ep_in);
	uint32_t n = 0;
	KT_EXPECT_EQ(transfer(out, 0xf00, 5000, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 5000u);
	KT_ASSERT_EQ(hook("tds", 0), 2);
	KT_EXPECT_EQ(td_len(0), 4352u);
	KT_EXPECT_EQ(td_len(1), 648u);
	KT_EXPECT_EQ(td(0, 0) & 0x00180000u, 0x00080000u);
	memset(KERNADDR(&big, 0x8000), 0, 5000);
	KT_EXPECT_EQ(transfer(in, 0x8000, 5000, XFER_SHORT_OK, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 5000u);
	const uint8_t *p = (const uint8_t *)KERNADDR(&big, 0x8000);
	int bad = 0;
	for (uint32_t i = 0; i < 5000; i++)
		bad += p[i] != (uint8_t)(i * 7 + 3);
	KT_EXPECT_EQ(bad, 0);
	// A short IN counts what moved; a force-short OUT gets an empty TD.
	KT_EXPECT_EQ(transfer(out, 0, 100, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(transfer(in, 0x8000, 512, XFER_SHORT_OK, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 100u);
	hook("tds", -2);
	KT_EXPECT_EQ(transfer(out, 0, 512, XFER_FORCE_SHORT, &n), NORMAL_COMPLETION);
	KT_ASSERT_EQ(hook("tds", 0), 2);
	KT_EXPECT_EQ(td(1, 1), 0u);
	KT_EXPECT_EQ(transfer(in, 0x8000, 512, XFER_SHORT_OK | XFER_FORCE_SHORT, &n),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(hook("tds", 0), 3);
	usbd_kill_pipe(out);
	usbd_kill_pipe(in);
}

// The packet size a chain is cut to is the one the ED carries: the low 11
// bits of the descriptor's word. A device whose word also has bits 11-12
// set (extra transactions) gets whole-packet TDs, not an empty cut.
KTEST(ohci_xfer, chains_cut_to_the_eds_packet_size_whatever_the_upper_bits)
{
	device_up();
	static struct usb_endpoint_descriptor ed_wide = {7, UDESC_ENDPOINT, 0x02, UE_BULK,
	    {0x40, 0x10}, 0};
	struct usb_endpoint ep_wide = {};
	ep_wide.desc = &ed_wide;
	struct usb_pipe *out = open_ep(&ep_wide);
	KT_ASSERT(out != nullptr);
	uint32_t n = 0;
	KT_EXPECT_EQ(transfer(out, 0xfd0, 0x2100, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 0x2100u);
	KT_ASSERT_EQ(hook("tds", 0), 3);
	KT_EXPECT_EQ(td_len(0), 4096u);
	KT_EXPECT_EQ(td_len(1), 4096u);
	KT_EXPECT_EQ(td_len(2), 256u);
	usbd_kill_pipe(out);
}

KTEST(ohci_xfer, condition_codes_halt_and_the_pipe_runs_on)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	struct {
		uint32_t cc;
		usb_status status;
	} const cases[] = {{4, STALLED}, {5, IOERROR}, {0xe, IOERROR}, {0, NORMAL_COMPLETION}};
	for (const auto &c : cases) {
		hook("inject_cc", c.cc);
		uint32_t n = 0;
		KT_EXPECT_EQ(transfer(out, 0, 64, 0, &n), c.status);
		// The halt is cleared and the toggle starts at DATA0 again.
		struct ohci_pipe *op = (struct ohci_pipe *)out;
		KT_EXPECT_EQ(op->sed->ed.ed_headp & (OHCI_ED_HALTED | (c.cc ? (uint32_t)OHCI_ED_TOGGLECARRY : 0u)),
		    0u);
		KT_EXPECT_EQ(op->sed->ed.ed_headp & OHCI_HEADMASK, (uint32_t)op->tail.td->physaddr);
	}
	uint32_t n = 0;
	KT_EXPECT_EQ(transfer(out, 0, 64, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 64u);
	usbd_kill_pipe(out);
}

int completions;

void
count_completion(struct usb_xfer *, void *, usb_status)
{
	completions++;
}

// Three TDs, the second retiring with "device not responding": the bytes
// of the first two count, the third never runs, one completion, and the
// pipe's next transfer starts at DATA0.
KTEST(ohci_xfer, a_failing_td_in_the_middle_ends_the_transfer_once)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	for (uint32_t i = 0; i < 20000; i++)
		((uint8_t *)KERNADDR(&big, 0))[i] = (uint8_t)i;
	hook("inject_cc", 5 | 1 << 8);
	struct usb_xfer *x = usbd_alloc_xfer(&dev);
	x->dma = big;
	x->rq_flags |= RQ_DRIVER_BUF;
	completions = 0;
	usbd_setup_xfer(x, out, nullptr, nullptr, 20000, XFER_NO_COPY, 1000, count_completion);
	const int s = splvm();
	KT_EXPECT_EQ(usbd_sync_transfer(x), IOERROR);
	splx(s);
	KT_EXPECT_EQ(x->status, IOERROR);
	KT_EXPECT_EQ(x->actlen, 16384u);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(hook("tds", 0), 2);
	KT_EXPECT_EQ(td_len(0) + td_len(1), 16384u);
	struct ohci_pipe *op = (struct ohci_pipe *)out;
	KT_EXPECT_EQ(op->sed->ed.ed_headp & (OHCI_HEADMASK | OHCI_ED_HALTED | OHCI_ED_TOGGLECARRY),
	    (uint32_t)op->tail.td->physaddr);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
	hook("tds", -2);
	uint32_t n = 0;
	KT_EXPECT_EQ(transfer(out, 0, 64, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 64u);
	KT_ASSERT_EQ(hook("tds", 0), 1);
	// Toggle taken from the ED, one packet: it ends at DATA1.
	KT_EXPECT_EQ(td(0, 0) & 0x03000000u, 0u);
	KT_EXPECT_EQ(td(0, 3) & 0x01000000u, 0x01000000u);
	KT_EXPECT_EQ(completions, 1);
	usbd_kill_pipe(out);
}

KTEST(ohci_xfer, interrupt_pipes_take_the_least_loaded_tree_ed_of_their_level)
{
	device_up();
	struct {
		int ival, lo, hi, nslots;
	} const cases[] = {{10, 7, 14, 4}, {1, 0, 0, 32}, {255, 31, 62, 1}, {10, 7, 14, 4}};
	struct usb_pipe *pipes[4];
	int i = 0;
	struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, {8, 0}, 1};
	struct usb_endpoint ep = {};
	ep.desc = &ed;
	int first = -1;
	for (const auto &c : cases) {
		KT_ASSERT_EQ(usbd_setup_pipe(&dev, nullptr, &ep, c.ival, &pipes[i]), NORMAL_COMPLETION);
		const struct ohci_pipe *op = (const struct ohci_pipe *)pipes[i];
		KT_EXPECT(op->u.intr.pos >= c.lo && op->u.intr.pos <= c.hi);
		KT_EXPECT_EQ(op->u.intr.nslots, c.nslots);
		if (i == 0)
			first = op->u.intr.pos;
		// The second interval-10 pipe goes where the first is not.
		if (i == 3)
			KT_EXPECT(op->u.intr.pos != first);
		i++;
	}
	u_int load = 0;
	for (u_int b : sc.sc_bws)
		load += b;
	KT_EXPECT_EQ(load, 4u + 32u + 1u + 4u);
	for (struct usb_pipe *p : pipes)
		usbd_kill_pipe(p);
	load = 0;
	for (u_int b : sc.sc_bws)
		load += b;
	KT_EXPECT_EQ(load, 0u);
	// Interval 0 has no place.
	struct usb_pipe *p = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, &ep, 0, &p), INVAL);
}

KTEST(ohci_xfer, an_abort_cancels_a_pending_read_and_the_pipe_runs_on)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out), *in = open_ep(&ep_in);
	const int free_before = ohci_free_count_std(&sc);
	// Started without polling: nothing answers, it stays queued.
	sc.sc_bus.poll_depth = 0;
	struct usb_xfer *x = usbd_alloc_xfer(&dev);
	x->dma = big;
	x->dma.offset += 0x8000;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, in, nullptr, nullptr, 64, XFER_SHORT_OK | XFER_NO_COPY, 0, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	KT_EXPECT(x->hc_priv != nullptr);
	// The abort gives the controller 20 ms (one more while cold) to
	// leave the skipped ED before its descriptors go back.
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	const uint64_t took = hw_clock_ns() - t0;
	KT_EXPECT(took >= 21000000u && took < 22000000u);
	KT_EXPECT_EQ(x->status, CANCELLED);
	KT_EXPECT(x->hc_priv == nullptr);
	KT_EXPECT_EQ(ohci_free_count_std(&sc), free_before);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
	// A second abort of nothing leaves the head alone.
	struct ohci_pipe *op = (struct ohci_pipe *)in;
	const uint32_t head = op->sed->ed.ed_headp;
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(op->sed->ed.ed_headp, head);
	sc.sc_bus.poll_depth = 1;
	uint32_t n = 0;
	KT_EXPECT_EQ(transfer(out, 0, 64, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(transfer(in, 0x9000, 64, XFER_SHORT_OK, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 64u);
	usbd_kill_pipe(out);
	usbd_kill_pipe(in);
}

struct usb_xfer *abort_xfer;
struct lwp *aborters[2];
const char *other_wmesg;

// At the completion: what the abort that did not complete it sleeps on.
void
aborted(struct usb_xfer *, void *, usb_status)
{
	completions++;
	const struct lwp *other = curlwp == aborters[0] ? aborters[1] : aborters[0];
	other_wmesg = other != nullptr ? other->l_wmesg : nullptr;
}

void
second_abort(void *)
{
	abort_xfer->pipe->methods->abort(abort_xfer);
	kthread_exit(0);
}

// Two threads abort one transfer: one does the work, the other waits for
// it to finish; one completion.
KTEST(ohci_xfer, a_second_abort_waits_for_the_first)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	sc.sc_bus.poll_depth = 0;
	sc.sc_bus.soft_handle = softint_establish(SOFTINT_NET, sc.sc_bus.methods->soft_intr,
	    &sc.sc_bus);
	KT_ASSERT(sc.sc_bus.soft_handle != nullptr);
	cold = 0;
	struct usb_xfer *x = usbd_alloc_xfer(&dev);
	x->dma = big;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, in, nullptr, nullptr, 64, XFER_SHORT_OK | XFER_NO_COPY, 0, aborted);
	completions = 0;
	other_wmesg = nullptr;
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	abort_xfer = x;
	aborters[0] = curlwp;
	aborters[1] = nullptr;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, second_abort, nullptr,
	    &aborters[1], "abort2"), 0);
	in->methods->abort(x);
	KT_EXPECT_EQ(kthread_join(aborters[1]), 0);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(x->status, CANCELLED);
	KT_ASSERT(other_wmesg != nullptr);
	KT_EXPECT_EQ(strcmp(other_wmesg, "ohciaw"), 0);
	KT_EXPECT_EQ(x->hc_flags, 0);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
	cold = 1;
}

// Closing a pipe whose endpoint still has descriptors queued (a close
// without the abort that should come first) says so before and after
// giving the controller 2 ms; a drained pipe closes quietly.
KTEST(ohci_xfer, a_close_with_descriptors_still_queued_is_said)
{
	device_up();
	struct usb_pipe *quiet = open_ep(&ep_out);
	(void)usbenv_console();
	quiet->methods->close(quiet);
	KT_EXPECT(strstr(usbenv_console(), "ohci_close_pipe") == nullptr);

	struct usb_pipe *in = open_ep(&ep_in);
	sc.sc_bus.poll_depth = 0;
	struct usb_xfer *x = usbd_alloc_xfer(&dev);
	x->dma = big;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, in, nullptr, nullptr, 64, XFER_SHORT_OK | XFER_NO_COPY, 0, nullptr);
	KT_ASSERT_EQ(usbd_transfer(x), IN_PROGRESS);
	(void)usbenv_console();
	in->methods->close(in);
	const char *out = usbenv_console();
	KT_EXPECT(strstr(out, "ohci_close_pipe: pipe not empty sed=0x") != nullptr);
	KT_EXPECT(usbenv_has_line(out, "ohci_close_pipe: pipe still not empty"));
}

// A controller that dies under a transfer: the time-out completes it at
// once, timed out, without the task thread (its TDs stay with the gone
// controller).
KTEST(ohci_xfer, a_time_out_on_a_dying_controller_ends_the_transfer_timed_out)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	sc.sc_bus.poll_depth = 0;
	struct usb_xfer *x = usbd_alloc_xfer(&dev);
	x->dma = big;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, in, nullptr, nullptr, 64, XFER_SHORT_OK | XFER_NO_COPY, 20, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	sc.sc_dying = 1;
	// The clock's ticks by hand: the time-out's callout runs in softclock.
	for (int i = 0; i < 100 && !x->done; i++) {
		callout_hardclock();
		callout_softclock(nullptr);
	}
	KT_EXPECT(x->done);
	KT_EXPECT_EQ(x->status, TIMEOUT);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
	sc.sc_dying = 0;
	sc.sc_bus.poll_depth = 1;
	usbd_kill_pipe(in);
}

int
free_itds(void)
{
	int n = 0;
	for (const struct ohci_soft_itd *p = sc.sc_freeitds; p != nullptr; p = p->nextitd)
		n++;
	return n;
}

// The endpoints device on port 2, reset, at address 6, beside the
// loopback device.
struct usb_device *
endpoints_device(void)
{
	device_up();
	static struct usb_device d;
	KT_EXPECT_EQ(root_req(0x23, 3, 4, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	d = dev;
	d.address = 0;
	KT_EXPECT_EQ(usbd_setup_pipe(&d, nullptr, &d.default_ep, USB_INTERVAL_DEFAULT,
	    &d.default_pipe), NORMAL_COMPLETION);
	struct usb_device_request r = {UT_WRITE_DEVICE, UR_SET_ADDRESS, {6, 0}, {0, 0}, {0, 0}};
	KT_EXPECT_EQ(usbd_do_request(&d, &r, nullptr), NORMAL_COMPLETION);
	d.address = 6;
	return &d;
}

// An interrupt transfer is one TD that interrupts a frame after it ends
// and carries its toggle in the ED; OUT 2 comes back on IN 1.
KTEST(ohci_xfer, interrupt_transfers_are_one_td_each)
{
	struct usb_device *d = endpoints_device();
	struct usb_endpoint_descriptor eo = {7, UDESC_ENDPOINT, 0x02, UE_INTERRUPT, {64, 0}, 4};
	struct usb_endpoint_descriptor ei = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {64, 0}, 4};
	struct usb_endpoint epo = {}, epi = {};
	epo.desc = &eo;
	epi.desc = &ei;
	struct usb_pipe *po = nullptr, *pi = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(d, nullptr, &epo, USB_INTERVAL_DEFAULT, &po),
	    NORMAL_COMPLETION);
	KT_ASSERT_EQ(usbd_setup_pipe(d, nullptr, &epi, USB_INTERVAL_DEFAULT, &pi),
	    NORMAL_COMPLETION);
	static const struct {
		bool in;
		uint32_t len;
		uint16_t flags;
		uint32_t td_flags;	// direction, delay, toggle and rounding bits
	} rows[] = {
		{false, 8, 0, 0xf0280000u},
		{true, 8, XFER_SHORT_OK, 0xf0340000u},
		{false, 1, 0, 0xf0280000u},
		{true, 1, 0, 0xf0300000u},
	};
	for (const auto &row : rows) {
		uint8_t *buf = (uint8_t *)KERNADDR(&big, 0x1000);
		if (row.in)
			memset(buf, 0, 64);
		else
			for (uint32_t i = 0; i < row.len; i++)
				buf[i] = (uint8_t)(0xa0 + i + row.len);
		hook("tds", -2);
		struct usb_xfer *x = usbd_alloc_xfer(d);
		x->dma = big;
		x->dma.offset += 0x1000;
		x->rq_flags |= RQ_DRIVER_BUF;
		usbd_setup_xfer(x, row.in ? pi : po, nullptr, nullptr, row.len,
		    row.flags | XFER_NO_COPY, 1000, nullptr);
		KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
		for (int i = 0; i < 200 && !x->done; i++) {
			usb_delay_ms(&sc.sc_bus, 1);
			sc.sc_bus.methods->do_poll(&sc.sc_bus);
		}
		KT_EXPECT(x->done);
		KT_EXPECT_EQ(x->status, NORMAL_COMPLETION);
		KT_EXPECT_EQ(x->actlen, row.len);
		if (row.in)
			for (uint32_t i = 0; i < row.len; i++)
				KT_EXPECT_EQ(buf[i], (uint8_t)(0xa0 + i + row.len));
		KT_ASSERT_EQ(hook("tds", 0), 1);
		KT_EXPECT_EQ(td(0, 0) & 0xf3fc0000u, row.td_flags);
		KT_EXPECT_EQ(td_len(0), row.len);
		x->rq_flags &= ~RQ_DRIVER_BUF;
		usbd_free_xfer(x);
	}
	usbd_kill_pipe(po);
	usbd_kill_pipe(pi);
}

namespace {

struct {
	int calls;
	usb_status status[8];
	uint32_t len[8];
	uint8_t first[8];
} rep;

void
rep_cb(struct usb_xfer *x, void *, usb_status status)
{
	if (rep.calls < 8) {
		rep.status[rep.calls] = status;
		rep.len[rep.calls] = x->actlen;
		rep.first[rep.calls] = *(uint8_t *)KERNADDR(&x->dma, 0);
	}
	rep.calls++;
}

// An OUT interrupt transfer of len bytes from 0x3000 of the shared
// buffer, byte i = first + i, polled to its end.
void
intr_out(struct usb_device *d, struct usb_pipe *po, uint32_t len, uint8_t first)
{
	uint8_t *buf = (uint8_t *)KERNADDR(&big, 0x3000);
	for (uint32_t i = 0; i < len; i++)
		buf[i] = (uint8_t)(first + i);
	struct usb_xfer *x = usbd_alloc_xfer(d);
	x->dma = big;
	x->dma.offset += 0x3000;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, po, nullptr, nullptr, len, XFER_NO_COPY, 1000, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	for (int i = 0; i < 200 && !x->done; i++) {
		usb_delay_ms(&sc.sc_bus, 1);
		sc.sc_bus.methods->do_poll(&sc.sc_bus);
	}
	KT_EXPECT(x->done);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
}

} // namespace

// A repeating interrupt pipe's transfer is put back on its ED after each
// completion, its callback told each time, until the pipe is aborted:
// then told once more as cancelled, and never again.
KTEST(ohci_xfer, a_repeating_interrupt_transfer_rearms_until_aborted)
{
	struct usb_device *d = endpoints_device();
	struct usb_endpoint_descriptor eo = {7, UDESC_ENDPOINT, 0x02, UE_INTERRUPT, {64, 0}, 4};
	struct usb_endpoint_descriptor ei = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {64, 0}, 4};
	struct usb_endpoint epo = {}, epi = {};
	epo.desc = &eo;
	epi.desc = &ei;
	struct usb_pipe *po = nullptr, *pi = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(d, nullptr, &epo, USB_INTERVAL_DEFAULT, &po),
	    NORMAL_COMPLETION);
	KT_ASSERT_EQ(usbd_setup_pipe(d, nullptr, &epi, USB_INTERVAL_DEFAULT, &pi),
	    NORMAL_COMPLETION);
	const int free_before = ohci_free_count_std(&sc);
	memset(&rep, 0, sizeof(rep));
	struct usb_xfer *x = usbd_alloc_xfer(d);
	x->dma = big;
	x->dma.offset += 0x2000;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(x, pi, nullptr, nullptr, 8, XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT,
	    rep_cb);
	pi->repeat = 1;
	pi->repeat_xfer = x;
	const int s = splvm();
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	static const struct {
		uint32_t len;
		uint8_t first;
	} rounds[] = {{8, 0x10}, {3, 0x20}, {8, 0x30}};
	for (const auto &r : rounds) {
		const int before = rep.calls;
		intr_out(d, po, r.len, r.first);
		for (int i = 0; i < 200 && rep.calls == before; i++) {
			usb_delay_ms(&sc.sc_bus, 1);
			sc.sc_bus.methods->do_poll(&sc.sc_bus);
		}
	}
	KT_ASSERT_EQ(rep.calls, 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(rep.status[i], NORMAL_COMPLETION);
		KT_EXPECT_EQ(rep.len[i], rounds[i].len);
		KT_EXPECT_EQ(rep.first[i], rounds[i].first);
	}
	// Armed again, at its whole length, on the pipe's queue.
	KT_EXPECT(SIMPLEQ_FIRST(&pi->queue) == x);
	KT_EXPECT_EQ(x->length, 8u);
	KT_EXPECT_EQ(x->actlen, 0u);
	usbd_abort_pipe(pi);
	KT_ASSERT_EQ(rep.calls, 4);
	KT_EXPECT_EQ(rep.status[3], CANCELLED);
	KT_EXPECT(SIMPLEQ_EMPTY(&pi->queue));
	KT_EXPECT(pi->repeat_xfer == nullptr);
	// What comes in after the abort is no one's.
	intr_out(d, po, 8, 0x40);
	for (int i = 0; i < 20; i++) {
		usb_delay_ms(&sc.sc_bus, 1);
		sc.sc_bus.methods->do_poll(&sc.sc_bus);
	}
	splx(s);
	KT_EXPECT_EQ(rep.calls, 4);
	pi->repeat = 0;
	pi->repeat_xfer = nullptr;
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
	usbd_kill_pipe(po);
	usbd_kill_pipe(pi);
	// Every TD the rounds took came back, and each pipe's tail.
	KT_EXPECT_EQ(ohci_free_count_std(&sc), free_before + 2);
}

// A bulk transfer of no bytes is one empty packet.
KTEST(ohci_xfer, an_empty_bulk_transfer_is_one_empty_packet)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	uint32_t n = 7;
	KT_EXPECT_EQ(transfer(out, 0, 0, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 0u);
	KT_ASSERT_EQ(hook("tds", 0), 1);
	// OUT, the interrupt a frame after it, no buffer.
	KT_EXPECT_EQ(td(0, 0) & 0xf3fc0000u, 0xf0280000u);
	KT_EXPECT_EQ(td(0, 1), 0u);
	KT_EXPECT_EQ(td_len(0), 0u);
	// The pipe runs on.
	KT_EXPECT_EQ(transfer(out, 0, 10, 0, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 10u);
}

KTEST(ohci_xfer, isochronous_frames_pack_eight_to_an_itd)
{
	struct usb_device &iso = *endpoints_device();
	struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x83, UE_ISOCHRONOUS, {0, 2}, 1};
	struct usb_endpoint ep = {};
	ep.desc = &ed;
	struct usb_pipe *p = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(&iso, nullptr, &ep, USB_INTERVAL_DEFAULT, &p),
	    NORMAL_COMPLETION);
	static uint16_t lens[9];
	for (uint16_t &l : lens)
		l = 256;
	const int before = free_itds();
	struct usb_xfer *x = usbd_alloc_xfer(&iso);
	x->dma = big;
	x->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_isoc_xfer(x, p, nullptr, lens, 9, XFER_NO_COPY | XFER_SHORT_OK, nullptr);
	// Entered at once, whatever the queue: the result is the queue's.
	KT_EXPECT_EQ(usbd_transfer(x), NORMAL_COMPLETION);
	// The pipe's tail became the first ITD; one more for frame 9, a new tail.
	KT_EXPECT_EQ(before - free_itds(), 2);
	for (int i = 0; i < 200 && !x->done; i++) {
		usb_delay_ms(&sc.sc_bus, 1);
		sc.sc_bus.methods->do_poll(&sc.sc_bus);
	}
	KT_EXPECT(x->done);
	KT_EXPECT_EQ(x->status, NORMAL_COMPLETION);
	int short_ = 0;
	for (int i = 0; i < 9; i++)
		short_ += lens[i] == 200;
	KT_EXPECT_EQ(short_, 9);
	KT_EXPECT_EQ(x->actlen, 1800u);
	KT_EXPECT_EQ(before - free_itds(), 0);

	// Frames the controller never reached (the third, and the second
	// ITD's only one) keep their not-accessed code: they count 0 bytes.
	// So do the frames this transfer came too late for: it goes on from
	// the first one's last frame, which has passed.
	hook("skip_iso_frames", 1u << 2 | 1u << 8);
	for (uint16_t &l : lens)
		l = 256;
	usbd_setup_isoc_xfer(x, p, nullptr, lens, 9, XFER_NO_COPY | XFER_SHORT_OK, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), NORMAL_COMPLETION);
	for (int i = 0; i < 200 && !x->done; i++) {
		usb_delay_ms(&sc.sc_bus, 1);
		sc.sc_bus.methods->do_poll(&sc.sc_bus);
	}
	KT_EXPECT(x->done);
	KT_EXPECT_EQ(x->status, NORMAL_COMPLETION);
	uint32_t empty = 0, full = 0;
	for (int i = 0; i < 9; i++) {
		empty |= (lens[i] == 0 ? 1u : 0u) << i;
		full += lens[i] == 200;
	}
	const uint32_t skipped = 1u << 2 | 1u << 8, late = empty & ~skipped;
	KT_EXPECT_EQ(empty & skipped, skipped);
	KT_EXPECT_EQ(late & (late + 1), 0u);	// the first frames only
	KT_EXPECT(late < 1u << 2);
	KT_EXPECT_EQ(full + (uint32_t)__builtin_popcount(empty), 9u);
	KT_EXPECT_EQ(x->actlen, 200 * full);
	hook("skip_iso_frames", 0);
	x->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x);
}

KTEST(ohci_xfer, a_timed_out_read_leaves_the_pipe_to_the_next_transfer)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out), *in = open_ep(&ep_in);
	uint32_t n = 0;
	// Nothing to read: the device NAKs until the time runs out, polled in
	// 1 ms waits (each 2 ms, a polled wait's one more) for 1000 ms and
	// one round more, then one wait for the skipped ED.
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(transfer(in, 0x8000, 64, XFER_SHORT_OK, &n), TIMEOUT);
	const uint64_t waited = hw_clock_ns() - t0;
	KT_EXPECT_GE(waited, 2004000000ull);
	KT_EXPECT_LT(waited, 2005000000ull);
	const int free_before = ohci_free_count_std(&sc);
	KT_EXPECT_EQ(transfer(out, 0, 64, 0, &n), NORMAL_COMPLETION);
	memset(KERNADDR(&big, 0x9000), 0, 64);
	KT_EXPECT_EQ(transfer(in, 0x9000, 64, XFER_SHORT_OK, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 64u);
	const uint8_t *p = (const uint8_t *)KERNADDR(&big, 0x9000);
	int bad = 0;
	for (uint32_t i = 0; i < 64; i++)
		bad += p[i] != (uint8_t)(i * 7 + 3);
	KT_EXPECT_EQ(bad, 0);
	// Every TD the transfers took came back.
	KT_EXPECT_EQ(ohci_free_count_std(&sc), free_before);
	usbd_kill_pipe(out);
	usbd_kill_pipe(in);
}

} // namespace

// Each port feature set or cleared writes its own bit to the port's
// register, as the port status read back shows: the enable, suspend and
// power bits by their set and clear writes, each change bit cleared
// alone (on an enabled port, so that a stray clearing bit shows); an
// unknown feature leaves the register as it was.
KTEST(ohci_root, port_features_by_the_port_status_they_leave)
{
	setup s = kNormal;
	s.ports = 3;
	KT_ASSERT_EQ(start(s), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	constexpr uint32_t CCS = 0x1, PES = 0x2, PSS = 0x4, PPS = 0x100, CHG = 0x1f0000;
	static const struct {
		uint8_t req;
		uint16_t feature;
		uint32_t before, after;
		usb_status status;
	} cases[] = {
		{1, UHF_PORT_ENABLE, CCS | PES | PPS, CCS | PPS, NORMAL_COMPLETION},
		{1, UHF_PORT_SUSPEND, CCS | PES | PSS | PPS, CCS | PES | PPS | 0x40000,
		    NORMAL_COMPLETION},
		{1, UHF_PORT_POWER, CCS | PES | PPS, CCS | PES, NORMAL_COMPLETION},
		{1, UHF_C_PORT_CONNECTION, CCS | PES | PPS | CHG, CCS | PES | PPS | (CHG & ~0x10000u),
		    NORMAL_COMPLETION},
		{1, UHF_C_PORT_ENABLE, CCS | PES | PPS | CHG, CCS | PES | PPS | (CHG & ~0x20000u),
		    NORMAL_COMPLETION},
		{1, UHF_C_PORT_SUSPEND, CCS | PES | PPS | CHG, CCS | PES | PPS | (CHG & ~0x40000u),
		    NORMAL_COMPLETION},
		{1, UHF_C_PORT_OVER_CURRENT, CCS | PES | PPS | CHG, CCS | PES | PPS | (CHG & ~0x80000u),
		    NORMAL_COMPLETION},
		{1, UHF_C_PORT_RESET, CCS | PES | PPS | CHG, CCS | PES | PPS | (CHG & ~0x100000u),
		    NORMAL_COMPLETION},
		{1, UHF_PORT_RESET, CCS | PPS, CCS | PPS, IOERROR},
		{3, UHF_PORT_ENABLE, CCS | PPS, CCS | PES | PPS, NORMAL_COMPLETION},
		{3, UHF_PORT_SUSPEND, CCS | PES | PPS, CCS | PES | PSS | PPS, NORMAL_COMPLETION},
		{3, UHF_PORT_POWER, CCS | PES, CCS | PES | PPS, NORMAL_COMPLETION},
		{3, UHF_C_PORT_CONNECTION, CCS | PPS | CHG, CCS | PPS | CHG, IOERROR},
		{3, UHF_PORT_CONNECTION, CCS | PPS, CCS | PPS, IOERROR},
	};
	for (const auto &c : cases) {
		for (int port = 1; port <= 3; port++)
			hook("portsc", (int64_t)port << 32 | (port == 2 ? c.before : CCS | PPS));
		KT_EXPECT_EQ(root_req(0x23, c.req, c.feature, 2, 0, nullptr, nullptr), c.status);
		KT_EXPECT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_RH_PORT_STATUS(2)), c.after);
		// The other ports keep theirs.
		KT_EXPECT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_RH_PORT_STATUS(1)), CCS | PPS);
		KT_EXPECT_EQ(bus_space_read_4(sc.iot, sc.ioh, OHCI_RH_PORT_STATUS(3)), CCS | PPS);
	}
	(void)usbenv_console();
}

// The root hub's one- and two-byte answers, asked with more and with less
// room than they take: the bytes given, their value, nothing past them.
KTEST(ohci_root, short_answers_by_the_room_asked)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	KT_ASSERT_EQ(root_req(0x00, 9, 1, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
	static const struct {
		uint8_t type, req;
		uint16_t len;
		int n;
		uint8_t b0, b1;
	} cases[] = {
		{0x80, 8, 4, 1, 1, 0xee}, {0x80, 8, 1, 1, 1, 0xee}, {0x80, 8, 0, 0, 0xee, 0xee},
		{0x81, 10, 4, 1, 0, 0xee}, {0x81, 10, 1, 1, 0, 0xee}, {0x81, 10, 0, 0, 0xee, 0xee},
		{0x80, 0, 4, 2, 1, 0}, {0x80, 0, 2, 2, 1, 0}, {0x80, 0, 1, 0, 0xee, 0xee},
		{0x81, 0, 4, 2, 0, 0}, {0x81, 0, 2, 2, 0, 0}, {0x81, 0, 1, 0, 0xee, 0xee},
		{0x82, 0, 4, 2, 0, 0}, {0x82, 0, 2, 2, 0, 0}, {0x82, 0, 1, 0, 0xee, 0xee},
	};
	for (const auto &c : cases) {
		uint8_t buf[8];
		memset(buf, 0xee, sizeof(buf));
		int n = -1;
		KT_EXPECT_EQ(root_req(c.type, c.req, 0, 0, c.len, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, c.n);
		KT_EXPECT_EQ(buf[0], c.b0);
		KT_EXPECT_EQ(buf[1], c.b1);
		KT_EXPECT_EQ(buf[2], 0xee);
	}
	(void)usbenv_console();
}

// The root hub's strings: the language list at index 0, the vendor and
// the product at 1 and 2, nothing past them; each cut to the room asked.
KTEST(ohci_root, strings_by_index_and_room)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	static const struct {
		uint16_t value, len;
		int n;
		const char *text;	// the string's characters, or null for the language list
	} cases[] = {
		{0x0300, 255, 4, nullptr}, {0x0300, 2, 2, nullptr},
		{0x0301, 255, 14, "Zorvex"}, {0x0301, 6, 6, "Zo"},
		{0x0302, 255, 28, "OHCI root hub"}, {0x0303, 255, 0, ""},
	};
	for (const auto &c : cases) {
		uint8_t buf[64];
		memset(buf, 0xee, sizeof(buf));
		int n = -1;
		KT_EXPECT_EQ(root_req(0x80, 6, c.value, 0, c.len, buf, &n), NORMAL_COMPLETION);
		KT_ASSERT_EQ(n, c.n);
		KT_EXPECT_EQ(buf[n], 0xee);
		if (n == 0)
			continue;
		const int whole = c.text == nullptr ? 4 : 2 + 2 * (int)strlen(
		    c.value == 0x0301 ? "Zorvex" : c.text);
		KT_EXPECT_EQ(buf[0], whole);
		if (n > 1)
			KT_EXPECT_EQ(buf[1], 3);
		if (c.text == nullptr) {
			if (n >= 4)
				KT_EXPECT_EQ(UGETW(&buf[2]), 0x0409);
			continue;
		}
		for (int i = 0; 2 + 2 * i < n; i++)
			KT_EXPECT_EQ(UGETW(&buf[2 + 2 * i]), (uint16_t)c.text[i]);
	}
	(void)usbenv_console();
}

// Aborting the root hub's status transfer lets the controller forget it:
// a later change completes nothing, and a new transfer takes its place.
KTEST(ohci_root, an_aborted_status_transfer_is_forgotten)
{
	KT_ASSERT_EQ(start(kNormal), 0);
	sc.sc_bus.poll_depth = 1;
	root_up();
	KT_ASSERT_EQ(root_req(0x23, 1, 16, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	sc.sc_bus.poll_depth = 0;
	struct usb_endpoint_descriptor ed81 = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {8, 0}, 255};
	struct usb_endpoint ep81 = {};
	ep81.desc = &ed81;
	struct usb_pipe *p = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(&root, nullptr, &ep81, USB_INTERVAL_DEFAULT, &p),
	    NORMAL_COMPLETION);
	struct usb_xfer *x = usbd_alloc_xfer(&root);
	uint8_t *buf = (uint8_t *)usbd_alloc_buffer(x, 1);
	KT_ASSERT(buf != nullptr);
	usbd_setup_xfer(x, p, nullptr, buf, 1, XFER_NO_COPY, 0, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	KT_EXPECT(sc.sc_intrxfer == x);
	usbd_abort_pipe(p);
	KT_EXPECT(sc.sc_intrxfer == nullptr);
	KT_EXPECT_EQ(x->status, CANCELLED);
	hook("change", 2);
	(void)ohci_intr(&sc);
	callout_stop(&sc.sc_tmo_rhsc);
	KT_EXPECT_EQ(x->status, CANCELLED);
	// Another transfer takes the next change, once the last is cleared.
	sc.sc_bus.poll_depth = 1;
	KT_ASSERT_EQ(root_req(0x23, 1, 16, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	sc.sc_bus.poll_depth = 0;
	usbd_setup_xfer(x, p, nullptr, buf, 1, XFER_NO_COPY, 0, nullptr);
	KT_EXPECT_EQ(usbd_transfer(x), IN_PROGRESS);
	KT_EXPECT(sc.sc_intrxfer == x);
	hook("change", 2);
	(void)ohci_intr(&sc);
	callout_stop(&sc.sc_tmo_rhsc);
	KT_EXPECT_EQ(x->status, NORMAL_COMPLETION);
	KT_EXPECT_EQ(((uint8_t *)KERNADDR(&x->dma, 0))[0], 0x04);
	usbd_abort_pipe(p);
	usbd_free_xfer(x);
	usbd_kill_pipe(p);
	(void)usbenv_console();
}

// A chain that runs out of descriptors half-way gives back every one it
// took, fails the transfer with NOMEM and leaves the pipe as it was: the
// same transfer passes once memory is back.
KTEST(ohci_xfer, a_chain_out_of_descriptors_gives_them_all_back)
{
	static const struct {
		uint32_t len;
		uint16_t flags;
		int left;		// free descriptors when it starts
	} cases[] = {
		{9000, 0, 1},
		{4096, XFER_FORCE_SHORT, 1},
		{20000, 0, 0},
		{20000, 0, 1},
		{20000, 0, 2},
	};
	for (const auto &c : cases) {
		device_up();
		struct usb_pipe *out = open_ep(&ep_out);
		KT_ASSERT(out != nullptr);
		// The pool drained to c.left, and no memory for more.
		static struct ohci_soft_td *held[1024];
		int nheld = 0;
		while (ohci_free_count_std(&sc) > c.left && nheld < 1024)
			held[nheld++] = ohci_alloc_std(&sc);
		static struct arm32_bus_dma_tag empty;
		empty = tsup_dma_tag;
		empty._dmamem_alloc = no_dma_memory;
		sc.sc_bus.dma_tag = &empty;
		const uint32_t tail = ((struct ohci_pipe *)out)->sed->ed.ed_tailp;
		uint32_t n = ~0u;
		KT_EXPECT_EQ(transfer(out, 0, c.len, c.flags, &n), NOMEM);
		KT_EXPECT_EQ(ohci_free_count_std(&sc), c.left);
		KT_EXPECT_EQ(((struct ohci_pipe *)out)->sed->ed.ed_tailp, tail);
		KT_EXPECT(SIMPLEQ_EMPTY(&out->queue));
		sc.sc_bus.dma_tag = &tsup_dma_tag;
		while (nheld > 0)
			ohci_free_std(&sc, held[--nheld]);
		KT_EXPECT_EQ(transfer(out, 0, c.len, c.flags, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, c.len);
		usbd_kill_pipe(out);
	}
}
