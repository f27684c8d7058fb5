// TROPIC token-ring adapters: reset and fast-path set-up through the
// shared-RAM control blocks, the open on the ring (and the SAP open of the
// classic scheme), transmit through the fast-path buffer ring or the
// adapter's data-hold buffers, receive buffer chains, ring status and the
// speed change that goes through close, set-speed, reset and configure.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/hook.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/if_token.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/ic/tropicreg.h"
#include "dev/ic/tropicvar.h"
#include "lib/libkern/libkern.h"

namespace {

// Shared RAM and the MMIO window, byte by byte; their words are big-endian.
inline uint8_t
sr_read_1(struct tr_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_memt, sc->sc_sramh, o);
}
inline void
sr_write_1(struct tr_softc *sc, bus_size_t o, uint8_t v)
{
	bus_space_write_1(sc->sc_memt, sc->sc_sramh, o, v);
}
// Joins two single-byte reads, the lower offset giving the high byte: 0x12 at o and 0x34 at o + 1
// give 0x1234. The reads are separate, so a field the adapter is updating can be caught half
// changed; tr_xint guards against that by rereading.
inline uint16_t
sr_read_2(struct tr_softc *sc, bus_size_t o)
{
	return (uint16_t)(sr_read_1(sc, o) << 8 | sr_read_1(sc, o + 1));
}
inline void
sr_write_2(struct tr_softc *sc, bus_size_t o, uint16_t v)
{
	sr_write_1(sc, o, (uint8_t)(v >> 8));
	sr_write_1(sc, o + 1, (uint8_t)v);
}
inline uint8_t
mm_read_1(struct tr_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_memt, sc->sc_mmioh, o);
}
inline uint8_t
aca_read_1(struct tr_softc *sc, bus_size_t r)
{
	return mm_read_1(sc, sc->sc_aca + r);
}
inline uint16_t
aca_read_2(struct tr_softc *sc, bus_size_t r)
{
	return (uint16_t)(aca_read_1(sc, r) << 8 | aca_read_1(sc, r + 1));
}
inline void
aca_write_1(struct tr_softc *sc, bus_size_t r, uint8_t v)
{
	bus_space_write_1(sc->sc_memt, sc->sc_mmioh, sc->sc_aca + r, v);
}
// The bits go to the register's ACA_SET offset in one write, with no read of the register first,
// so callers name just the bits they want raised.
inline void
aca_set(struct tr_softc *sc, bus_size_t r, uint8_t bits)
{
	aca_write_1(sc, r | ACA_SET, bits);
}
// The argument is the mask of bits to keep, not those to clear. Callers pass the complement of one
// bit, such as ~SRB_RESP_INT; passing 0 clears the whole register.
inline void
aca_clear(struct tr_softc *sc, bus_size_t r, uint8_t keep)
{
	aca_write_1(sc, r | ACA_RESET, keep);
}
inline void
sr_zero(struct tr_softc *sc, bus_size_t o, int n)
{
	for (int i = 0; i < n; i++)
		sr_write_1(sc, o + (bus_size_t)i, 0);
}

// Declared ahead because tr_attach and tr_srb_response install or schedule some of these before
// their definitions further down.
void tr_start(struct ifnet *);
void tr_oldstart(struct ifnet *);
int tr_ioctl(struct ifnet *, u_long, void *);
void tr_watchdog(struct ifnet *);
void tr_reopen(void *);
void tr_reinit(void *);
void tr_shutdown(void *);

// The ifmedia change callback. It defers to the front end's hook, or to the one tr_attach
// installed; with neither, every change is refused with EINVAL.
int
tr_mediachange(struct ifnet *ifp)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	if (sc->sc_mediachange != nullptr)
		return (*sc->sc_mediachange)(sc);
	return EINVAL;
}

// Without a status hook the request is left as the ifmedia layer filled it.
void
tr_mediastatus(struct ifnet *ifp, struct ifmediareq *req)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	if (sc->sc_mediastatus != nullptr)
		(*sc->sc_mediastatus)(sc, req);
}

// Waits for the SRB response bit, up to n x 100 microseconds, or for the
// interrupt handler to have taken the response meanwhile.
bool
wait_srb(struct tr_softc *sc, int n)
{
	// tr_srb_response clears the response bit itself, so a poll of the bit alone would miss a
	// response the handler took between two reads. The changed counter reveals it.
	const uint32_t seen = sc->sc_srb_responses;
	// With n at 35000 the loop waits about 3.5 seconds, with 30000 about 3. These are busy waits,
	// not sleeps.
	for (int i = 0; i < n; i++) {
		if ((aca_read_1(sc, ACA_ISRP_O) & SRB_RESP_INT) || sc->sc_srb_responses != seen)
			return true;
		delay(100);
	}
	return false;
}

} // namespace

// Fills words with the media the adapter offers and returns how many, 0 for an unknown media type.
// The caller's array needs room for four. default_index becomes -1 when no entry fits the default
// type and speed, so callers must test it before indexing.
int
tr_media_list(uint8_t media_type, uint8_t rates, uint8_t default_media, bool at16, int words[4],
    int *default_index)
{
	static const int utp[] = {IFM_TOK_UTP4, IFM_TOK_UTP16};
	static const int both[] = {IFM_TOK_UTP4, IFM_TOK_STP4, IFM_TOK_UTP16, IFM_TOK_STP16};
	static const int stp[] = {IFM_TOK_STP4, IFM_TOK_STP16};
	const int *list;
	int n;
	switch (media_type) {
	case 0x0D: list = utp; n = 2; break;
	case 0x0E: list = both; n = 4; break;
	case 0x0F: list = stp; n = 2; break;
	default: *default_index = -1; return 0;
	}
	// The 16 Mbit/s entries are the list's second half.
	int from = 0, count = n;
	// With media type 0x0E and its four entries, rates 0x0E keeps UTP16 and STP16 (from 2, count
	// 2), 0x0D keeps all four, and any other value keeps UTP4 and STP4.
	if (rates == 0x0E) {
		from = n / 2;
		count = n / 2;
	} else if (rates != 0x0D) {
		count = n / 2;
	}
	for (int i = 0; i < count; i++)
		words[i] = IFM_TOKEN | list[from + i];
	// The default: UTP or STP as the default media type says, at the
	// current speed, when the list offers it.
	*default_index = -1;
	// Stays -1 for any other default type, which equals no entry's subtype and so leaves
	// default_index at -1.
	int want = -1;
	if (default_media == 0x0D || default_media == 0x0E)
		want = at16 ? IFM_TOK_UTP16 : IFM_TOK_UTP4;
	else if (default_media == 0x0F)
		want = at16 ? IFM_TOK_STP16 : IFM_TOK_STP4;
	for (int i = 0; i < count; i++)
		if ((words[i] & ~IFM_TOKEN) == want)
			*default_index = i;
	return count;
}

// Number of transmit data-hold buffers to ask for in the open, always 1 or 2. Two buffers' worth
// of the available RAM is held back first: 16384 bytes available with 4096-byte buffers gives 4 -
// 2 = 2, while 12000 with 4464 gives 2 - 2 = 0, raised to 1.
int
tr_dhb_count(uint32_t memsize, uint32_t reserved, int dhb_len)
{
	// Signed arithmetic lets too little memory come out negative, which the lower clamp turns into
	// 1 instead of a huge count.
	const int avail = (int)memsize - (int)reserved - TROPIC_RESERVED_RAM;
	// A length of zero or less skips the division and yields one buffer.
	int n = dhb_len > 0 ? avail / dhb_len - 2 : 1;
	if (n > 2)
		n = 2;
	if (n < 1)
		n = 1;
	return n;
}

// Resets the adapter through two I/O port writes 50 ms apart, then reads its initialization
// response. Success leaves sc_srb and sc_init_status fresh, which tr_config, tr_attach and tr_init
// depend on, so it comes before them. Returns 1 on no answer, a wrong response or a nonzero
// bring-up code.
int
tr_reset(struct tr_softc *sc)
{
	device_t self = sc->sc_dev;
	// Makes tr_srb_response fetch the SRB address anew from WRBR if the interrupt handler sees the
	// reset's response first; it then sets the flag again, which the timeout test below also
	// accepts.
	sc->sc_srb_valid = 0;
	bus_space_write_1(sc->sc_piot, sc->sc_pioh, 1, 0);
	delay(50000);
	bus_space_write_1(sc->sc_piot, sc->sc_pioh, 2, 0);
	aca_set(sc, ACA_ISRP_E, INT_ENABLE);
	if (!wait_srb(sc, 35000) && !sc->sc_srb_valid) {
		aprint_error_dev(self, "no response from adapter after reset\n");
		return 1;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~SRB_RESP_INT);
	// The register takes the shared RAM address in 4 KiB units: 0xD8000 gives 0xD8. It is written
	// before the first shared RAM read of this function, two statements down.
	aca_write_1(sc, ACA_RRR_E, (uint8_t)(sc->sc_maddr >> 12));
	sc->sc_srb = aca_read_2(sc, ACA_WRBR);
	const uint8_t cmd = sr_read_1(sc, sc->sc_srb + SRB_CMD);
	if (cmd != SRB_INIT_RESPONSE) {
		aprint_error_dev(self, "initialization incomplete, status: 0x%02x\n", cmd);
		return 1;
	}
	const uint8_t buc = sr_read_1(sc, sc->sc_srb + SRB_INIT_BUC);
	if (buc != 0) {
		aprint_error_dev(self, "Bring Up Code %02x\n", buc);
		return 1;
	}
	// Kept for the life of this reset: FAST_PATH_TRANSMIT chooses between the two transmit schemes
	// and INIT_STATUS_16 gives the current ring speed.
	sc->sc_init_status = sr_read_1(sc, sc->sc_srb + SRB_INIT_STATUS);
	// On adapters with this identifier value and 64 KiB of RAM, the top 512 bytes, 0xFE00 to
	// 0xFFFF, are written with zeros.
	if (mm_read_1(sc, TR_ID_RAM64) == 0x0B && sc->sc_memsize == 65536)
		for (bus_size_t o = 0xFE00; o <= 0xFFFF; o++)
			sr_write_1(sc, o, 0);
	return 0;
}

// Run after each tr_reset. The classic scheme just derives the MTU limit; the fast path sends a
// configure command sized by sc_nbuf and learns where the transmit control area and the next SRB
// are. Returns 1 if the command fails, leaving sc_srb as it was.
int
tr_config(struct tr_softc *sc)
{
	if ((sc->sc_init_status & FAST_PATH_TRANSMIT) == 0) {
		const int dhb = (sc->sc_init_status & INIT_STATUS_16) ? sc->sc_dhb16maxsz :
		    sc->sc_dhb4maxsz;
		// The buffer must hold the frame's overhead as well as its payload: 2048 bytes allow an
		// MTU of 2002, 4464 allow 4418.
		sc->sc_maxmtu = dhb - 46;
		return 0;
	}
	const bus_size_t srb = sc->sc_srb;
	sr_zero(sc, srb, 12);
	sr_write_1(sc, srb + SRB_CMD, DIR_CONFIG_FAST);
	// The RAM request grows with the buffer count: 5 buffers give 16 + 335 = 351, 58 give 3902.
	sr_write_2(sc, srb + SRB_CFP_RAMSIZE, (uint16_t)(16 + 67 * sc->sc_nbuf));
	sr_write_2(sc, srb + SRB_CFP_BUFSIZE, TROPIC_FP_BUFSIZE);
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
	// A timeout is fatal only while WRBR still names the block the command went into. If it has
	// moved on, the return code in the old block is examined as usual.
	if (!wait_srb(sc, 30000) && aca_read_2(sc, ACA_WRBR) == srb) {
		aprint_error_dev(sc->sc_dev, "no response for fast path cfg\n");
		return 1;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~SRB_RESP_INT);
	const uint8_t rc = sr_read_1(sc, srb + SRB_RETCODE);
	if (rc != 0) {
		printf("%s: cfg fast path returned: 0x%02x\n", device_xname(sc->sc_dev), rc);
		return 1;
	}
	// The answer is still in the old block, so both addresses are read through the local srb.
	// Later commands must go to the new sc_srb.
	sc->sc_txca = sr_read_2(sc, srb + SRB_CFPRESP_FPXMIT);
	sc->sc_srb = sr_read_2(sc, srb + SRB_CFPRESP_SRBADDR);
	return 0;
}

// Sizes the buffers for the adapter's RAM, configures it, then registers the interface. tr_reset
// must have succeeded first, since sc_init_status steers both halves. A failed configure returns 1
// before the interface, callouts or shutdown hook exist.
int
tr_attach(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	if (sc->sc_init_status & FAST_PATH_TRANSMIT) {
		// sc_minbuf is the number of free buffers tr_start wants before it dequeues a frame. The
		// fixed values agree with the formula in the default case: an MTU of 4464 gives 4975 / 512
		// + 1 = 10, and 2002 gives 5.
		switch (sc->sc_memsize) {
		case 8192: sc->sc_maxmtu = 2002; sc->sc_nbuf = 5; sc->sc_minbuf = 5; break;
		case 16384: sc->sc_maxmtu = 4464; sc->sc_nbuf = 13; sc->sc_minbuf = 10; break;
		case 32768: sc->sc_maxmtu = 4464; sc->sc_nbuf = 29; sc->sc_minbuf = 10; break;
		case 65536: sc->sc_maxmtu = 4464; sc->sc_nbuf = 58; sc->sc_minbuf = 10; break;
		default:
			// The MTU limit already in the softc is used here. The count is replaced by the card's
			// own when the open completes.
			sc->sc_nbuf = 0;
			sc->sc_minbuf = (sc->sc_maxmtu + 511) / 512 + 1;
			break;
		}
	} else {
		// Ceilings by RAM size come first; the adapter's two identification bytes below can lower
		// them but not raise them. With 16 KiB, a 4464 limit leaves 4096 in place, while a 2048
		// limit wins.
		switch (sc->sc_memsize) {
		case 8192: sc->sc_dhb4maxsz = 2048; sc->sc_dhb16maxsz = 2048; break;
		case 16384: sc->sc_dhb4maxsz = 4096; sc->sc_dhb16maxsz = 4096; break;
		default: sc->sc_dhb4maxsz = 4464; sc->sc_dhb16maxsz = 8192; break;
		}
		int lim;
		switch (mm_read_1(sc, TR_ID_DHB4)) {
		case 0x0D: lim = 4464; break;
		case 0x0E: lim = 4096; break;
		case 0x0F: lim = 2048; break;
		default: lim = sc->sc_dhb4maxsz; break;
		}
		if (lim < sc->sc_dhb4maxsz)
			sc->sc_dhb4maxsz = lim;
		switch (mm_read_1(sc, TR_ID_DHB16)) {
		case 0x0B: case 0x0C: case 0x0D: lim = 8192; break;
		case 0x0E: lim = 4096; break;
		case 0x0F: lim = 2048; break;
		default: lim = sc->sc_dhb16maxsz; break;
		}
		if (lim < sc->sc_dhb16maxsz)
			sc->sc_dhb16maxsz = lim;
	}
	// Must follow the sizing above: it sends sc_nbuf to the card or takes the MTU limit from the
	// data-hold buffer sizes.
	if (tr_config(sc) != 0)
		return 1;

	strlcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_ioctl = tr_ioctl;
	// The two start routines are not interchangeable: tr_start writes frames into shared RAM
	// itself, while tr_oldstart asks the adapter to request the data.
	ifp->if_start = (sc->sc_init_status & FAST_PATH_TRANSMIT) ? tr_start : tr_oldstart;
	ifp->if_watchdog = tr_watchdog;
	ifp->if_flags = IFF_BROADCAST | IFF_NOTRAILERS;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;

	const bool at16 = (sc->sc_init_status & INIT_STATUS_16) != 0;
	int words[4], def;
	const int n = tr_media_list(mm_read_1(sc, TR_ID_MEDIA), mm_read_1(sc, TR_ID_RATES),
	    mm_read_1(sc, TR_ID_DEFMEDIA), at16, words, &def);
	// Built-in media handling is installed only if the front end set neither hook and the adapter
	// type is 12 or 13.
	if (sc->sc_mediachange == nullptr && sc->sc_mediastatus == nullptr) {
		const uint8_t type = mm_read_1(sc, TR_ID_TYPE);
		if (type == 12 || type == 13) {
			sc->sc_mediachange = tropic_mediachange;
			sc->sc_mediastatus = tropic_mediastatus;
		}
	}
	ifmedia_init(&sc->sc_media, 0, tr_mediachange, tr_mediastatus);
	// No known media list: a single fixed entry keeps ifmedia with a valid selection.
	if (n == 0) {
		ifmedia_add(&sc->sc_media, IFM_TOKEN | IFM_TOK_FIXED, 0, nullptr);
		ifmedia_set(&sc->sc_media, IFM_TOKEN | IFM_TOK_FIXED);
	} else {
		for (int i = 0; i < n; i++)
			ifmedia_add(&sc->sc_media, words[i], 0, nullptr);
		// A default type the list does not name: its first entry.
		ifmedia_set(&sc->sc_media, words[def >= 0 ? def : 0]);
	}

	if_attach(ifp);
	uint8_t addr[ISO88025_ADDR_LEN];
	// Each address byte is spread over two window bytes, two apart, of which just the low nibbles
	// count. Byte i has its high nibble at 4i and its low nibble at 4i + 2; nibbles 1 and 0 make
	// 0x10.
	for (int i = 0; i < ISO88025_ADDR_LEN; i++)
		addr[i] = (uint8_t)((mm_read_1(sc, TR_ID_ADDR + (bus_size_t)(4 * i)) & 0x0F) << 4 |
		    (mm_read_1(sc, TR_ID_ADDR + 2 + (bus_size_t)(4 * i)) & 0x0F));
	token_ifattach(ifp, addr);
	aprint_normal_dev(sc->sc_dev, "address %s ring speed %d Mbps\n", ether_sprintf(addr),
	    at16 ? 16 : 4);
	callout_init(&sc->sc_init_callout, 0);
	callout_init(&sc->sc_reinit_callout, 0);
	// Set last, so a non-null hook also tells tr_activate that the interface was attached.
	sc->sc_sdhook = shutdownhook_establish(tr_shutdown, sc);
	return 0;
}

// Only the ring speed matters here: moving between UTP and STP at the same speed changes nothing
// on the card. A speed change sleeps in tr_stop and tr_setspeed, so it needs a context that may
// sleep, and it leaves the adapter configured but not open until tr_init runs.
int
tropic_mediachange(struct tr_softc *sc)
{
	const int media = sc->sc_media.ifm_media;
	if ((media & IFM_NMASK) != IFM_TOKEN)
		return EINVAL;
	const int sub = media & IFM_TMASK;
	// A range test, so it relies on the four subtypes from STP4 to UTP16 being numbered
	// consecutively. Other token subtypes are accepted without action.
	if (sub < IFM_TOK_STP4 || sub > IFM_TOK_UTP16)
		return 0;
	const bool want16 = sub == IFM_TOK_STP16 || sub == IFM_TOK_UTP16;
	const bool at16 = (sc->sc_init_status & INIT_STATUS_16) != 0;
	if (want16 == at16)
		return 0;
	tr_stop(sc);
	// The order matters: the ring is closed first, the speed is set through the SRB that tr_stop
	// found, and the reset rereads sc_init_status, from which tr_config picks the buffer size for
	// the new speed. The first failure skips the rest.
	if (tr_setspeed(sc, want16 ? 16 : 4) != 0 || tr_reset(sc) != 0 || tr_config(sc) != 0)
		return EINVAL;
	return 0;
}

void
tropic_mediastatus(struct tr_softc *sc, struct ifmediareq *req)
{
	// Reports the selected medium, not one sensed on the wire.
	req->ifm_active = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    sc->sc_media.ifm_media;
}

// Powers the adapter up once; further calls while enabled do nothing. Without an enable hook it
// simply sets sc_enabled, which tr_intr requires before it touches the registers.
int
tr_enable(struct tr_softc *sc)
{
	if (sc->sc_enabled == 0 && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "device enable failed\n");
			return EIO;
		}
	}
	sc->sc_enabled = 1;
	return 0;
}

// The flag is cleared only along with a real power-down, so an adapter without a disable hook
// stays enabled.
void
tr_disable(struct tr_softc *sc)
{
	if (sc->sc_enabled != 0 && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
}

// Issues the open and returns without waiting. The outcome reaches tr_srb_response, which sets
// IFF_RUNNING or schedules a retry; a caller that needs it calls tr_sleep next. A running
// interface is left alone.
void
tr_init(void *arg)
{
	struct tr_softc *sc = (struct tr_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom;
	if (ifp->if_flags & IFF_RUNNING)
		return;
	ifp->if_flags &= ~IFF_OACTIVE;
	const bus_size_t srb = sc->sc_srb;
	// Fields not set below go to the adapter as zero rather than as leftovers of the previous
	// command or response.
	sr_zero(sc, srb, 60);
	sr_write_1(sc, srb + SRB_CMD, DIR_OPEN_ADAPTER);
	sr_write_2(sc, srb + SRB_OPNOPTS, 0x0100);
	if (sc->sc_init_status & FAST_PATH_TRANSMIT) {
		sr_write_2(sc, srb + SRB_DHB_LENGTH, 512);
		sr_write_1(sc, srb + SRB_NUM_DHB, 1);
	} else {
		sr_write_1(sc, srb + SRB_DLC_MAX_SAP, 2);
		sr_write_1(sc, srb + SRB_DLC_MAX_STA, 4);
		const int len = (sc->sc_init_status & INIT_STATUS_16) ? sc->sc_dhb16maxsz :
		    sc->sc_dhb4maxsz;
		// Receive buffers enough for one data-hold buffer in 512-byte pieces, rounded up: 2048
		// gives 4, 4464 gives 9.
		sc->sc_nbuf = (len + 511) / 512;
		sr_write_2(sc, srb + SRB_DHB_LENGTH, (uint16_t)len);
		sr_write_1(sc, srb + SRB_NUM_DHB,
		    (uint8_t)tr_dhb_count(sc->sc_memsize, sc->sc_memreserved, len));
	}
	sr_write_2(sc, srb + SRB_RCV_BUFLEN, TROPIC_RCV_BUFLEN);
	sr_write_2(sc, srb + SRB_NUM_RCV_BUF, (uint16_t)sc->sc_nbuf);
	// Signals the command only after the whole block is written, as the adapter may read it from
	// then on.
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
}

// Waits for a wakeup from tr_srb_response, at most 30 seconds. A timeout is logged but not
// returned, so callers that care must check the outcome themselves, as tr_setspeed does.
void
tr_sleep(struct tr_softc *sc)
{
	if (tsleep(&sc->sc_srb, 0, "trsleep", hz * 30) == EWOULDBLOCK)
		printf("%s: sleep event timeout\n", device_xname(sc->sc_dev));
}

// Closes the adapter and sleeps until it answers. tr_srb_response clears IFF_RUNNING on a
// successful close; if the interface is not running nothing is sent.
void
tr_stop(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	if ((ifp->if_flags & IFF_RUNNING) == 0)
		return;
	// Keeps both start routines from sending while the SRB carries the close.
	ifp->if_flags |= IFF_OACTIVE;
	sr_write_1(sc, sc->sc_srb + SRB_CMD, DIR_CLOSE);
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
	tr_sleep(sc);
	// The open had moved sc_srb; after the close the address is taken from WRBR again, ready for a
	// command such as the speed change.
	sc->sc_srb = aca_read_2(sc, ACA_WRBR);
}

int
tr_setspeed(struct tr_softc *sc, uint8_t speed)
{
	const bus_size_t srb = sc->sc_srb;
	sr_write_1(sc, srb + SRB_CMD, DIR_SET_DEFAULT_RING_SPEED);
	// A nonzero return code is planted first, so if no answer arrives before tr_sleep gives up,
	// the check below reports failure instead of reading a stale zero.
	sr_write_1(sc, srb + SRB_RETCODE, 0xFE);
	sr_write_1(sc, srb + SRB_SPEED_RATE, speed);
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
	tr_sleep(sc);
	const uint8_t rc = sr_read_1(sc, srb + SRB_RETCODE);
	if (rc != 0) {
		printf("%s: set default ringspeed returned: 0x%02x\n", device_xname(sc->sc_dev), rc);
		return 1;
	}
	return 0;
}

namespace {

// Fast-path buffers: most a shared RAM of 64 KiB holds.
constexpr int TROPIC_FP_MAXBUFS = 64;

// A transmit buffer the card names (its data address) whose header, link,
// length and data all lie inside shared RAM.
bool
tr_fpbuf_ok(const struct tr_softc *sc, bus_size_t buf)
{
	// Buffer addresses point 16 bytes past the header start. Testing for at least 16 first keeps
	// the subtraction from wrapping, and it also rejects a zero link.
	return buf >= 16 && buf - 16 + FP_DATA + TROPIC_FP_BUFLEN <= sc->sc_memsize;
}

// Copies one frame into a chain of free shared RAM buffers, fills the header in the first and asks
// the adapter to send it. Completion comes back through tr_xint, which returns the buffers and
// calls here again.
void
tr_start(struct ifnet *ifp)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	// One frame in flight: output stays active until the adapter has
	// given back every buffer.
	while ((ifp->if_flags & IFF_OACTIVE) == 0 && sc->sc_xmit_buffers >= sc->sc_minbuf) {
		struct mbuf *m0 = IF_DEQUEUE(&ifp->if_snd);
		if (m0 == nullptr)
			break;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
		const int size = m0->m_pkthdr.len;
		// Rounded up, so one byte beyond a full buffer costs another; an empty frame still takes
		// one buffer for its header.
		const int need = size > 0 ? (size + TROPIC_FP_BUFLEN - 1) / TROPIC_FP_BUFLEN : 1;
		// A frame too long for the free buffers is dropped, never copied
		// past them.
		if (need > sc->sc_xmit_buffers || need > TROPIC_FP_MAXBUFS) {
			m_freem(m0);
			ifp->if_oerrors++;
			continue;
		}
		// The free queue's links come from the card: every buffer the
		// frame takes must lie inside shared RAM, or nothing is written.
		bus_size_t chain[TROPIC_FP_MAXBUFS];
		// The whole chain is collected and checked before any byte is written, so a bad link costs
		// the frame but leaves shared RAM and the free queue untouched.
		chain[0] = sr_read_2(sc, sc->sc_txca + TXCA_FREE_QUEUE_HEAD);
		bool inside = tr_fpbuf_ok(sc, chain[0]);
		for (int i = 1; inside && i < need; i++) {
			chain[i] = sr_read_2(sc, chain[i - 1] - 16 + FP_NEXT);
			inside = tr_fpbuf_ok(sc, chain[i]);
		}
		if (!inside) {
			m_freem(m0);
			ifp->if_oerrors++;
			continue;
		}
		const bus_size_t first = chain[0];
		bus_size_t buf = first, last = first;
		int room = TROPIC_FP_BUFLEN, used = 0, bufs = 1;
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			const uint8_t *p = mtod(m, const uint8_t *);
			int len = m->m_len;
			while (len > 0) {
				// Tested only while bytes remain, so a frame that exactly fills its last buffer
				// does not take an empty one more.
				if (room == 0) {
					// A chain longer than its header's length
					// has no buffer checked for the rest.
					if (bufs >= need)
						break;
					// The buffer being left is full; its length is recorded here, and the last
					// buffer's after the loop. Each also takes one off sc_xmit_buffers, bufs in
					// total.
					sr_write_2(sc, buf - 16 + FP_LEN, TROPIC_FP_BUFLEN);
					sc->sc_xmit_buffers--;
					buf = chain[bufs];
					last = buf;
					room = TROPIC_FP_BUFLEN;
					used = 0;
					bufs++;
				}
				const int n = len < room ? len : room;
				for (int i = 0; i < n; i++)
					sr_write_1(sc, buf - 16 + FP_DATA + (bus_size_t)(used + i), p[i]);
				p += n;
				len -= n;
				room -= n;
				used += n;
			}
		}
		sr_write_2(sc, last - 16 + FP_LEN, (uint16_t)used);
		sc->sc_xmit_buffers--;
		const bus_size_t h = first - 16;
		// A nonzero placeholder until the adapter stores its result; tr_xint treats anything but 0
		// as an error.
		sr_write_1(sc, h + FP_RETCODE, 0xFE);
		sr_write_2(sc, h + FP_FRAMELEN, (uint16_t)size);
		sr_write_2(sc, h + FP_LASTBUF, (uint16_t)last);
		sr_write_1(sc, h + FP_CMD, XMIT_DIR_FRAME);
		sr_write_2(sc, h + FP_STATION, 0);
		sr_write_1(sc, h + FP_CORR, sc->sc_xmit_correlator);
		// The correlator stays within seven bits: 127 is followed by 0.
		sc->sc_xmit_correlator = (uint8_t)((sc->sc_xmit_correlator + 1) & 0x7F);
		// The free queue now starts after the frame's last buffer.
		sr_write_2(sc, sc->sc_txca + TXCA_FREE_QUEUE_HEAD, 0x0001);
		// The link is read from the last buffer, so the next frame begins with the first buffer
		// this one did not use.
		sr_write_2(sc, sc->sc_txca + TXCA_FREE_QUEUE_HEAD, sr_read_2(sc, last - 16 + FP_NEXT));
		// Raised once data, header and free queue are all in place.
		aca_set(sc, ACA_ISRA_O, XMIT_REQ);
		ifp->if_opackets++;
		sc->sc_fp_frames++;
		sc->sc_fp_lastbufs = bufs;
		ifp->if_flags |= IFF_OACTIVE;
		// The data now lives in shared RAM, so the chain can go at once, well before the
		// transmission ends.
		m_freem(m0);
	}
}

// The completion head names the last buffer already given back; each
// completed frame starts in the buffer after it, up to the tail.
void
tr_xint(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	uint16_t tail;
	// The tail is fetched a byte at a time, so it is reread until two reads agree; a value mixed
	// from an old and a new byte would send the walk astray.
	do {
		tail = sr_read_2(sc, sc->sc_txca + TXCA_COMPLETION_QUEUE_TAIL);
	} while (tail != sr_read_2(sc, sc->sc_txca + TXCA_COMPLETION_QUEUE_TAIL));
	// At most every buffer once: a queue that never reaches its tail
	// must not spin.
	for (int guard = 0; guard < sc->sc_nbuf; guard++) {
		const bus_size_t head = sr_read_2(sc, sc->sc_txca + TXCA_COMPLETION_QUEUE_HEAD);
		if (head == tail)
			break;
		// Links the card gives that leave shared RAM end the walk.
		if (!tr_fpbuf_ok(sc, head))
			break;
		const bus_size_t next = sr_read_2(sc, head - 16 + FP_NEXT);
		if (!tr_fpbuf_ok(sc, next))
			break;
		const bus_size_t h = next - 16;
		const uint8_t rc = sr_read_1(sc, h + FP_RETCODE);
		if (rc != 0) {
			ifp->if_oerrors++;
			printf("xmit error = 0x%x\n", rc);
		}
		const int len = sr_read_2(sc, h + FP_FRAMELEN);
		// Buffers are credited from the frame length in the header, rounded up to whole buffers.
		// That length is read from shared RAM, so the total is capped at sc_nbuf next.
		sc->sc_xmit_buffers += (len + TROPIC_FP_BUFLEN - 1) / TROPIC_FP_BUFLEN;
		if (sc->sc_xmit_buffers > sc->sc_nbuf)
			sc->sc_xmit_buffers = sc->sc_nbuf;
		// Moving the head to this frame's last buffer marks it as given back and puts the next
		// frame's first buffer one link further on.
		sr_write_2(sc, sc->sc_txca + TXCA_COMPLETION_QUEUE_HEAD, sr_read_2(sc, h + FP_LASTBUF));
	}
	// Output reopens only when every buffer is back; otherwise the tr_start call below returns at
	// once.
	if (sc->sc_xmit_buffers == sc->sc_nbuf)
		ifp->if_flags &= ~IFF_OACTIVE;
	tr_start(ifp);
}

// Sends only a request, leaving the frame on the queue. The adapter answers with XMIT_DATA_REQ,
// upon which tr_oldxint copies the frame, and tr_ssb_resp finally clears IFF_OACTIVE.
void
tr_oldstart(struct ifnet *ifp)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	ifp->if_flags |= IFF_OACTIVE;
	sr_write_1(sc, sc->sc_srb + SRB_CMD, XMIT_UI_FRM);
	// The station number was saved when the SNAP SAP opened.
	sr_write_2(sc, sc->sc_srb + SRB_STATIONID, sc->exsap_station);
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
}

// Answers the adapter's request for transmit data: copies the next queued frame into the data-hold
// buffer it names and describes it in the ASB. Every path, even with nothing to send, ends with a
// response.
void
tr_oldxint(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	const bus_size_t asb = sc->sc_asb, arb = sc->sc_arb;
	if (sr_read_1(sc, asb + ASB_RETCODE) != 0xFF)
		printf("tr_oldxint: ASB IS NOT FREE!!!\n");
	const bus_size_t dhb = sr_read_2(sc, arb + ARB_XMIT_DHBADDR);
	const int max = (sc->sc_init_status & INIT_STATUS_16) ? sc->sc_dhb16maxsz :
	    sc->sc_dhb4maxsz;
	// The data-hold buffer's address is the card's: one that does not
	// hold a whole buffer inside shared RAM takes nothing.
	const bool room = dhb + (bus_size_t)MAX(max, ISO88025_HDR_LEN) <= sc->sc_memsize;
	// The correlator and station are echoed from the ARB so the answer carries the identity of the
	// request.
	sr_write_1(sc, asb + ASB_XMIT_CORR, sr_read_1(sc, arb + ARB_XMIT_CORR));
	sr_write_2(sc, asb + ASB_STATIONID, sr_read_2(sc, arb + ARB_STATIONID));
	sr_write_1(sc, asb + ASB_RETCODE, 0);
	sr_write_1(sc, asb + ASB_RSAP, LLC_SNAP_LSAP);
	// The SRB still holds the command that led to this request, which tells an ordinary frame from
	// an XID or TEST.
	const uint8_t pending = sr_read_1(sc, sc->sc_srb + SRB_CMD);
	if (!room) {
		// The frame is lost; the adapter gets an empty one.
		if (pending != XMIT_XID_CMD && pending != XMIT_TEST_CMD) {
			struct mbuf *m0 = IF_DEQUEUE(&ifp->if_snd);
			if (m0 != nullptr) {
				m_freem(m0);
				ifp->if_oerrors++;
			}
		}
		sr_write_1(sc, asb + ASB_CMD, XMIT_UI_FRM);
		sr_write_2(sc, asb + ASB_FRAMELEN, 0);
		sr_write_1(sc, asb + ASB_HDRLEN, ISO88025_HDR_LEN);
	} else if (pending == XMIT_XID_CMD || pending == XMIT_TEST_CMD) {
		sr_write_1(sc, asb + ASB_CMD, pending);
		sr_write_2(sc, asb + ASB_FRAMELEN, 17);
		sr_write_1(sc, asb + ASB_HDRLEN, ISO88025_HDR_LEN);
		sr_write_1(sc, dhb + 0, TOKEN_AC);
		sr_write_1(sc, dhb + 1, TOKEN_FC_LLC);
		// Broadcast destination in bytes 2 to 7, zero source in bytes 8 to 13.
		for (int i = 0; i < ISO88025_ADDR_LEN; i++) {
			sr_write_1(sc, dhb + 2 + (bus_size_t)i, 0xFF);
			sr_write_1(sc, dhb + 8 + (bus_size_t)i, 0);
		}
	} else {
		struct mbuf *m0 = IF_DEQUEUE(&ifp->if_snd);
		int size = 0, hlen = ISO88025_HDR_LEN;
		if (m0 == nullptr) {
			printf("unexpected empty mbuf send queue\n");
		} else {
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
			for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
				const uint8_t *p = mtod(m, const uint8_t *);
				// The copy stops at the buffer size for the current ring speed; anything longer is
				// cut off, and size stays the count actually written.
				for (int i = 0; i < m->m_len && size < max; i++)
					sr_write_1(sc, dhb + (bus_size_t)size++, p[i]);
			}
			// The top of the source address at offset 8 flags routing information, whose length is
			// in the control field after the 14-byte header. With 6 bytes of routing, hlen becomes
			// 20. The size test ensures byte 8 belongs to this frame.
			if (size > 8 && (sr_read_1(sc, dhb + 8) & TOKEN_RI_PRESENT))
				hlen += sr_read_1(sc, dhb + ISO88025_HDR_LEN) & TOKEN_RCF_LEN_MASK;
			m_freem(m0);
		}
		sr_write_1(sc, asb + ASB_CMD, XMIT_UI_FRM);
		sr_write_2(sc, asb + ASB_FRAMELEN, (uint16_t)size);
		sr_write_1(sc, asb + ASB_HDRLEN, (uint8_t)hlen);
	}
	aca_set(sc, ACA_ISRA_O, RESP_IN_ASB);
}

// Takes up the receive buffer whose next-buffer field lies at next, as
// the adapter links them. The offsets and lengths come from the card:
// false when the buffer would lie outside shared RAM, or when the chain
// has visited more buffers than shared RAM can hold (a loop).
bool
tr_rbuf_take(struct tr_softc *sc, bus_size_t next)
{
	// The lower bound is tested first, as the subtraction after it would otherwise wrap. The hop
	// count rises only for links that pass both range tests.
	if (next < RB_NEXTBUF || next - RB_NEXTBUF + RB_DATA > sc->sc_memsize ||
	    ++sc->rbufhops > sc->sc_memsize / RB_DATA)
		return false;
	sc->rbuf = next - RB_NEXTBUF;
	sc->rbufnext = sr_read_2(sc, sc->rbuf + RB_NEXTBUF);
	sc->rbufleft = sr_read_2(sc, sc->rbuf + RB_BUFLEN);
	sc->rbufdata = sc->rbuf + RB_DATA;
	// Even a zero length is accepted here; tr_bcopy then moves on to the next link.
	return sc->rbufdata + (bus_size_t)sc->rbufleft <= sc->sc_memsize;
}

// Copies n bytes of the receive buffer chain into p; false when the chain
// ends early or leaves shared RAM.
bool
tr_bcopy(struct tr_softc *sc, uint8_t *p, int n)
{
	while (n > 0) {
		// The position is kept in the softc between calls, so tr_get can fill one mbuf after
		// another from a single chain. An empty buffer copies nothing and comes back here for the
		// next, with the hop limit bounding such runs.
		if (sc->rbufleft == 0) {
			if (sc->rbufnext == 0 || !tr_rbuf_take(sc, sc->rbufnext)) {
				printf("tr_bcopy: residual data not copied\n");
				return false;
			}
		}
		const int k = n < sc->rbufleft ? n : sc->rbufleft;
		for (int i = 0; i < k; i++)
			p[i] = sr_read_1(sc, sc->rbufdata + (bus_size_t)i);
		sc->rbufdata += (bus_size_t)k;
		sc->rbufleft -= k;
		p += k;
		n -= k;
	}
	return true;
}

// The frame as an mbuf chain, the byte after a 14-byte header 4-byte
// aligned.
struct mbuf *
tr_get(struct tr_softc *sc, int totlen, struct ifnet *ifp)
{
	// The caller owns the returned chain. Null means no memory or a broken buffer chain, and
	// whatever was allocated has been freed.
	struct mbuf *m0 = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m0 == nullptr)
		return nullptr;
	m0->m_pkthdr.rcvif = ifp;
	m0->m_pkthdr.len = totlen;
	int len = MHLEN;
	struct mbuf *m = m0, *prev = nullptr;
	bool first = true;
	while (totlen > 0) {
		if (!first) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(m0);
				return nullptr;
			}
			len = MLEN;
		}
		// A cluster is tried only while enough data remains; if none is available the mbuf's own
		// space is used and the frame spreads over more mbufs.
		if (totlen >= MINCLSIZE && m_clget(m, M_DONTWAIT) != nullptr)
			len = MCLBYTES;
		if (first) {
			// Skipping 2 bytes puts the end of a 14-byte header at offset 16. The capacity shrinks
			// by the same 2 bytes.
			m->m_data = (char *)m->m_data + 2;
			len -= 2;
		}
		m->m_len = totlen < len ? totlen : len;
		// Linked before the copy, so freeing m0 on failure also frees this mbuf.
		if (prev != nullptr)
			prev->m_next = m;
		prev = m;
		// A frame cut short is lost, not passed on with a stale tail.
		if (!tr_bcopy(sc, mtod(m, uint8_t *), m->m_len)) {
			m_freem(m0);
			return nullptr;
		}
		totlen -= m->m_len;
		first = false;
	}
	return m0;
}

// Copies a received frame out of shared RAM, answers the adapter through the ASB and passes the
// frame up. Bad links, short chains and lack of mbufs all take the same lost-frame path, which
// still answers.
void
tr_rint(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	const bus_size_t arb = sc->sc_arb, asb = sc->sc_asb;
	const uint16_t bufaddr = sr_read_2(sc, arb + ARB_RXD_BUFADDR);
	const int len = sr_read_2(sc, arb + ARB_RXD_FRAMELEN);
	// The hop limit applies per frame, so the count restarts here, before the first buffer is
	// taken up.
	sc->rbufhops = 0;
	struct mbuf *m = nullptr;
	if (tr_rbuf_take(sc, bufaddr))
		m = tr_get(sc, len, ifp);
	if (sr_read_1(sc, asb + ASB_RETCODE) != 0xFF)
		printf("tr_rint: ASB IS NOT FREE!!!\n");
	sr_write_1(sc, asb + ASB_CMD, REC_DATA);
	sr_write_2(sc, asb + ASB_STATIONID, sr_read_2(sc, arb + ARB_STATIONID));
	// The original chain address goes back to the adapter, not the position the copy reached.
	sr_write_2(sc, asb + ASB_RXD_BUFADDR, bufaddr);
	if (m == nullptr) {
		sr_write_1(sc, asb + ASB_RETCODE, 0x20);	// frame lost
		aca_set(sc, ACA_ISRA_O, RESP_IN_ASB);
		ifp->if_ierrors++;
		return;
	}
	sr_write_1(sc, asb + ASB_RETCODE, 0);
	// Answered before the frame goes up the stack: the data is already in mbufs, so the adapter
	// need not wait for protocol processing.
	aca_set(sc, ACA_ISRA_O, RESP_IN_ASB);
	ifp->if_ipackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
}

// Second step of opening in the classic scheme, issued from the open response itself. It uses the
// new sc_srb, and its own response stores the station number and wakes the opener.
void
tr_opensap(struct tr_softc *sc, uint8_t sap)
{
	const bus_size_t srb = sc->sc_srb;
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~SRB_RESP_INT);
	sr_zero(sc, srb, 20);
	sr_write_1(sc, srb + SRB_CMD, DLC_OPEN_SAP);
	sr_write_1(sc, srb + SRB_SAP_GDA, 0x00);
	sr_write_1(sc, srb + SRB_SAP_GDA + 1, 0x88);
	sr_write_1(sc, srb + SRB_SAP_VALUE, sap);
	sr_write_1(sc, srb + SRB_SAP_OPTIONS, 0x24);
	sr_write_1(sc, srb + SRB_SAP_STACNT, 1);
	sr_write_1(sc, srb + SRB_SAP_GDACNT, 0);
	aca_set(sc, ACA_ISRP_E, INT_ENABLE);
	aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
}

// Finishes whatever command was last put in the SRB. It records the results and wakes a process in
// tr_sleep for the commands that are waited on, with errors waking it too, so it need not run into
// the 30-second timeout.
void
tr_srb_response(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	// Lets wait_srb see that a response was taken even though the bit is cleared below.
	sc->sc_srb_responses++;
	if (!sc->sc_srb_valid) {
		sc->sc_srb = aca_read_2(sc, ACA_WRBR);
		sc->sc_srb_valid = 1;
	}
	const bus_size_t srb = sc->sc_srb;
	const uint8_t cmd = sr_read_1(sc, srb + SRB_CMD);
	const uint8_t rc = sr_read_1(sc, srb + SRB_RETCODE);
	switch (cmd) {
	case DIR_OPEN_ADAPTER:
		if (rc != 0) {
			aprint_error_dev(sc->sc_dev, "open error = 0x%x\n", rc);
			ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
			// A failed open is tried again from a callout, while the wakeup releases the process
			// that asked for it.
			callout_reset(&sc->sc_init_callout, hz * TROPIC_OPEN_ERROR_RETRY, tr_reopen, sc);
			wakeup(&sc->sc_srb);
			break;
		}
		ifp->if_flags |= IFF_UP | IFF_RUNNING;
		// The open response gives the addresses of all four control blocks. They are read through
		// the local srb because sc_srb itself is replaced here.
		sc->sc_ssb = sr_read_2(sc, srb + SRB_OPEN_SSBADDR);
		sc->sc_arb = sr_read_2(sc, srb + SRB_OPEN_ARBADDR);
		sc->sc_asb = sr_read_2(sc, srb + SRB_OPEN_ASBADDR);
		sc->sc_srb = sr_read_2(sc, srb + SRB_OPEN_SRBADDR);
		if (sc->sc_init_status & FAST_PATH_TRANSMIT) {
			// The card's own buffer count supersedes the estimate from attach, and all buffers
			// start out free.
			sc->sc_nbuf = sr_read_2(sc, sc->sc_txca + TXCA_BUFFER_COUNT);
			sc->sc_xmit_buffers = sc->sc_nbuf;
			sc->sc_xmit_correlator = 0;
			wakeup(&sc->sc_srb);
		} else {
			// No wakeup yet: in this scheme the opener sleeps on until the SAP is open too.
			tr_opensap(sc, LLC_SNAP_LSAP);
		}
		break;
	case DIR_CLOSE:
		if (rc != 0)
			printf("close error = 0x%x\n", rc);
		else
			ifp->if_flags &= ~(IFF_UP | IFF_RUNNING | IFF_OACTIVE);
		wakeup(&sc->sc_srb);
		break;
	case DIR_READ_LOG:
		if (rc != 0)
			printf("read error log cmd err = 0x%x\n", rc);
		// Ends the hold on output that tr_arb_cmd placed while the log was being read.
		ifp->if_flags &= ~IFF_OACTIVE;
		break;
	case XMIT_DIR_FRAME:
	case XMIT_UI_FRM:
		if (rc != 0xFF)
			printf("error on xmit request = 0x%x\n", rc);
		break;
	case DIR_CONFIG_FAST:
	case DLC_CLOSE_SAP:
	case SRB_INIT_RESPONSE:
		// tr_config and tr_reset read these results themselves, so nothing remains but clearing
		// the interrupt bit.
		break;
	case DLC_OPEN_SAP:
		if (sr_read_1(sc, srb + SRB_SAP_VALUE) == LLC_SNAP_LSAP)
			sc->exsap_station = sr_read_2(sc, srb + SRB_STATIONID);
		printf("%s: Token Ring opened\n", device_xname(sc->sc_dev));
		wakeup(&sc->sc_srb);
		break;
	case DIR_SET_DEFAULT_RING_SPEED:
		wakeup(&sc->sc_srb);
		break;
	default:
		printf("%s: bad SRB command encountered 0x%x\n", device_xname(sc->sc_dev), cmd);
		break;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~SRB_RESP_INT);
}

// Checks the adapter's verdict on the last ASB response. 0xFF is the expected code, the same value
// tr_rint and tr_oldxint look for before reusing the block. Errors are only printed.
void
tr_asb_free(struct tr_softc *sc)
{
	const uint8_t cmd = sr_read_1(sc, sc->sc_asb + ASB_CMD);
	const uint8_t rc = sr_read_1(sc, sc->sc_asb + ASB_RETCODE);
	switch (cmd) {
	case XMIT_DIR_FRAME:
	case XMIT_UI_FRM:
		if (rc != 0xFF)
			printf("ASB response err on xmit = 0x%x\n", rc);
		break;
	case REC_DATA:
		if (rc != 0xFF)
			printf("ASB bad receive response = 0x%x\n", rc);
		break;
	default:
		printf("invalid command in ASB = 0x%x\n", cmd);
		break;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~ASB_FREE_INT);
}

// Serves a command the adapter placed in the ARB. The handlers read its fields, so the block is
// handed back with ARB_FREE only after they are done.
void
tr_arb_cmd(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	const uint8_t cmd = sr_read_1(sc, sc->sc_arb + ARB_CMD);
	switch (cmd) {
	case REC_DATA:
		tr_rint(sc);
		break;
	case XMIT_DATA_REQ:
		tr_oldxint(sc);
		break;
	case DLC_STATUS:
		printf("%s: ARB new DLC status = 0x%x\n", device_xname(sc->sc_dev),
		    sr_read_2(sc, sc->sc_arb + ARB_DLCSTAT_STATUS));
		break;
	case RING_STAT_CHANGE: {
		const uint16_t st = sr_read_2(sc, sc->sc_arb + ARB_RINGSTATUS);
		// A lost ring takes the interface down, drops queued frames and schedules a full reset,
		// configure and open 30 seconds later.
		if (st & (0x8000 | 0x0800)) {
			aprint_error_dev(sc->sc_dev, "signal loss / lobe fault\n");
			ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
			IF_PURGE(&ifp->if_snd);
			callout_reset(&sc->sc_reinit_callout, hz * 30, tr_reinit, sc);
		} else if (st & 0x0080) {
			// The log request occupies the SRB, so output is held until its response arrives.
			ifp->if_flags |= IFF_OACTIVE;
			sr_write_1(sc, sc->sc_srb + SRB_CMD, DIR_READ_LOG);
			aca_set(sc, ACA_ISRA_O, CMD_IN_SRB);
		}
		break;
	}
	default:
		printf("invalid command in ARB = 0x%x\n", cmd);
		break;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~ARB_CMD_INT);
	aca_set(sc, ACA_ISRA_O, ARB_FREE);
}

// Reports the end of a transmission in the classic scheme, where packets are counted on completion
// rather than on submission as in tr_start.
void
tr_ssb_resp(struct tr_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom;
	const uint8_t cmd = sr_read_1(sc, sc->sc_ssb + SSB_CMD);
	const uint8_t rc = sr_read_1(sc, sc->sc_ssb + SSB_RETCODE);
	switch (cmd) {
	case XMIT_DIR_FRAME:
	case XMIT_UI_FRM:
		if (rc != 0) {
			printf("%s: xmit return code = 0x%x\n", device_xname(sc->sc_dev), rc);
			if (rc == 0x22)
				printf("%s: FS = 0x%2x\n", device_xname(sc->sc_dev),
				    sr_read_1(sc, sc->sc_ssb + SSB_XMITERR));
			ifp->if_oerrors++;
		} else
			ifp->if_opackets++;
		ifp->if_flags &= ~IFF_OACTIVE;
		// tr_oldstart does not look at the queue, so this test avoids requesting a transmission
		// with no frame behind it.
		if (ifp->if_snd.ifq_head != nullptr)
			tr_oldstart(ifp);
		break;
	case XMIT_XID_CMD:
		printf("tr_int: xmit XID return code = 0x%x\n", rc);
		break;
	default:
		printf("SSB error, invalid command =%x\n", cmd);
		break;
	}
	aca_clear(sc, ACA_ISRP_O, (uint8_t)~SSB_RESP_INT);
	aca_set(sc, ACA_ISRA_O, SSB_FREE);
}

} // namespace

// Dispatches the adapter's pending causes and returns 1 if any was handled, 0 if the interrupt
// belongs to someone else.
int
tr_intr(void *arg)
{
	struct tr_softc *sc = (struct tr_softc *)arg;
	int serviced = 0;
	// Not ours while powered down; all ones is a card that is gone (no
	// status names bits 0x80 and 0x01).
	if (!sc->sc_enabled)
		return 0;
	uint8_t status = aca_read_1(sc, ACA_ISRP_O);
	if (status == 0xFF)
		return 0;
	// One cause a pass, by priority, until nothing is pending; bounded so
	// that a stuck status bit cannot hold the processor.
	for (int pass = 0; status != 0 && pass < 64; pass++) {
		// An adapter check is reported and ends the loop; other causes are not served in this
		// call.
		if (status & ADAP_CHK_INT) {
			printf("%s: adapter check 0x%04x\n", device_xname(sc->sc_dev),
			    aca_read_2(sc, ACA_WWCR));
			aca_clear(sc, ACA_ISRP_O, (uint8_t)~ADAP_CHK_INT);
			serviced = 1;
			break;
		}
		if (status & XMIT_DONE_INT) {
			// Cleared before the queue is walked, so a frame completing meanwhile raises the bit
			// again. The other handlers clear their own bits.
			aca_clear(sc, ACA_ISRP_O, (uint8_t)~XMIT_DONE_INT);
			tr_xint(sc);
		} else if (status & SRB_RESP_INT) {
			tr_srb_response(sc);
		} else if (status & ASB_FREE_INT) {
			tr_asb_free(sc);
		} else if (status & ARB_CMD_INT) {
			tr_arb_cmd(sc);
		} else if (status & SSB_RESP_INT) {
			tr_ssb_resp(sc);
		} else {
			// Bits no cause names: clear them.
			aca_clear(sc, ACA_ISRP_O, 0);
		}
		serviced = 1;
		// Reread after each cause, since a handler may have started something that is already
		// answered.
		status = aca_read_1(sc, ACA_ISRP_O);
	}
	const uint8_t e = aca_read_1(sc, ACA_ISRP_E);
	if (e & ISRP_E_ERRORS) {
		printf("%s: adapter error, ISRP_e = 0x%x\n", device_xname(sc->sc_dev), e);
		aca_clear(sc, ACA_ISRP_E, (uint8_t)~ISRP_E_ERRORS);
	}
	bus_space_write_1(sc->sc_piot, sc->sc_pioh, 3, 0);
	return serviced;
}

namespace {

// Retry after a failed open. It does not reset the card or sleep; another failure schedules it
// again through tr_srb_response.
void
tr_reopen(void *arg)
{
	const int s = splnet();
	tr_init(arg);
	splx(s);
}

// Recovery after ring loss: the card is reset and configured again before the open, and a failure
// in either step skips the open. The waits inside poll rather than sleep, as a callout requires.
void
tr_reinit(void *arg)
{
	struct tr_softc *sc = (struct tr_softc *)arg;
	const int s = splnet();
	if (tr_reset(sc) == 0 && tr_config(sc) == 0)
		tr_init(sc);
	splx(s);
}

void
tr_watchdog(struct ifnet *ifp)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	tr_reset(sc);
}

// At shutdown the adapter leaves the ring; tr_stop does nothing if it was not open.
void
tr_shutdown(void *arg)
{
	tr_stop((struct tr_softc *)arg);
}

int
tr_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct tr_softc *sc = (struct tr_softc *)ifp->if_softc;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();
	switch (cmd) {
	case SIOCINITIFADDR:
		if ((error = tr_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		if ((ifp->if_flags & IFF_RUNNING) == 0) {
			// tr_init only starts the open; the sleep lets the ioctl return after the adapter has
			// answered or 30 seconds have passed.
			tr_init(sc);
			tr_sleep(sc);
		}
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// ifioctl_common has applied the new flags by now, so UP without RUNNING means open, and
		// RUNNING without UP means close. Both or neither needs no action.
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_UP) {
			if ((error = tr_enable(sc)) != 0)
				break;
			tr_init(sc);
			tr_sleep(sc);
		} else if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_RUNNING) {
			// Must come before RUNNING is cleared, since tr_stop returns at once without it, and
			// before the power goes, since it talks to the card.
			tr_stop(sc);
			ifp->if_flags &= ~IFF_RUNNING;
			tr_disable(sc);
		}
		break;
	case SIOCSIFMTU: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		// The limit follows the transmit buffer sizes worked out by tr_attach and tr_config.
		if (ifr->ifr_mtu > sc->sc_maxmtu) {
			error = EINVAL;
			break;
		}
		error = ifioctl_common(ifp, cmd, data);
		// The new MTU needs no restart of the adapter, so this result counts as success.
		if (error == ENETRESET)
			error = 0;
		break;
	}
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_media, cmd);
		break;
	default:
		error = ifioctl_common(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

} // namespace

int
tr_activate(device_t self, devact_t act)
{
	struct tr_softc *sc = (struct tr_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// A card whose reset failed has no interface.
	if (sc->sc_sdhook != nullptr)
		if_deactivate(&sc->sc_ethercom);
	return 0;
}

// Powers the adapter down and stops both callouts before the interface is taken apart, so neither
// a retry nor a reinitialization fires on a detached interface.
int
tr_detach(device_t self, int)
{
	struct tr_softc *sc = (struct tr_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ethercom;
	tr_disable(sc);
	callout_stop(&sc->sc_init_callout);
	callout_stop(&sc->sc_reinit_callout);
	ifmedia_delete_instance(&sc->sc_media, IFM_INST_ANY);
	token_ifdetach(ifp);
	if_detach(ifp);
	if (sc->sc_sdhook != nullptr)
		shutdownhook_disestablish(sc->sc_sdhook);
	// Cleared so that tr_activate no longer takes the interface as attached.
	sc->sc_sdhook = nullptr;
	return 0;
}
