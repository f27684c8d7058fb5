// The Option 3G modem driver on a scripted device (bulk IN 1, OUT 2,
// interrupt IN 3 on interface 0): which sticks it takes, the switch out
// of storage mode, the port layout a device reports, and the network
// port's MTU and packet stream.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "uvm/uvm_extern.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "net/bpf.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach uhso_ca;
extern int uhso_autoswitch;
extern const struct cdevsw uhso_cdevsw;

namespace {

struct device self;
alignas(8) uint8_t softc[256];
device_t units[1] = {&self};
struct usb_device *udev;

// The scripted device plugged, then the mbufs and the interface layer
// (after the SoC has booted).
void
plug(void)
{
	udev = usbenv_scripted_device(5);
	static bool ready;
	if (ready)
		return;
	ready = true;
	// Room for clusters: the limit follows memory sizes the bare
	// environment leaves at zero.
	if (physmem == 0)
		physmem = 16384;
	if (nkmempages == 0)
		nkmempages = 16384;
	mbinit();
	bpf_setops();
	ifinit1();
	ifinit();
}

// An Option stick of this product on the scripted device, in modem mode
// (vendor class) or not.
const char *
attach(uint16_t product, bool modem)
{
	udev->device_desc.bDeviceClass = modem ? 0xff : 0x08;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(uhso_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uhso0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x0af0;
	uaa.product = product;
	uaa.device = udev;
	uaa.class_ = udev->device_desc.bDeviceClass;
	const int s = splvm();
	uhso_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

// The network port's interface, found by the device's name.
struct ifnet *
uhso_ifp(void)
{
	return ifunit("uhso0");
}

int
set_mtu(struct ifnet *ifp, int mtu)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_mtu = mtu;
	return ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr);
}

int
ifp_up(struct ifnet *ifp)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = IFF_UP;
	const int s = splvm();
	const int error = ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr);
	splx(s);
	return error;
}

// A 20-byte IPv4 header of this total length, then bytes i & 0xff.
void
ip_packet(uint8_t *p, uint16_t total, uint8_t id)
{
	memset(p, 0, total);
	p[0] = 0x45;
	p[2] = (uint8_t)(total >> 8);
	p[3] = (uint8_t)total;
	p[5] = id;
	p[8] = 64;
	p[9] = 17;
	for (int i = 20; i < total; i++)
		p[i] = (uint8_t)i;
}

void
interrupt_driven(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
}

void
drain_ipintrq(void)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ipintrq)) != nullptr)
		m_freem(m);
}

void
detach(void)
{
	const int s = splvm();
	KT_EXPECT_EQ(uhso_ca.ca_detach(&self, 0), 0);
	splx(s);
}

} // namespace

struct cfdriver uhso_cd = {{nullptr, nullptr}, {nullptr}, units, "uhso", DV_DULL, 1, nullptr};

KTEST(uhso, storage_mode_sticks_are_taken_only_with_autoswitch)
{
	static const struct {
		uint16_t product;
		int class_;
		int autoswitch;
		int match;
	} cases[] = {
		{0x6701, 0x08, 1, UMATCH_VENDOR_PRODUCT},
		{0x6701, 0x08, 0, UMATCH_NONE},
		{0x6701, 0xff, 0, UMATCH_VENDOR_PRODUCT},
		{0xd055, 0xff, 1, UMATCH_VENDOR_PRODUCT},
		{0x6702, 0xff, 1, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		uhso_autoswitch = c.autoswitch;
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = 0x0af0;
		uaa.product = c.product;
		uaa.class_ = c.class_;
		KT_EXPECT_EQ(uhso_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
	uhso_autoswitch = 1;
}

KTEST(uhso, a_storage_mode_stick_gets_one_rezero_unit_command)
{
	plug();
	const char *out = attach(0x6701, false);
	KT_EXPECT(strstr(out, "modem switch failed") == nullptr);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), 31);
	static const int64_t cbw[16] = {'U', 'S', 'B', 'C', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0x01};
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), cbw[i]);
	for (int i = 16; i < 31; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), 0);
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, a_device_reported_layout_places_the_network_port)
{
	plug();
	uint8_t reply[17];
	memset(reply, 0, sizeof(reply));
	reply[0] = 7;
	tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
	const char *out = attach(0xd055, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: Network (port 11) attached as ifnet"));
	struct ifnet *ifp = uhso_ifp();
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	KT_EXPECT_EQ(ifp->if_type, 126);
	detach();
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, a_layout_byte_of_12_ends_the_attach)
{
	plug();
	uint8_t reply[17];
	memset(reply, 0, sizeof(reply));
	reply[0] = 12;
	tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
	const char *out = attach(0xd055, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: could not get interface 0 specification"));
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, the_mtu_is_bounded_by_the_write_buffer)
{
	plug();
	attach(0x6701, true);
	struct ifnet *ifp = uhso_ifp();
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(set_mtu(ifp, 2049), EINVAL);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	KT_EXPECT_EQ(set_mtu(ifp, 1400), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 1400u);
	detach();
}

// The reads take no timeout, so they complete by the interrupt: the
// bus stops polling once the stick is attached. The device's transfers
// are queued before the interface goes up; each is one read.
KTEST(uhso, packets_are_gathered_across_reads_and_bad_ones_dropped)
{
	static uint8_t buf[4200];
	struct read {
		uint16_t off, len;
	};
	static const struct {
		const char *what;
		// Packets laid end to end in buf: total length, first byte.
		struct {
			uint16_t total;
			uint8_t first;
			uint16_t lenfield;
		} pk[3];
		read reads[3];
		int delivered[3];	// total lengths of what reaches IP input
		int errors;
		const char *line;
	} cases[] = {
		{"one and a half, then the rest", {{60, 0x45, 0}, {100, 0x45, 0}, {}},
		    {{0, 110}, {110, 50}, {}}, {60, 100, 0}, 0, nullptr},
		{"a header split in the middle", {{40, 0x45, 0}, {}, {}},
		    {{0, 10}, {10, 30}, {}}, {40, 0, 0}, 0, nullptr},
		{"options in the header", {{24, 0x46, 0}, {40, 0x45, 0}, {}},
		    {{0, 24}, {24, 40}, {}}, {40, 0, 0}, 1, "uhso0: bad IP header (v=4, hl=24)"},
		{"a length below the header drops the rest of its read",
		    {{20, 0x45, 19}, {40, 0x45, 0}, {40, 0x45, 0}},
		    {{0, 60}, {60, 40}, {}}, {40, 0, 0}, 1, "uhso0: bad IP packet (len=19)"},
		{"a length past the cluster", {{2049, 0x45, 0}, {40, 0x45, 0}, {}},
		    {{0, 500}, {2049, 40}, {}}, {40, 0, 0}, 1, "uhso0: bad IP packet (len=2049)"},
		{"a whole cluster", {{2048, 0x45, 0}, {}, {}},
		    {{0, 1000}, {1000, 1048}, {}}, {2048, 0, 0}, 0, nullptr},
	};
	for (const auto &c : cases) {
		uint16_t at = 0;
		for (const auto &p : c.pk) {
			if (p.total == 0)
				break;
			ip_packet(buf + at, p.total, (uint8_t)(at & 0xff));
			buf[at] = p.first;
			if (p.lenfield != 0) {
				buf[at + 2] = (uint8_t)(p.lenfield >> 8);
				buf[at + 3] = (uint8_t)p.lenfield;
			}
			at = (uint16_t)(at + p.total);
		}
		plug();
		attach(0x6701, true);
		struct ifnet *ifp = uhso_ifp();
		KT_ASSERT(ifp != nullptr);
		drain_ipintrq();
		for (const auto &r : c.reads)
			if (r.len != 0)
				tsup_usbdev_in_bytes(0x81, buf + r.off, r.len);
		interrupt_driven();
		KT_ASSERT_EQ(ifp_up(ifp), 0);
		int chan;
		(void)tsleep(&chan, 22, "uhsoin", hz / 10);
		const char *out = usbenv_console();
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		KT_EXPECT_EQ(ifp->if_ierrors, (unsigned)c.errors);
		int n = 0;
		for (struct mbuf *m = ipintrq.ifq_head; m != nullptr; m = m->m_nextpkt, n++) {
			KT_ASSERT(n < 3 && c.delivered[n] != 0);
			KT_EXPECT_EQ(m->m_pkthdr.len, c.delivered[n]);
			KT_EXPECT(m->m_pkthdr.rcvif == ifp);
			// Where the packet lies in buf: the last packet of its length.
			uint16_t off = 0, found = 0;
			for (const auto &p : c.pk) {
				if (p.total == c.delivered[n] && p.first == 0x45 && p.lenfield == 0)
					found = off;
				off = (uint16_t)(off + p.total);
			}
			KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), buf + found, (size_t)c.delivered[n]), 0);
		}
		int want = 0;
		while (want < 3 && c.delivered[want] != 0)
			want++;
		KT_EXPECT_EQ(n, want);
		KT_EXPECT_EQ(ifp->if_ipackets, (unsigned)n);
		drain_ipintrq();
		detach();
		cold = 1;
	}
}

// Random reads, some starting like a packet: whatever arrives, every
// packet handed on is whole, of the length its header gives.
KTEST(uhso, random_reads_hand_on_only_whole_packets)
{
	uint32_t seed = ktest_seed(0x75a0);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	static uint8_t buf[700];
	unsigned delivered = 0;
	for (int round = 0; round < 16; round++) {
		plug();
		attach(0x6701, true);
		struct ifnet *ifp = uhso_ifp();
		KT_ASSERT(ifp != nullptr);
		drain_ipintrq();
		for (int r = 0; r < 40; r++) {
			const uint32_t n = 1 + rnd() % sizeof(buf);
			for (uint32_t i = 0; i < n; i++)
				buf[i] = (uint8_t)rnd();
			if (rnd() % 2 == 0) {
				const uint32_t total = rnd() % 2100;
				buf[0] = rnd() % 8 == 0 ? 0x46 : 0x45;
				if (n > 3) {
					buf[2] = (uint8_t)(total >> 8);
					buf[3] = (uint8_t)total;
				}
			}
			tsup_usbdev_in_bytes(0x81, buf, n);
		}
		interrupt_driven();
		KT_ASSERT_EQ(ifp_up(ifp), 0);
		int chan;
		(void)tsleep(&chan, 22, "uhsoin", hz / 5);
		(void)usbenv_console();
		unsigned n = 0;
		for (struct mbuf *m = ipintrq.ifq_head; m != nullptr; m = m->m_nextpkt, n++) {
			const uint8_t *p = mtod(m, const uint8_t *);
			KT_EXPECT_EQ(m->m_len, m->m_pkthdr.len);
			KT_EXPECT_EQ(p[0], 0x45);
			KT_EXPECT_EQ(m->m_pkthdr.len, p[2] << 8 | p[3]);
			KT_EXPECT_GE(m->m_pkthdr.len, 20);
			KT_EXPECT_LE(m->m_pkthdr.len, 2048);
		}
		KT_EXPECT_EQ(ifp->if_ipackets, n);
		delivered += n;
		drain_ipintrq();
		detach();
		cold = 1;
	}
	KT_EXPECT_GT(delivered, 0u);
}

namespace {

// What the test discipline's receive routine was given.
int mux_got;
int
count_rint(int, struct tty *)
{
	mux_got++;
	return 0;
}

} // namespace

// The control channel as a multiplexed port (the class descriptor's
// bitmap names channel 0); the shared interrupt names every channel, the
// answers run past what was asked or carry nothing: each answer up to
// the asked length reaches the terminal, and the port goes on reading.
KTEST(uhso, crafted_and_random_mux_answers_leave_the_port_reading)
{
	plug();
	static const uint8_t bitmap[3] = {3, 0x24, 0x01};
	tsup_usbdev_config_insert(18, bitmap, sizeof(bitmap));
	const char *out = attach(0x6701, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: Control (port 0) attached as mux tty"));
	interrupt_driven();
	const dev_t dev = makedev(196, 0);
	KT_ASSERT_EQ(uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
	struct tty *tp = uhso_cdevsw.d_tty(dev);
	KT_ASSERT(tp != nullptr);
	static struct ttyldisc counting;
	counting = *tp->t_ldisc;
	counting.l_rint = count_rint;
	struct ttyldisc *was = tp->t_ldisc;
	tp->t_ldisc = &counting;
	static uint8_t answer[1200];
	for (size_t i = 0; i < sizeof(answer); i++)
		answer[i] = (uint8_t)i;
	static const struct {
		uint32_t len;		// bytes the device answers with
		bool overrun;		// past the 1024 asked
		int delivered;
	} rounds[] = {{1200, true, 1024}, {0, false, 0}, {10, false, 10}, {1024, false, 1024}};
	// Once an answer is read, the next one is empty: the port has
	// nothing more until the interrupt names it again.
	tsup_usbdev_answer(0xa1, 0x01, 0, answer, 0);
	for (const auto &r : rounds) {
		mux_got = 0;
		tsup_usbdev_overrun(r.overrun);
		tsup_usbdev_answer(0xa1, 0x01, 0, answer, (int)r.len);
		tsup_usbdev_answer_times(1);
		static const uint8_t every[4] = {0xff, 0xff, 0xff, 0xff};
		tsup_usbdev_in_bytes(0x83, every, sizeof(every));
		int chan;
		(void)tsleep(&chan, 22, "uhsomux", hz / 10);
		KT_EXPECT_EQ(mux_got, r.delivered);
	}
	// Then a bounded run of random interrupts and answers.
	uint32_t seed = ktest_seed(0x3c0c);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	for (int round = 0; round < 30; round++) {
		uint8_t intr[8];
		const uint32_t ilen = 1 + rnd() % sizeof(intr);
		for (uint32_t i = 0; i < ilen; i++)
			intr[i] = (uint8_t)rnd();
		const uint32_t len = rnd() % sizeof(answer);
		const bool named = intr[0] & 0x01;
		mux_got = 0;
		tsup_usbdev_overrun(rnd() % 2 == 0);
		if (named) {
			tsup_usbdev_answer(0xa1, 0x01, 0, answer, (int)len);
			tsup_usbdev_answer_times(1);
		}
		tsup_usbdev_in_bytes(0x83, intr, ilen);
		int chan;
		(void)tsleep(&chan, 22, "uhsomux", hz / 10);
		KT_EXPECT_EQ(mux_got, named ? (int)(len < 1024 ? len : 1024) : 0);
	}
	tp->t_ldisc = was;
	(void)usbenv_console();
	KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
	detach();
	cold = 1;
}

// A mux read that ends in an I/O error ends that read, but the port is
// not left marked as reading: the next interrupt naming its channel
// reads again and the answer reaches the terminal.
KTEST(uhso, a_mux_read_failing_with_an_io_error_reads_at_the_next_interrupt)
{
	plug();
	static const uint8_t bitmap[3] = {3, 0x24, 0x01};
	tsup_usbdev_config_insert(18, bitmap, sizeof(bitmap));
	(void)attach(0x6701, true);
	interrupt_driven();
	const dev_t dev = makedev(196, 0);
	KT_ASSERT_EQ(uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
	struct tty *tp = uhso_cdevsw.d_tty(dev);
	KT_ASSERT(tp != nullptr);
	static struct ttyldisc counting;
	counting = *tp->t_ldisc;
	counting.l_rint = count_rint;
	struct ttyldisc *was = tp->t_ldisc;
	tp->t_ldisc = &counting;
	static const uint8_t answer[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	tsup_usbdev_answer(0xa1, 0x01, 0, answer, 0);
	static const struct {
		int hs;			// the data stage's handshake, 0 for data
		int delivered;
	} rounds[] = {{3, 0}, {0, 10}, {0, 10}};
	for (const auto &r : rounds) {
		mux_got = 0;
		tsup_usbdev_answer(0xa1, 0x01, 0, answer, sizeof(answer));
		tsup_usbdev_answer_times(1);
		if (r.hs != 0)
			tsup_usbdev_answer_hs(r.hs);
		static const uint8_t chan0 = 0x01;
		tsup_usbdev_in_bytes(0x83, &chan0, 1);
		int chan;
		(void)tsleep(&chan, 22, "uhsomux", hz / 10);
		KT_EXPECT_EQ(mux_got, r.delivered);
	}
	tp->t_ldisc = was;
	(void)usbenv_console();
	KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
	detach();
	cold = 1;
}

namespace {

// The bytes the test discipline's receive routine was given.
uint8_t bulk_got[64];
int bulk_ngot;
int
keep_rint(int c, struct tty *)
{
	if (bulk_ngot < (int)sizeof(bulk_got))
		bulk_got[bulk_ngot++] = (uint8_t)c;
	return 0;
}

// The last SETUP packet the device saw is SET_CONTROL_LINE_STATE of
// these lines on interface 0.
void
expect_line_state(int64_t before, int lines)
{
	const int64_t n = tsup_usbdev_requests();
	KT_ASSERT_EQ(n, before + 1);
	const int64_t want[8] = {0x21, 0x22, lines, 0, 0, 0, 0, 0};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)n - 1, k), want[k]);
}

int
modem_ioctl(dev_t dev, u_long cmd, int v)
{
	return uhso_cdevsw.d_ioctl(dev, cmd, &v, FREAD | FWRITE, curlwp);
}

int
modem_lines(dev_t dev)
{
	int v = -1;
	KT_EXPECT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCMGET, &v, FREAD, curlwp), 0);
	return v;
}

} // namespace

// A device layout byte of 8 makes interface 0 the modem as a bulk tty
// with the interrupt endpoint for its serial state: the lines it sets go
// out as SET_CONTROL_LINE_STATE, the notifications it gets set the
// modem bits only when every header field is right, and bytes pass both
// ways on the bulk pipes.
KTEST(uhso, a_bulk_modem_port_sets_its_lines_and_reads_its_serial_state)
{
	plug();
	uint8_t reply[17];
	memset(reply, 0, sizeof(reply));
	reply[0] = 8;
	tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
	tsup_usbdev_accept(0x21, 0x22);
	const char *out = attach(0xd055, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: Modem (port 8) attached as bulk tty"));
	KT_EXPECT(uhso_ifp() == nullptr);
	interrupt_driven();
	const dev_t dev = makedev(196, 8);
	KT_EXPECT_EQ(uhso_cdevsw.d_open(makedev(196, 3), FREAD, 0, curlwp), ENXIO);
	int64_t n = tsup_usbdev_requests();
	KT_ASSERT_EQ(uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
	expect_line_state(n, 3);
	KT_EXPECT_EQ(modem_lines(dev), TIOCM_DTR | TIOCM_RTS);
	static const struct {
		u_long cmd;
		int arg;
		int wire;	// the wValue sent
	} lines[] = {
		{TIOCMBIC, TIOCM_DTR, 2},
		{TIOCMBIS, TIOCM_DTR | TIOCM_CD, 3},
		{TIOCMSET, TIOCM_RTS | TIOCM_RI, 2},
		{TIOCMSET, 0, 0},
		{TIOCMBIS, TIOCM_RTS, 2},
		{TIOCSDTR, 0, 3},
		{TIOCCDTR, 0, 2},
		{TIOCMSET, TIOCM_DTR | TIOCM_RTS, 3},
	};
	for (const auto &l : lines) {
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(modem_ioctl(dev, l.cmd, l.arg), 0);
		expect_line_state(n, l.wire);
		KT_EXPECT_EQ(modem_lines(dev) & (TIOCM_DTR | TIOCM_RTS),
		    (l.wire & 1 ? TIOCM_DTR : 0) | (l.wire & 2 ? TIOCM_RTS : 0));
	}
	int flags = 0;
	KT_EXPECT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCGFLAGS, &flags, FREAD, curlwp), 0);
	KT_EXPECT_EQ(flags, 0);
	// Unequal input and output speeds are refused.
	struct termios t;
	memset(&t, 0, sizeof(t));
	KT_ASSERT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCGETA, &t, FREAD, curlwp), 0);
	t.c_ispeed = 9600;
	t.c_ospeed = 19200;
	KT_EXPECT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCSETA, &t, FREAD | FWRITE, curlwp), EINVAL);

	// Serial state: a1 20, value 0, index 0 (the interface), length 2,
	// then the state bits (DCD 1, DSR 2, RI 8).
	static const struct {
		const char *what;
		uint8_t b[10];
		uint32_t len;
		int status;	// DCD, DSR, RI after it
	} states[] = {
		{"all three", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x0b, 0}, 10,
		    TIOCM_CD | TIOCM_DSR | TIOCM_RI},
		{"none", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x00, 0}, 9, 0},
		{"DSR only", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x02, 0}, 9, TIOCM_DSR},
		{"DCD, with the other bits ignored", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0xf5, 0}, 9,
		    TIOCM_CD},
		{"RI only, length 1", {0xa1, 0x20, 0, 0, 0, 0, 1, 0, 0x08, 0}, 9, TIOCM_RI},
		{"another request type", {0xa0, 0x20, 0, 0, 0, 0, 2, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"another notification", {0xa1, 0x21, 0, 0, 0, 0, 2, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"a value", {0xa1, 0x20, 1, 0, 0, 0, 2, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"a value's high byte", {0xa1, 0x20, 0, 1, 0, 0, 2, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"another interface", {0xa1, 0x20, 0, 0, 1, 0, 2, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"another interface, high byte", {0xa1, 0x20, 0, 0, 0, 1, 2, 0, 0x0b, 0}, 10,
		    TIOCM_RI},
		{"length 0", {0xa1, 0x20, 0, 0, 0, 0, 0, 0, 0x0b, 0}, 10, TIOCM_RI},
		{"no state byte", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x0b, 0}, 8, TIOCM_RI},
		{"shorter than a header", {0xa1, 0x20, 0, 0, 0, 0, 2, 0x0b, 0x0b, 0}, 7, TIOCM_RI},
		{"DCD back", {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x01, 0}, 9, TIOCM_CD},
	};
	for (const auto &st : states) {
		tsup_usbdev_in_bytes(0x83, st.b, st.len);
		int chan;
		(void)tsleep(&chan, 22, "uhsoss", hz / 20);
		KT_EXPECT_EQ(modem_lines(dev), TIOCM_DTR | TIOCM_RTS | st.status);
		(void)st.what;
	}

	// Bytes written go out whole on bulk OUT 2, nothing on the default pipe.
	n = tsup_usbdev_requests();
	const int64_t sent0 = tsup_usbdev_out_len(0x02);
	char at[] = "ATI3";
	struct tty *wtp = uhso_cdevsw.d_tty(dev);
	KT_ASSERT(wtp != nullptr);
	KT_ASSERT_EQ(b_to_q((const u_char *)at, 4, &wtp->t_outq), 0);
	mutex_spin_enter(&tty_lock);
	(*wtp->t_oproc)(wtp);
	mutex_spin_exit(&tty_lock);
	int chan;
	(void)tsleep(&chan, 22, "uhsowr", hz / 20);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), sent0 + 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)(sent0 + i)), at[i]);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	// And bytes read on bulk IN 1 reach the terminal, read after read.
	struct tty *tp = uhso_cdevsw.d_tty(dev);
	KT_ASSERT(tp != nullptr);
	static struct ttyldisc keeping;
	keeping = *tp->t_ldisc;
	keeping.l_rint = keep_rint;
	struct ttyldisc *was = tp->t_ldisc;
	tp->t_ldisc = &keeping;
	bulk_ngot = 0;
	static const uint8_t ok[6] = {'\r', '\n', 'O', 'K', '\r', '\n'};
	tsup_usbdev_in_bytes(0x81, ok, 3);
	tsup_usbdev_in_bytes(0x81, ok + 3, 3);
	(void)tsleep(&chan, 22, "uhsord", hz / 20);
	KT_EXPECT_EQ(bulk_ngot, 6);
	KT_EXPECT_EQ(memcmp(bulk_got, ok, 6), 0);
	tp->t_ldisc = was;

	// Through the node: the line is writable, an empty one reads nothing;
	// a node of no port is EIO and hung up.
	{
		char cmd[] = "ATZ";
		struct iovec iov = {cmd, 3};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = 3;
		uio.uio_rw = UIO_WRITE;
		KT_EXPECT_EQ(uhso_cdevsw.d_poll(dev, POLLOUT, curlwp) & POLLOUT, POLLOUT);
		char rb[8];
		struct iovec riov = {rb, sizeof(rb)};
		struct uio ruio;
		memset(&ruio, 0, sizeof(ruio));
		ruio.uio_iov = &riov;
		ruio.uio_iovcnt = 1;
		ruio.uio_resid = sizeof(rb);
		ruio.uio_rw = UIO_READ;
		KT_EXPECT_EQ(uhso_cdevsw.d_read(dev, &ruio, TTY_IO_NDELAY), EWOULDBLOCK);
		const dev_t none = makedev(196, 3);
		KT_EXPECT_EQ(uhso_cdevsw.d_read(none, &ruio, TTY_IO_NDELAY), EIO);
		KT_EXPECT_EQ(uhso_cdevsw.d_write(none, &uio, 0), EIO);
		KT_EXPECT_EQ(uhso_cdevsw.d_poll(none, POLLOUT, curlwp), POLLHUP);
	}

	// The close hangs up: DTR dropped, RTS kept.
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
	expect_line_state(n, 2);
	(void)usbenv_console();
	detach();
	cold = 1;
	KT_EXPECT_EQ(uhso_cdevsw.d_open(dev, FREAD, 0, curlwp), ENXIO);
}

// Packets handed to the network port go out on bulk OUT 2 one at a
// time, each whole, in order: the next leaves once the last completed.
// One longer than the write buffer goes out cut to 2048 with its
// message; a stalled write counts an output error and the next packet
// still goes; a family other than IPv4, or a port not running, is
// refused and nothing is sent.
KTEST(uhso, the_network_port_sends_each_packet_whole_in_turn)
{
	plug();
	attach(0x6701, true);
	struct ifnet *ifp = uhso_ifp();
	KT_ASSERT(ifp != nullptr);
	interrupt_driven();
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = 16;
	dst.sa_family = AF_INET;
	static uint8_t pk[2100];
	auto send = [&](uint16_t len, uint8_t id, const struct sockaddr *to) {
		ip_packet(pk, len, id);
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return -1;
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, len, pk);
		KT_EXPECT_EQ(m->m_pkthdr.len, (int)len);
		const int s = splnet();
		const int r = ifp->if_output(ifp, m, to, nullptr);
		splx(s);
		return r;
	};
	auto wait = [] {
		int chan;
		(void)tsleep(&chan, 22, "uhsoout", hz / 10);
	};
	// Not yet running.
	KT_EXPECT_EQ(send(60, 1, &dst), EIO);
	KT_ASSERT_EQ(ifp_up(ifp), 0);
	KT_EXPECT((ifp->if_flags & IFF_RUNNING) != 0);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 0);
	// Four queued at once: 60, 2049 (cut), 100 and 2048 bytes.
	static const struct {
		uint16_t len, sent;
		uint8_t id;
	} seq[] = {{60, 60, 1}, {2049, 2048, 2}, {100, 100, 3}, {2048, 2048, 9}};
	for (const auto &p : seq)
		KT_EXPECT_EQ(send(p.len, p.id, &dst), 0);
	wait();
	const char *said = usbenv_console();
	KT_EXPECT(usbenv_has_line(said, "uhso0: packet too long (2049 > 2048), truncating"));
	KT_EXPECT(strstr(said, "(2048 > 2048)") == nullptr);
	KT_EXPECT_EQ(ifp->if_opackets, 4u);
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), 60 + 2048 + 100 + 2048);
	KT_EXPECT_EQ(tsup_usbdev_packets(0x02) >= 3, true);
	uint32_t at = 0;
	int bad = 0;
	for (const auto &p : seq) {
		ip_packet(pk, p.len, p.id);
		for (uint32_t i = 0; i < p.sent; i++)
			bad += tsup_usbdev_out_byte(0x02, at + i) != pk[i];
		at += p.sent;
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT((ifp->if_flags & IFF_OACTIVE) == 0);
	// A stalled write: an output error, then the next packet goes whole.
	tsup_usbdev_inject(0x02, 2, 1);
	KT_EXPECT_EQ(send(40, 4, &dst), 0);
	wait();
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(ifp->if_opackets, 4u);
	KT_EXPECT((ifp->if_flags & IFF_OACTIVE) == 0);
	const int64_t had = tsup_usbdev_out_len(0x02);
	KT_EXPECT_EQ(send(44, 5, &dst), 0);
	wait();
	KT_EXPECT_EQ(ifp->if_opackets, 5u);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), had + 44);
	ip_packet(pk, 44, 5);
	bad = 0;
	for (uint32_t i = 0; i < 44; i++)
		bad += tsup_usbdev_out_byte(0x02, (uint32_t)had + i) != pk[i];
	KT_EXPECT_EQ(bad, 0);
	// Another family.
	struct sockaddr other = dst;
	other.sa_family = AF_INET6;
	KT_EXPECT_EQ(send(60, 6, &other), EAFNOSUPPORT);
	wait();
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), had + 44);
	// Down: not running, refused.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	int s = splvm();
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	splx(s);
	KT_EXPECT((ifp->if_flags & IFF_RUNNING) == 0);
	KT_EXPECT_EQ(send(60, 7, &dst), EIO);
	// A unit no longer active does not come up.
	self.dv_flags &= ~DVF_ACTIVE;
	KT_EXPECT_EQ(ifp_up(ifp), 0);
	KT_EXPECT((ifp->if_flags & IFF_RUNNING) == 0);
	KT_EXPECT_EQ(send(60, 8, &dst), EIO);
	self.dv_flags |= DVF_ACTIVE;
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), had + 44);
	KT_EXPECT_EQ(uhso_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(uhso_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	s = splvm();
	KT_EXPECT_EQ(uhso_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

// Each layout byte a stick reports puts its one interface's port where the
// byte says, reachable at its minor and nowhere else; a byte past the
// table, a zero one or a refused request attaches nothing.
KTEST(uhso, each_reported_layout_byte_attaches_its_port)
{
	static const struct {
		uint16_t product;
		int layout;	// -1: the request is refused
		const char *line;
		int port;	// the tty's minor, -1 none
	} cases[] = {
		{0xd055, 0, "uhso0: could not get interface 0 specification", -1},
		{0xd055, 1, "uhso0: Diagnostic (port 1) attached as bulk tty", 1},
		{0xd055, 2, "uhso0: GPS (port 5) attached as bulk tty", 5},
		{0xd055, 3, "uhso0: GPS Control (port 6) attached as bulk tty", 6},
		{0xd055, 4, "uhso0: Application (port 3) attached as bulk tty", 3},
		{0xd055, 5, "uhso0: Application2 (port 4) attached as bulk tty", 4},
		{0xd055, 6, "uhso0: Control (port 0) attached as bulk tty", 0},
		{0xd055, 7, "uhso0: Network (port 11) attached as ifnet", -1},
		{0xd055, 8, "uhso0: Modem (port 8) attached as bulk tty", 8},
		{0xd055, 9, "uhso0: MSD (port 9) attached as bulk tty", 9},
		{0xd055, 10, "uhso0: PC Smartcard (port 7) attached as bulk tty", 7},
		{0xd055, 11, "uhso0: Voice (port 10) attached as bulk tty", 10},
		{0xd055, 12, "uhso0: could not get interface 0 specification", -1},
		{0xd055, -1, "uhso0: could not get interface 0 specification", -1},
		{0xd031, -1, "uhso0: Network (port 11) attached as ifnet", -1},
	};
	for (const auto &c : cases) {
		plug();
		if (c.layout >= 0) {
			uint8_t reply[17];
			memset(reply, 0, sizeof(reply));
			reply[0] = (uint8_t)c.layout;
			tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
		}
		tsup_usbdev_accept(0x21, 0x22);
		const char *out = attach(c.product, true);
		KT_EXPECT(usbenv_has_line(out, c.line));
		const bool net = strstr(c.line, "ifnet") != nullptr;
		struct ifnet *ifp = uhso_ifp();
		KT_EXPECT_EQ(ifp != nullptr, net);
		if (ifp != nullptr) {
			KT_EXPECT_EQ(ifp->if_mtu, 1500u);
			KT_EXPECT_EQ(ifp->if_dlt, 12u);
			KT_EXPECT_EQ(ifp->if_type, 126);
			KT_EXPECT_EQ(ifp->if_flags & (IFF_NOARP | IFF_SIMPLEX | IFF_UP),
			    IFF_NOARP | IFF_SIMPLEX);
			KT_EXPECT_EQ(ifp->if_addrlen, 0);
			KT_EXPECT_EQ(ifp->if_hdrlen, 0);
			KT_EXPECT_EQ(ifp->if_snd.ifq_maxlen, ifqmaxlen);
		}
		for (int p = 0; p < 12; p++) {
			const dev_t dev = makedev(196, p);
			const int error = uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp);
			KT_EXPECT_EQ(error, p == c.port ? 0 : ENXIO);
			if (error == 0)
				KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
		}
		detach();
		KT_EXPECT(uhso_ifp() == nullptr);
	}
}

// Two multiplexed channels on one interface: each its own port, sharing
// the interrupt pipe; what a channel's terminal has to send goes out as one
// encapsulated command to the interface, indexed by the channel, byte for
// byte.
KTEST(uhso, a_mux_channel_writes_an_encapsulated_command)
{
	plug();
	static const uint8_t bitmap[3] = {3, 0x24, 0x03};
	tsup_usbdev_config_insert(18, bitmap, sizeof(bitmap));
	tsup_usbdev_accept(0x21, 0x00);
	const char *out = attach(0x6701, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: Control (port 0) attached as mux tty"));
	KT_EXPECT(usbenv_has_line(out, "uhso0: Application (port 3) attached as mux tty"));
	interrupt_driven();
	static const struct {
		int port, channel;
		const char *text;
	} cases[] = {{3, 1, "AT\r"}, {0, 0, "ATI0\r"}};
	for (const auto &c : cases) {
		const dev_t dev = makedev(196, c.port);
		// Without a carrier the line is taken as local from the next open.
		KT_ASSERT_EQ(uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
		int flags = 0x2;	// the soft flag for a local line
		KT_EXPECT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCSFLAGS, &flags, FREAD | FWRITE, curlwp), 0);
		KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
		KT_ASSERT_EQ(uhso_cdevsw.d_open(dev, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
		struct termios t;
		KT_ASSERT_EQ(uhso_cdevsw.d_ioctl(dev, TIOCGETA, &t, FREAD, curlwp), 0);
		KT_EXPECT_EQ(t.c_cflag & (CLOCAL | CRTSCTS | MDMBUF), (tcflag_t)CLOCAL);
		// The discipline's output queue handed to the port's start.
		struct tty *tp = uhso_cdevsw.d_tty(dev);
		KT_ASSERT(tp != nullptr);
		const size_t len = strlen(c.text);
		const int64_t n = tsup_usbdev_requests();
		mutex_spin_enter(&tty_lock);
		KT_EXPECT_EQ(b_to_q((const u_char *)c.text, (int)len, &tp->t_outq), 0);
		tp->t_oproc(tp);
		mutex_spin_exit(&tty_lock);
		int chan;
		(void)tsleep(&chan, 22, "uhsowr", hz / 20);
		int64_t r = -1;
		for (int64_t i = n; i < tsup_usbdev_requests(); i++)
			if (tsup_usbdev_request((int)i, 0) == 0x21 && tsup_usbdev_request((int)i, 1) == 0)
				r = i;
		KT_ASSERT(r >= 0);
		const int64_t head[8] = {0x21, 0, 0, 0, c.channel, 0, (int64_t)len, 0};
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)r, k), head[k]);
		for (size_t k = 0; k < len; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)r, 8 + (int)k), (uint8_t)c.text[k]);
		KT_EXPECT_EQ(uhso_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
	}
	(void)usbenv_console();
	detach();
	cold = 1;
}
