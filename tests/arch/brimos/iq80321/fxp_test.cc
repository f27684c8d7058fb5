// The i8255x driver on the IQ80321 board with the card model in slot 6
// (no host link), in the image's own kernel: the class a revision gives,
// the EEPROM's width and its checksum repair, the microcode only with
// link0, the ring's limit, the short-frame pad, the multicast limit and
// the idle receiver's reinitialisation with link1.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/msgbuf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/i82557var.h"
#include "tests/runner/ktest.h"

bool iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

constexpr int64_t I82559 = 0x1229 | 8 << 16, I82550 = 0x1229 | 12 << 16;

struct fxp_softc *
plug_and_boot(int64_t card)
{
	if (hw_test_hook("iq80321_fxp_plug", card) != 0 || !iq80321_boot())
		return nullptr;
	device_t d = device_find_by_xname("fxp0");
	return d != nullptr ? (struct fxp_softc *)device_private(d) : nullptr;
}

// Whether the message buffer (where log() puts what it logs) holds text.
bool
logged(const char *text)
{
	static char flat[32768 + 1];
	const struct kern_msgbuf *mb = msgbufp;
	if (mb == nullptr || mb->msg_bufs <= 0 || mb->msg_bufs > 32768)
		return false;
	for (int32_t i = 0; i < mb->msg_bufs; i++)
		flat[i] = mb->msg_bufc[(mb->msg_bufx + i) % mb->msg_bufs];
	flat[mb->msg_bufs] = '\0';
	for (int32_t i = 0; i < mb->msg_bufs; i++)
		if (flat[i] == '\0')
			flat[i] = ' ';
	return strstr(flat, text) != nullptr;
}

int64_t
card(int64_t what)
{
	return hw_test_hook("iq80321_fxp", what);
}

} // namespace

KTEST(fxp, an_82559_of_revision_8_gets_the_receive_checksum)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "fxp0 at pci0 dev 6 function 0: i82559 Ethernet") != nullptr);
	KT_EXPECT(strstr(out, "fxp0: Ethernet address 02:5a:56") != nullptr);
	KT_EXPECT_EQ(sc->sc_flags & (FXPF_EXT_RFA | FXPF_82559_RXCSUM | FXPF_EXT_TXCB),
	    FXPF_82559_RXCSUM | FXPF_EXT_TXCB);
	KT_EXPECT_EQ(sc->sc_txcmd, 4);
	KT_EXPECT_EQ(sc->sc_rfa_size, 16);
	KT_EXPECT_EQ(sc->sc_eeprom_size, 6);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_capabilities, 0x1400);
}

KTEST(fxp, an_82550_of_revision_12_gets_the_extended_rfa)
{
	struct fxp_softc *sc = plug_and_boot(I82550);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "i82550 Ethernet") != nullptr);
	KT_EXPECT_EQ(sc->sc_flags & (FXPF_EXT_RFA | FXPF_82559_RXCSUM), FXPF_EXT_RFA);
	KT_EXPECT_EQ(sc->sc_txcmd, 9);
	KT_EXPECT_EQ(sc->sc_rfa_size, 32);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_capabilities, 0x3F00);
}

KTEST(fxp, an_eeprom_answering_after_7_address_bits_is_read_with_6)
{
	struct fxp_softc *sc = plug_and_boot(I82559 | (int64_t)7 << 24);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "fxp0: failed to detect EEPROM size\n") != nullptr);
	KT_EXPECT_EQ(sc->sc_eeprom_size, 6);
}

KTEST(fxp, clearing_dynamic_standby_rewrites_the_checksum)
{
	// An ICH part of revision 2 carries the dynamic-standby fault.
	struct fxp_softc *sc = plug_and_boot(0x1031 | 2 << 16 | (int64_t)1 << 28);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(sc->sc_flags & FXPF_HAS_RESUME_BUG);
	KT_EXPECT(strstr(out, "WARNING: Disabling dynamic standby mode in EEPROM") != nullptr);
	KT_EXPECT(strstr(out, "new EEPROM ID: 0x0000\n") != nullptr);
	KT_EXPECT_EQ(card(8), 0);
	KT_EXPECT_EQ(card(7), 0xBABA);
	KT_EXPECT(logged("fxp0: EEPROM checksum @ 0x3f: "));
}

KTEST(fxp, microcode_goes_to_the_chip_only_with_link0)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	iq80321_console_text();
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT_EQ(card(4), 0);
	KT_EXPECT_EQ(sc->sc_int_delay, 0);
	ifp->if_flags |= IFF_LINK0;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT_EQ(card(4), 1);
	// The image's words at the patch points: the delay (1.5 x 1000) and
	// the bundle maximum.
	KT_EXPECT_EQ(card(0x100 + 0x4E) & 0xFFFF, 1500);
	KT_EXPECT_EQ(card(0x100 + 0x41) & 0xFFFF, 6);
	KT_EXPECT(sc->sc_flags & FXPF_UCODE_LOADED);
	KT_EXPECT(logged("fxp0: Microcode loaded: int delay: 1000 usec, max bundle: 6\n"));
	fxp_stop(ifp, 0);
	KT_EXPECT_EQ(sc->sc_flags & FXPF_UCODE_LOADED, 0);
}

KTEST(fxp, the_ring_takes_255_and_a_short_checksummed_frame_gets_its_pad)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	const int s = splnet();
	// One 20-byte frame asking for the IPv4 header checksum.
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	memset(mtod(m, void *), 0, 20);
	m->m_len = m->m_pkthdr.len = 20;
	m->m_pkthdr.csum_flags = M_CSUM_IPv4;
	IF_ENQUEUE(&ifp->if_snd, m);
	fxp_start(ifp);
	KT_EXPECT_EQ(card(9), 2);
	KT_EXPECT_EQ(card(0x200), 20);
	KT_EXPECT_EQ(card(0x201), 17);
	// Then more than the ring holds: it stops at 255 with output active.
	fxp_intr(sc);
	KT_EXPECT_EQ(sc->sc_txpending, 0);
	for (int i = 0; i < 300; i++) {
		struct mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(p != nullptr);
		memset(mtod(p, void *), 0xff, 60);
		p->m_len = p->m_pkthdr.len = 60;
		ifp->if_snd.ifq_maxlen = 1000;
		IF_ENQUEUE(&ifp->if_snd, p);
	}
	fxp_start(ifp);
	KT_EXPECT_EQ(sc->sc_txpending, 255);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 300 - 254);
	splx(s);
}

KTEST(fxp, more_than_80_multicast_addresses_or_a_range_take_all_multicast)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ethercom *ec = &sc->sc_ethercom;
	static const struct {
		int n;
		bool range, all;
	} cases[] = {{80, false, false}, {81, false, true}, {1, true, true}};
	for (const auto &c : cases) {
		while (struct ether_multi *e = LIST_FIRST(&ec->ec_multiaddrs)) {
			LIST_REMOVE(e, enm_list);
			free(e, M_DEVBUF);
		}
		for (int i = 0; i < c.n; i++) {
			auto *e = (struct ether_multi *)malloc(sizeof(struct ether_multi), M_DEVBUF,
			    M_WAITOK | M_ZERO);
			const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
			memcpy(e->enm_addrlo, a, 6);
			memcpy(e->enm_addrhi, a, 6);
			if (c.range)
				e->enm_addrhi[5] = 0xff;
			LIST_INSERT_HEAD(&ec->ec_multiaddrs, e, enm_list);
		}
		KT_ASSERT_EQ(fxp_init(&ec->ec_if), 0);
		KT_EXPECT_EQ((ec->ec_if.if_flags & IFF_ALLMULTI) != 0, c.all);
		KT_EXPECT_EQ((card(0x300 + 21) & 0x08) != 0, c.all);
		if (!c.all)
			KT_EXPECT_EQ(card(6), c.n);
	}
}

KTEST(fxp, with_link1_a_receiver_idle_for_16_seconds_is_reinitialised)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_LINK1;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT(sc->sc_flags & FXPF_RECV_WORKAROUND);
	const int64_t configures = card(5);
	for (int i = 0; i < 15; i++)
		fxp_tick(sc);
	KT_EXPECT_EQ(card(5), configures);
	KT_EXPECT_EQ(sc->sc_rxidle, 15);
	fxp_tick(sc);
	KT_EXPECT_EQ(card(5), configures + 1);
	KT_EXPECT_EQ(sc->sc_rxidle, 0);
}
