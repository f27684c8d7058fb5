// The EHCI driver on the Orion unit's controller model: start-up by
// frame-list size and companion count, the schedule it leaves in memory,
// a host system error, and the root hub's answers to the hub driver's
// requests, its port resets and its change report.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "machine/intr.h"

namespace {

constexpr uint32_t OP = 0x140;	// operational registers in the unit

struct ehci_controller &
E()
{
	return usbenv_sc.sc;
}

// Reads a link word of the schedule from RAM, as the controller would.
uint32_t
ram_word(bus_addr_t pa)
{
	return *(volatile uint32_t *)(uintptr_t)(0xC0000000u + pa);
}

} // namespace

KTEST(ehci, frame_list_size_from_the_reset_value)
{
	static const struct {
		int fls;
		int result;
		uint32_t size;
	} cases[] = {
		{0, NORMAL_COMPLETION, 1024},
		{1, NORMAL_COMPLETION, 512},
		{2, NORMAL_COMPLETION, 256},
		{3, IOERROR, 0},
	};
	for (const auto &c : cases) {
		usbenv_hook("fls", c.fls);
		usbenv_console();
		KT_EXPECT_EQ(usbenv_attach(), c.result);
		const char *o = usbenv_console();
		// The version (a verbose message) and, on failure, the
		// attachment's report are the controller's only lines.
		int lines = 0;
		for (const char *p = o; (p = strstr(p, "ehci0:")) != nullptr; p++)
			lines++;
		KT_EXPECT(usbenv_has_line(o, "ehci0: EHCI version 1.0"));
		if (c.result == NORMAL_COMPLETION) {
			KT_EXPECT_EQ(E().sc_framelist_size, c.size);
			KT_EXPECT_EQ((usbenv_reg(OP) >> 2) & 3, c.fls);
			KT_EXPECT_EQ(lines, 1);
		} else {
			KT_EXPECT(usbenv_has_line(o, "ehci0: init failed, error=13"));
			KT_EXPECT_EQ(lines, 2);
		}
	}
	usbenv_hook("fls", 0);
}

KTEST(ehci, the_schedule_in_memory)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct ehci_controller &e = E();
	// Running, both lists on, interrupt threshold 2 microframes.
	KT_EXPECT_EQ(usbenv_reg(OP), 0x20031);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & EHCI_STS_HCH, 0);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x08), 0x37);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x40), 1);
	const bus_addr_t fl = DMAADDR(&e.sc_framelist_dma, 0);
	KT_EXPECT_EQ(fl & 0xfff, 0u);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x14), (int64_t)fl);
	// The type bits of the address read back as 0.
	KT_EXPECT_EQ(usbenv_reg(OP + 0x18), (int64_t)e.sc_async_qh->phys);

	// Frame i reaches leaf 127 + j where i = revbits(j) + 128 k, then the
	// tree's levels up to the root, whose link ends the list.
	for (uint32_t i = 0; i < e.sc_framelist_size; i++) {
		const uint32_t j = i % 128;
		uint32_t r = 0;
		for (int b = 0; b < 7; b++)
			if (j & (1u << b))
				r |= 1u << (6 - b);
		const uint32_t leaf = 127 + r;
		KT_ASSERT_EQ(ram_word(fl + 4 * i), (uint32_t)e.sc_intr_qh[leaf]->phys | 2);
	}
	for (int n = 1; n < EHCI_INTRQHS; n++) {
		const bus_addr_t qh = e.sc_intr_qh[n]->phys;
		KT_ASSERT_EQ(ram_word(qh), (uint32_t)e.sc_intr_qh[(n + 1) / 2 - 1]->phys | 2);
		KT_EXPECT_EQ(ram_word(qh + 4), 0x2000u);		// high speed, no device
		KT_EXPECT_EQ(ram_word(qh + 16 + 8), 0x40u);	// halted
	}
	KT_EXPECT_EQ(ram_word(e.sc_intr_qh[0]->phys), 1u);
	// The asynchronous ring: its head alone, the head-of-reclamation bit.
	const bus_addr_t a = e.sc_async_qh->phys;
	KT_EXPECT_EQ(ram_word(a), (uint32_t)a | 2);
	KT_EXPECT_EQ(ram_word(a + 4), 0xa000u);
	KT_EXPECT_EQ(ram_word(a + 12), 1u);
	KT_EXPECT_EQ(ram_word(a + 16), 1u);
	KT_EXPECT_EQ(ram_word(a + 20), 1u);
}

KTEST(ehci, companion_count_against_the_front_end)
{
	// Two companions in the capability register, none known: two messages
	// and nothing else changes.
	usbenv_hook("hcsparams", 0x2000 | 0x200 | 0x10 | 1);
	usbenv_console();
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "ehci0: wrong number of companions (2 != 0)"));
	KT_EXPECT(usbenv_has_line(o, "ehci0: ohci or uhci probably not configured"));
	KT_EXPECT(strstr(o, "companion controller") == nullptr);
	KT_EXPECT_EQ(E().sc_companions, 0);
	KT_EXPECT_EQ(E().sc_ports_per_companion, 2u);

	// None in the register, two known: the count drops to what is there.
	usbenv_hook("hcsparams", 0x10 | 1);
	struct ehci_controller e2 = E();
	e2.sc_companions = 2;
	KT_EXPECT_EQ(ehci_init(&e2), 0);
	KT_EXPECT_EQ(e2.sc_companions, 0);
}

// A controller with its own transaction translators and companions.
KTEST(ehci, DISABLED_companions_of_a_controller_with_translators_stop_the_system)
{
	usbenv_hook("hcsparams", 0x2000 | 0x200 | 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_hook("hcsparams", 0x2000 | 0x200 | 0x10 | 1);
	struct ehci_controller e2 = E();
	e2.sc_companions = 2;
	e2.sc_flags |= EHCIF_ETTF;
	ktest_console_to_host();
	(void)ehci_init(&e2);
}

// The controller's child detached clears it; any other child stops the
// system.
KTEST(ehci, the_detached_child_is_the_bus_device)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	static struct device ehci, child;
	ehci.dv_private = &E();
	E().sc_child = &child;
	ehci_childdet(&ehci, &child);
	KT_EXPECT(E().sc_child == nullptr);
}

KTEST(ehci, DISABLED_a_detached_child_other_than_the_bus_device_stops_the_system)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	static struct device ehci, child, other;
	ehci.dv_private = &E();
	E().sc_child = &child;
	ktest_console_to_host();
	ehci_childdet(&ehci, &other);
}

KTEST(ehci, a_port_handed_to_its_companion_says_so)
{
	static const struct {
		int companions;
		uint32_t per_companion;
		int port, lowspeed;
		const char *message;
	} cases[] = {
		{2, 2, 3, 0, "ehci0: handing over full speed device on port 3 to comp1"},
		{2, 2, 1, 1, "ehci0: handing over low speed device on port 1 to comp0"},
		{1, 2, 3, 0, "ehci0: strange port"},
		{1, 0, 1, 0, "ehci0: npcomp == 0"},
	};
	for (const auto &c : cases) {
		usbenv_hook("hcsparams", 0x10 | 4);
		KT_ASSERT_EQ(usbenv_attach(), 0);
		struct ehci_controller &e = E();
		static struct device comp[2];
		strlcpy(comp[0].dv_xname, "comp0", sizeof comp[0].dv_xname);
		strlcpy(comp[1].dv_xname, "comp1", sizeof comp[1].dv_xname);
		e.sc_companions = c.companions;
		e.sc_ports_per_companion = c.per_companion;
		e.sc_companion_dev[0] = &comp[0];
		e.sc_companion_dev[1] = &comp[1];
		usbenv_console();
		ehci_disown(&e, c.port, c.lowspeed);
		KT_EXPECT(usbenv_has_line(usbenv_console(), c.message));
		// Whatever it says, the port goes to the companion.
		KT_EXPECT_EQ(usbenv_reg(OP + 0x40 + 4 * (uint32_t)c.port) & 0x2000, 0x2000u);
		e.sc_companions = 0;
	}
}

KTEST(ehci, host_system_error_is_reported_and_blocked)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_console();
	usbenv_hook("hse", 0);
	delay(10);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "ehci0: unrecoverable error, controller halted"));
	KT_EXPECT(usbenv_has_line(o, "ehci0: blocking intrs 0x10"));
	KT_EXPECT_EQ(E().sc_intr_enable, 0x27u);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x08), 0x27);
	// The cause was acknowledged and the line is quiet again.
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & 0x3f, 0);
	usbenv_hook("hse", 0);
	delay(10);
	KT_EXPECT_STREQ(usbenv_console(), "");
}

KTEST(ehci, interrupt_tree_level_of_an_interval)
{
	static const struct {
		int ival, level;
	} cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {8, 3}, {127, 6}, {128, 7}, {200, 7}, {256, 7}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ehci_interval_level(c.ival), c.level);
}

KTEST(ehci, root_hub_answers_the_standard_requests)
{
	usbenv_hook("hcsparams", 0x10 | 5);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	uint8_t buf[64];
	int n;

	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(usbenv_request(0x80, 6, 0x0100, 0, 8, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 8);
	static const uint8_t dev8[] = {18, 1, 0x00, 0x02, 9, 0, 1, 64};
	KT_EXPECT_EQ(memcmp(buf, dev8, 8), 0);
	KT_EXPECT_EQ(buf[8], 0xee);

	KT_EXPECT_EQ(usbenv_request(0x80, 6, 0x0100, 0, 18, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 18);
	KT_EXPECT_EQ(UGETW(&buf[12]), 0x0100);	// bcdDevice
	KT_EXPECT_EQ(buf[14], 1);		// iManufacturer
	KT_EXPECT_EQ(buf[15], 2);		// iProduct
	KT_EXPECT_EQ(buf[17], 1);		// one configuration

	static const struct {
		uint16_t value;
		uint8_t type;
	} confs[] = {{0x0200, 2}, {0x0700, 7}};
	for (const auto &c : confs) {
		KT_EXPECT_EQ(usbenv_request(0x80, 6, c.value, 0, 64, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 25);
		KT_EXPECT_EQ(buf[1], c.type);
		KT_EXPECT_EQ(UGETW(&buf[2]), 25);
		KT_EXPECT_EQ(buf[7], 0xc0);	// self-powered
		KT_EXPECT_EQ(buf[9 + 5], 9);	// interface class hub
		KT_EXPECT_EQ(buf[18 + 2], 0x81);	// endpoint IN 1
		KT_EXPECT_EQ(buf[18 + 3], 3);	// interrupt
		KT_EXPECT_EQ(buf[18 + 6], 12);	// bInterval
	}
	// A short read of the configuration stops inside the interface.
	KT_EXPECT_EQ(usbenv_request(0x80, 6, 0x0200, 0, 12, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 12);
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(usbenv_request(0x80, 6, 0x0600, 0, 64, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 10);
	KT_EXPECT_EQ(buf[0], 10);
	KT_EXPECT_EQ(buf[1], 6);		// device qualifier
	KT_EXPECT_EQ(buf[10], 0xee);

	char s[USB_MAX_ENCODED_STRING_LEN];
	KT_EXPECT_EQ(usbd_get_string(usbenv_root_device(), 1, s), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "Marvell");
	KT_EXPECT_EQ(usbd_get_string(usbenv_root_device(), 2, s), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "EHCI root hub");

	// Refused requests: IOERROR.
	static const struct {
		uint8_t type, req;
		uint16_t value, index, len;
	} refused[] = {
		{0x00, 5, 128, 0, 0},		// SET_ADDRESS beyond 127
		{0x00, 9, 2, 0, 0},		// SET_CONFIGURATION 2
		{0x80, 6, 0x0101, 0, 18},	// device descriptor index 1
		{0x80, 6, 0x0601, 0, 10},	// device qualifier index 1
		{0x80, 6, 0x0201, 0, 64},	// configuration index 1
		{0x80, 6, 0x0701, 0, 64},	// other-speed configuration index 1
		{0x80, 6, 0x0400, 0, 9},	// interface descriptors are not asked for
		{0xa0, 0, 0, 0, 3},		// hub status of 3 bytes
		{0xa0, 6, 0x2901, 0, 9},	// hub descriptor index 1
		{0xa3, 0, 0, 6, 4},		// status of port 6 of 5
		{0xa3, 0, 0, 0, 4},		// status of port 0
		{0x23, 1, 1, 6, 0},		// clear the enable of port 6
		{0x23, 1, 1, 0, 0},		// clear the enable of port 0
		{0x23, 3, 8, 6, 0},		// power on port 6
		{0x23, 3, 4, 0, 0},		// reset of port 0
		{0x23, 1, 5, 1, 0},		// clear an unknown port feature
		{0xc0, 1, 0, 0, 0},		// a vendor request
	};
	for (const auto &r : refused)
		KT_EXPECT_EQ(usbenv_request(r.type, r.req, r.value, r.index, r.len, buf, nullptr),
		    IOERROR);
	// The same of ports 1 and 5 are taken.
	static const uint16_t taken[] = {1, 5};
	for (uint16_t port : taken) {
		KT_EXPECT_EQ(usbenv_request(0xa3, 0, 0, port, 4, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 4);
		KT_EXPECT_EQ(usbenv_request(0x23, 1, 1, port, 0, nullptr, nullptr), NORMAL_COMPLETION);
		KT_EXPECT_EQ(usbenv_request(0x23, 3, 8, port, 0, nullptr, nullptr), NORMAL_COMPLETION);
	}
	KT_EXPECT_EQ(usbenv_request(0x00, 5, 127, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(E().sc_root_addr, 127);
	// Requests with nothing to do are taken as done; their neighbours
	// in number are not requests a hub answers.
	static const struct {
		uint8_t type, req;
		usb_status status;
	} noops[] = {
		{0x00, 1, NORMAL_COMPLETION},	// clear a device feature
		{0x00, 7, NORMAL_COMPLETION},	// set a descriptor
		{0x00, 6, IOERROR},
		{0x00, 8, IOERROR},
		{0x01, 1, NORMAL_COMPLETION},	// clear an interface feature
		{0x01, 11, NORMAL_COMPLETION},	// set the interface
		{0x02, 1, NORMAL_COMPLETION},	// clear an endpoint feature
		{0x02, 12, NORMAL_COMPLETION},	// synch frame
		{0x20, 1, NORMAL_COMPLETION},	// clear a hub feature
		{0x20, 3, NORMAL_COMPLETION},	// set a hub feature
		{0x23, 8, NORMAL_COMPLETION},
		{0x23, 9, NORMAL_COMPLETION},
		{0x23, 11, NORMAL_COMPLETION},
	};
	for (const auto &c : noops)
		KT_EXPECT_EQ(usbenv_request(c.type, c.req, 0, 0, 0, nullptr, nullptr), c.status);
}

KTEST(ehci, root_hub_status_configuration_and_interface_answers)
{
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	uint8_t buf[8];
	int n;
	// Status of the device (self-powered), an interface and an endpoint:
	// two bytes, none written into a one-byte buffer.
	static const struct {
		uint8_t type, lo;
	} status[] = {{0x80, 1}, {0x81, 0}, {0x82, 0}};
	for (const auto &c : status) {
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(usbenv_request(c.type, 0, 0, 0, 2, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 2);
		KT_EXPECT_EQ(buf[0], c.lo);
		KT_EXPECT_EQ(buf[1], 0);
		KT_EXPECT_EQ(buf[2], 0xee);
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(usbenv_request(c.type, 0, 0, 0, 1, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 0);
		KT_EXPECT_EQ(buf[0], 0xee);
	}
	KT_EXPECT_EQ(usbenv_request(0x83, 0, 0, 0, 2, buf, nullptr), IOERROR);
	// The configuration reads back what was set, 0 and 1.
	static const uint8_t confs[] = {1, 0};
	for (uint8_t cf : confs) {
		KT_EXPECT_EQ(usbenv_request(0x00, 9, cf, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(usbenv_request(0x80, 8, 0, 0, 1, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 1);
		KT_EXPECT_EQ(buf[0], cf);
		KT_EXPECT_EQ(buf[1], 0xee);
	}
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(usbenv_request(0x81, 10, 0, 0, 1, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ(buf[0], 0);
	KT_EXPECT_EQ(buf[1], 0xee);
	// The hub's own status is four zero bytes.
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(usbenv_request(0xa0, 0, 0, 0, 4, buf, &n), NORMAL_COMPLETION);
	KT_EXPECT_EQ(n, 4);
	static const uint8_t zero4[4] = {};
	KT_EXPECT_EQ(memcmp(buf, zero4, 4), 0);
	KT_EXPECT_EQ(buf[4], 0xee);
}

namespace {

constexpr uint32_t PORTSC1 = OP + 0x44;

// The writes the model logged since the last call (offset << 32 | value).
int
port_writes(int64_t *w, int max)
{
	const int n = (int)hw_test_hook("orion.usb0", -1);
	for (int i = 0; i < n && i < max; i++)
		w[i] = hw_test_hook("orion.usb0.write", i);
	hw_test_hook("orion.usb0", -2);
	return n;
}

} // namespace

KTEST(ehci, root_port_features_write_their_bits_and_keep_the_changes)
{
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	usbenv_hook("connect", 1 | 2 << 8);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	static const struct {
		uint8_t req, feature;
		uint32_t set, cleared;	// in the port register's one write
		int writes;
	} cases[] = {
		{3, 1, EHCI_PS_PE, 0, 1},
		{3, 22, EHCI_PS_PIC_M, 0, 1},
		{1, 22, 0, EHCI_PS_PIC_M, 1},
		{1, 17, EHCI_PS_PEC, 0, 1},
		{1, 19, EHCI_PS_OCC, 0, 1},
		{1, 8, 0, EHCI_PS_PP, 1},
		{3, 8, EHCI_PS_PP, 0, 1},
		{1, 2, 0, 0, 0},	// not suspended: no resume
		{1, 18, 0, 0, 0},
		{1, 20, 0, 0, 0},
		{1, 21, 0, 0, 0},
		{3, 21, 0, 0, 0},
		{3, 2, EHCI_PS_SUSP, 0, 1},
		{1, 16, EHCI_PS_CSC, 0, 1},
	};
	for (const auto &c : cases) {
		int64_t w[4];
		port_writes(w, 4);
		KT_EXPECT_EQ(usbenv_request(0x23, c.req, c.feature, 1, 0, nullptr, nullptr),
		    NORMAL_COMPLETION);
		const int n = port_writes(w, 4);
		KT_EXPECT_EQ(n, c.writes);
		if (n != 1)
			continue;
		KT_EXPECT_EQ(w[0] >> 32, PORTSC1);
		const uint32_t v = (uint32_t)w[0];
		KT_EXPECT_EQ(v & c.set, c.set);
		KT_EXPECT_EQ(v & c.cleared, 0u);
		// A change bit is written only by the request that clears it.
		KT_EXPECT_EQ(v & EHCI_PS_CLEAR & ~c.set, 0u);
	}
	// The port is suspended now, and says so.
	uint8_t ps[4];
	KT_EXPECT_EQ(usbenv_request(0xa3, 0, 0, 1, 4, ps, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(&ps[0]) & UPS_SUSPEND, UPS_SUSPEND);
	// Clearing the suspend drives a resume, then ends it.
	int64_t w[4];
	port_writes(w, 4);
	KT_EXPECT_EQ(usbenv_request(0x23, 1, 2, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_ASSERT_EQ(port_writes(w, 4), 2);
	KT_EXPECT_EQ((uint32_t)w[0] & (EHCI_PS_SUSP | EHCI_PS_FPR), EHCI_PS_FPR);
	KT_EXPECT_EQ((uint32_t)w[1] & (EHCI_PS_SUSP | EHCI_PS_FPR), 0u);
	KT_EXPECT_EQ(usbenv_reg(PORTSC1) & (EHCI_PS_SUSP | EHCI_PS_FPR), 0);
	KT_EXPECT_EQ(usbenv_request(0xa3, 0, 0, 1, 4, ps, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(&ps[0]) & UPS_SUSPEND, 0);

	// Without port power control the power requests write nothing.
	usbenv_hook("hcsparams", 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	static const uint8_t power[] = {1, 3};
	for (uint8_t req : power) {
		port_writes(w, 4);
		KT_EXPECT_EQ(usbenv_request(0x23, req, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
		KT_EXPECT_EQ(port_writes(w, 4), 0);
	}
}

KTEST(ehci, root_hub_descriptor_by_port_count)
{
	static const struct {
		uint32_t ports, ppc;
		int length;
		uint16_t characteristics;
	} cases[] = {
		{1, 0x10, 11, 0x0001}, {5, 0x10, 11, 0x0001}, {7, 0, 11, 0x0080},
		{8, 0x10, 11, 0x0001}, {9, 0x10, 13, 0x0001}, {15, 0x10, 13, 0x0001},
	};
	for (const auto &c : cases) {
		usbenv_hook("hcsparams", c.ppc | c.ports);
		KT_ASSERT_EQ(usbenv_attach(), 0);
		usbenv_root_device();
		uint8_t buf[40];
		memset(buf, 0xee, sizeof(buf));
		int n;
		KT_EXPECT_EQ(usbenv_request(0xa0, 6, 0x2900, 0, sizeof(buf), buf, &n),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, c.length);
		KT_EXPECT_EQ(buf[0], c.length);
		KT_EXPECT_EQ(buf[1], 0x29);
		KT_EXPECT_EQ(buf[2], c.ports);
		KT_EXPECT_EQ(UGETW(&buf[3]), c.characteristics);
		KT_EXPECT_EQ(buf[5], 200);
		for (int i = 7; i < c.length; i++)
			KT_EXPECT_EQ(buf[i], 0);
	}
}

KTEST(ehci, port_reset_by_how_the_port_ends_it)
{
	static const struct {
		int mode;		// the model's end of the reset
		int result;
		uint16_t status, change;
		const char *message;
	} cases[] = {
		// Enabled: the reset change is reported until it is cleared.
		{0, NORMAL_COMPLETION, 0x0503, 0x0011, nullptr},
		// PR stays set.
		{1, TIMEOUT, 0x0511, 0x0001, "ehci0: port reset timeout"},
		// Left disabled with no companion: not handed on, left alone.
		{2, NORMAL_COMPLETION, 0x0501, 0x0001, "ehci0: port 1, device not enable"},
	};
	for (const auto &c : cases) {
		usbenv_hook("hcsparams", 0x10 | 2);
		KT_ASSERT_EQ(usbenv_attach(), 0);
		usbenv_root_device();
		usbenv_hook("reset", 1 | c.mode << 8);
		usbenv_hook("connect", 1 | 2 << 8);
		KT_EXPECT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
		usbenv_console();
		const uint64_t t0 = hw_clock_ns();
		KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), c.result);
		// Held 250 ms, then 2 ms after its end is written (each polled
		// wait a millisecond more).
		const uint64_t took = hw_clock_ns() - t0;
		KT_EXPECT_GE(took, 253900000ull);
		KT_EXPECT_LT(took, 254100000ull);
		const char *o = usbenv_console();
		if (c.message != nullptr)
			KT_EXPECT(usbenv_has_line(o, c.message));
		else
			KT_EXPECT_STREQ(o, "");
		uint8_t ps[4];
		int n;
		KT_EXPECT_EQ(usbenv_request(0xa3, 0, 0, 1, 4, ps, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, 4);
		KT_EXPECT_EQ(UGETW(&ps[0]), c.status);
		KT_EXPECT_EQ(UGETW(&ps[2]), c.change);
		// Never handed to a companion.
		KT_EXPECT_EQ(usbenv_reg(OP + 0x44) & 0x2000, 0);
		usbenv_hook("reset", 1);
	}
	// Clearing the reset and connection changes empties the report.
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	usbenv_hook("connect", 2 | 2 << 8);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_request(0x23, 1, 20, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_request(0x23, 1, 16, 2, 0, nullptr, nullptr), NORMAL_COMPLETION);
	uint8_t ps[4];
	KT_EXPECT_EQ(usbenv_request(0xa3, 0, 0, 2, 4, ps, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(&ps[2]), 0);
}

namespace {

uint8_t change_bits[3];
int change_calls;

void
change_cb(struct usb_xfer *, void *, usb_status status)
{
	if (status == NORMAL_COMPLETION)
		change_calls++;
}

} // namespace

KTEST(ehci, root_change_report_stays_within_the_transfer)
{
	// 15 ports and a 1-byte transfer: only ports 1-7 fit.
	usbenv_hook("hcsparams", 0x10 | 15);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_device *dev = usbenv_root_device();
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {8, 0},
	    12};
	static struct usb_interface_descriptor id = {9, UDESC_INTERFACE, 0, 0, 1, 9, 0, 0, 0};
	static struct usb_endpoint ep;
	static struct usb_interface iface;
	ep.desc = &ed;
	iface.device = dev;
	iface.desc = &id;
	iface.endpoints = &ep;
	LIST_INIT(&iface.pipes);
	struct usb_pipe *pipe;
	change_bits[0] = change_bits[1] = 0xee;
	KT_ASSERT_EQ(usbd_open_pipe_intr(&iface, 0x81, XFER_SHORT_OK, &pipe, nullptr, change_bits,
	    1, change_cb, USB_INTERVAL_DEFAULT), NORMAL_COMPLETION);
	KT_EXPECT(E().sc_root_intr_xfer != nullptr);

	change_calls = 0;
	// The byte past the transfer in its DMA buffer is never written.
	uint8_t *dmabuf = (uint8_t *)KERNADDR(&E().sc_root_intr_xfer->dma, 0);
	dmabuf[1] = 0xee;
	// All three changes are there when the interrupt is taken.
	const int s = splvm();
	static const int ports[] = {3, 8, 15};
	for (int port : ports)
		usbenv_hook("connect", port | 2 << 8);
	splx(s);
	delay(10);
	KT_EXPECT_EQ(change_calls, 1);
	KT_EXPECT_EQ(change_bits[0], 1 << 3);
	KT_EXPECT_EQ(change_bits[1], 0xee);
	KT_EXPECT_EQ(dmabuf[1], 0xee);
	// The transfer stays parked for the next change.
	KT_EXPECT(E().sc_root_intr_xfer == pipe->repeat_xfer);

	// Aborted, it completes once as cancelled and is no longer parked.
	usbd_abort_pipe(pipe);
	KT_EXPECT_EQ(change_calls, 1);
	KT_EXPECT_EQ(usbd_close_pipe(pipe), NORMAL_COMPLETION);
	KT_EXPECT(E().sc_root_intr_xfer == nullptr);

	// Two bytes hold ports 1-15: port n at bit n % 8 of byte n / 8. The
	// changes of ports 3, 8 and 15 are still there, 10's is new.
	change_bits[0] = change_bits[1] = change_bits[2] = 0xee;
	KT_ASSERT_EQ(usbd_open_pipe_intr(&iface, 0x81, XFER_SHORT_OK, &pipe, nullptr, change_bits,
	    2, change_cb, USB_INTERVAL_DEFAULT), NORMAL_COMPLETION);
	change_calls = 0;
	const int s2 = splvm();
	usbenv_hook("connect", 10 | 2 << 8);
	splx(s2);
	delay(10);
	KT_EXPECT_EQ(change_calls, 1);
	KT_EXPECT_EQ(change_bits[0], 1 << 3);
	KT_EXPECT_EQ(change_bits[1], 1 << 0 | 1 << 2 | 1 << 7);
	KT_EXPECT_EQ(change_bits[2], 0xee);
	usbd_abort_pipe(pipe);
	KT_EXPECT_EQ(usbd_close_pipe(pipe), NORMAL_COMPLETION);
}

KTEST(ehci, a_port_change_without_a_parked_transfer_only_acknowledges)
{
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const uint32_t count = E().sc_usbbus.hc_intr_count;
	usbenv_hook("connect", 1 | 2 << 8);
	delay(10);
	KT_EXPECT_EQ(E().sc_usbbus.hc_intr_count, count + 1);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & EHCI_STS_PCD, 0);
	// The port keeps its change for the hub driver.
	KT_EXPECT_EQ(usbenv_reg(OP + 0x44) & 3, 3);
}

KTEST(ehci, suspend_resume_and_shutdown_writes)
{
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	usbenv_hook("connect", 1 | 2 << 8);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	struct device dv;
	dv.dv_private = &usbenv_sc;
	usbenv_console();
	KT_EXPECT(ehci_suspend(&dv, nullptr));
	// The schedules stop and the controller halts in time: nothing said.
	KT_EXPECT_STREQ(usbenv_console(), "");
	// The enabled port is suspended, the controller halted.
	KT_EXPECT_EQ(usbenv_reg(OP + 0x44) & 0x80, 0x80);
	KT_EXPECT_EQ(usbenv_reg(OP) & 0x31, 0);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & EHCI_STS_HCH, EHCI_STS_HCH);
	KT_EXPECT_EQ(E().sc_saved_cmd & 0x31, 0x31u);

	KT_EXPECT(ehci_resume(&dv, nullptr));
	KT_EXPECT_STREQ(usbenv_console(), "");
	KT_EXPECT_EQ(usbenv_reg(OP + 0x44) & 0xc0, 0);
	KT_EXPECT_EQ(usbenv_reg(OP), (int64_t)E().sc_saved_cmd);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x08), 0x37);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x14), (int64_t)DMAADDR(&E().sc_framelist_dma, 0));
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & EHCI_STS_HCH, 0);

	const int64_t resets = hw_test_hook("orion.usb0", -3);
	KT_EXPECT(ehci_shutdown(&dv, 0));
	KT_EXPECT_EQ(hw_test_hook("orion.usb0", -3), resets + 1);
	KT_EXPECT_EQ(usbenv_reg(OP) & 1, 0);
	KT_EXPECT_EQ(usbenv_reg(OP + 0x04) & EHCI_STS_HCH, EHCI_STS_HCH);
}

namespace {

struct usb_device *
device_at(int address, int speed)
{
	static struct usb_device dev;
	memset(&dev, 0, sizeof(dev));
	dev.bus = &E().sc_usbbus;
	dev.address = (uint8_t)address;
	dev.speed = (uint8_t)speed;
	dev.quirks = &usbd_no_quirk;
	return &dev;
}

struct usb_pipe *
open_on(struct usb_device *dev, struct usb_endpoint *ep, int ival, usb_status *err)
{
	struct usb_pipe *pipe = nullptr;
	*err = usbd_setup_pipe(dev, nullptr, ep, ival, &pipe);
	return pipe;
}

} // namespace

KTEST(ehci, queue_heads_of_device_pipes)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	// A full-speed device behind port 2 of the high-speed hub at address 3.
	static struct usb_device hub;
	memset(&hub, 0, sizeof(hub));
	hub.address = 3;
	hub.depth = 1;
	static struct usb_port hsport;
	hsport.number = 2;
	hsport.parent = &hub;
	static const struct {
		int speed;
		uint8_t addr, attr;
		uint16_t mps;
		uint32_t endp, endphub;
	} cases[] = {
		{USB_SPEED_HIGH, 0x02, UE_BULK, 512, 5 | 2 << 8 | 2 << 12 | 0x4000 | 512 << 16 | 4u << 28,
		    0x40000000},
		{USB_SPEED_HIGH, 0x81, UE_INTERRUPT, 64, 5 | 1 << 8 | 2 << 12 | 0x4000 | 64 << 16,
		    0x40000002},
		{USB_SPEED_FULL, 0x00, UE_CONTROL, 8, 5 | 0 << 12 | 0x4000 | 8 << 16 | 0x08000000,
		    0x40000000 | 0x800 | 3 << 16 | 2 << 23},
		{USB_SPEED_LOW, 0x83, UE_INTERRUPT, 8, 5 | 3 << 8 | 1 << 12 | 0x4000 | 8 << 16,
		    0x40000002 | 0x800 | 3 << 16 | 2 << 23},
	};
	for (const auto &c : cases) {
		struct usb_device *dev = device_at(5, c.speed);
		dev->hs_port = &hsport;
		static struct usb_endpoint_descriptor ed;
		ed = {7, UDESC_ENDPOINT, c.addr, c.attr, {(uint8_t)c.mps, (uint8_t)(c.mps >> 8)}, 4};
		static struct usb_endpoint ep;
		ep.desc = &ed;
		usb_status err;
		struct usb_pipe *pipe = open_on(dev, &ep, 8, &err);
		KT_ASSERT_EQ(err, NORMAL_COMPLETION);
		const struct ehci_qh_node *qh = ((struct ehci_pipe_rec *)pipe)->qh;
		KT_EXPECT_EQ(ram_word(qh->phys + 4), c.endp);
		KT_EXPECT_EQ(ram_word(qh->phys + 8), c.endphub);
		KT_EXPECT_EQ(ram_word(qh->phys + 12), 1u);
		// Linked where the controller looks: after the ring's head or
		// after its interrupt-tree node.
		const struct ehci_qh_node *head = c.attr == UE_INTERRUPT ?
		    E().sc_intr_qh[qh->slot] : E().sc_async_qh;
		KT_EXPECT_EQ(ram_word(head->phys), (uint32_t)qh->phys | 2);
	}
}

KTEST(ehci, interrupt_pipes_hang_by_interval_and_spread_over_their_level)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_device *dev = device_at(7, USB_SPEED_HIGH);
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, {8, 0},
	    4};
	static struct usb_endpoint ep;
	ep.desc = &ed;
	static const struct {
		int ival, first, last;
	} levels[] = {{1, 0, 0}, {0, 0, 0}, {200, 127, 254}, {8, 7, 14}};
	for (const auto &c : levels) {
		usb_status err;
		struct usb_pipe *pipe = open_on(dev, &ep, c.ival, &err);
		KT_ASSERT_EQ(err, NORMAL_COMPLETION);
		const int slot = ((struct ehci_pipe_rec *)pipe)->qh->slot;
		KT_EXPECT(slot >= c.first && slot <= c.last);
	}
	// 64 pipes of interval 8: eight on each of the level's eight nodes.
	int count[EHCI_INTRQHS] = {};
	for (int i = 0; i < 64; i++) {
		usb_status err;
		struct usb_pipe *pipe = open_on(dev, &ep, 8, &err);
		KT_ASSERT_EQ(err, NORMAL_COMPLETION);
		count[((struct ehci_pipe_rec *)pipe)->qh->slot]++;
	}
	for (int slot = 7; slot <= 14; slot++)
		KT_EXPECT_EQ(count[slot], 8);
	// The endpoint's bInterval by default: 2^(bInterval-1) microframes,
	// 256 frames above 16; 0, outside the range, polls every frame.
	static const struct {
		uint8_t binterval;
		int first, last;
	} defaults[] = {{4, 0, 0}, {0, 0, 0}, {1, 0, 0}, {7, 7, 14}, {16, 127, 254},
		{17, 127, 254}, {255, 127, 254}};
	for (const auto &c : defaults) {
		ed.bInterval = c.binterval;
		usb_status err;
		struct usb_pipe *pipe = open_on(dev, &ep, USB_INTERVAL_DEFAULT, &err);
		KT_ASSERT_EQ(err, NORMAL_COMPLETION);
		const int slot = ((struct ehci_pipe_rec *)pipe)->qh->slot;
		KT_EXPECT(slot >= c.first && slot <= c.last);
	}
	ed.bInterval = 4;
}

// The node of a new interrupt pipe rotates over its level from a fixed
// start, so that a fresh controller places its pipes the same way each
// time: 287, 478, 669 and 860 of 1024 frames, by the level's low bits.
KTEST(ehci, interrupt_pipes_of_a_fresh_controller_take_fixed_nodes)
{
	static const struct {
		int ival;
		int slots[4];
	} rows[] = {
		{200, {158, 221, 156, 219}},
		{8, {14, 13, 12, 11}},
		{2, {2, 1, 2, 1}},
	};
	for (const auto &row : rows) {
		usbenv_hook("hcsparams", 0x10 | 1);
		KT_ASSERT_EQ(usbenv_attach(), 0);
		KT_ASSERT_EQ(E().sc_framelist_size, 1024u);
		struct usb_device *dev = device_at(7, USB_SPEED_HIGH);
		static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT,
		    {8, 0}, 4};
		static struct usb_endpoint ep;
		ep.desc = &ed;
		for (int slot : row.slots) {
			usb_status err;
			struct usb_pipe *pipe = open_on(dev, &ep, row.ival, &err);
			KT_ASSERT_EQ(err, NORMAL_COMPLETION);
			KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->qh->slot, slot);
		}
	}
}

KTEST(ehci, isochronous_endpoints_need_an_interval_and_a_packet_size)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_device *dev = device_at(9, USB_SPEED_HIGH);
	static const struct {
		uint8_t interval;
		uint8_t mps_lo, mps_hi;
		usb_status err;
		const char *line;	// the refusal, or null
	} cases[] = {
		{0, 0x00, 0x02, INVAL, "ehci: opening pipe with invalid bInterval"},
		{17, 0x00, 0x02, INVAL, "ehci: opening pipe with invalid bInterval"},
		{255, 0x00, 0x02, INVAL, "ehci: opening pipe with invalid bInterval"},
		{1, 0x00, 0x00, INVAL, "ehci: zero length endpoint open request"},
		{1, 0x00, 0x02, NORMAL_COMPLETION, nullptr},
		{16, 0x01, 0x00, NORMAL_COMPLETION, nullptr},
	};
	for (const auto &c : cases) {
		static struct usb_endpoint_descriptor ed;
		ed = {7, UDESC_ENDPOINT, 0x82, UE_ISOCHRONOUS, {c.mps_lo, c.mps_hi}, c.interval};
		static struct usb_endpoint ep;
		ep = {};
		ep.desc = &ed;
		usbenv_console();
		usb_status err;
		struct usb_pipe *pipe = open_on(dev, &ep, USB_INTERVAL_DEFAULT, &err);
		KT_EXPECT_EQ(err, c.err);
		const char *o = usbenv_console();
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(o, c.line));
		else
			KT_EXPECT(!usbenv_has_line(o, "ehci: opening pipe with invalid bInterval") &&
			    !usbenv_has_line(o, "ehci: zero length endpoint open request"));
		KT_EXPECT_EQ(pipe != nullptr, err == NORMAL_COMPLETION);
		if (err != NORMAL_COMPLETION)
			KT_EXPECT_EQ(ep.open_count, 0);
	}
}

KTEST(ehci, full_speed_isochronous_endpoints_are_refused)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_device *dev = device_at(9, USB_SPEED_FULL);
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x82, UE_ISOCHRONOUS,
	    {0, 2}, 1};
	static struct usb_endpoint ep;
	ep.desc = &ed;
	usbenv_console();
	usb_status err;
	(void)open_on(dev, &ep, USB_INTERVAL_DEFAULT, &err);
	KT_EXPECT_EQ(err, INVAL);
	KT_EXPECT_EQ(ep.open_count, 0);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "ehci0: error opening low/full speed isoc endpoint."));
	KT_EXPECT(usbenv_has_line(o, "ehci0: a low/full speed device is attached to a USB2 hub, "
	    "and transaction translations are not yet supported."));
	KT_EXPECT(usbenv_has_line(o, "ehci0: reattach the device to the root hub instead."));
}

// The root hub's one- and two-byte answers, asked with more and with
// less room than they take: the bytes given, the value, and nothing
// written past them.
KTEST(ehci, root_hub_short_answers_by_the_room_asked)
{
	usbenv_hook("hcsparams", 0x10 | 2);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	KT_ASSERT_EQ(usbenv_request(0x00, 9, 1, 0, 0, nullptr, nullptr), NORMAL_COMPLETION);
	static const struct {
		uint8_t type, req;
		uint16_t len;
		int n;
		uint8_t b0, b1;
	} cases[] = {
		{0x80, 8, 4, 1, 1, 0xee}, {0x80, 8, 1, 1, 1, 0xee}, {0x80, 8, 0, 0, 0xee, 0xee},
		{0x81, 10, 4, 1, 0, 0xee}, {0x81, 10, 1, 1, 0, 0xee}, {0x81, 10, 0, 0, 0xee, 0xee},
		{0x80, 0, 2, 2, 1, 0}, {0x80, 0, 1, 0, 0xee, 0xee},
		{0x81, 0, 4, 2, 0, 0}, {0x81, 0, 2, 2, 0, 0}, {0x81, 0, 1, 0, 0xee, 0xee},
		{0x82, 0, 4, 2, 0, 0}, {0x82, 0, 2, 2, 0, 0}, {0x82, 0, 1, 0, 0xee, 0xee},
	};
	for (const auto &c : cases) {
		uint8_t buf[8];
		memset(buf, 0xee, sizeof(buf));
		int n = -1;
		KT_EXPECT_EQ(usbenv_request(c.type, c.req, 0, 0, c.len, buf, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, c.n);
		KT_EXPECT_EQ(buf[0], c.b0);
		KT_EXPECT_EQ(buf[1], c.b1);
		KT_EXPECT_EQ(buf[2], 0xee);
	}
}

// A controller that never starts running is waited for 100 times a
// millisecond (each polled wait one more, after the reset's 4 ms), then
// given up with a message; one that runs gets its interrupts enabled.
KTEST(ehci, a_controller_that_never_runs_is_given_up_after_its_waits)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_hook("never_runs", 1);
	struct ehci_controller e2 = E();
	(void)usbenv_console();
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(ehci_init(&e2), IOERROR);
	const uint64_t waited = hw_clock_ns() - t0;
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ehci0: run timeout"));
	KT_EXPECT_EQ(usbenv_reg(0x140 + 0x08), 0);	// USBINTR
	KT_EXPECT_GE(waited, 204000000ull);
	KT_EXPECT_LT(waited, 205000000ull);
	usbenv_hook("never_runs", 0);
	struct ehci_controller e3 = E();
	KT_EXPECT_EQ(ehci_init(&e3), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_reg(0x140 + 0x08), (int64_t)e3.sc_intr_enable);
}

// A detach with no bus below: the controller waits 300 ms for what it
// ran to settle (polled here, so one millisecond more), hands its ports
// back to the companions and answers 0.
KTEST(ehci, a_detach_without_a_bus_hands_the_ports_back)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct ehci_controller e4 = E();
	KT_ASSERT_EQ(ehci_init(&e4), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_reg(0x140 + 0x40), 1);	// CONFIGFLAG
	e4.sc_usbbus.poll_depth = 1;
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(ehci_detach(&e4, 0), 0);
	const uint64_t waited = hw_clock_ns() - t0;
	KT_EXPECT_GE(waited, 301000000ull);
	KT_EXPECT_LT(waited, 302000000ull);
	KT_EXPECT_EQ(usbenv_reg(0x140 + 0x40), 0);
	(void)usbenv_console();
}
