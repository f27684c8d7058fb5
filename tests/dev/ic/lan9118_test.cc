// The LAN9118 core against the chip's model: the chip's names, the
// byte-order test, the station address from the EEPROM or the
// attachment, packets out as is or copied, frames in with their 2-byte
// offset, receive errors drained by reads or fast-forward, a flood of the
// RX status FIFO and the recovery after it, and a bounded run of random
// status words and lengths; the registers init and stop leave, each
// transmit status by its counts and messages, the header mbuf's room,
// the filter's bits and hash by the groups' CRC, the flags request and
// the watchdog.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "sys/socket.h"
#include "net/if_ether.h"
#include "dev/ic/lan9118reg.h"
#include "dev/ic/lan9118var.h"
#include "dev/mii/mii.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/lan9118_regs.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"

namespace {

bool
printed(const char *s)
{
	return strstr(ktest_console_captured(), s) != nullptr;
}

uint32_t
r4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	(void)hw_reg_read((uint32_t)(h + o), 4, &v);
	return v;
}

void
w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	(void)hw_reg_write((uint32_t)(h + o), 4, v);
}

struct bus_space smsh_bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof t);
	t.bs_r_4 = r4;
	t.bs_w_4 = w4;
	return t;
}();

int frames_in, last_len;
bool last_in_cluster;
uint8_t last_bytes[2048];

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_len = m->m_pkthdr.len;
	last_in_cluster = (m->m_flags & M_EXT) != 0;
	m_copydata(m, 0, MIN(last_len, (int)sizeof last_bytes), last_bytes);
	m_freem(m);
}

const uint8_t SUPPLIED[ETHER_ADDR_LEN] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x10};

int64_t
count(int what)
{
	return hw_test_hook("smsh_count", what);
}

// The core attached to a chip of the given make ("smsh_new"), with the
// console captured; *err takes lan9118_attach's result.
struct lan9118_softc *
attach(int64_t chip, uint32_t flags, int *err)
{
	net_boot();
	(void)hw_test_hook("smsh_new", chip);
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "smsh0");
	struct lan9118_softc *sc = (struct lan9118_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_iot = &smsh_bst;
	sc->sc_ioh = TSMSH_BASE;
	sc->sc_flags = flags;
	if (flags & LAN9118_FLAGS_NO_EEPROM)
		memcpy(sc->sc_enaddr, SUPPLIED, ETHER_ADDR_LEN);
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	*err = lan9118_attach(sc);
	v_putc = saved;
	return sc;
}

struct lan9118_softc *
running(int64_t chip = 0, uint32_t flags = 0)
{
	int err = -1;
	struct lan9118_softc *sc = attach(chip, flags, &err);
	KT_EXPECT_EQ(err, 0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(lan9118_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

// The interrupt handler with the console captured.
void
interrupt(struct lan9118_softc *sc)
{
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	(void)lan9118_intr(sc);
	v_putc = saved;
}

// One packet of the given buffer lengths, bytes counting up from first;
// each buffer's data starts skew bytes into its mbuf.
void
queue(struct lan9118_softc *sc, const int *lens, int n, int skew)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	int total = 0;
	uint8_t b = 0x10;
	for (int i = 0; i < n; i++) {
		if (i != 0) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
		}
		m->m_data = mtod(m, char *) + skew;
		for (int k = 0; k < lens[i]; k++)
			mtod(m, uint8_t *)[k] = b++;
		m->m_len = lens[i];
		total += lens[i];
	}
	top->m_pkthdr.len = total;
	IF_ENQUEUE(&ifp->if_snd, top);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(lan9118, attach_names_the_chip_from_its_id)
{
	static const struct {
		int64_t id;
		const char *line;
	} cases[] = {
		{0x0115, "smsh0: SMSC LAN9115 Rev 1\n"},
		{0x0118, "smsh0: SMSC LAN9118 Rev 1\n"},
		{0x117a, "smsh0: SMSC LAN9217 Rev 1\n"},
		{0x118a, "smsh0: SMSC LAN9218 Rev 1\n"},
		{0x9221, "smsh0: SMSC LAN9221 Rev 1\n"},
	};
	for (const auto &c : cases) {
		int err = -1;
		struct lan9118_softc *sc = attach(c.id << 16, 0, &err);
		KT_EXPECT_EQ(err, 0);
		KT_EXPECT(printed(c.line + strlen("smsh0")));
		KT_EXPECT_EQ(sc->sc_rev, 1);
	}
}

// A chip whose byte-order test reads swapped is found only in byte-swap
// mode, which the attach reports.
KTEST(lan9118, swapped_wiring_needs_byte_swap_mode)
{
	int err = -1;
	(void)attach(1, 0, &err);
	KT_EXPECT_EQ(err, EINVAL);
	KT_EXPECT(printed(": failed to detect chip\n"));
	(void)attach(1, LAN9118_FLAGS_SWAP, &err);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT(printed("smsh0: byte swap mode\n"));
}

// The address comes from the MAC registers the EEPROM loaded, or from the
// attachment; the supplied one is written to the MAC only when the EEPROM
// loaded none.
KTEST(lan9118, station_address_from_the_eeprom_or_the_attachment)
{
	struct lan9118_softc *sc = running(2, 0);
	KT_EXPECT(printed("smsh0: MAC address 00:80:0f:11:22:33\n"));
	(void)sc;
	sc = running(2, LAN9118_FLAGS_NO_EEPROM);
	KT_EXPECT(printed("smsh0: MAC address 02:5a:56:00:00:10\n"));
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 3), 0x110f8000);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 2), 0x3322);
	sc = running(0, LAN9118_FLAGS_NO_EEPROM);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 3), 0x00565a02);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 2), 0x1000);
	KT_EXPECT_EQ(memcmp(CLLADDR(sc->sc_ec.ec_if.if_sadl), SUPPLIED, ETHER_ADDR_LEN), 0);
}

// A PHY register goes through the MAC's access register as the PHY's
// address in bits 15-11 and the register in bits 10-6: the internal PHY
// at address 1 gives its identifier, an address nothing answers at reads
// as all ones, and a write lands in the register it names.
KTEST(lan9118, phy_registers_by_address_and_number)
{
	struct lan9118_softc *sc = running();
	struct mii_data *mii = &sc->sc_mii;
	static const struct {
		int phy, reg, value;
	} reads[] = {{1, MII_PHYIDR1, 0x0007}, {1, MII_PHYIDR2, 0xc0d1}, {0, MII_PHYIDR1, 0xffff},
	    {2, MII_PHYIDR2, 0xffff}, {31, MII_PHYIDR1, 0xffff}};
	for (const auto &c : reads) {
		KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, c.phy, c.reg), c.value);
		KT_EXPECT_EQ(hw_test_hook("smsh_mac", 6), c.phy << 11 | c.reg << 6);
	}
	mii->mii_writereg(sc->sc_dev, 1, MII_ANAR, 0x01e1);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 6), 1 << 11 | MII_ANAR << 6 | 0x2);
	KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, 1, MII_ANAR), 0x01e1);
	KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, 1, MII_PHYIDR1), 0x0007);
}

// Packets leave byte-exact whether their buffers are written as they are
// (at any alignment) or first copied into one: a first buffer of 2 bytes,
// or a later one under 4.
KTEST(lan9118, packets_leave_byte_exact)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const struct {
		int lens[3], n, skew;
	} cases[] = {
		{{60}, 1, 0},
		{{61}, 1, 1},
		{{2, 60}, 2, 0},
		{{3, 60}, 2, 1},
		{{30, 3, 40}, 3, 2},
		{{14, 20, 150}, 3, 3},
	};
	int n = 0;
	for (const auto &c : cases) {
		queue(sc, c.lens, c.n, c.skew);
		lan9118_start(ifp);
		KT_EXPECT_EQ(count(0), ++n);
		int total = 0;
		for (int i = 0; i < c.n; i++)
			total += c.lens[i];
		for (int i = 0; i < total; i++)
			KT_EXPECT_EQ(hw_test_hook("smsh_last", i), (0x10 + i) & 0xff);
		KT_EXPECT_EQ(hw_test_hook("smsh_last", total), -1);
		// Buffers under 4 bytes are copied together first.
		KT_EXPECT_EQ(count(6), 0);
	}
	KT_EXPECT_EQ(ifp->if_timer, 5);
	interrupt(sc);
	KT_EXPECT_EQ(ifp->if_opackets, 6u);
	KT_EXPECT_EQ(ifp->if_timer, 0);
}

// Frames arrive without their offset and check sequence, small ones in a
// header buffer, large ones in a cluster.
KTEST(lan9118, frames_arrive_without_offset_or_check_sequence)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const int lens[] = {60, 61, 194, 195, 1514};
	int n = 0;
	for (int len : lens) {
		const int64_t words = count(3);
		KT_EXPECT_EQ(hw_test_hook("smsh_rx", len), 1);
		interrupt(sc);
		KT_EXPECT_EQ(frames_in, ++n);
		// The data FIFO read to the frame's last word and no further: two
		// bytes of offset, the frame and its check sequence.
		KT_EXPECT_EQ(count(3) - words, (2 + len + 4 + 3) / 4);
		KT_EXPECT_EQ(last_len, len);
		for (int i = 6; i < len; i++)
			KT_EXPECT_EQ(last_bytes[i], (uint8_t)i);
	}
	KT_EXPECT_EQ(ifp->if_ipackets, 5u);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
}

// Each error bit names its fault; the frame is dropped and counted, a
// short one drained by reading its words, a longer one fast-forwarded,
// and the next good frame arrives intact.
KTEST(lan9118, receive_errors_are_named_and_drained)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const struct {
		uint32_t bits;
		int len;
		const char *msg;
		int words, ffwd;
	} cases[] = {
		{0x8002, 10, "smsh0: CRC Error\n", 3, 0},
		{0x9000, 64, "smsh0: Length Error\n", 0, 1},
		{0x8800, 12, "smsh0: Runt Frame\n", 3, 0},
		{0x8080, 1600, "smsh0: Frame Too Long\n", 0, 1},
		{0x8010, 64, "smsh0: Receive Watchdog time-out\n", 0, 1},
		{0x8008, 64, "smsh0: MII Error\n", 0, 1},
		{0x8004, 64, "smsh0: Drabbling Bit\n", 0, 1},
		{0x8040, 64, "smsh0: Collision Seen\n", 0, 1},
	};
	uint64_t errors = 0;
	for (const auto &c : cases) {
		const int64_t words = count(3), ffwd = count(4);
		KT_EXPECT_EQ(hw_test_hook("smsh_raw", (int64_t)c.len << 16 | c.bits), 1);
		interrupt(sc);
		KT_EXPECT(printed(c.msg));
		KT_EXPECT_EQ(ifp->if_ierrors, ++errors);
		KT_EXPECT_EQ(count(3) - words, c.words);
		KT_EXPECT_EQ(count(4) - ffwd, c.ffwd);
		KT_EXPECT_EQ(frames_in, 0);
	}
	KT_EXPECT_EQ(hw_test_hook("smsh_rx", 100), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 100);
	KT_EXPECT_EQ(last_bytes[99], 99);
}

// A flood beyond the RX status FIFO is reported and counted; every frame
// the chip kept arrives, and the chip takes frames again afterwards.
KTEST(lan9118, a_flood_fills_the_status_fifo_and_the_driver_recovers)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int taken = 0;
	for (int i = 0; i < 40; i++)
		taken += (int)hw_test_hook("smsh_rx", 64 + i);
	KT_EXPECT_EQ(taken, 32);
	KT_EXPECT_EQ(count(2), 8);
	interrupt(sc);
	KT_EXPECT(printed("smsh0: RX Status FIFO Full\n"));
	KT_EXPECT(printed("smsh0: RX Dropped Frame Interrupt\n"));
	KT_EXPECT_EQ(frames_in, 32);
	KT_EXPECT_EQ(last_len, 64 + 31);
	KT_EXPECT_EQ(ifp->if_ierrors, 2u);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx", 200), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 33);
	KT_EXPECT_EQ(last_len, 200);
	KT_EXPECT(!printed("RX Status FIFO Full"));
}

// Random status words and frame lengths into the receive path: nothing
// but whole, checked frames reach the interface, and after each a good
// frame still arrives intact.
KTEST(lan9118, fuzz_random_status_words_and_lengths)
{
	struct lan9118_softc *sc = running();
	uint32_t x = 0x9118u;
	for (int i = 0; i < 300; i++) {
		x = x * 1103515245u + 12345u;
		const uint32_t bits = (x >> 8) & 0xffff;
		x = x * 1103515245u + 12345u;
		const uint32_t len = (x >> 4) & 0x3fff;
		const int before = frames_in;
		KT_EXPECT_EQ(hw_test_hook("smsh_raw", (int64_t)len << 16 | bits), 1);
		interrupt(sc);
		if (frames_in != before)
			KT_EXPECT(last_len == (int)len - 4 && len >= 18 && !(bits & 0x901c));
		KT_EXPECT_EQ(hw_test_hook("smsh_rx", 90), 1);
		interrupt(sc);
		KT_EXPECT_EQ(last_len, 90);
		KT_EXPECT_EQ(last_bytes[89], 89);
	}
}

int
add_multi(struct lan9118_softc *sc, int family, const uint8_t *mac)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_addr.sa_family = (sa_family_t)family;
	ifr.ifr_addr.sa_len = family == AF_UNSPEC ? sizeof(ifr.ifr_addr) : 16;
	if (mac != nullptr)
		memcpy(ifr.ifr_addr.sa_data, mac, 6);
	return lan9118_ioctl(&sc->sc_ec.ec_if, SIOCADDMULTI, &ifr);
}

// A joined group passes the hash filter and others do not; a range of
// groups opens the filter to every multicast frame.
KTEST(lan9118, the_filter_takes_joined_groups)
{
	struct lan9118_softc *sc = running();
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0x01005e0000fbll), 0);
	KT_EXPECT_EQ(add_multi(sc, AF_UNSPEC, group), 0);
	KT_EXPECT(hw_test_hook("smsh_mac", 1) & LAN9118_MAC_CR_HPFILT);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0x01005e0000fbll), 1);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0x01005e000001ll), 0);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0xffffffffffffll), 1);
	KT_EXPECT_EQ(add_multi(sc, AF_INET, nullptr), 0);
	KT_EXPECT(hw_test_hook("smsh_mac", 1) & LAN9118_MAC_CR_MCPAS);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0x01005e000001ll), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 3);
}

// Stopping turns the receiver off; an up interface is brought back.
KTEST(lan9118, stop_then_init_takes_frames_again)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	lan9118_stop(ifp, 0);
	KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
	KT_EXPECT_EQ(hw_test_hook("smsh_rx", 64), 0);
	KT_EXPECT_EQ(lan9118_init(ifp), 0);
	ifp->if_input = record_input;
	KT_EXPECT_EQ(hw_test_hook("smsh_rx", 64), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 1);
}

// A frame whose status length is more than a cluster holds is skipped by
// the chip's fast-forward and counted, never copied.
KTEST(lan9118, a_length_beyond_the_cluster_is_dropped)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const int lens[] = {MCLBYTES - 7, MCLBYTES, 9000};
	for (const int len : lens) {
		const uint64_t errors = ifp->if_ierrors;
		const int64_t words = count(3), ffwd = count(4);
		KT_EXPECT_EQ(hw_test_hook("smsh_raw", (int64_t)len << 16), 1);
		interrupt(sc);
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors, errors + 1);
		KT_EXPECT_EQ(count(3) - words, 0);
		KT_EXPECT_EQ(count(4) - ffwd, 1);
	}
	KT_EXPECT_EQ(hw_test_hook("smsh_raw", (int64_t)(MCLBYTES - 8) << 16), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, MCLBYTES - 12);
}

// Every wait on the chip ends: a busy bit it never clears is reported
// under the waiting routine's name, and reset and attach fail.
KTEST(lan9118, a_chip_that_stays_busy_is_reported_and_not_waited_on)
{
	enum { RESET = 0x1, MII = 0x2, PHY_RESET = 0x4, CSR = 0x8, FFWD = 0x10 };
	static const struct {
		int stuck;
		const char *msg;
	} cases[] = {
		{RESET, "lan9118_init: command busy\n"},
		{MII, "lan9118_miibus_readreg: command busy\n"},
		{MII, "lan9118_miibus_writereg: command busy\n"},
		{PHY_RESET, "lan9118_ifm_change: command busy\n"},
		{FFWD, "lan9118_rxframe: command busy\n"},
		{CSR, "lan9118_mac_readreg: command busy\n"},
	};
	for (const auto &c : cases) {
		struct lan9118_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		struct mii_data *mii = &sc->sc_mii;
		(void)hw_test_hook("smsh_stuck", c.stuck);
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		int err = 0;
		switch (c.stuck) {
		case RESET: err = lan9118_init(ifp); break;
		case MII:
			(void)mii->mii_readreg(sc->sc_dev, 1, 1);
			mii->mii_writereg(sc->sc_dev, 1, 0, 0x3100);
			break;
		case PHY_RESET: (void)mii->mii_media.ifm_change(ifp); break;
		case FFWD:
			(void)hw_test_hook("smsh_raw", 64 << 16 | 0x8002);
			(void)lan9118_intr(sc);
			break;
		case CSR: mii->mii_statchg(sc->sc_dev); break;
		}
		v_putc = saved;
		KT_EXPECT(printed(c.msg));
		if (c.stuck == RESET)
			KT_EXPECT_EQ(err, ETIMEDOUT);
	}
	int err = 0;
	(void)attach(CSR << 8, 0, &err);
	KT_EXPECT(printed("lan9118_attach: command busy\n"));
	KT_EXPECT_EQ(err, ETIMEDOUT);
}

namespace {

uint32_t
reg(uint32_t off)
{
	return r4(nullptr, TSMSH_BASE, off);
}

// The little-endian Ethernet CRC of a group address, bit by bit, without
// the final complement: the chip's hash index is its top six bits.
uint32_t
crc32_le(const uint8_t *p, int n)
{
	uint32_t crc = 0xffffffffu;
	for (int i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? 0xedb88320u : 0);
	}
	return crc;
}

// The flags request on a running interface: its filter written again.
void
refilter(struct lan9118_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = (short)ifp->if_flags;
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
}

} // namespace

// Init leaves the chip's registers as a running interface needs them: the
// TX FIFO's size field at 5, the LEDs on their GPIO pins, the interrupt
// line enabled, FIFO levels at 0, the interrupts the driver serves, the
// 2-byte receive offset, the transmitter and the MAC's receiver and
// transmitter on. A stop masks every interrupt, stops and dumps the
// transmitter, turns the MAC off and dumps the receiver.
KTEST(lan9118, init_and_stop_leave_the_registers_set)
{
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	KT_EXPECT_EQ((reg(LAN9118_HW_CFG) >> 16) & 0xf, 5u);
	KT_EXPECT_EQ(reg(LAN9118_GPIO_CFG), 0x70070000u);
	KT_EXPECT_EQ(reg(LAN9118_IRQ_CFG) & 0x111, 0x100u);
	KT_EXPECT_EQ(reg(LAN9118_FIFO_INT), 0u);
	KT_EXPECT_EQ(reg(LAN9118_INT_EN), 0x40d8u);
	KT_EXPECT_EQ(reg(LAN9118_RX_CFG), 0x200u);
	KT_EXPECT_EQ(reg(LAN9118_TX_CFG), 0x2u);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & 0xc, 0xc);
	KT_EXPECT_EQ(count(5), 1);
	// A frame queued in the chip's FIFOs goes with the stop.
	KT_EXPECT_EQ(hw_test_hook("smsh_rx", 64), 1);
	lan9118_stop(ifp, 0);
	KT_EXPECT_EQ(reg(LAN9118_INT_EN), 0u);
	KT_EXPECT_EQ(reg(LAN9118_TX_CFG), 0u);
	KT_EXPECT_EQ(reg(LAN9118_RX_CFG), 0u);
	KT_EXPECT_EQ(reg(LAN9118_RX_FIFO_INF) >> 16, 0u);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & 0xc, 0);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE), 0);
}

// Each transmit status names its faults; a frame with the error summary
// bit counts as an output error (16 collisions for excessive ones), one
// without it as sent whatever its other bits; no carrier is named only in
// half duplex, a collision count only when it is not 0.
KTEST(lan9118, transmit_statuses_are_named_and_counted)
{
	static const struct {
		uint32_t bits;
		bool fdx;
		const char *msg;	// nullptr: nothing named
		const char *not_msg;	// what must not be named
		int oerrors, collisions;
	} cases[] = {
		{0x0000, false, nullptr, "smsh0: ", 0, 0},
		{0x0d05, false, nullptr, "smsh0: ", 0, 0},	// errors without the summary bit
		{0x8800, false, "smsh0: Loss Of Carrier\n", "Collision Count", 1, 0},
		{0x8400, false, "smsh0: No Carrier\n", "Collision Count", 1, 0},
		{0x8400, true, nullptr, "No Carrier", 1, 0},
		{0x8200, false, "smsh0: Late Collision\n", "Excessive Collision", 1, 0},
		{0x8100, false, "smsh0: Excessive Collision\n", "Late Collision", 1, 16},
		{0x8008, false, "smsh0: Collision Count: 1\n", "Deferr", 1, 0},
		{0x8040, false, "smsh0: Collision Count: 8\n", "Deferr", 1, 0},
		{0x8078, false, "smsh0: Collision Count: 15\n", "Deferr", 1, 0},
		{0x8004, false, "smsh0: Excessive Deferral\n", "Collision Count", 1, 0},
		{0x8001, false, "smsh0: Deferred\n", "Collision Count", 1, 0},
		{0x8002, false, nullptr, "smsh0: ", 1, 0},
	};
	for (const auto &c : cases) {
		struct lan9118_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		if (c.fdx)
			sc->sc_mii.mii_media_active |= IFM_FDX;
		(void)hw_test_hook("smsh_txs", c.bits);
		static const int len[] = {60};
		const int64_t sent = count(0);
		queue(sc, len, 1, 0);
		lan9118_start(ifp);
		KT_EXPECT_EQ(count(0), sent + 1);
		interrupt(sc);
		if (c.msg != nullptr)
			KT_EXPECT(printed(c.msg));
		KT_EXPECT(!printed(c.not_msg));
		KT_EXPECT_EQ(ifp->if_oerrors, (uint64_t)c.oerrors);
		KT_EXPECT_EQ(ifp->if_opackets, (uint64_t)(1 - c.oerrors));
		KT_EXPECT_EQ(ifp->if_collisions, (uint64_t)c.collisions);
		// The FIFO empty again: the watchdog is off.
		KT_EXPECT_EQ(ifp->if_timer, 0);
	}
}

// A frame of up to 198 bytes with its check sequence fits a header mbuf;
// one byte more takes a cluster.
KTEST(lan9118, frames_past_the_header_mbufs_room_take_a_cluster)
{
	static const struct {
		int len;	// without the check sequence
		bool cluster;
	} cases[] = {{60, false}, {193, false}, {194, false}, {195, true}, {196, true}, {1514, true}};
	struct lan9118_softc *sc = running();
	for (const auto &c : cases) {
		const int before = frames_in;
		KT_EXPECT_EQ(hw_test_hook("smsh_rx", c.len), 1);
		interrupt(sc);
		KT_EXPECT_EQ(frames_in, before + 1);
		KT_EXPECT_EQ(last_len, c.len);
		KT_EXPECT_EQ(last_in_cluster, c.cluster);
		KT_EXPECT_EQ(last_bytes[c.len - 1], (uint8_t)(c.len - 1));
	}
}

// The receive filter's bits in the MAC's control register and its hash
// words: a joined group sets the one bit its CRC's top six bits name;
// broadcast frames are refused when the interface takes none; all groups,
// or promiscuous mode, set their own bits.
KTEST(lan9118, the_filter_bits_and_the_hash_by_the_groups_crc)
{
	static const uint8_t groups[][6] = {
		{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01},
		{0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa},
		{0x33, 0x33, 0x00, 0x00, 0x00, 0x01},
	};
	for (const auto &g : groups) {
		struct lan9118_softc *sc = running();
		KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & (0x800 | 0x2000 | 0x40000 | 0x80000), 0);
		KT_EXPECT_EQ(add_multi(sc, AF_UNSPEC, g), 0);
		const uint32_t h = crc32_le(g, 6) >> 26;
		const uint32_t hi = h >= 32 ? 1u << (h - 32) : 0, lo = h < 32 ? 1u << h : 0;
		KT_EXPECT_EQ(hw_test_hook("smsh_mac", 4), (int64_t)hi);
		KT_EXPECT_EQ(hw_test_hook("smsh_mac", 5), (int64_t)lo);
		KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & (0x800 | 0x2000 | 0x40000 | 0x80000), 0x2000);
	}
	struct lan9118_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags &= ~IFF_BROADCAST;
	refilter(sc);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & (0x800 | 0x2000 | 0x40000 | 0x80000), 0x800);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0xffffffffffffll), 0);
	ifp->if_flags |= IFF_BROADCAST | IFF_ALLMULTI;
	refilter(sc);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & (0x800 | 0x2000 | 0x40000 | 0x80000), 0x80000);
	ifp->if_flags &= ~IFF_ALLMULTI;
	ifp->if_flags |= IFF_PROMISC;
	refilter(sc);
	KT_EXPECT(hw_test_hook("smsh_mac", 1) & 0x40000);
	KT_EXPECT_EQ(hw_test_hook("smsh_rx_to", 0x020000000001ll), 1);
	// Promiscuous mode off again takes its bit away.
	ifp->if_flags &= ~IFF_PROMISC;
	refilter(sc);
	KT_EXPECT_EQ(hw_test_hook("smsh_mac", 1) & 0x40000, 0);
}

// The flags request: an interface set up is initialised (one soft reset),
// one set up again only has its filter rewritten, one taken down is
// stopped; a watchdog timeout counts an output error and starts the chip
// over.
KTEST(lan9118, the_flags_request_and_the_watchdog)
{
	int err = -1;
	struct lan9118_softc *sc = attach(0, 0, &err);
	KT_EXPECT_EQ(err, 0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(count(5), 1);
	KT_EXPECT_EQ(reg(LAN9118_INT_EN), 0x40d8u);
	// Promiscuous mode is the interface layer's to set; the request
	// writes what the flags then say.
	ifp->if_flags |= IFF_PROMISC;
	ifr.ifr_flags = (short)ifp->if_flags;
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(count(5), 1);
	KT_EXPECT(hw_test_hook("smsh_mac", 1) & 0x40000);
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(reg(LAN9118_INT_EN), 0u);
	KT_EXPECT_EQ(count(5), 1);
	// Down and not running: nothing to do.
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(count(5), 1);
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(lan9118_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(count(5), 2);
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	lan9118_watchdog(ifp);
	v_putc = saved;
	KT_EXPECT(printed("smsh0: watchdog timeout\n"));
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(count(5), 3);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
}
