// The mass-storage driver's attachment and wire protocols against the
// device models of tests/dev/usb/host/umass_models.cc on the controller
// model: each case a command through the driver's transfer method with
// the bus polled, so it has its verdict when the call returns.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/umassvar.h"
#include "dev/usb/umass_scsipi.h"
#include "dev/usb/umass_isdata.h"
#include "dev/ata/atavar.h"
#include "sys/disklabel.h"
#include "dev/scsipi/sdvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/usb/usb_event.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

extern struct cfattach umass_ca;

extern struct cfdriver umass_cd;

namespace {

constexpr int ADDR = 4;
enum { F_NONE, F_DATA_STALL, F_STATUS_STALL, F_STATUS_STALL_TWICE, F_PHASE, F_BAD_SIG,
    F_BAD_TAG, F_OLYMPUS, F_FAILED, F_SHORT_CSW, F_RANDOM };

struct usb_device dev;
struct usb_interface_descriptor idesc;
struct usb_endpoint_descriptor eds[3] = {
	{7, UDESC_ENDPOINT, 0x81, UE_BULK, {0x00, 0x02}, 0},
	{7, UDESC_ENDPOINT, 0x02, UE_BULK, {0x00, 0x02}, 0},
	{7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, {2, 0}, 1},
};
struct usb_endpoint eps[3];
struct usb_interface iface;
struct device selfs[2];
struct umass_softc scs[2];

struct ehci_controller &
E()
{
	return usbenv_sc.sc;
}

// The model (kind 0 Bulk-Only disk with highest LUN lun, 1 CBI floppy) on
// port 1, reset, at ADDR, with the device and interface records a hub
// would have made; the bus polled.
void
plug(int kind, int lun)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	KT_ASSERT_EQ(hw_test_hook("umassdev.plug", kind << 8 | lun), 0);
	KT_ASSERT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_ASSERT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	(void)hw_test_hook("umassdev.addr", ADDR);
	memset(&dev, 0, sizeof(dev));
	dev.bus = &E().sc_usbbus;
	dev.address = ADDR;
	dev.speed = USB_SPEED_HIGH;
	dev.quirks = &usbd_no_quirk;
	dev.lang_id = 0xffff;
	dev.default_ep.desc = &dev.default_ep_desc;
	dev.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	KT_ASSERT_EQ(usbd_setup_pipe(&dev, nullptr, &dev.default_ep, USB_INTERVAL_DEFAULT,
	    &dev.default_pipe), NORMAL_COMPLETION);
	dev.device_desc.bLength = 18;
	USETW(dev.device_desc.bcdUSB, 0x0200);
	USETW(dev.device_desc.bcdDevice, 0x0100);
	dev.device_desc.iManufacturer = 1;
	dev.device_desc.iProduct = 2;
	// UFI over Bulk-Only or over CBI with CCI: either way the adapter half
	// offers an ATAPI bus.
	idesc = {9, UDESC_INTERFACE, 0, 0, (uint8_t)(kind == 1 ? 3 : 2), 8, 4,
	    (uint8_t)(kind == 1 ? 0 : 0x50), 0};
	memset(eps, 0, sizeof(eps));
	for (int i = 0; i < 3; i++)
		eps[i].desc = &eds[i];
	memset(&iface, 0, sizeof(iface));
	iface.device = &dev;
	iface.desc = &idesc;
	iface.endpoints = eps;
	LIST_INIT(&iface.pipes);
	E().sc_usbbus.poll_depth = 1;
	(void)usbenv_console();
}

struct umass_softc *attach_any(int unit, uint16_t vendor, uint16_t product);

struct umass_softc *
attach(int unit, uint16_t vendor, uint16_t product)
{
	return attach_any(unit, vendor, product);
}

// The device offered to the driver and attached whatever its match.
struct umass_softc *
attach_any(int unit, uint16_t vendor, uint16_t product)
{
	struct device *self = &selfs[unit];
	struct umass_softc *sc = &scs[unit];
	memset(self, 0, sizeof(*self));
	memset(sc, 0, sizeof(*sc));
	snprintf(self->dv_xname, sizeof(self->dv_xname), "umass%d", unit);
	// The ATAPI bus attaches below it as below a configured umass.
	self->dv_cfdriver = &umass_cd;
	self->dv_cfattach = &umass_ca;
	self->dv_unit = unit;
	self->dv_flags = DVF_ACTIVE;
	self->dv_private = sc;
	USETW(dev.device_desc.idVendor, vendor);
	USETW(dev.device_desc.idProduct, product);
	struct usb_interface_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.port = 1;
	uaa.configno = 1;
	uaa.vendor = vendor;
	uaa.product = product;
	uaa.device = &dev;
	uaa.interface = &iface;
	uaa.class_ = idesc.bInterfaceClass;
	uaa.subclass = idesc.bInterfaceSubClass;
	uaa.protocol = idesc.bInterfaceProtocol;
	if (uaa.class_ == 8 && uaa.subclass >= 1 && uaa.subclass <= 6 && (uaa.protocol <= 2 ||
	    uaa.protocol == 0x50))
		KT_EXPECT(umass_ca.ca_match(nullptr, nullptr, &uaa) >= 5);
	const int s = splvm();
	umass_ca.ca_attach(nullptr, self, &uaa);
	splx(s);
	return sc;
}

struct outcome {
	int calls, residue, status;
};

void
record(struct umass_softc *, void *priv, int residue, int status)
{
	auto *o = (struct outcome *)priv;
	o->calls++;
	o->residue = residue;
	o->status = status;
}

uint8_t data[8192];

struct outcome
command(struct umass_softc *sc, const uint8_t *cdb, int len, int datalen, int dir)
{
	struct outcome o = {0, -1, -1};
	const int s = splvm();
	sc->sc_methods->wire_xfer(sc, 0, (void *)cdb, len, data, datalen, dir, 1000, record, &o);
	splx(s);
	return o;
}

const uint8_t TUR[6] = {0, 0, 0, 0, 0, 0};
const uint8_t READ_B2_8[10] = {0x28, 0, 0, 0, 0, 2, 0, 0, 8, 0};

} // namespace

KTEST(umass, match_by_quirk_entry_else_by_class_subclass_and_protocol)
{
	static const struct {
		uint16_t vendor, product;
		int class_, subclass, protocol, match;
	} cases[] = {
		{0x07b4, 0x0102, 8, 6, 0x50, 11},	// Olympus C-1
		{0x05ab, 0x5701, 0xff, 0, 0, 13},	// In-System Design ISD-200
		{0x14cd, 0x6600, 8, 6, 0x50, 13},	// SuperTop IDE bridge
		{0x5a5a, 0x0010, 8, 6, 0x50, 5},
		{0x5a5a, 0x0010, 8, 4, 0, 5},
		{0x5a5a, 0x0010, 8, 6, 0x62, 4},
		{0x5a5a, 0x0010, 8, 7, 0x50, 3},
		{0x5a5a, 0x0010, 8, 0, 0x50, 3},
		{0x5a5a, 0x0010, 3, 6, 0x50, 0},
	};
	for (const auto &c : cases) {
		struct usb_interface_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		uaa.class_ = c.class_;
		uaa.subclass = c.subclass;
		uaa.protocol = c.protocol;
		KT_EXPECT_EQ(umass_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

KTEST(umass, get_max_lun_sets_the_luns_and_the_all_luns_quirk)
{
	static const struct {
		int lun;	// 0xff: the request stalls
		int maxlun;
		bool all_luns;
	} cases[] = {{0xff, 0, false}, {0, 0, false}, {3, 3, true}};
	for (const auto &c : cases) {
		plug(0, c.lun);
		struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
		KT_EXPECT_EQ(sc->maxlun, c.maxlun);
		KT_EXPECT_EQ((sc->sc_busquirks & QUIRK_ALL_LUNS) != 0, c.all_luns);
		KT_EXPECT_EQ(sc->sc_wire, UMASS_WPROTO_BBB);
		KT_EXPECT(sc->sc_methods == &umass_bbb_methods);
		// The adapter offers an ATAPI bus; without the configuration's
		// tables loaded nothing takes it.
		KT_EXPECT(usbenv_has_line(usbenv_console(), "atapibus at umass0 not configured"));
		KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
	}
}

KTEST(umass, a_detach_with_a_user_inside_and_an_empty_request_are_said)
{
	static const struct {
		int users;	// ref_count at detach
		bool said;
	} cases[] = {{-1, false}, {1, true}};
	for (const auto &c : cases) {
		plug(0, 0);
		struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
		(void)usbenv_console();
		sc->sc_refcnt = c.users;
		KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
		KT_EXPECT_EQ(usbenv_has_line(usbenv_console(), "waiting for refcnt"), c.said);
	}
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(umass_scsipi_rec_of(sc) != nullptr);
	static const struct {
		int count, capped;
		bool said;
	} reqs[] = {{0, 0, true}, {512, 512, false}, {65536, 65536, false}};
	for (const auto &r : reqs) {
		(void)usbenv_console();
		static struct buf bp;
		memset(&bp, 0, sizeof(bp));
		bp.b_bcount = r.count;
		umass_scsipi_rec_of(sc)->sc_adapter.hba_minphys(&bp);
		KT_EXPECT_EQ(bp.b_bcount, r.capped);
		char want[64];
		snprintf(want, sizeof(want), "umass_scsipi_minphys count(%d) <= 0", r.count);
		KT_EXPECT_EQ(usbenv_has_line(usbenv_console(), want), r.said);
	}
	KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
}

KTEST(umass, bulk_only_verdicts_stalls_resets_and_messages)
{
	static const struct {
		const char *name;
		int fault;
		bool read;
		int status, residue, resets, clears_in;
		const char *message;	// a line the console must have, or null
	} cases[] = {
		{"read", F_NONE, true, STATUS_CMD_OK, 0, 0, 0, nullptr},
		{"no data", F_NONE, false, STATUS_CMD_OK, 0, 0, 0, nullptr},
		{"failed: the data pipe halts, then status 1", F_FAILED, true, STATUS_CMD_FAILED, 4096,
		    0, 1, nullptr},
		{"data stall cleared, status read", F_DATA_STALL, true, STATUS_CMD_OK, 4096, 0, 1,
		    nullptr},
		{"status stall cleared, status read again", F_STATUS_STALL, false, STATUS_CMD_OK, 0, 0,
		    1, nullptr},
		{"second status read fails", F_STATUS_STALL_TWICE, false, STATUS_WIRE_FAILED, 0, 1, 2,
		    nullptr},
		{"phase error", F_PHASE, false, STATUS_WIRE_FAILED, 0, 1, 1,
		    "umass0: Phase Error, residue = 0"},
		{"bad signature", F_BAD_SIG, false, STATUS_WIRE_FAILED, 0, 1, 1,
		    "umass0: Invalid CSW: sig 0x12345678 should be 0x53425355"},
		{"USBU from another device", F_OLYMPUS, false, STATUS_WIRE_FAILED, 0, 1, 1,
		    "umass0: Invalid CSW: sig 0x55425355 should be 0x53425355"},
		{"bad tag", F_BAD_TAG, false, STATUS_WIRE_FAILED, 0, 1, 1, "tag"},
		{"short status wrapper", F_SHORT_CSW, false, STATUS_WIRE_FAILED, 0, 1, 2, nullptr},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(sc->sc_methods != nullptr);
	for (const auto &c : cases) {
		const int64_t resets0 = hw_test_hook("umassdev.resets", 0);
		const int64_t clears0 = hw_test_hook("umassdev.clears", 0x81);
		const uint32_t tag = umass_next_tag;
		if (c.fault != F_NONE)
			(void)hw_test_hook("umassdev.fault", c.fault);
		memset(data, 0xee, sizeof(data));
		struct outcome o = c.read ? command(sc, READ_B2_8, 10, 4096, DIR_IN)
		    : command(sc, TUR, 6, 0, DIR_NONE);
		const char *out = usbenv_console();
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(o.status, c.status);
		KT_EXPECT_EQ(o.residue, c.residue);
		KT_EXPECT_EQ(hw_test_hook("umassdev.resets", 0) - resets0, c.resets);
		KT_EXPECT_EQ(hw_test_hook("umassdev.clears", 0x81) - clears0, c.clears_in);
		KT_EXPECT_EQ(hw_test_hook("umassdev.tag", 0), (int64_t)tag);
		KT_EXPECT_EQ(sc->transfer_state, TSTATE_IDLE);
		if (c.message != nullptr && strcmp(c.message, "tag") == 0) {
			char want[96];
			snprintf(want, sizeof(want), "umass0: Invalid CSW: tag %d should be %d",
			    (int)(tag ^ 0xff), (int)tag);
			KT_EXPECT(usbenv_has_line(out, want));
		} else if (c.message != nullptr) {
			KT_EXPECT(usbenv_has_line(out, c.message));
		}
		if (c.read && c.status == STATUS_CMD_OK && c.residue == 0)
			for (int i = 0; i < 4096; i++)
				KT_ASSERT_EQ(data[i], (uint8_t)(2 * 3 + i / 512 * 3 + i));
		if (o.status != c.status)
			printf("case %s\n", c.name);
	}
}

// Bulk-Only recovery whose own requests the device refuses: a halt's
// clear refused, at the data or the status stage, takes the reset
// sequence; a refused reset or clear in that sequence is said and the
// sequence goes on; the command fails on the wire either way.
KTEST(umass, bulk_only_recovery_with_its_requests_refused)
{
	static const struct {
		int fault;
		bool read;
		int refuse;		// type | request << 8 | times << 16
		int residue, resets, clears_in, clears_out;
		const char *message, *message2;
	} cases[] = {
		{F_DATA_STALL, true, 0x02 | 1 << 8 | 1 << 16, 4096, 1, 2, 1,
		    "umass0: BBB bulk-in stall clear failed, STALLED", nullptr},
		{F_STATUS_STALL, false, 0x02 | 1 << 8 | 1 << 16, 0, 1, 2, 1,
		    "umass0: BBB bulk-", "stall clear failed, STALLED"},
		{F_PHASE, false, 0x21 | 0xff << 8 | 1 << 16, 0, 0, 1, 1,
		    "umass0: BBB reset failed, STALLED", nullptr},
		{F_PHASE, false, 0x02 | 1 << 8 | 2 << 16, 0, 1, 1, 1,
		    "umass0: BBB bulk-in clear stall failed, STALLED",
		    "umass0: BBB bulk-out clear stall failed, STALLED"},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(sc->sc_methods == &umass_bbb_methods);
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		const int64_t resets0 = hw_test_hook("umassdev.resets", 0);
		const int64_t in0 = hw_test_hook("umassdev.clears", 0x81);
		const int64_t out0 = hw_test_hook("umassdev.clears", 0x02);
		(void)usbenv_console();
		(void)hw_test_hook("umassdev.fault", c.fault);
		KT_ASSERT_EQ(hw_test_hook("umassdev.refuse", c.refuse), 0);
		struct outcome o = c.read ? command(sc, READ_B2_8, 10, 4096, DIR_IN)
		    : command(sc, TUR, 6, 0, DIR_NONE);
		const char *out = usbenv_console();
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(row << 8 | o.status, row << 8 | STATUS_WIRE_FAILED);
		KT_EXPECT_EQ(row << 16 | o.residue, row << 16 | c.residue);
		KT_EXPECT_EQ(row << 8 | (int)(hw_test_hook("umassdev.resets", 0) - resets0),
		    row << 8 | c.resets);
		KT_EXPECT_EQ(row << 8 | (int)(hw_test_hook("umassdev.clears", 0x81) - in0),
		    row << 8 | c.clears_in);
		KT_EXPECT_EQ(row << 8 | (int)(hw_test_hook("umassdev.clears", 0x02) - out0),
		    row << 8 | c.clears_out);
		KT_EXPECT_EQ(sc->transfer_state, TSTATE_IDLE);
		KT_EXPECT(strstr(out, c.message) != nullptr);
		if (c.message2 != nullptr)
			KT_EXPECT(strstr(out, c.message2) != nullptr);
		// The device is fine for the next command.
		memset(data, 0xee, sizeof(data));
		o = command(sc, READ_B2_8, 10, 4096, DIR_IN);
		KT_EXPECT_EQ(row << 8 | o.status, row << 8 | STATUS_CMD_OK);
		KT_EXPECT_EQ(data[4095], (uint8_t)(2 * 3 + 7 * 3 + 4095));
	}
}

// The Bulk-Only class's thirteen pairings of what the host expects (n
// nothing, i in, o out) and what the device means to do: equal, more,
// less or the other way. A phase error resets and reports the whole
// length as residue.
KTEST(umass, the_thirteen_host_and_device_cases)
{
	static const struct {
		const char *name;
		uint8_t op;	// 0 TEST UNIT READY, 0x28 READ(10), 0x2a WRITE(10)
		int lba, blocks, hlen, hdir;
		int status, residue, resets;
	} cases[] = {
		{"1 Hn = Dn", 0x00, 0, 0, 0, DIR_NONE, STATUS_CMD_OK, 0, 0},
		{"2 Hn < Di", 0x28, 0, 1, 0, DIR_NONE, STATUS_WIRE_FAILED, 0, 1},
		{"3 Hn < Do", 0x2a, 100, 1, 0, DIR_NONE, STATUS_WIRE_FAILED, 0, 1},
		{"4 Hi > Dn", 0x00, 0, 0, 512, DIR_IN, STATUS_CMD_OK, 512, 0},
		{"5 Hi > Di", 0x28, 0, 1, 1024, DIR_IN, STATUS_CMD_OK, 512, 0},
		{"6 Hi = Di", 0x28, 0, 2, 1024, DIR_IN, STATUS_CMD_OK, 0, 0},
		{"7 Hi < Di", 0x28, 0, 2, 512, DIR_IN, STATUS_WIRE_FAILED, 512, 1},
		{"8 Hi <> Do", 0x2a, 100, 1, 512, DIR_IN, STATUS_WIRE_FAILED, 512, 1},
		{"9 Ho > Dn", 0x00, 0, 0, 512, DIR_OUT, STATUS_CMD_OK, 512, 0},
		{"10 Ho <> Di", 0x28, 0, 1, 512, DIR_OUT, STATUS_WIRE_FAILED, 512, 1},
		{"11 Ho > Do", 0x2a, 100, 1, 1024, DIR_OUT, STATUS_CMD_OK, 512, 0},
		{"12 Ho = Do", 0x2a, 101, 1, 512, DIR_OUT, STATUS_CMD_OK, 0, 0},
		{"13 Ho < Do", 0x2a, 102, 2, 512, DIR_OUT, STATUS_WIRE_FAILED, 512, 1},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(sc->sc_methods != nullptr);
	for (const auto &c : cases) {
		const int64_t resets0 = hw_test_hook("umassdev.resets", 0);
		uint8_t cdb[10] = {c.op, 0, 0, 0, 0, (uint8_t)c.lba, 0, 0, (uint8_t)c.blocks, 0};
		for (int i = 0; i < (int)sizeof(data); i++)
			data[i] = (uint8_t)(i * 5 + 1);
		struct outcome o = command(sc, cdb, c.op == 0 ? 6 : 10, c.hlen, c.hdir);
		(void)usbenv_console();
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(o.status, c.status);
		KT_EXPECT_EQ(o.residue, c.residue);
		KT_EXPECT_EQ(hw_test_hook("umassdev.resets", 0) - resets0, c.resets);
		if (o.status != c.status || o.residue != c.residue)
			printf("case %s\n", c.name);
		if (c.op == 0x28 && c.status == STATUS_CMD_OK)
			for (int i = 0; i < c.blocks * 512; i++)
				KT_ASSERT_EQ(data[i], (uint8_t)(i / 512 * 3 + i));
		if (c.op == 0x2a) {
			// Written only when the host sent at least what the command wants.
			const bool written = c.status == STATUS_CMD_OK;
			for (int i = 0; i < 512; i += 97)
				KT_EXPECT_EQ(hw_test_hook("umassdev.byte", c.lba * 512 + i),
				    written ? (uint8_t)(i * 5 + 1) : (uint8_t)(c.lba * 3 + i));
		}
	}
}

KTEST(umass, an_olympus_c1_may_answer_usbu)
{
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x07b4, 0x0102);
	KT_EXPECT_EQ(sc->sc_quirks, (uint32_t)WRONG_CSWSIG);
	(void)hw_test_hook("umassdev.fault", F_OLYMPUS);
	struct outcome o = command(sc, TUR, 6, 0, DIR_NONE);
	KT_EXPECT_EQ(o.status, STATUS_CMD_OK);
	KT_EXPECT_EQ(hw_test_hook("umassdev.resets", 0), 0);
}

KTEST(umass, a_second_device_takes_the_next_tag_of_the_shared_counter)
{
	plug(0, 0);
	struct umass_softc *a = attach(0, 0x5a5a, 0x0010);
	(void)command(a, TUR, 6, 0, DIR_NONE);
	const int64_t first = hw_test_hook("umassdev.tag", 0);
	KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
	struct umass_softc *b = attach(1, 0x5a5a, 0x0010);
	KT_EXPECT_EQ(command(b, TUR, 6, 0, DIR_NONE).status, STATUS_CMD_OK);
	KT_EXPECT_EQ(hw_test_hook("umassdev.tag", 0), first + 1);
}

KTEST(umass, cbi_verdicts_from_the_command_stage_and_the_interrupt_block)
{
	static const struct {
		const char *name;
		bool accept;		// ADSC answered (else stalled)
		int intr;		// the 2-byte interrupt block, -1 none
		int status, residue;
	} cases[] = {
		{"command refused", false, -1, STATUS_CMD_FAILED, 512},
		{"passed", true, 0x0000, STATUS_CMD_OK, 0},
		{"UFI sense code: failed", true, 0x003a, STATUS_CMD_FAILED, 0},
	};
	for (const auto &c : cases) {
		plug(1, 0);
		struct umass_softc *sc = attach(0, 0x5a5a, 0x0011);
		KT_ASSERT(sc->sc_methods == &umass_cbi_methods);
		KT_EXPECT_EQ(sc->sc_wire, UMASS_WPROTO_CBI_I);
		if (c.accept)
			(void)hw_test_hook("umassdev.cbi", 0);
		if (c.intr >= 0)
			(void)hw_test_hook("umassdev.cbi", 2 | c.intr << 8);
		(void)hw_test_hook("umassdev.cbi", 3);
		static const uint8_t read[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1};
		struct outcome o = command(sc, read, 12, 512, DIR_IN);
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(o.status, c.status);
		KT_EXPECT_EQ(o.residue, c.residue);
		// One command block and no reset block (also an ADSC request).
		KT_EXPECT_EQ(hw_test_hook("umassdev.class_requests", 0), 1);
		if (o.status != c.status)
			printf("case %s\n", c.name);
	}
}

// The CBI paths past a plain command: a halted data or interrupt pipe is
// cleared and fails the command; a pipe that stops answering takes the
// reset sequence (the reset block, then both bulk pipes cleared); without
// the interrupt status the verdict is unknown; for command sets other
// than UFI the interrupt block's second byte is the verdict.
KTEST(umass, cbi_stalls_resets_and_the_interrupt_block_of_other_command_sets)
{
	enum { HALT_IN = 1, HALT_INTR = 2, DEAD_IN = 4, DATA = 8 };
	static const struct {
		const char *name;
		uint8_t subclass, protocol;
		int setup;
		int intr;		// the interrupt block, -1 none
		int status, residue;
		int clear_in, clear_out, clear_intr, adscs;
	} cases[] = {
		{"bulk-in halted", 4, 0, HALT_IN, -1, STATUS_CMD_FAILED, 512, 1, 0, 0, 1},
		{"interrupt pipe halted", 4, 0, DATA | HALT_INTR, -1, STATUS_CMD_FAILED, 512, 0, 0,
		    1, 1},
		{"bulk-in dead", 4, 0, DEAD_IN, -1, STATUS_WIRE_FAILED, 512, 1, 1, 0, 2},
		{"no interrupt status", 4, 1, DATA, -1, STATUS_CMD_UNKNOWN, 0, 0, 0, 0, 1},
		{"SCSI passed", 6, 0, DATA, 0x0000, STATUS_CMD_OK, 0, 0, 0, 0, 1},
		{"SCSI failed", 6, 0, DATA, 0x0100, STATUS_CMD_FAILED, 0, 0, 0, 0, 1},
		{"SCSI phase error", 6, 0, DATA, 0x0200, STATUS_WIRE_FAILED, 0, 0, 0, 0, 1},
		{"SCSI persistent failure", 6, 0, DATA, 0x0300, STATUS_CMD_FAILED, 0, 0, 0, 0, 1},
		{"SCSI verdict from the low bits", 6, 0, DATA, 0x0400, STATUS_CMD_OK, 0, 0, 0, 0, 1},
		{"UFI sense in the second byte", 4, 0, DATA, 0x0100, STATUS_CMD_FAILED, 0, 0, 0, 0,
		    1},
	};
	for (const auto &c : cases) {
		plug(1, 0);
		idesc.bInterfaceSubClass = c.subclass;
		idesc.bInterfaceProtocol = c.protocol;
		struct umass_softc *sc = attach(0, 0x5a5a, 0x0011);
		KT_ASSERT(sc->sc_methods == &umass_cbi_methods);
		(void)hw_test_hook("umassdev.cbi", 0);
		if (c.setup & DATA)
			(void)hw_test_hook("umassdev.cbi", 3);
		if (c.setup & HALT_IN)
			(void)hw_test_hook("umassdev.cbi", 4 | 0x81 << 8);
		if (c.setup & HALT_INTR)
			(void)hw_test_hook("umassdev.cbi", 4 | 0x83 << 8);
		if (c.setup & DEAD_IN)
			(void)hw_test_hook("umassdev.cbi", 5 | 0x81 << 8);
		if (c.intr >= 0)
			(void)hw_test_hook("umassdev.cbi", 2 | c.intr << 8);
		static const uint8_t read[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1};
		(void)usbenv_console();
		struct outcome o = command(sc, read, 12, 512, DIR_IN);
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(o.status, c.status);
		KT_EXPECT_EQ(o.residue, c.residue);
		KT_EXPECT_EQ(hw_test_hook("umassdev.clears", 0x81), c.clear_in);
		KT_EXPECT_EQ(hw_test_hook("umassdev.clears", 0x02), c.clear_out);
		KT_EXPECT_EQ(hw_test_hook("umassdev.clears", 0x83), c.clear_intr);
		KT_EXPECT_EQ(hw_test_hook("umassdev.class_requests", 0), c.adscs);
		if (c.adscs == 2) {
			// The reset block: SEND DIAGNOSTIC with the self-test bit,
			// the rest 0xff, twelve bytes.
			KT_EXPECT_EQ(hw_test_hook("umassdev.adsc_byte", 0), 0x1d);
			KT_EXPECT_EQ(hw_test_hook("umassdev.adsc_byte", 1), 0x04);
			for (int i = 2; i < 12; i++)
				KT_EXPECT_EQ(hw_test_hook("umassdev.adsc_byte", i), 0xff);
			KT_EXPECT_EQ(hw_test_hook("umassdev.adsc_byte", 12), -1);
		}
		if (o.status != c.status || o.residue != c.residue)
			printf("case %s\n", c.name);
		KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
	}
}

// CBI recovery whose own requests the device refuses: a halted data or
// interrupt pipe whose clear is refused takes the reset sequence, and a
// refused clear inside that sequence is said and the sequence goes on;
// the command fails on the wire.
KTEST(umass, cbi_recovery_with_its_requests_refused)
{
	enum { HALT_IN = 1, HALT_INTR = 2, DEAD_IN = 4, DATA = 8 };
	static const struct {
		int setup, refuse_clears;
		int residue, clear_in, clear_out, clear_intr, adscs;
		const char *message, *message2;
	} cases[] = {
		{HALT_IN, 1, 512, 2, 1, 0, 2, "umass0: CBI bulk-in stall clear failed, STALLED",
		    nullptr},
		{DATA | HALT_INTR, 1, 512, 1, 1, 1, 2,
		    "umass0: CBI intr-in stall clear failed, STALLED", nullptr},
		{DEAD_IN, 2, 512, 1, 1, 0, 2, "umass0: CBI bulk-in stall clear failed, STALLED",
		    "umass0: CBI bulk-out stall clear failed, STALLED"},
	};
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		plug(1, 0);
		idesc.bInterfaceSubClass = 4;
		idesc.bInterfaceProtocol = 0;
		struct umass_softc *sc = attach(0, 0x5a5a, 0x0011);
		KT_ASSERT(sc->sc_methods == &umass_cbi_methods);
		(void)hw_test_hook("umassdev.cbi", 0);
		if (c.setup & DATA)
			(void)hw_test_hook("umassdev.cbi", 3);
		if (c.setup & HALT_IN)
			(void)hw_test_hook("umassdev.cbi", 4 | 0x81 << 8);
		if (c.setup & HALT_INTR)
			(void)hw_test_hook("umassdev.cbi", 4 | 0x83 << 8);
		if (c.setup & DEAD_IN)
			(void)hw_test_hook("umassdev.cbi", 5 | 0x81 << 8);
		KT_ASSERT_EQ(hw_test_hook("umassdev.refuse", 0x02 | 1 << 8 | c.refuse_clears << 16),
		    0);
		static const uint8_t read[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1};
		(void)usbenv_console();
		struct outcome o = command(sc, read, 12, 512, DIR_IN);
		const char *out = usbenv_console();
		KT_EXPECT_EQ(o.calls, 1);
		KT_EXPECT_EQ(row << 8 | o.status, row << 8 | STATUS_WIRE_FAILED);
		KT_EXPECT_EQ(row << 16 | o.residue, row << 16 | c.residue);
		KT_EXPECT_EQ(row << 8 | (int)hw_test_hook("umassdev.clears", 0x81),
		    row << 8 | c.clear_in);
		KT_EXPECT_EQ(row << 8 | (int)hw_test_hook("umassdev.clears", 0x02),
		    row << 8 | c.clear_out);
		KT_EXPECT_EQ(row << 8 | (int)hw_test_hook("umassdev.clears", 0x83),
		    row << 8 | c.clear_intr);
		KT_EXPECT_EQ(row << 8 | (int)hw_test_hook("umassdev.class_requests", 0),
		    row << 8 | c.adscs);
		KT_EXPECT(usbenv_has_line(out, c.message));
		if (c.message2 != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.message2));
		KT_EXPECT_EQ(sc->transfer_state, TSTATE_IDLE);
		KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
	}
}

namespace {

struct scsipi_periph periph;
struct scsipi_xfer xs;
uint8_t big[65537];

// A transfer as the midlayer hands it over: one periph of the adapter's
// channel, SCSI version ansi; READ(10) of blocks from 0 into big.
int
adapter_run(struct umass_softc *sc, int ansi, int blocks, int buflen, int ctl)
{
	struct umass_scsipi_rec *rec = umass_scsipi_rec_of(sc);
	struct scsipi_channel *chan = &rec->sc_channel;
	TAILQ_INIT(&chan->chn_waitq);
	TAILQ_INIT(&chan->chn_done_queue);
	memset(&periph, 0, sizeof(periph));
	periph.periph_bus = chan;
	periph.periph_ansi = ansi;
	periph.periph_slots = 1;
	periph.periph_issued = 1;
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_ctl = ctl | XS_CTL_IN;
	xs.xs_time_ms = 1000;
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 10;
	const uint8_t rd[10] = {0x28, 0, 0, 0, 0, 0, 0, (uint8_t)(blocks >> 8), (uint8_t)blocks, 0};
	memcpy(xs.xs_cdbbuf, rd, sizeof(rd));
	xs.xs_databuf = big;
	xs.xs_buflen = buflen;
	xs.xs_leftover = -1;
	const int s = splvm();
	rec->sc_adapter.hba_request(chan, SCSIPI_REQ_RUN, &xs);
	splx(s);
	KT_EXPECT(xs.xs_state & XS_ST_DONE);
	return xs.xs_result;
}

} // namespace

KTEST(umass_scsipi, transfers_limits_sense_and_polled_verdicts)
{
	static const struct {
		const char *name;
		int fault, ansi, blocks, buflen, ctl;
		int result, sense_len;	// sense_len: REQUEST SENSE's allocation, 0 none
		const char *message;
	} cases[] = {
		{"64 KiB", F_NONE, 2, 128, 65536, 0, XS_R_OK, 0, nullptr},
		{"64 KiB polled", F_NONE, 2, 128, 65536, XS_CTL_POLLED, XS_R_OK, 0, nullptr},
		{"one byte more", F_NONE, 2, 128, 65537, 0, XS_R_DRVFAIL, 0,
		    "umass_cmd: large datalen, 65537"},
		{"failed on SCSI-2: 18 bytes of sense", F_FAILED, 2, 8, 4096, 0, XS_R_HAVE_SENSE, 18,
		    nullptr},
		{"failed on version 5: 32 asked, residue 14", F_FAILED, 5, 8, 4096, 0, XS_R_HAVE_SENSE,
		    32, nullptr},
		{"failed while polled: no sense", F_FAILED, 2, 8, 4096, XS_CTL_POLLED, XS_R_DRVFAIL, 0,
		    nullptr},
		{"wire failure", F_PHASE, 2, 8, 4096, 0, XS_R_BUS_RESET, 0, nullptr},
		{"wire failure while polled", F_PHASE, 2, 8, 4096, XS_CTL_POLLED, XS_R_DRVFAIL, 0,
		    nullptr},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(umass_scsipi_rec_of(sc) != nullptr);
	KT_EXPECT_EQ(umass_scsipi_rec_of(sc)->sc_channel.chn_def_quirks & QUIRK_BIG_CMDS_ONLY,
	    QUIRK_BIG_CMDS_ONLY);
	for (const auto &c : cases) {
		if (c.fault != F_NONE)
			(void)hw_test_hook("umassdev.fault", c.fault);
		memset(big, 0xee, sizeof(big));
		const int result = adapter_run(sc, c.ansi, c.blocks, c.buflen, c.ctl);
		const char *out = usbenv_console();
		KT_EXPECT_EQ(result, c.result);
		if (c.sense_len != 0) {
			KT_EXPECT_EQ(hw_test_hook("umassdev.cdb", 0), 0x03);
			KT_EXPECT_EQ(hw_test_hook("umassdev.cdb", 4), c.sense_len);
			KT_EXPECT_EQ(xs.xs_sensebuf[0], 0x70);
			KT_EXPECT_EQ(xs.xs_sensebuf[2], 0x03);	// MEDIUM ERROR
			KT_EXPECT_EQ(xs.xs_sensebuf[12], 0x11);
			KT_EXPECT_EQ(xs.xs_leftover, 4096);
		} else {
			KT_EXPECT(hw_test_hook("umassdev.cdb", 0) != 0x03);
		}
		if (c.result == XS_R_OK) {
			KT_EXPECT_EQ(xs.xs_leftover, 0);
			for (int i = 0; i < c.buflen; i++)
				KT_ASSERT_EQ(big[i], (uint8_t)(i / 512 * 3 + i));
		}
		if (c.message != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.message));
		KT_EXPECT_EQ(sc->sc_sense, 0);
		if (result != c.result)
			printf("case %s\n", c.name);
	}
}

namespace {

// A stand-in wire under the adapter: each call's arguments kept, and
// answered at once with the next scripted residue and status (a status
// of -1: never answered).
struct wire_call {
	int lun, cmdlen, datalen, dir;
	uint8_t cdb[16];
	void *data;
	uint32_t timeout;
};
struct wire_call wire_calls[4];
int wire_ncalls;
int wire_answers[4][2];

void
stand_wire_xfer(struct umass_softc *sc, int lun, void *cmd, int cmdlen, void *data, int datalen,
    int dir, uint32_t timeout, umass_callback cb, void *priv)
{
	KT_ASSERT(wire_ncalls < 4);
	struct wire_call *c = &wire_calls[wire_ncalls];
	c->lun = lun;
	c->cmdlen = cmdlen;
	memset(c->cdb, 0, sizeof(c->cdb));
	memcpy(c->cdb, cmd, (size_t)(cmdlen < 16 ? cmdlen : 16));
	c->data = data;
	c->datalen = datalen;
	c->dir = dir;
	c->timeout = timeout;
	const int *a = wire_answers[wire_ncalls++];
	if (a[1] >= 0)
		cb(sc, priv, a[0], a[1]);
}

const struct umass_wire_methods stand_wire = {stand_wire_xfer, nullptr, nullptr};

} // namespace

// The adapter's request by what it hands the wire and what it makes of
// the wire's residue and status: the command's own fields, one REQUEST
// SENSE after a failed or unknown status (6 bytes, 12 for UFI and ATAPI;
// 18 asked below version 5, else 32) whose residue must be 0 or 14, and
// the polled path's verdicts, no answer being a timeout.
KTEST(umass_scsipi, verdicts_by_the_wires_status_and_residue)
{
	constexpr int OK = STATUS_CMD_OK, UNK = STATUS_CMD_UNKNOWN, FAIL = STATUS_CMD_FAILED,
	    WIRE = STATUS_WIRE_FAILED, NONE = -1;
	static const struct {
		int ctl, cmd, ansi, buflen, cdblen;
		int res, st, sres, sst;		// the command's answer, the sense's
		int result, leftover, calls, dir, sense_cmdlen, sense_len;
	} cases[] = {
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 2, 4096, 10, 0, OK, 0, 0, XS_R_OK, 0, 1, DIR_IN, 0, 0},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 2, 4096, 10, 100, OK, 0, 0, XS_R_OK, 100, 1, DIR_IN, 0,
		    0},
		{XS_CTL_OUT, UMASS_CPROTO_SCSI, 2, 512, 10, 0, OK, 0, 0, XS_R_OK, 0, 1, DIR_OUT, 0, 0},
		{XS_CTL_OUT, UMASS_CPROTO_SCSI, 2, 0, 6, 0, OK, 0, 0, XS_R_OK, 0, 1, DIR_NONE, 0, 0},
		{0, UMASS_CPROTO_SCSI, 2, 512, 6, 0, OK, 0, 0, XS_R_OK, 0, 1, DIR_NONE, 0, 0},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 2, 4096, 20, 0, OK, 0, 0, XS_R_OK, 0, 1, DIR_IN, 0, 0},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 2, 4096, 10, 4096, FAIL, 0, OK, XS_R_HAVE_SENSE, 4096,
		    2, DIR_IN, 6, 18},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 5, 4096, 10, 7, UNK, 14, OK, XS_R_HAVE_SENSE, 7, 2,
		    DIR_IN, 6, 32},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 4, 4096, 10, 0, FAIL, 13, OK, XS_R_ERRREG, 0, 2, DIR_IN,
		    6, 18},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 5, 4096, 10, 0, FAIL, 15, OK, XS_R_ERRREG, 0, 2, DIR_IN,
		    6, 32},
		{XS_CTL_IN, UMASS_CPROTO_UFI, 2, 4096, 12, 0, FAIL, 0, FAIL, XS_R_DRVFAIL, 0, 2,
		    DIR_IN, 12, 18},
		{XS_CTL_IN, UMASS_CPROTO_ATAPI, 2, 4096, 12, 0, FAIL, 0, WIRE, XS_R_DRVFAIL, 0, 2,
		    DIR_IN, 12, 18},
		{XS_CTL_IN, UMASS_CPROTO_RBC, 2, 4096, 10, 0, FAIL, 0, UNK, XS_R_HAVE_SENSE, 0, 2,
		    DIR_IN, 6, 18},
		{XS_CTL_IN, UMASS_CPROTO_SCSI, 2, 4096, 10, 0, WIRE, 0, 0, XS_R_BUS_RESET, 0, 1,
		    DIR_IN, 0, 0},
		{XS_CTL_IN | XS_CTL_POLLED, UMASS_CPROTO_SCSI, 2, 4096, 10, 9, OK, 0, 0, XS_R_OK, 9, 1,
		    DIR_IN, 0, 0},
		{XS_CTL_IN | XS_CTL_POLLED, UMASS_CPROTO_SCSI, 2, 4096, 10, 0, FAIL, 0, 0,
		    XS_R_DRVFAIL, 0, 1, DIR_IN, 0, 0},
		{XS_CTL_IN | XS_CTL_POLLED, UMASS_CPROTO_SCSI, 2, 4096, 10, 0, UNK, 0, 0,
		    XS_R_DRVFAIL, 0, 1, DIR_IN, 0, 0},
		{XS_CTL_IN | XS_CTL_POLLED, UMASS_CPROTO_SCSI, 2, 4096, 10, 0, NONE, 0, 0,
		    XS_R_TIMED_OUT, 0, 1, DIR_IN, 0, 0},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	struct umass_scsipi_rec *rec = umass_scsipi_rec_of(sc);
	KT_ASSERT(rec != nullptr);
	const struct umass_wire_methods *const real = sc->sc_methods;
	const uint8_t saved_cmd = sc->sc_cmd;
	struct scsipi_channel *chan = &rec->sc_channel;
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		sc->sc_methods = &stand_wire;
		sc->sc_cmd = (uint8_t)c.cmd;
		wire_ncalls = 0;
		memset(wire_calls, 0, sizeof(wire_calls));
		wire_answers[0][0] = c.res;
		wire_answers[0][1] = c.st;
		wire_answers[1][0] = c.sres;
		wire_answers[1][1] = c.sst;
		TAILQ_INIT(&chan->chn_waitq);
		TAILQ_INIT(&chan->chn_done_queue);
		memset(&periph, 0, sizeof(periph));
		periph.periph_bus = chan;
		periph.periph_ansi = c.ansi;
		periph.periph_lunno = 1;
		periph.periph_slots = 1;
		periph.periph_issued = 1;
		memset(&xs, 0, sizeof(xs));
		xs.xs_owner = &periph;
		xs.xs_ctl = c.ctl;
		xs.xs_time_ms = 4321;
		xs.xs_cdb = xs.xs_cdbbuf;
		xs.xs_cdblen = c.cdblen;
		for (int i = 0; i < (int)sizeof(xs.xs_cdbbuf); i++)
			xs.xs_cdbbuf[i] = (uint8_t)(0x40 + i);
		xs.xs_databuf = big;
		xs.xs_buflen = c.buflen;
		xs.xs_leftover = -1;
		memset(xs.xs_sensebuf, 0xee, sizeof(xs.xs_sensebuf));
		const int s = splvm();
		rec->sc_adapter.hba_request(chan, SCSIPI_REQ_RUN, &xs);
		splx(s);
		sc->sc_methods = real;
		sc->sc_cmd = saved_cmd;
		// The row rides along, so a failure names it.
		KT_EXPECT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ(row << 8 | xs.xs_result, row << 8 | c.result);
		KT_EXPECT_EQ(row << 24 | xs.xs_leftover, row << 24 | c.leftover);
		KT_ASSERT_EQ(row << 8 | wire_ncalls, row << 8 | c.calls);
		KT_EXPECT_EQ(sc->sc_sense, 0);
		const struct wire_call *w = &wire_calls[0];
		KT_EXPECT_EQ(w->lun, 1);
		KT_EXPECT_EQ(row << 8 | w->cmdlen, row << 8 | (c.cdblen > 16 ? 16 : c.cdblen));
		KT_EXPECT_EQ(memcmp(w->cdb, xs.xs_cdbbuf, (size_t)w->cmdlen), 0);
		KT_EXPECT(w->data == big);
		KT_EXPECT_EQ(w->datalen, c.buflen);
		KT_EXPECT_EQ(row << 8 | w->dir, row << 8 | c.dir);
		KT_EXPECT_EQ(w->timeout, 4321u);
		if (c.calls < 2)
			continue;
		w = &wire_calls[1];
		KT_EXPECT_EQ(w->lun, 1);
		KT_EXPECT_EQ(row << 8 | w->cmdlen, row << 8 | c.sense_cmdlen);
		const uint8_t want[12] = {0x03, 1 << 5, 0, 0, (uint8_t)c.sense_len, 0};
		KT_EXPECT_EQ(memcmp(w->cdb, want, sizeof(want)), 0);
		KT_EXPECT(w->data == xs.xs_sensebuf);
		KT_EXPECT_EQ(row << 8 | w->datalen, row << 8 | c.sense_len);
		KT_EXPECT_EQ(w->dir, DIR_IN);
		KT_EXPECT_EQ(w->timeout, 4321u);
		// The sense buffer is cleared before the wire fills it.
		KT_EXPECT_EQ(xs.xs_sensebuf[0], 0);
		KT_EXPECT_EQ(xs.xs_sensebuf[sizeof(xs.xs_sensebuf) - 1], 0);
	}
	// A dying device's commands fail without reaching the wire.
	sc->sc_methods = &stand_wire;
	wire_ncalls = 0;
	sc->sc_dying = 1;
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_ctl = XS_CTL_IN;
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 10;
	xs.xs_databuf = big;
	xs.xs_buflen = 512;
	TAILQ_INIT(&chan->chn_waitq);
	TAILQ_INIT(&chan->chn_done_queue);
	const int s = splvm();
	rec->sc_adapter.hba_request(chan, SCSIPI_REQ_RUN, &xs);
	splx(s);
	sc->sc_dying = 0;
	sc->sc_methods = real;
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(wire_ncalls, 0);
}

KTEST(umass_scsipi, floppy_geometry_only_for_ufi_1440_and_2880_sectors)
{
	static const struct {
		uint8_t cmd;
		unsigned long sectors;
		int set;
		uint32_t cyls, heads, secs;
	} cases[] = {
		{UMASS_CPROTO_UFI, 2880, 1, 80, 2, 18},
		{UMASS_CPROTO_UFI, 1440, 1, 80, 2, 9},
		{UMASS_CPROTO_UFI, 2000, 0, 0, 0, 0},
		{UMASS_CPROTO_SCSI, 2880, 0, 0, 0, 0},
	};
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	struct umass_scsipi_rec *rec = umass_scsipi_rec_of(sc);
	KT_ASSERT(rec != nullptr);
	memset(&periph, 0, sizeof(periph));
	periph.periph_bus = &rec->sc_channel;
	for (const auto &c : cases) {
		sc->sc_cmd = c.cmd;
		struct sd_geometry g;
		memset(&g, 0, sizeof(g));
		KT_EXPECT_EQ(rec->sc_adapter.hba_getgeom(&periph, &g, c.sectors), c.set);
		KT_EXPECT_EQ(g.cyls, c.cyls);
		KT_EXPECT_EQ(g.heads, c.heads);
		KT_EXPECT_EQ(g.sectors, c.secs);
	}
	KT_EXPECT_EQ(rec->sc_adapter.hba_ioctl(&rec->sc_channel, 0, nullptr, 0, nullptr), ENOTTY);
}

// With the configuration's tables the ATAPI bus attaches and probes its one
// drive by INQUIRY in a 12-byte packet, and the disk attaches on it.
KTEST(umass_scsipi, an_atapi_interface_gets_an_atapi_bus_with_its_drive)
{
	plug(0, 0);
	prop_kern_init();
	config_init();
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	struct umass_scsipi_rec *rec = umass_scsipi_rec_of(sc);
	KT_ASSERT(rec != nullptr);
	const char *out = usbenv_console();
	KT_EXPECT(usbenv_has_line(out, "atapibus0 at umass0: 2 targets"));
	KT_EXPECT(usbenv_has_line(out,
	    "sd0 at atapibus0 drive 0: <Zorvex, USB disk, 1.00> disk removable"));
	KT_ASSERT(rec->sc_child != nullptr);
	KT_EXPECT_EQ(rec->sc_channel.chn_btype->bustype_type, SCSIPI_BUSTYPE_ATAPI);
	// One channel of one command at a time, as the midlayer must see it.
	const struct scsipi_channel *c = &rec->sc_channel;
	KT_EXPECT(c->chn_hba == &rec->sc_adapter);
	KT_EXPECT_EQ(c->chn_number, 0);
	KT_EXPECT_EQ(c->chn_opts, CHN_F_OWN_SLOTS | CHN_F_SKIP_DELAY);
	KT_EXPECT_EQ(c->chn_slots, 1);
	KT_EXPECT_EQ(c->chn_max_per_periph, 1);
	KT_EXPECT_EQ(c->chn_targets, 2);
	KT_EXPECT_EQ(c->chn_luns, 1);
	KT_EXPECT_EQ(rec->sc_adapter.hba_nchan, 1);
	KT_EXPECT_EQ(rec->sc_adapter.hba_slots, 1);
	KT_EXPECT_EQ(rec->sc_adapter.hba_periph_max, 1);
	KT_EXPECT(scsipi_lookup_periph(&rec->sc_channel, 0, 0) != nullptr);
	KT_EXPECT(scsipi_lookup_periph(&rec->sc_channel, 1, 0) == nullptr);
	KT_EXPECT_EQ(hw_test_hook("umassdev.cdblen", 0), 12);
	// (The bus's detach waits for its channel thread, which runs only on
	// the booted board.)
}

// Random status wrappers (fields, lengths) and random halts on both bulk
// pipes, command after command: each command ends with exactly one
// verdict of the four, a residue within its length, the wire idle, and a
// good command after it still passes (the reset recovered the device).
KTEST(umass_fuzz, random_status_wrappers_and_halts_end_in_one_verdict_each)
{
	plug(0, 0);
	struct umass_softc *sc = attach(0, 0x5a5a, 0x0010);
	KT_ASSERT(sc->sc_methods != nullptr);
	(void)hw_test_hook("umassdev.seed", 20261230);
	uint32_t x = 12345;
	int verdicts[4] = {0, 0, 0, 0};
	for (int round = 0; round < 400; round++) {
		x = x * 1103515245u + 12345u;
		const bool read = (x >> 16) & 1;
		const int blocks = 1 + (int)((x >> 17) % 16);
		(void)hw_test_hook("umassdev.fault", F_RANDOM);
		uint8_t rd[10] = {0x28, 0, 0, 0, 0, (uint8_t)(x >> 24 & 0x7f), 0, 0, (uint8_t)blocks,
		    0};
		struct outcome o = read ? command(sc, rd, 10, blocks * 512, DIR_IN)
		    : command(sc, TUR, 6, 0, DIR_NONE);
		KT_ASSERT_EQ(o.calls, 1);
		KT_ASSERT(o.status >= STATUS_CMD_OK && o.status <= STATUS_WIRE_FAILED);
		KT_ASSERT(o.residue >= 0 && o.residue <= (read ? blocks * 512 : 0));
		KT_ASSERT_EQ(sc->transfer_state, TSTATE_IDLE);
		verdicts[o.status]++;

		if (o.status == STATUS_WIRE_FAILED) {
			// A halt left by the command before can fail this one before
			// the device saw it: its fault must not fall on the next.
			(void)hw_test_hook("umassdev.fault", -1);
			struct outcome g = command(sc, TUR, 6, 0, DIR_NONE);
			KT_ASSERT_EQ(g.calls, 1);
			KT_ASSERT_EQ(g.status, STATUS_CMD_OK);
		}
		(void)usbenv_console();
	}
	// The draw reaches both ends.
	KT_EXPECT(verdicts[STATUS_CMD_OK] > 0);
	KT_EXPECT(verdicts[STATUS_WIRE_FAILED] > 0);
}

namespace {

// A stand-in for wd at the bridge's ata_hl attribute: it takes nothing,
// only keeps what the bridge offers.
struct ata_hl_args offered_drive;
int offers;

int completions;

void
count_completion(device_t)
{
	completions++;
}

int
twd_match(device_t, cfdata_t, void *aux)
{
	offered_drive = *(struct ata_hl_args *)aux;
	offers++;
	return 0;
}

struct cfdriver twd_cd = {{}, {}, nullptr, "twd", DV_DISK, 0, nullptr};
struct cfattach twd_ca = {"twd", {}, sizeof(struct device), 0, twd_match, nullptr, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent twd_parent = {"ata_hl", "umass", -1};
int twd_locs[1] = {-1};
struct cfdata twd_cfdata[] = {
	{"twd", "twd", 0, FSTATE_STARRED, twd_locs, 0, &twd_parent},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// The bridge's command block of the last command: the signature pair,
// register select, the task file.
void
isd_cdb(uint8_t *b)
{
	for (int i = 0; i < 16; i++)
		b[i] = (uint8_t)hw_test_hook("umassdev.cdb", i);
}

} // namespace

// The ISD-200 bridge: its configuration block by vendor request, one ATA
// drive offered at ata_hl, IDENTIFY with the strings put in byte order,
// block requests as the bridge's command blocks in pieces of the multiple
// count (LBA and CHS task files), the image's bytes both ways, and the
// requests it refuses said.
KTEST(umass_isdata, the_bridge_carries_identify_and_block_requests)
{
	plug(2, 0);
	static bool configured;
	if (!configured) {
		KT_ASSERT_EQ(config_cfdriver_attach(&twd_cd), 0);
		KT_ASSERT_EQ(config_cfattach_attach("twd", &twd_ca), 0);
		KT_ASSERT_EQ(config_cfdata_attach(twd_cfdata, 0), 0);
		configured = true;
	}
	offers = 0;
	const int how = boothowto;
	boothowto = (how & ~AB_QUIET) | AB_VERBOSE;
	(void)usbenv_console();
	struct umass_softc *sc = attach(0, 0x05ab, 0x0031);
	boothowto = how;
	KT_EXPECT(strstr(usbenv_console(), "using ISD-ATA over Bulk-Only") != nullptr);
	KT_ASSERT(sc->bus != nullptr);
	KT_ASSERT_EQ(offers, 1);
	struct uisdata_softc *scbus = (struct uisdata_softc *)sc->bus;
	KT_EXPECT_EQ(scbus->sc_umass, sc);
	// Called as wd calls it, at the bus's level.
	const int s = splvm();
	const struct ata_bustype *bt = offered_drive.aha_bustype;
	struct ata_drive *drv = offered_drive.aha_drive;
	KT_EXPECT(bt != nullptr && drv == &scbus->sc_drv);
	if (bt == nullptr || drv != &scbus->sc_drv) {
		splx(s);
		return;
	}
	KT_EXPECT_EQ(bt->bustype_type, ATABUS_TYPE_ATA);
	KT_EXPECT_EQ(offered_drive.aha_openings, 1);
	KT_EXPECT_EQ(drv->drv_unit, 0);
	KT_EXPECT_EQ(drv->drv_flags, DRV_ATA);
	// The configuration block's bytes 4 and 5 (the model's 0x24, 0x65)
	// sign every command.
	static const uint8_t want_cfg[8] = {0, 0, 0, 0, 0x24, 0x65, 0, 0};
	KT_EXPECT_EQ(memcmp(scbus->sc_isd_config, want_cfg, 8), 0);

	static uint8_t id[512];
	KT_ASSERT_EQ(bt->ata_get_params(drv, 0, id), ATAPARAM_OK);
	uint8_t b[16];
	isd_cdb(b);
	static const uint8_t identify[16] = {want_cfg[4], want_cfg[5], 0, 0x80, 1, 0, 0, 0, 0, 0,
	    0, 0, 0xec, 0, 0, 0};
	KT_EXPECT_EQ(memcmp(b, identify, 16), 0);
	KT_EXPECT_EQ(memcmp(id + 54, "Zorvex ISD disk ", 16), 0);
	KT_EXPECT_EQ(id[0], 0x40);
	KT_EXPECT_EQ(id[12], 63);	// word 6, not swapped

	// LBA 5, three blocks, two a command: pieces of 2 and 1.
	static uint8_t buf[3 * 512];
	memset(buf, 0, sizeof(buf));
	struct ata_bio bio;
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_READING | ATA_LBA28 | ATA_POLLED;
	bio.multi_count = 2;
	bio.start_block = 5;
	bio.byte_count = sizeof(buf);
	bio.buffer = buf;
	int64_t before = hw_test_hook("umassdev.commands", 0);
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_DONE);
	KT_EXPECT_EQ(hw_test_hook("umassdev.commands", 0) - before, 2);
	KT_EXPECT(bio.flags & ATA_FINISHED);
	KT_EXPECT_EQ(bio.result, ATABIO_OK);
	KT_EXPECT_EQ(bio.blocks_done, 3);
	KT_EXPECT_EQ(bio.start_block, 8);
	KT_EXPECT_EQ(bio.byte_count, 0);
	KT_EXPECT(scbus->sc_ata_bio == nullptr);
	bool same = true;
	for (int blk = 0; blk < 3; blk++)
		for (int i = 0; i < 512; i++)
			same = same && buf[blk * 512 + i] == (uint8_t)((5 + blk) * 3 + i);
	KT_EXPECT(same);
	isd_cdb(b);
	static const uint8_t last_piece[16] = {want_cfg[4], want_cfg[5], 0, 0xfc, 1, 0, 0, 1, 7,
	    0, 0, 0x40, 0x20, 0, 0, 0};
	KT_EXPECT_EQ(memcmp(b, last_piece, 16), 0);

	// LBA 0x1020304 reaches cylinder and head: the task file alone.
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_READING | ATA_LBA28 | ATA_POLLED | ATA_SINGLE;
	bio.multi_count = 8;
	bio.start_block = 0x1020304;
	bio.byte_count = 512;
	bio.buffer = buf;
	(void)bt->ata_bio(drv, &bio);
	isd_cdb(b);
	KT_EXPECT_EQ(b[7], 1);
	KT_EXPECT_EQ(b[8], 0x04);
	KT_EXPECT_EQ(b[9], 0x03);
	KT_EXPECT_EQ(b[10], 0x02);
	KT_EXPECT_EQ(b[11], 0x41);

	// An LBA write of two blocks at 100 in one piece reaches the image.
	for (int i = 0; i < 1024; i++)
		buf[i] = (uint8_t)(i * 7 + 1);
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_LBA28 | ATA_POLLED;
	bio.multi_count = 16;
	bio.start_block = 100;
	bio.byte_count = 1024;
	bio.buffer = buf;
	before = hw_test_hook("umassdev.commands", 0);
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_DONE);
	KT_EXPECT_EQ(bio.result, ATABIO_OK);
	KT_EXPECT_EQ(bio.blocks_done, 2);
	KT_EXPECT_EQ(hw_test_hook("umassdev.commands", 0) - before, 1);
	isd_cdb(b);
	KT_EXPECT_EQ(b[7], 2);
	KT_EXPECT_EQ(b[8], 100);
	KT_EXPECT_EQ(b[11], 0x40);
	KT_EXPECT_EQ(b[12], 0x30);
	same = true;
	for (int i = 0; i < 1024; i++)
		same = same && hw_test_hook("umassdev.byte", 100 * 512 + i) == (uint8_t)(i * 7 + 1);
	KT_EXPECT(same);
	KT_EXPECT_EQ(hw_test_hook("umassdev.byte", 102 * 512), (uint8_t)(102 * 3));

	// Not polled: the drive's completion is told once, at the end.
	struct device wd_self;
	drv->drv_complete = count_completion;
	drv->drv_softc = &wd_self;
	completions = 0;
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_READING | ATA_LBA28;
	bio.multi_count = 1;
	bio.start_block = 9;
	bio.byte_count = 1024;
	bio.buffer = buf;
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_DONE);
	KT_EXPECT_EQ(bio.result, ATABIO_OK);
	KT_EXPECT_EQ(bio.blocks_done, 2);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(buf[512], (uint8_t)(10 * 3));
	drv->drv_complete = nullptr;
	drv->drv_softc = nullptr;

	// A CHS write of one block, 63 sectors a track and 16 heads: block
	// 2000 is cylinder 1, head 15, sector 48. The model reads every task
	// file as LBA, which puts this one past its end: the failed status
	// ends the request as a fault.
	struct disklabel label;
	memset(&label, 0, sizeof(label));
	label.d_nsectors = 63;
	label.d_ntracks = 16;
	for (int i = 0; i < 512; i++)
		buf[i] = (uint8_t)(i ^ 0xa5);
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_POLLED;
	bio.multi_count = 1;
	bio.label = &label;
	bio.start_block = 2000;
	bio.byte_count = 512;
	bio.buffer = buf;
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_DONE);
	KT_EXPECT_EQ(bio.result, ATABIO_FAULT);
	KT_EXPECT(bio.flags & ATA_FINISHED);
	KT_EXPECT(scbus->sc_ata_bio == nullptr);
	isd_cdb(b);
	KT_EXPECT_EQ(b[7], 1);
	KT_EXPECT_EQ(b[8], 48);
	KT_EXPECT_EQ(b[9], 1);
	KT_EXPECT_EQ(b[10], 0);
	KT_EXPECT_EQ(b[11], 15);
	KT_EXPECT_EQ(b[12], 0x30);

	// Refused: a busy wait, commands other than IDENTIFY, more than the
	// data slot holds; a second request while one is on the wire.
	(void)usbenv_console();
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_BUSY_WAIT | ATA_READING;
	bio.byte_count = 512;
	bio.buffer = buf;
	before = hw_test_hook("umassdev.commands", 0);
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_DONE);
	KT_EXPECT_EQ(bio.result, ATABIO_TIMEOUT);
	KT_EXPECT(bio.flags & ATA_FINISHED);
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = 0xef;
	cmd.rq_flags = ATREQ_READ;
	KT_EXPECT_EQ(bt->ata_exec_command(drv, &cmd), ATACMD_DONE);
	KT_EXPECT(cmd.rq_flags & ATREQ_ERROR);
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = 0xec;
	cmd.length = UMASS_MAX_TRANSFER_SIZE + 1;
	KT_EXPECT_EQ(bt->ata_exec_command(drv, &cmd), ATACMD_DONE);
	KT_EXPECT(cmd.rq_flags & ATREQ_ERROR);
	// The data slot's size itself passes the length check.
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = 0xe5;
	cmd.length = UMASS_MAX_TRANSFER_SIZE;
	KT_EXPECT_EQ(bt->ata_exec_command(drv, &cmd), ATACMD_DONE);
	KT_EXPECT(cmd.rq_flags & ATREQ_ERROR);
	KT_EXPECT_EQ(hw_test_hook("umassdev.commands", 0), before);
	struct ata_bio other;
	memset(&other, 0, sizeof(other));
	scbus->sc_ata_bio = &other;
	memset(&bio, 0, sizeof(bio));
	bio.flags = ATA_READING | ATA_LBA28 | ATA_POLLED;
	bio.byte_count = 512;
	bio.buffer = buf;
	KT_EXPECT_EQ(bt->ata_bio(drv, &bio), ATACMD_RETRY);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "uisdata_bio1: ATA_NOSLEEP not supported"));
	KT_EXPECT(usbenv_has_line(o, "uisdata_exec_command: bad command 0xef"));
	char line[64];
	snprintf(line, sizeof(line), "uisdata_exec_command: large datalen %d",
	    UMASS_MAX_TRANSFER_SIZE + 1);
	KT_EXPECT(usbenv_has_line(o, line));
	snprintf(line, sizeof(line), "uisdata_exec_command: large datalen %d",
	    UMASS_MAX_TRANSFER_SIZE);
	KT_EXPECT(!usbenv_has_line(o, line));
	KT_EXPECT(usbenv_has_line(o, "uisdata_exec_command: bad command 0xe5"));
	KT_EXPECT(usbenv_has_line(o, "uisdata_bio1: multiple uisdata_bio"));
	// The pending request ends with no device when the drive goes.
	bt->ata_killpending(drv);
	KT_EXPECT(scbus->sc_ata_bio == nullptr);
	KT_EXPECT(other.flags & ATA_FINISHED);
	KT_EXPECT_EQ(other.result, ATABIO_NO_DEVICE);
	KT_EXPECT_EQ(other.reg_error, 4);
	bt->ata_killpending(drv);	// nothing pending: nothing done
	splx(s);
	KT_EXPECT_EQ(umass_isdata_detach(sc, 0), 0);
	KT_EXPECT(sc->bus == nullptr);
}

// The strings of IDENTIFY come with each word's bytes swapped, except from
// an ATAPI drive whose model starts "NE" or "FX", which sends them in
// order: the bridge's NEC drive keeps its name as it came.
KTEST(umass_isdata, identify_strings_swapped_unless_an_nec_or_fx_atapi_drive)
{
	static const struct {
		int kind;
		const char *model;
		uint16_t config;
	} cases[] = {
		{2, "Zorvex ISD disk ", 0x0040},
		{3, "NEC ISD drive   ", 0x8580},
	};
	static bool configured;
	for (const auto &c : cases) {
		plug(c.kind, 0);
		if (!configured) {
			KT_ASSERT_EQ(config_cfdriver_attach(&twd_cd), 0);
			KT_ASSERT_EQ(config_cfattach_attach("twd", &twd_ca), 0);
			KT_ASSERT_EQ(config_cfdata_attach(twd_cfdata, 0), 0);
			configured = true;
		}
		offers = 0;
		(void)attach(0, 0x05ab, 0x0031);
		KT_ASSERT_EQ(offers, 1);
		static uint8_t id[512];
		memset(id, 0xff, sizeof(id));
		const int s = splvm();
		const int r = offered_drive.aha_bustype->ata_get_params(offered_drive.aha_drive,
		    0, id);
		splx(s);
		KT_EXPECT_EQ(r, ATAPARAM_OK);
		KT_EXPECT_EQ(memcmp(id + 54, c.model, 16), 0);
		KT_EXPECT_EQ(id[0] | id[1] << 8, c.config);
		KT_EXPECT_EQ(id[2 * 6], 63);	// word 6, sectors a track
		KT_EXPECT_EQ(id[2 * 47], 0x10);	// word 47, 16 a command
		KT_EXPECT_EQ(id[2 * 47 + 1], 0x80);
	}
}

// Without a quirk, the interface's protocol picks the wire (0 CBI with
// the interrupt status, 1 CBI, 2 and 0x50 Bulk-Only) and its subclass the
// command set (1 RBC, 2, 3 and 5 ATAPI, 4 UFI, 6 SCSI); any other value
// of either leaves the device unattached, as does a CBI interface with
// the interrupt status but no interrupt endpoint.
KTEST(umass, wire_and_command_set_by_the_interfaces_protocol_and_subclass)
{
	static const struct {
		uint8_t subclass, protocol, neps;
		int wire, cmd;
		bool attached;
		uint8_t intr_ep;
	} cases[] = {
		{4, 0, 3, UMASS_WPROTO_CBI_I, UMASS_CPROTO_UFI, true, 0x83},
		{4, 0, 2, UMASS_WPROTO_CBI_I, UMASS_CPROTO_UFI, false, 0},
		{4, 1, 3, UMASS_WPROTO_CBI, UMASS_CPROTO_UFI, true, 0},
		{4, 2, 2, UMASS_WPROTO_BBB, UMASS_CPROTO_UFI, true, 0},
		{4, 0x50, 3, UMASS_WPROTO_BBB, UMASS_CPROTO_UFI, true, 0},
		{4, 3, 2, 0, 0, false, 0},
		{4, 0x4f, 2, 0, 0, false, 0},
		{2, 0x50, 2, UMASS_WPROTO_BBB, UMASS_CPROTO_ATAPI, true, 0},
		{3, 0x50, 2, UMASS_WPROTO_BBB, UMASS_CPROTO_ATAPI, true, 0},
		{5, 1, 2, UMASS_WPROTO_CBI, UMASS_CPROTO_ATAPI, true, 0},
		{1, 0x50, 2, UMASS_WPROTO_BBB, UMASS_CPROTO_RBC, true, 0},
		{6, 0x50, 2, UMASS_WPROTO_BBB, UMASS_CPROTO_SCSI, true, 0},
		{7, 0x50, 2, UMASS_WPROTO_BBB, 0, false, 0},
		{0, 0x50, 2, UMASS_WPROTO_BBB, 0, false, 0},
	};
	// What a verbose attach says of the two, by their numbers.
	static const char *const wires[] = {"", "Bulk-Only", "CBI", "CBI with CCI"};
	static const char *const cmds[] = {"", "SCSI", "ATAPI", "UFI", "RBC"};
	const int how = boothowto;
	boothowto = (how & ~AB_QUIET) | AB_VERBOSE;
	for (const auto &c : cases) {
		plug(0, 0);
		idesc.bInterfaceSubClass = c.subclass;
		idesc.bInterfaceProtocol = c.protocol;
		idesc.bNumEndpoints = c.neps;
		(void)usbenv_console();
		struct umass_softc *sc = attach_any(0, 0x5a5a, 0x0010);
		const char *o = usbenv_console();
		KT_EXPECT_EQ(sc->sc_wire, c.wire);
		KT_EXPECT_EQ(sc->sc_cmd, c.cmd);
		char line[64];
		snprintf(line, sizeof(line), "using %s over %s\n", cmds[c.cmd], wires[c.wire]);
		KT_EXPECT_EQ(strstr(o, line) != nullptr, c.wire != 0 && c.cmd != 0);
		KT_EXPECT_EQ(sc->sc_methods != nullptr, c.attached);
		KT_EXPECT_EQ(sc->sc_epaddr[UMASS_INTRIN], c.intr_ep);
		KT_EXPECT_EQ(strstr(o, "endpoint not found") != nullptr,
		    c.wire != 0 && c.cmd != 0 && !c.attached);
		if (c.attached) {
			KT_EXPECT_EQ(sc->sc_epaddr[UMASS_BULKIN], 0x81);
			KT_EXPECT_EQ(sc->sc_epaddr[UMASS_BULKOUT], 0x02);
			KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
		}
	}
	boothowto = how;
}

// The quirks' own steps at attach: the Shuttle's vendor request (here
// refused, failing the attach), the In-System bridge's switch to
// alternate setting 1 (which this interface lacks), and the Sony
// fixup that takes a vendor-specific subclass as RBC and leaves others.
KTEST(umass, quirk_init_steps_and_the_sony_fixup)
{
	static const struct {
		uint16_t vendor, product;
		int kind;			// the model: 0 disk, 1 floppy
		uint8_t subclass, protocol, neps;
		bool attached;
		int cmd;
		const char *message;
	} cases[] = {
		{0x04e6, 0x0001, 1, 4, 0, 3, false, UMASS_CPROTO_ATAPI,
		    "umass0: quirk init failed"},
		{0x05ab, 0x081a, 1, 4, 1, 3, false, UMASS_CPROTO_ATAPI,
		    "umass0: could not switch to Alt Interface 1"},
		{0x054c, 0x0010, 0, 0xff, 0x50, 2, true, UMASS_CPROTO_RBC, nullptr},
		{0x054c, 0x0010, 0, 6, 0x50, 2, true, UMASS_CPROTO_SCSI, nullptr},
	};
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		plug(c.kind, 0);
		idesc.bInterfaceSubClass = c.subclass;
		idesc.bInterfaceProtocol = c.protocol;
		idesc.bNumEndpoints = c.neps;
		// The configuration the device record carries: the interface
		// with its one setting.
		alignas(4) static uint8_t conf[9 + 9 + 3 * 7];
		memset(conf, 0, sizeof(conf));
		conf[0] = 9;
		conf[1] = UDESC_CONFIG;
		USETW(conf + 2, 9 + 9 + 7 * c.neps);
		conf[4] = 1;
		memcpy(conf + 9, &idesc, 9);
		for (int i = 0; i < c.neps; i++)
			memcpy(conf + 18 + 7 * i, &eds[i], 7);
		dev.config_desc = (struct usb_config_descriptor *)conf;
		dev.interfaces = &iface;
		(void)usbenv_console();
		struct umass_softc *sc = attach_any(0, c.vendor, c.product);
		const char *o = usbenv_console();
		KT_EXPECT_EQ(row << 8 | (sc->sc_methods != nullptr), row << 8 | c.attached);
		KT_EXPECT_EQ(row << 8 | sc->sc_cmd, row << 8 | c.cmd);
		if (c.message != nullptr)
			KT_EXPECT(usbenv_has_line(o, c.message));
		if (row == 0) {
			// Two status bytes asked of the device, for its interface 0.
			static const uint8_t want[8] = {0xc0, 1, 0, 0, 0, 0, 2, 0};
			for (int k = 0; k < 8; k++)
				KT_EXPECT_EQ(k << 8 | (int)hw_test_hook("umassdev.last_request",
				    0xc0 << 8 | k),
				    k << 8 | want[k]);
		}
		if (row == 1)
			KT_EXPECT(usbenv_has_line(o, "umass0: quirk init failed"));
		if (c.attached)
			KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
		dev.config_desc = nullptr;
		dev.interfaces = nullptr;
	}
}

// Every no-wait allocation of an attach failed in turn: whatever the
// attach got to, a detach then gives back all it took (measured after a
// first attach and detach have filled the controller's caches); with
// none failed the device attaches.
KTEST(umass, each_failed_allocation_of_the_attach_is_undone)
{
	plug(0, 0);
	auto cycle = [](u_int nth) {
		if (nth != 0)
			ktest_allocfail_nth(nth);
		struct umass_softc *sc = attach_any(0, 0x5a5a, 0x0010);
		const u_int failed = nth != 0 ? ktest_allocfail_off() : 0;
		const bool attached = sc->sc_methods != nullptr;
		KT_EXPECT_EQ(umass_ca.ca_detach(&selfs[0], 0), 0);
		while (usb_get_next_event(nullptr))
			;
		(void)usbenv_console();
		return failed == 0 ? (attached ? 1 : -1) : 0;
	};
	KT_ASSERT_EQ(cycle(0), 1);
	const struct ktest_mem_out before = ktest_mem_out();
	u_int n = 1;
	for (; n < 64; n++) {
		const int r = cycle(n);
		KT_EXPECT_MEM_OUT(before);
		if (r != 0) {
			KT_EXPECT_EQ(r, 1);
			break;
		}
	}
	KT_EXPECT_LT(n, 64u);
}
