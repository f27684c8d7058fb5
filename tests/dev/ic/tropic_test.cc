// The TROPIC core over shared RAM and an attachment control area of the
// test's own (plain memory; writes at +0x20 AND, at +0x40 OR, as the
// adapter takes them): the media lists the identification bytes offer,
// the classic data-hold buffer count, fast-path transmit buffer
// accounting, and the ring-status requests.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_media.h"
#include "dev/ic/tropicreg.h"
#include "dev/ic/tropicvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"

namespace {

uint8_t sram[16384];
uint8_t mmio[8192];
constexpr bus_size_t ACA_AT = 0x1E00;
constexpr bus_size_t SRB = 0x100, TXCA = 0x200, TXBUF = 0x400, ARB = 0x2C0;

void wr16(bus_size_t o, uint16_t v);

// The one command the test's adapter answers: the fast-path
// configuration, its control area at TXCA, the SRB where it was.
bool adapter_silent;		// the configuration goes unanswered
uint8_t adapter_cfg_rc;		// its return code

void
adapter_request(uint8_t bits)
{
	if ((bits & 0x20) && sram[SRB] == 0x12 && !adapter_silent) {
		sram[SRB + 2] = adapter_cfg_rc;
		wr16(SRB + 8, TXCA);
		wr16(SRB + 10, SRB);
		mmio[ACA_AT + 9] |= 0x20;
	}
}

int stray_reads;		// shared-RAM reads past its end

uint8_t
ram_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	if (h == 0 && o >= sizeof(sram))
		stray_reads++;
	return h == 0 ? sram[o % sizeof(sram)] : mmio[o % sizeof(mmio)];
}

int stray_writes;	// shared-RAM writes past its end

void
ram_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	if (h == 0) {
		if (o >= sizeof(sram))
			stray_writes++;
		sram[o % sizeof(sram)] = v;
		return;
	}
	if (o >= ACA_AT && o < ACA_AT + 0x60) {
		const bus_size_t r = ACA_AT + ((o - ACA_AT) & 0x1F);
		if ((o - ACA_AT) & 0x20)
			mmio[r] &= v;
		else if ((o - ACA_AT) & 0x40) {
			mmio[r] |= v;
			if (r == ACA_AT + 11)
				adapter_request(v);
		}
		else
			mmio[r] = v;
		return;
	}
	mmio[o % sizeof(mmio)] = v;
}

// The adapter's answer to the release of its reset (a write to port 2),
// when one is set: the initialisation response in the SRB with its
// bring-up code and status.
struct {
	bool answer;
	uint8_t cmd, buc, status;
	int releases;
} reset_answer;

void
pio_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t)
{
	if (o != 2)
		return;
	reset_answer.releases++;
	if (!reset_answer.answer)
		return;
	sram[SRB + SRB_CMD] = reset_answer.cmd;
	sram[SRB + SRB_INIT_BUC] = reset_answer.buc;
	sram[SRB + SRB_INIT_STATUS] = reset_answer.status;
	mmio[ACA_AT + ACA_WRBR] = (uint8_t)(SRB >> 8);
	mmio[ACA_AT + ACA_WRBR + 1] = (uint8_t)SRB;
	mmio[ACA_AT + ACA_ISRP_O] |= SRB_RESP_INT;
}

struct bus_space mem_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = ram_r_1;
	t.bs_w_1 = ram_w_1;
	return t;
}();
struct bus_space pio_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_w_1 = pio_w_1;
	return t;
}();

uint16_t
rd16(bus_size_t o)
{
	return (uint16_t)(sram[o] << 8 | sram[o + 1]);
}

void
wr16(bus_size_t o, uint16_t v)
{
	sram[o] = (uint8_t)(v >> 8);
	sram[o + 1] = (uint8_t)v;
}

// The station address the identification area holds, when set.
const uint8_t *id_address;
// The adapter type the identification area shows.
uint8_t id_type;

// An adapter of memsize bytes of shared RAM, attached: fast path, or
// with the given initial status and data-hold buffer size bytes.
struct tr_softc *
attached(uint32_t memsize, u_int init_status = INIT_STATUS_16 | FAST_PATH_TRANSMIT,
    uint8_t dhb4_id = 0, uint8_t dhb16_id = 0)
{
	net_boot();
	memset(sram, 0, sizeof(sram));
	memset(mmio, 0, sizeof(mmio));
	mmio[0x1FB6] = 0x0E;
	mmio[0x1FA2] = 0x0D;
	mmio[0x1FB8] = 0x0E;
	mmio[TR_ID_DHB4] = dhb4_id;
	mmio[TR_ID_DHB16] = dhb16_id;
	mmio[TR_ID_TYPE] = id_type;
	if (id_address != nullptr) {
		// Each byte as two nibbles, the bytes' upper halves noise.
		for (int i = 0; i < 6; i++) {
			mmio[TR_ID_ADDR + 4 * i] = (uint8_t)(0xF0 | id_address[i] >> 4);
			mmio[TR_ID_ADDR + 4 * i + 2] = (uint8_t)(0x50 | (id_address[i] & 0x0F));
		}
	}
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "tr0");
	dev->dv_flags |= DVF_ACTIVE;
	struct tr_softc *sc = (struct tr_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_memt = &mem_tag;
	sc->sc_sramh = 0;
	sc->sc_mmioh = 1;
	sc->sc_piot = &pio_tag;
	sc->sc_aca = ACA_AT;
	sc->sc_memsize = memsize;
	sc->sc_srb = SRB;
	sc->sc_init_status = init_status;
	sc->sc_enabled = 1;
	KT_EXPECT_EQ(tr_attach(sc), 0);
	return sc;
}

// A 16 KiB fast-path adapter attached, open, its 13 buffers in a ring.
struct tr_softc *
opened()
{
	struct tr_softc *sc = attached(16384);
	KT_EXPECT_EQ(sc->sc_nbuf, 13);
	KT_EXPECT_EQ(sc->sc_minbuf, 10);
	for (int i = 0; i < 13; i++) {
		const bus_size_t p = TXBUF + 536 * (bus_size_t)i + 16;
		wr16(p, (uint16_t)(TXBUF + 536 * (bus_size_t)((i + 1) % 13) + 16));
	}
	wr16(TXCA + 2, TXBUF + 16);
	sc->sc_xmit_buffers = 13;
	sc->sc_arb = ARB;
	sc->sc_ethercom.if_flags |= IFF_UP | IFF_RUNNING;
	return sc;
}

void
queue(struct tr_softc *sc, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)k;
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&sc->sc_ethercom.if_snd, m);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

// No IPv4 in this test: an address is never given.
void
arp_ifinit(struct ifnet *, struct ifaddr *)
{
}

KTEST(tropic, media_lists_by_identification_bytes)
{
	struct {
		uint8_t media, rates, def;
		bool at16;
		int n;
		int words[4];
		int def_index;
	} cases[] = {
	    {0x0E, 0x0D, 0x0E, true, 4, {IFM_TOK_UTP4, IFM_TOK_STP4, IFM_TOK_UTP16, IFM_TOK_STP16}, 2},
	    // 16 Mbit/s only: the list's second half.
	    {0x0E, 0x0E, 0x0F, true, 2, {IFM_TOK_UTP16, IFM_TOK_STP16}, 1},
	    // Any other rate byte: 4 Mbit/s, the first half.
	    {0x0E, 0x00, 0x0D, false, 2, {IFM_TOK_UTP4, IFM_TOK_STP4}, 0},
	    {0x0D, 0x0D, 0x0D, false, 2, {IFM_TOK_UTP4, IFM_TOK_UTP16}, 0},
	    {0x0F, 0x0D, 0x0F, true, 2, {IFM_TOK_STP4, IFM_TOK_STP16}, 1},
	    // A default type outside the codes names no default.
	    {0x0F, 0x0D, 0x07, true, 2, {IFM_TOK_STP4, IFM_TOK_STP16}, -1},
	    // No list at all: the attachment gets the one fixed medium.
	    {0x0C, 0x0D, 0x0E, true, 0, {}, -1},
	};
	for (const auto &c : cases) {
		int words[4] = {}, def = 99;
		KT_ASSERT_EQ(tr_media_list(c.media, c.rates, c.def, c.at16, words, &def), c.n);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(words[i], IFM_TOKEN | c.words[i]);
		KT_EXPECT_EQ(def, c.def_index);
	}
}

KTEST(tropic, classic_data_hold_buffers)
{
	struct {
		uint32_t mem, reserved;
		int len, want;
	} cases[] = {
	    {16384, 0, 4096, 1},	// (16384 - 2208) / 4096 - 2
	    {65536, 0, 4464, 2},	// at most two
	    {8192, 0, 2048, 1},	// at least one
	    {32768, 8192, 4464, 2},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(tr_dhb_count(c.mem, c.reserved, c.len), c.want);
}

// The fast path's frame size and buffers by the size of shared RAM.
KTEST(tropic, fast_path_buffers_by_shared_ram)
{
	static const struct {
		uint32_t mem;
		int maxmtu, nbuf, minbuf;
	} cases[] = {{8192, 2002, 5, 5}, {16384, 4464, 13, 10}, {32768, 4464, 29, 10},
	    {65536, 4464, 58, 10},
	    // A size of no table row: no transmit buffers, and one free
	    // before a frame of no known size.
	    {24576, 0, 0, 1}};
	for (const auto &c : cases) {
		struct tr_softc *sc = attached(c.mem);
		KT_EXPECT_EQ(sc->sc_maxmtu, c.maxmtu);
		KT_EXPECT_EQ(sc->sc_nbuf, c.nbuf);
		KT_EXPECT_EQ(sc->sc_minbuf, c.minbuf);
	}
}

// Without the fast path the data-hold buffers are as large as shared RAM
// allows, cut to what the identification bytes name (0x0D-0x0F for 4
// Mbit/s, 0x0B-0x0F for 16), and a frame is its buffer less 46 bytes at
// the ring's rate.
KTEST(tropic, classic_hold_buffer_sizes_by_identification_bytes)
{
	static const struct {
		uint32_t mem;
		bool at16;
		uint8_t dhb4_id, dhb16_id;
		int dhb4, dhb16;
	} cases[] = {
		{65536, true, 0x00, 0x00, 4464, 8192},
		{65536, true, 0x0D, 0x0B, 4464, 8192},
		{65536, true, 0x0E, 0x0C, 4096, 8192},
		{65536, true, 0x0F, 0x0D, 2048, 8192},
		{65536, true, 0x0C, 0x0E, 4464, 4096},
		{65536, false, 0x0E, 0x0F, 4096, 2048},
		{65536, false, 0x10, 0x0A, 4464, 8192},
		{16384, true, 0x0D, 0x0B, 4096, 4096},
		{16384, false, 0x0F, 0x0E, 2048, 4096},
		{8192, true, 0x0E, 0x0E, 2048, 2048},
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = attached(c.mem, c.at16 ? (u_int)INIT_STATUS_16 : 0u, c.dhb4_id,
		    c.dhb16_id);
		KT_EXPECT_EQ(sc->sc_dhb4maxsz, c.dhb4);
		KT_EXPECT_EQ(sc->sc_dhb16maxsz, c.dhb16);
		KT_EXPECT_EQ(sc->sc_maxmtu, (c.at16 ? c.dhb16 : c.dhb4) - 46);
		// A send queue of 50 frames when the front end set none.
		KT_EXPECT_EQ(sc->sc_ethercom.if_snd.ifq_maxlen, 50);
	}
}

// A card taken out reads all ones: its interrupt is not ours, and no
// cause (an adapter check among them) is served.
KTEST(tropic, a_pulled_card_reading_all_ones_is_not_serviced)
{
	struct tr_softc *sc = opened();
	mmio[ACA_AT + ACA_ISRP_O] = 0xFF;
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	KT_EXPECT_EQ(tr_intr(sc), 0);
	v_putc = saved;
	KT_EXPECT_STREQ(ktest_console_captured(), "");
	KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_O], 0xFF);
}

KTEST(tropic, fast_path_frames_take_whole_buffers)
{
	struct tr_softc *sc = opened();
	struct ifnet *ifp = &sc->sc_ethercom;
	queue(sc, 1029);
	(*ifp->if_start)(ifp);
	KT_EXPECT_EQ(sc->sc_fp_frames, 1u);
	KT_EXPECT_EQ(sc->sc_fp_lastbufs, 3);
	KT_EXPECT_EQ(sc->sc_xmit_buffers, 10);
	const bus_size_t b0 = TXBUF + 16, b1 = b0 + 536, b2 = b1 + 536;
	KT_EXPECT_EQ(rd16(b0 + 4), 514);
	KT_EXPECT_EQ(rd16(b1 + 4), 514);
	KT_EXPECT_EQ(rd16(b2 + 4), 1);
	KT_EXPECT_EQ(sram[b2 + 6], (uint8_t)1028);
	// The first buffer's header: command, frame length, last buffer.
	KT_EXPECT_EQ(sram[b0 - 16], 0x0A);
	KT_EXPECT_EQ(sram[b0 - 16 + 2], 0xFE);
	KT_EXPECT_EQ(rd16(b0 - 16 + 6), 1029);
	KT_EXPECT_EQ(rd16(b0 - 16 + 12), b2);
	KT_EXPECT_EQ(rd16(TXCA + 2), b2 + 536);
	KT_EXPECT(mmio[ACA_AT + 11] & 0x40);

	// Output waits for the frame to come back; with fewer than ten
	// buffers free nothing starts even then.
	queue(sc, 60);
	(*ifp->if_start)(ifp);
	KT_EXPECT_EQ(sc->sc_fp_frames, 1u);
	ifp->if_flags &= ~IFF_OACTIVE;
	sc->sc_xmit_buffers = 9;
	(*ifp->if_start)(ifp);
	KT_EXPECT_EQ(sc->sc_fp_frames, 1u);
	sc->sc_xmit_buffers = 10;
	(*ifp->if_start)(ifp);
	KT_EXPECT_EQ(sc->sc_fp_frames, 2u);
	KT_EXPECT_EQ(sc->sc_fp_lastbufs, 1);
}

// The free queue's links are the card's: a frame whose buffers would lie
// outside shared RAM is dropped (an output error) with nothing written
// and the adapter not asked, while one whose buffers all fit is sent.
KTEST(tropic, fast_path_frames_only_into_buffers_inside_shared_ram)
{
	const bus_size_t b0 = TXBUF + 16, lastfit = sizeof(sram) - 536 + 16;
	static const struct {
		bus_size_t head, link;	// free-queue head, the head buffer's link
		int len;
		bool sent;
	} cases[] = {
		{b0, b0 + 536, 1029, true},
		{lastfit, 0x7FF0, 500, true},		// one buffer: its link is not followed
		{lastfit + 2, b0, 60, false},		// data would run past 16 KiB
		{0x4010, b0, 60, false},		// head outside
		{8, b0, 60, false},			// header below shared RAM
		{b0, 0x3F10, 1029, false},		// the second buffer runs past the end
		{b0, 0, 1029, false},			// a link to nowhere
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		wr16(TXCA + 2, (uint16_t)c.head);
		if (c.head == b0)
			wr16(b0, (uint16_t)c.link);
		else if (c.head + 2 <= sizeof(sram))
			wr16(c.head, (uint16_t)c.link);
		mmio[ACA_AT + 11] = 0;
		stray_writes = 0;
		const uint64_t oerr = ifp->if_oerrors;
		queue(sc, c.len);
		(*ifp->if_start)(ifp);
		KT_EXPECT_EQ(stray_writes, 0);
		KT_EXPECT_EQ(sc->sc_fp_frames, c.sent ? 1u : 0u);
		KT_EXPECT_EQ((mmio[ACA_AT + 11] & 0x40) != 0, c.sent);
		KT_EXPECT_EQ(ifp->if_oerrors - oerr, c.sent ? 0u : 1u);
		if (!c.sent)
			KT_EXPECT_EQ(sc->sc_xmit_buffers, 13);
	}
}

// Completions: the queue's head and its links come from the card too. A
// walk that would read outside shared RAM ends there; a sound one gives
// the frame's buffers back.
KTEST(tropic, fast_path_completions_read_only_inside_shared_ram)
{
	const bus_size_t b0 = TXBUF + 16, b1 = b0 + 536, b2 = b1 + 536, b12 = b0 + 12 * 536;
	static const struct {
		bus_size_t head, link;	// completion head, the head buffer's link
		int freed;
	} cases[] = {
		{b12, b0, 3},		// the frame in b0-b2 after the last given back
		{0x4010, b0, 0},	// head outside
		{4, b0, 0},		// head below shared RAM
		{b12, 0xFFF0, 0},	// link outside
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sc->sc_txca = TXCA;
		sc->sc_xmit_buffers = 10;
		wr16(TXCA + 4, (uint16_t)c.head);
		wr16(TXCA + 10, (uint16_t)b2);
		if (c.head + 2 <= sizeof(sram))
			wr16(c.head, (uint16_t)c.link);
		// The frame's header in b0: done, 1029 bytes, last buffer b2.
		sram[b0 - 16 + 2] = 0;
		wr16(b0 - 16 + 6, 1029);
		wr16(b0 - 16 + 12, (uint16_t)b2);
		ifp->if_flags |= IFF_OACTIVE;
		stray_reads = 0;
		mmio[ACA_AT + 9] = 0x02;
		mmio[ACA_AT + 11] = 0;
		KT_EXPECT_EQ(tr_intr(sc), 1);
		KT_EXPECT_EQ(stray_reads, 0);
		KT_EXPECT_EQ(sc->sc_xmit_buffers, 10 + c.freed);
	}
}

// A classic adapter names the data-hold buffer a frame goes into: one
// that does not hold a whole buffer inside shared RAM takes nothing (the
// frame is an output error, the adapter answered with an empty one).
KTEST(tropic, classic_frames_only_into_a_data_hold_buffer_inside_shared_ram)
{
	constexpr bus_size_t ASB = 0x340, DHB = 0x1000;
	static const struct {
		bus_size_t dhb;
		bool sent;
	} cases[] = {
		{DHB, true},
		{sizeof(sram) - 2048, true},
		{sizeof(sram) - 2047, false},
		{0xFF00, false},
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sc->sc_init_status = INIT_STATUS_16;
		sc->sc_dhb16maxsz = 2048;
		sc->sc_asb = ASB;
		sram[ASB + 2] = 0xFF;
		sram[SRB] = 0;
		sram[ARB] = 0x82;
		wr16(ARB + 6, (uint16_t)c.dhb);
		queue(sc, 100);
		const uint64_t oerr = ifp->if_oerrors;
		stray_writes = 0;
		mmio[ACA_AT + 9] = 0x08;
		mmio[ACA_AT + 11] = 0;
		KT_EXPECT_EQ(tr_intr(sc), 1);
		KT_EXPECT_EQ(stray_writes, 0);
		KT_EXPECT_EQ(rd16(ASB + 6), c.sent ? 100 : 0);
		KT_EXPECT_EQ(ifp->if_oerrors - oerr, c.sent ? 0u : 1u);
		KT_EXPECT(ifp->if_snd.ifq_head == nullptr);
		KT_EXPECT(mmio[ACA_AT + 11] & 0x10);
	}
}

KTEST(tropic, ring_status_requests)
{
	struct {
		uint16_t status;
		bool log_read, down;
	} cases[] = {
	    {0x0080, true, false},
	    {0x8000, false, true},
	    {0x0800, false, true},
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sram[ARB] = 0x84;
		wr16(ARB + 6, c.status);
		sram[SRB] = 0;
		mmio[ACA_AT + 9] = 0x08;
		mmio[ACA_AT + 11] = 0;
		KT_EXPECT_EQ(tr_intr(sc), 1);
		KT_EXPECT_EQ(sram[SRB] == 0x08, c.log_read);
		KT_EXPECT_EQ((ifp->if_flags & IFF_RUNNING) == 0, c.down);
		KT_EXPECT_EQ(callout_pending(&sc->sc_reinit_callout), c.down);
		// The ARB is handed back either way.
		KT_EXPECT(mmio[ACA_AT + 11] & 0x02);
		KT_EXPECT_EQ(mmio[ACA_AT + 9] & 0x08, 0);
		callout_stop(&sc->sc_reinit_callout);
	}
}

// A received frame's buffer chain comes from the card: a chain that
// leaves shared RAM, or loops through empty buffers, loses the frame
// (answered 0x20, an input error) instead of passing on what lies there.
KTEST(tropic, received_chains_stay_inside_shared_ram)
{
	constexpr bus_size_t ASB = 0x340, B0 = 0x1000, B1 = 0x1400;
	static const struct {
		uint16_t first, next;	// next-buffer fields (+2 into the buffer)
		uint16_t len0, len1;
		uint16_t framelen;
		bool delivered;
	} cases[] = {
		{B0 + 2, B1 + 2, 20, 20, 40, true},
		{B0 + 2, 0, 20, 0, 20, true},
		{B0 + 2, 0, 20, 0, 40, false},			// chain ends early
		{B0 + 2, 0x3FFA + 2, 20, 20, 40, false},	// header runs past 16 KiB
		{B0 + 2, 0x3F00 + 2, 20, 0x200, 40, false},	// data runs past 16 KiB
		{0x4000 + 2, 0, 20, 0, 20, false},		// first buffer outside
		{1, 0, 20, 0, 20, false},			// below the next field
		{B0 + 2, B0 + 2, 0, 0, 40, false},		// empty buffer linked to itself
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sc->sc_asb = ASB;
		sram[ASB + 2] = 0xFF;
		sram[ARB] = 0x81;
		wr16(ARB + 6, c.first);
		wr16(ARB + 10, c.framelen);
		wr16(B0 + 2, c.next);
		wr16(B0 + 6, c.len0);
		if (c.next >= 2 && c.next - 2 + 8u <= sizeof(sram)) {
			wr16(c.next - 2 + 2, 0);
			wr16(c.next - 2 + 6, c.len1);
		}
		for (int k = 0; k < 20; k++)
			sram[B0 + 8 + k] = (uint8_t)(0x40 + k);
		const uint64_t ipk = ifp->if_ipackets, ierr = ifp->if_ierrors;
		mmio[ACA_AT + 9] = 0x08;
		mmio[ACA_AT + 11] = 0;
		KT_EXPECT_EQ(tr_intr(sc), 1);
		KT_EXPECT_EQ(sram[ASB], 0x81);
		KT_EXPECT_EQ(sram[ASB + 2], c.delivered ? 0 : 0x20);
		KT_EXPECT_EQ(ifp->if_ipackets - ipk, c.delivered ? 1u : 0u);
		if (!c.delivered)
			KT_EXPECT_EQ(ifp->if_ierrors - ierr, 1u);
		KT_EXPECT(mmio[ACA_AT + 11] & 0x10);
	}
}

// Each SRB response the handler takes, by command and return code: what
// it reads of the open adapter's answer (the control blocks' offsets, the
// fast path's buffer count), the SAP it opens on a classic adapter, what
// it does to the interface's flags and retry timer, and what it says.
// The response is acknowledged either way.
KTEST(tropic, each_srb_response_by_command_and_return_code)
{
	constexpr bus_size_t NEW_SRB = 0x180;
	enum { FAST, CLASSIC };
	const struct {
		int kind;
		uint8_t cmd, rc;
		u_short flags_before;
		u_short flags_after;	// of UP, RUNNING, OACTIVE
		bool retry;
		const char *said;
	} rows[] = {
		{FAST, DIR_OPEN_ADAPTER, 0, 0, IFF_UP | IFF_RUNNING, false, nullptr},
		{CLASSIC, DIR_OPEN_ADAPTER, 0, 0, IFF_UP | IFF_RUNNING, false, nullptr},
		{FAST, DIR_OPEN_ADAPTER, 0x07, IFF_UP | IFF_RUNNING, 0, true, "tr0: open error = 0x7\n"},
		{FAST, DIR_CLOSE, 0, IFF_UP | IFF_RUNNING | IFF_OACTIVE, 0, false, nullptr},
		{FAST, DIR_CLOSE, 1, IFF_UP | IFF_RUNNING, IFF_UP | IFF_RUNNING, false, "close error = 0x1\n"},
		{FAST, DIR_READ_LOG, 0, IFF_UP | IFF_OACTIVE, IFF_UP, false, nullptr},
		{FAST, DIR_READ_LOG, 2, IFF_UP | IFF_OACTIVE, IFF_UP, false,
		    "read error log cmd err = 0x2\n"},
		{FAST, XMIT_DIR_FRAME, 0xFF, IFF_UP, IFF_UP, false, nullptr},
		{FAST, XMIT_UI_FRM, 0xFE, IFF_UP, IFF_UP, false, "error on xmit request = 0xfe\n"},
		{FAST, DLC_OPEN_SAP, 0, IFF_UP, IFF_UP, false, "tr0: Token Ring opened\n"},
		{FAST, 0x55, 0, IFF_UP, IFF_UP, false, "tr0: bad SRB command encountered 0x55\n"},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = attached(16384,
		    r.kind == FAST ? INIT_STATUS_16 | FAST_PATH_TRANSMIT : INIT_STATUS_16, 0, 0);
		struct ifnet *ifp = &sc->sc_ethercom;
		ifp->if_flags = (ifp->if_flags & ~(IFF_UP | IFF_RUNNING | IFF_OACTIVE)) | r.flags_before;
		sc->sc_txca = TXCA;
		wr16(TXCA + TXCA_BUFFER_COUNT, 9);
		sc->sc_nbuf = sc->sc_xmit_buffers = 3;
		sc->sc_xmit_correlator = 5;
		// The SRB's place comes from the adapter while not yet known.
		sc->sc_srb_valid = 0;
		mmio[ACA_AT + ACA_WRBR] = (uint8_t)(SRB >> 8);
		mmio[ACA_AT + ACA_WRBR + 1] = (uint8_t)SRB;
		sc->sc_srb = 0x3000;
		memset(sram + SRB, 0, 40);
		sram[SRB + SRB_CMD] = r.cmd;
		sram[SRB + SRB_RETCODE] = r.rc;
		if (r.cmd == DIR_OPEN_ADAPTER) {
			wr16(SRB + SRB_OPEN_ASBADDR, 0x340);
			wr16(SRB + SRB_OPEN_SRBADDR, NEW_SRB);
			wr16(SRB + SRB_OPEN_ARBADDR, 0x2C0);
			wr16(SRB + SRB_OPEN_SSBADDR, 0x360);
		}
		if (r.cmd == DLC_OPEN_SAP) {
			sram[SRB + SRB_SAP_VALUE] = 0xAA;
			wr16(SRB + SRB_STATIONID, 0x1234);
		}
		if (r.cmd == DIR_OPEN_ADAPTER)
			memset(sram + NEW_SRB, 0xEE, 24);
		const uint32_t responses = sc->sc_srb_responses;
		mmio[ACA_AT + ACA_ISRP_O] = SRB_RESP_INT;
		mmio[ACA_AT + ACA_ISRP_E] = 0;
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		ktest_console_capture();
		KT_EXPECT_EQ(tr_intr(sc), 1);
		ktest_console_to_host();
		KT_EXPECT_EQ(sc->sc_srb_responses, responses + 1);
		KT_EXPECT_EQ(sc->sc_srb_valid, 1u);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_O] & SRB_RESP_INT, 0);
		KT_EXPECT_EQ(ifp->if_flags & (IFF_UP | IFF_RUNNING | IFF_OACTIVE), r.flags_after);
		KT_EXPECT_EQ(callout_pending(&sc->sc_init_callout), r.retry);
		callout_stop(&sc->sc_init_callout);
		if (r.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), r.said) != nullptr);
		else
			KT_EXPECT_EQ(ktest_console_captured()[0], '\0');
		if (r.cmd == DLC_OPEN_SAP)
			KT_EXPECT_EQ(sc->exsap_station, 0x1234);
		if (r.cmd != DIR_OPEN_ADAPTER) {
			KT_EXPECT_EQ(sc->sc_srb, SRB);
			continue;
		}
		if (r.rc != 0) {
			KT_EXPECT_EQ(sc->sc_srb, SRB);
			continue;
		}
		KT_EXPECT_EQ(sc->sc_asb, 0x340u);
		KT_EXPECT_EQ(sc->sc_srb, NEW_SRB);
		KT_EXPECT_EQ(sc->sc_arb, 0x2C0u);
		KT_EXPECT_EQ(sc->sc_ssb, 0x360u);
		if (r.kind == FAST) {
			KT_EXPECT_EQ(sc->sc_nbuf, 9);
			KT_EXPECT_EQ(sc->sc_xmit_buffers, 9);
			KT_EXPECT_EQ(sc->sc_xmit_correlator, 0);
			KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], 0);
			continue;
		}
		// A classic adapter opens the SNAP SAP in the new SRB.
		static const uint8_t sap[20] = {DLC_OPEN_SAP, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		    0x00, 0x88, 0xAA, 0x24, 1, 0};
		for (int i = 0; i < 20; i++)
			KT_EXPECT_EQ(sram[NEW_SRB + i], sap[i]);
		// Only the request's 20 bytes are written.
		KT_EXPECT_EQ(sram[NEW_SRB + 20], 0xEE);
		KT_EXPECT_EQ(sc->sc_nbuf, 3);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], CMD_IN_SRB);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_E], INT_ENABLE);
	}
}

// The SSB's transmit results count the frame sent or failed (0x22 also
// says the frame status byte) and free the interface; the ASB's and
// SSB's unknown commands are said; each block is acknowledged and
// handed back.
KTEST(tropic, each_ssb_and_asb_result_by_command_and_return_code)
{
	constexpr bus_size_t SSB = 0x360, ASB = 0x340;
	const struct {
		uint8_t cause;
		uint8_t cmd, rc;
		int opackets, oerrors;
		const char *said;
	} rows[] = {
		{SSB_RESP_INT, XMIT_DIR_FRAME, 0, 1, 0, nullptr},
		{SSB_RESP_INT, XMIT_UI_FRM, 0x21, 0, 1, "tr0: xmit return code = 0x21\n"},
		{SSB_RESP_INT, XMIT_DIR_FRAME, 0x22, 0, 1, "tr0: FS = 0x5a\n"},
		{SSB_RESP_INT, XMIT_XID_CMD, 3, 0, 0, "tr_int: xmit XID return code = 0x3\n"},
		{SSB_RESP_INT, 0x44, 0, 0, 0, "SSB error, invalid command =44\n"},
		{ASB_FREE_INT, XMIT_DIR_FRAME, 0xFF, 0, 0, nullptr},
		{ASB_FREE_INT, XMIT_UI_FRM, 0x10, 0, 0, "ASB response err on xmit = 0x10\n"},
		{ASB_FREE_INT, REC_DATA, 0xFF, 0, 0, nullptr},
		{ASB_FREE_INT, REC_DATA, 0x20, 0, 0, "ASB bad receive response = 0x20\n"},
		{ASB_FREE_INT, 0x66, 0, 0, 0, "invalid command in ASB = 0x66\n"},
		{ARB_CMD_INT, DLC_STATUS, 0, 0, 0, "tr0: ARB new DLC status = 0x4321\n"},
		{ARB_CMD_INT, 0x77, 0, 0, 0, "invalid command in ARB = 0x77\n"},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sc->sc_ssb = SSB;
		sc->sc_asb = ASB;
		const bus_size_t block = r.cause == SSB_RESP_INT ? SSB : r.cause == ASB_FREE_INT ? ASB : ARB;
		memset(sram + block, 0, 8);
		sram[block] = r.cmd;
		sram[block + 2] = r.rc;
		sram[SSB + SSB_XMITERR] = 0x5A;
		wr16(ARB + ARB_DLCSTAT_STATUS, 0x4321);
		ifp->if_flags |= IFF_OACTIVE;
		const uint64_t op = ifp->if_opackets, oe = ifp->if_oerrors;
		mmio[ACA_AT + ACA_ISRP_O] = r.cause;
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		ktest_console_capture();
		KT_EXPECT_EQ(tr_intr(sc), 1);
		ktest_console_to_host();
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_O], 0);
		KT_EXPECT_EQ(ifp->if_opackets - op, (uint64_t)r.opackets);
		KT_EXPECT_EQ(ifp->if_oerrors - oe, (uint64_t)r.oerrors);
		const bool xmit = r.cause == SSB_RESP_INT && (r.cmd == XMIT_DIR_FRAME || r.cmd == XMIT_UI_FRM);
		KT_EXPECT_EQ((ifp->if_flags & IFF_OACTIVE) == 0, xmit);
		const uint8_t handed = r.cause == SSB_RESP_INT ? SSB_FREE : r.cause == ARB_CMD_INT ? ARB_FREE : 0;
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], handed);
		if (r.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), r.said) != nullptr);
		else
			KT_EXPECT_EQ(ktest_console_captured()[0], '\0');
	}
}

// The open request written into the SRB: the command, open options, the
// receive buffers (520 bytes, as many as the hold buffers take in 512-byte
// pieces), and the hold buffers (one of 512 bytes on the fast path; on a
// classic adapter the ring speed's size, as many as shared RAM holds, two
// SAPs and four stations); the adapter is then told a command waits. An
// interface already running is left alone.
KTEST(tropic, the_open_request_by_transmit_path_and_ring_speed)
{
	const struct {
		u_int init_status;
		uint32_t mem;
		uint16_t dhb_len;
		uint8_t num_dhb;
		uint16_t rcv_bufs;
		uint8_t max_sap, max_sta;
	} rows[] = {
		{INIT_STATUS_16 | FAST_PATH_TRANSMIT, 16384, 512, 1, 13, 0, 0},
		{INIT_STATUS_16, 65536, 8192, 2, 16, 2, 4},
		{0, 65536, 4464, 2, 9, 2, 4},
		{INIT_STATUS_16, 16384, 4096, 1, 8, 2, 4},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = attached(r.mem, r.init_status, 0x0D, 0x0B);
		struct ifnet *ifp = &sc->sc_ethercom;
		if (r.init_status & FAST_PATH_TRANSMIT)
			sc->sc_nbuf = 13;
		ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
		ifp->if_flags |= IFF_OACTIVE;
		memset(sram + SRB, 0xAA, 64);
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		tr_init(sc);
		KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], DIR_OPEN_ADAPTER);
		KT_EXPECT_EQ(rd16(SRB + SRB_OPNOPTS), 0x0100);
		KT_EXPECT_EQ(rd16(SRB + SRB_DHB_LENGTH), r.dhb_len);
		KT_EXPECT_EQ(sram[SRB + SRB_NUM_DHB], r.num_dhb);
		KT_EXPECT_EQ(rd16(SRB + SRB_RCV_BUFLEN), 520);
		KT_EXPECT_EQ(rd16(SRB + SRB_NUM_RCV_BUF), r.rcv_bufs);
		KT_EXPECT_EQ(sram[SRB + SRB_DLC_MAX_SAP], r.max_sap);
		KT_EXPECT_EQ(sram[SRB + SRB_DLC_MAX_STA], r.max_sta);
		// The rest of the 60 bytes cleared.
		KT_EXPECT_EQ(sram[SRB + 59], 0);
		KT_EXPECT_EQ(sram[SRB + 60], 0xAA);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], CMD_IN_SRB);
		// Running: nothing is written.
		ifp->if_flags |= IFF_RUNNING;
		sram[SRB + SRB_CMD] = 0x55;
		tr_init(sc);
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], 0x55);
	}
}

// A reset: the adapter's answer taken from where it puts the SRB, with
// the initial status it reports; the wrong command, a bring-up code or
// no answer in 3.5 s fail it and say which. Shared RAM's page goes to
// the relocation register.
KTEST(tropic, a_reset_takes_the_adapters_answer_or_says_why_not)
{
	const struct {
		bool answer;
		uint8_t cmd, buc, status;
		int error;
		const char *said;
	} rows[] = {
		{true, SRB_INIT_RESPONSE, 0, 0x41, 0, nullptr},
		{true, SRB_INIT_RESPONSE, 0, 0x00, 0, nullptr},
		{true, 0x81, 0, 0x41, 1, "tr0: initialization incomplete, status: 0x81\n"},
		{true, SRB_INIT_RESPONSE, 0x23, 0x41, 1, "tr0: Bring Up Code 23\n"},
		{false, 0, 0, 0, 1, "tr0: no response from adapter after reset\n"},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = attached(16384);
		reset_answer = {r.answer, r.cmd, r.buc, r.status, 0};
		sc->sc_maddr = 0xD4000;
		sc->sc_srb = 0x3000;
		sc->sc_srb_valid = 1;
		sc->sc_init_status = 0x99;
		mmio[ACA_AT + ACA_ISRP_O] = 0;
		mmio[ACA_AT + ACA_ISRP_E] = 0;
		const uint64_t t0 = hw_clock_ns();
		ktest_console_capture();
		KT_EXPECT_EQ(tr_reset(sc), r.error);
		ktest_console_to_host();
		const uint64_t ms = (hw_clock_ns() - t0) / 1000000;
		KT_EXPECT_EQ(reset_answer.releases, 1);
		KT_EXPECT_EQ(sc->sc_srb_valid, 0u);
		KT_EXPECT(mmio[ACA_AT + ACA_ISRP_E] & INT_ENABLE);
		if (r.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), r.said) != nullptr);
		if (!r.answer) {
			// 50 ms held in reset, then 35000 polls of 100 us.
			KT_EXPECT_GE(ms, 3550u);
			KT_EXPECT_LE(ms, 3700u);
			continue;
		}
		KT_EXPECT_LE(ms, 100u);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_O] & SRB_RESP_INT, 0);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_RRR_E], 0xD4);
		KT_EXPECT_EQ(sc->sc_srb, SRB);
		if (r.error == 0)
			KT_EXPECT_EQ(sc->sc_init_status, r.status);
	}
}

// The fast path's configuration: the RAM it asks for (16 + 67 bytes a
// buffer) and the buffer size, then the transmit control area and the new
// SRB from the answer; a nonzero return code or no answer in 3 s fails it
// and says so. A classic adapter asks for nothing and sizes its MTU.
KTEST(tropic, the_fast_path_configuration_request_and_its_answers)
{
	const struct {
		bool silent;
		uint8_t rc;
		int error;
		const char *said;
	} rows[] = {
		{false, 0, 0, nullptr},
		{false, 0x07, 1, "tr0: cfg fast path returned: 0x07\n"},
		{true, 0, 1, "tr0: no response for fast path cfg\n"},
	};
	for (const auto &r : rows) {
		adapter_silent = false;
		adapter_cfg_rc = 0;
		struct tr_softc *sc = attached(16384);
		sc->sc_nbuf = 7;
		sc->sc_srb = SRB;
		sc->sc_txca = 0;
		adapter_silent = r.silent;
		adapter_cfg_rc = r.rc;
		mmio[ACA_AT + ACA_WRBR] = (uint8_t)(SRB >> 8);
		mmio[ACA_AT + ACA_WRBR + 1] = (uint8_t)SRB;
		mmio[ACA_AT + ACA_ISRP_O] = 0;
		const uint64_t t0 = hw_clock_ns();
		ktest_console_capture();
		KT_EXPECT_EQ(tr_config(sc), r.error);
		ktest_console_to_host();
		const uint64_t ms = (hw_clock_ns() - t0) / 1000000;
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], DIR_CONFIG_FAST);
		// Unanswered, the request is still there to read (an answer
		// puts its own words in the same places).
		if (r.silent) {
			KT_EXPECT_EQ(rd16(SRB + SRB_CFP_RAMSIZE), 16 + 67 * 7);
			KT_EXPECT_EQ(rd16(SRB + SRB_CFP_BUFSIZE), TROPIC_FP_BUFSIZE);
		}
		if (r.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), r.said) != nullptr);
		if (r.silent) {
			// 30000 polls of 100 us.
			const uint64_t us = (hw_clock_ns() - t0) / 1000;
			KT_EXPECT_GE(us, 3000000u);
			KT_EXPECT_LT(us, 3000100u);
		} else {
			KT_EXPECT_LE(ms, 10u);
			KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRP_O] & SRB_RESP_INT, 0);
		}
		KT_EXPECT_EQ(sc->sc_txca, r.error == 0 ? TXCA : 0u);
	}
	adapter_silent = false;
	adapter_cfg_rc = 0;
	struct tr_softc *sc = attached(16384, INIT_STATUS_16, 0x0D, 0x0B);
	sc->sc_maxmtu = 0;
	KT_EXPECT_EQ(tr_config(sc), 0);
	KT_EXPECT_EQ(sc->sc_maxmtu, 4096 - 46);
}

// The MTU takes up to what the adapter's shared RAM gives a frame.
KTEST(tropic, the_mtu_is_bounded_by_the_shared_ram)
{
	static const struct {
		uint32_t memsize;
		int mtu, error;
	} cases[] = {
		{8192, 2002, 0}, {8192, 2003, EINVAL}, {16384, 4464, 0}, {16384, 4465, EINVAL},
		{65536, 4465, EINVAL},
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = attached(c.memsize);
		struct ifnet *ifp = &sc->sc_ethercom;
		const u_long before = ifp->if_mtu;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr), c.error);
		KT_EXPECT_EQ(ifp->if_mtu, c.error ? before : (u_long)c.mtu);
	}
}

// A transmit that never completes counts an output error at the
// watchdog, which resets the adapter.
KTEST(tropic, the_watchdog_counts_an_error_and_resets)
{
	struct tr_softc *sc = opened();
	struct ifnet *ifp = &sc->sc_ethercom;
	KT_ASSERT(ifp->if_watchdog != nullptr);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 2u);
}

// The station address is read from the identification area a nibble at a
// time: the low nibble of every second byte, high nibble first.
KTEST(tropic, the_station_address_comes_from_the_identification_nibbles)
{
	static const uint8_t addr[6] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
	id_address = addr;
	struct tr_softc *sc = attached(16384);
	id_address = nullptr;
	struct ifnet *ifp = &sc->sc_ethercom;
	KT_ASSERT(ifp->if_sadl != nullptr);
	KT_EXPECT(memcmp(CLLADDR(ifp->if_sadl), addr, 6) == 0);
}

// A reset of a 64 KiB adapter that says so (0x0B) clears the last 512
// bytes of shared RAM; other sizes or answers leave them.
KTEST(tropic, a_reset_of_a_64k_adapter_clears_its_last_512_bytes)
{
	const struct {
		uint32_t mem;
		uint8_t id;
		bool cleared;
	} rows[] = {
		{65536, 0x0B, true},
		{65536, 0x0A, false},
		{65536, 0x0C, false},
		{32768, 0x0B, false},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = attached(16384);
		reset_answer = {true, SRB_INIT_RESPONSE, 0, 0x41, 0};
		sc->sc_memsize = r.mem;
		mmio[TR_ID_RAM64] = r.id;
		// The test's RAM is 16 KiB: 0xFE00 on lands at 0x3E00.
		memset(sram + 0x3DFF, 0xAA, 0x201);
		stray_writes = 0;
		KT_ASSERT_EQ(tr_reset(sc), 0);
		KT_EXPECT_EQ(stray_writes, r.cleared ? 512 : 0);
		KT_EXPECT_EQ(sram[0x3DFF], 0xAA);
		KT_EXPECT_EQ(sram[0x3E00], r.cleared ? 0 : 0xAA);
		KT_EXPECT_EQ(sram[0x3FFF], r.cleared ? 0 : 0xAA);
	}
}

// A stop of an adapter that is not open asks it nothing; an open one is
// asked to close through the SRB and output held, and the SRB is then
// where the adapter says.
KTEST(tropic, a_stop_closes_only_an_open_adapter)
{
	struct tr_softc *sc = opened();
	struct ifnet *ifp = &sc->sc_ethercom;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	sram[SRB + SRB_CMD] = 0x55;
	mmio[ACA_AT + ACA_ISRA_O] = 0;
	tr_stop(sc);
	KT_EXPECT_EQ(sram[SRB + SRB_CMD], 0x55);
	KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);

	ifp->if_flags |= IFF_RUNNING;
	mmio[ACA_AT + ACA_WRBR] = 0x03;
	mmio[ACA_AT + ACA_WRBR + 1] = 0x40;
	ktest_console_capture();
	tr_stop(sc);
	ktest_console_to_host();
	KT_EXPECT_EQ(sram[SRB + SRB_CMD], DIR_CLOSE);
	KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], CMD_IN_SRB);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(sc->sc_srb, 0x0340u);
}

// A media change asks the adapter nothing unless it names the other ring
// speed of a token-ring type; a word of another network is refused.
KTEST(tropic, a_media_change_at_the_current_speed_asks_nothing)
{
	const struct {
		int media;
		u_int status;
		int error;
	} rows[] = {
		{IFM_ETHER | 3, INIT_STATUS_16, EINVAL},	// an Ethernet word
		{IFM_TOKEN | IFM_TOK_STP16, INIT_STATUS_16, 0},
		{IFM_TOKEN | IFM_TOK_UTP16, INIT_STATUS_16, 0},
		{IFM_TOKEN | IFM_TOK_STP4, 0, 0},
		{IFM_TOKEN | IFM_TOK_UTP4, 0, 0},
		{IFM_TOKEN | IFM_TOK_FIXED, INIT_STATUS_16, 0},
		{IFM_TOKEN | (int)IFM_AUTO, 0, 0},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = opened();
		sc->sc_init_status = r.status | FAST_PATH_TRANSMIT;
		sc->sc_media.ifm_media = r.media;
		sram[SRB + SRB_CMD] = 0x55;
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		const int releases = reset_answer.releases;
		KT_EXPECT_EQ(tropic_mediachange(sc), r.error);
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], 0x55);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], 0);
		KT_EXPECT_EQ(reset_answer.releases, releases);
		KT_EXPECT(sc->sc_ethercom.if_flags & IFF_RUNNING);
	}
}

namespace {

int enables, disables, enable_error;

int
card_enable(struct tr_softc *)
{
	enables++;
	return enable_error;
}

void
card_disable(struct tr_softc *)
{
	disables++;
}

} // namespace

// The flags ioctl: up powers a card that is off (its front end's failure
// is EIO and nothing is asked of the adapter) and asks the adapter to
// open; down closes an open adapter and powers it off.
KTEST(tropic, the_flags_ioctl_opens_and_closes_the_adapter)
{
	const struct {
		int enabled, error;
		int enables;
	} rows[] = {
		{0, 0, 1},
		{0, EIO, 1},
		{1, 0, 0},
	};
	for (const auto &r : rows) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
		sc->sc_enable = card_enable;
		sc->sc_disable = card_disable;
		sc->sc_enabled = r.enabled;
		enables = disables = 0;
		enable_error = r.error == 0 ? 0 : 1;
		sram[SRB + SRB_CMD] = 0x55;
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
		ktest_console_capture();
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), r.error);
		ktest_console_to_host();
		KT_EXPECT_EQ(enables, r.enables);
		if (r.error != 0) {
			KT_EXPECT(strstr(ktest_console_captured(), "tr0: device enable failed\n") != nullptr);
			KT_EXPECT_EQ(sram[SRB + SRB_CMD], 0x55);
			KT_EXPECT_EQ(sc->sc_enabled, 0);
			continue;
		}
		KT_EXPECT_EQ(sc->sc_enabled, 1);
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], DIR_OPEN_ADAPTER);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], CMD_IN_SRB);
		// The adapter's answer makes it run; then down.
		ifp->if_flags |= IFF_RUNNING;
		mmio[ACA_AT + ACA_ISRA_O] = 0;
		ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
		ktest_console_capture();
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		ktest_console_to_host();
		KT_EXPECT_EQ(sram[SRB + SRB_CMD], DIR_CLOSE);
		KT_EXPECT_EQ(mmio[ACA_AT + ACA_ISRA_O], CMD_IN_SRB);
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		KT_EXPECT_EQ(disables, 1);
		KT_EXPECT_EQ(sc->sc_enabled, 0);
	}
}

// Adapters of types 12 and 13 change their ring speed themselves: their
// media hooks are the core's own unless the front end gave its own;
// other types get none.
KTEST(tropic, adapter_types_12_and_13_take_the_cores_media_hooks)
{
	static const struct {
		uint8_t type;
		bool hooks;
	} cases[] = {{0, false}, {11, false}, {12, true}, {13, true}, {14, false}, {0x1c, false}};
	for (const auto &c : cases) {
		id_type = c.type;
		struct tr_softc *sc = attached(16384);
		KT_EXPECT_EQ(sc->sc_mediachange == tropic_mediachange, c.hooks);
		KT_EXPECT_EQ(sc->sc_mediastatus == tropic_mediastatus, c.hooks);
		KT_EXPECT_EQ(sc->sc_mediachange == nullptr, !c.hooks);
	}
	id_type = 0;
}

// The classic transmit answer in the ASB: an XID or TEST command pending
// in the SRB is answered with its own 17-byte frame (access control 0x10,
// frame control 0x40, to all stations from none), leaving the send queue
// alone; a frame from the queue fills the data-hold buffer up to its size,
// the header's length growing by the routing field's when the source
// address says one follows.
KTEST(tropic, the_classic_transmit_answer_by_what_the_adapter_asked)
{
	constexpr bus_size_t ASB = 0x340, DHB = 0x1000;
	static const struct {
		uint8_t pending;
		int len, max;
		bool routed;
		int framelen, hdrlen;
		uint8_t cmd;
	} cases[] = {
		{XMIT_XID_CMD, 100, 2048, false, 17, 14, XMIT_XID_CMD},
		{XMIT_TEST_CMD, 100, 2048, false, 17, 14, XMIT_TEST_CMD},
		{0, 100, 2048, false, 100, 14, XMIT_UI_FRM},
		{0, 100, 2048, true, 100, 14 + 6, XMIT_UI_FRM},
		{0, 100, 60, false, 60, 14, XMIT_UI_FRM},
		{0, 8, 2048, false, 8, 14, XMIT_UI_FRM},
	};
	for (const auto &c : cases) {
		struct tr_softc *sc = opened();
		struct ifnet *ifp = &sc->sc_ethercom;
		sc->sc_init_status = INIT_STATUS_16;
		sc->sc_dhb16maxsz = (u_short)c.max;
		sc->sc_asb = ASB;
		sram[ASB + 2] = 0xFF;
		sram[SRB] = c.pending;
		sram[ARB] = 0x82;
		wr16(ARB + 6, (uint16_t)DHB);
		memset(sram + DHB, 0xAB, 32);
		queue(sc, c.len);
		struct mbuf *m = ifp->if_snd.ifq_head;
		if (c.routed) {
			mtod(m, uint8_t *)[8] |= 0x80;
			mtod(m, uint8_t *)[14] = 0x46;
		}
		mmio[ACA_AT + 9] = 0x08;
		mmio[ACA_AT + 11] = 0;
		KT_EXPECT_EQ(tr_intr(sc), 1);
		KT_EXPECT_EQ(sram[ASB + ASB_CMD], c.cmd);
		KT_EXPECT_EQ(rd16(ASB + ASB_FRAMELEN), c.framelen);
		KT_EXPECT_EQ(sram[ASB + ASB_HDRLEN], c.hdrlen);
		KT_EXPECT_EQ(sram[ASB + ASB_RETCODE], 0);
		if (c.pending != 0) {
			KT_EXPECT_EQ(sram[DHB], 0x10);
			KT_EXPECT_EQ(sram[DHB + 1], 0x40);
			for (int i = 0; i < 6; i++) {
				KT_EXPECT_EQ(sram[DHB + 2 + i], 0xFF);
				KT_EXPECT_EQ(sram[DHB + 8 + i], 0);
			}
			KT_EXPECT(ifp->if_snd.ifq_head == m);
			IF_PURGE(&ifp->if_snd);
		} else {
			KT_EXPECT(ifp->if_snd.ifq_head == nullptr);
			for (int i = 0; i < c.framelen && i < 32; i++)
				if (!(c.routed && (i == 8 || i == 14)))
					KT_EXPECT_EQ(sram[DHB + i], i);
			KT_EXPECT_EQ(sram[DHB + c.framelen], c.framelen < 32 ? 0xAB : sram[DHB + c.framelen]);
		}
	}
}
