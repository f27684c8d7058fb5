// PPP over Ethernet, client side: each pppoe unit is a synchronous PPP
// interface whose lower layer finds an access concentrator (PADI, PADO,
// PADR, PADS), carries the session's frames and ends it with PADT.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/mutex.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/pfil.h"
#include "net/bpf.h"
#include "net/if_spppvar.h"
#include "net/if_pppoe.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

namespace {

enum : uint8_t { PPPOE_VERTYPE = 0x11 };
enum : uint8_t { PPPOE_CODE_PADI = 0x09, PPPOE_CODE_PADO = 0x07, PPPOE_CODE_PADR = 0x19,
	PPPOE_CODE_PADS = 0x65, PPPOE_CODE_PADT = 0xa7 };
enum : uint16_t { PPPOE_TAG_EOL = 0x0000, PPPOE_TAG_SNAME = 0x0101, PPPOE_TAG_ACNAME = 0x0102,
	PPPOE_TAG_HUNIQUE = 0x0103, PPPOE_TAG_ACCOOKIE = 0x0104, PPPOE_TAG_RELAYSID = 0x0110,
	PPPOE_TAG_MAX_PAYLOAD = 0x0120, PPPOE_TAG_SNAME_ERR = 0x0201, PPPOE_TAG_ACSYS_ERR = 0x0202,
	PPPOE_TAG_GENERIC_ERR = 0x0203 };
// The order counts as well as the names: several tests ask whether a state is below
// PPPOE_STATE_SESSION, so a new state must be placed with those in mind. PPPOECTL_GETSESSION also
// hands the number to programs.
enum : int { PPPOE_STATE_INITIAL = 0, PPPOE_STATE_PADI_SENT = 1, PPPOE_STATE_PADR_SENT = 2,
	PPPOE_STATE_SESSION = 3, PPPOE_STATE_CLOSING = 4 };
constexpr int PPPOE_MAXMTU = 1492;
// The 6-byte PPPoE header plus the 2-byte PPP protocol field. An Ethernet MTU of 1500 leaves 1492,
// which is PPPOE_MAXMTU.
constexpr int PPPOE_OVERHEAD = 8;
constexpr int PPPOE_HEADERLEN = 6;
constexpr int PPPOE_DISC_TIMEOUT = 5;	// seconds
constexpr int PPPOE_SLOW_RETRY = 60;
constexpr int PPPOE_DISC_MAXPADI = 4;
constexpr int PPPOE_DISC_MAXPADR = 2;
constexpr int DLT_PPP_ETHER = 51;

struct pppoe_unit {
	struct sppp sc_sppp;	// first: the interface, the engine and the unit share it
	LIST_ENTRY(pppoe_unit) sc_list;
	struct ifnet *sc_eth_if;
	int	sc_state;
	// Broadcast until a PADO supplies the concentrator's address, and set back to broadcast
	// whenever discovery starts over.
	uint8_t	sc_dest[ETHER_ADDR_LEN];
	uint16_t sc_session;
	char	*sc_service_name;
	char	*sc_concentrator_name;
	// The unit's own copy of the concentrator's cookie, as is sc_relay_sid below. Both are kept
	// from the PADO so that a repeated PADR can carry them again.
	uint8_t	*sc_ac_cookie;
	size_t	sc_ac_cookie_len;
	uint8_t	*sc_relay_sid;
	size_t	sc_relay_sid_len;
	callout_t sc_timeout;
	int	sc_padi_retried;
	int	sc_padr_retried;
	uint32_t sc_hunique;	// the Host-Uniq value, compared, never followed
};

LIST_HEAD(, pppoe_unit) pppoe_softc_list = LIST_HEAD_INITIALIZER(pppoe_softc_list);
// Discovery and session frames wait apart, at most 256 in each queue, so that the soft interrupt
// can take discovery first.
struct ifqueue ppoediscinq = {nullptr, nullptr, 0, 256, 0};
struct ifqueue ppoeinq = {nullptr, nullptr, 0, 256, 0};
void *pppoe_softintr;
uint32_t pppoe_hunique_next;

const uint8_t etherbroadcast[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

int pppoe_clone_create(struct if_clone *, int);
int pppoe_clone_destroy(struct ifnet *);
struct if_clone pppoe_cloner =
    IF_CLONE_INITIALIZER("pppoe", pppoe_clone_create, pppoe_clone_destroy);

void pppoe_timeout(void *);
int pppoe_send_padi(struct pppoe_unit *);
int pppoe_send_padr(struct pppoe_unit *);

bool
debugging(const struct pppoe_unit *sc)
{
	return (sc->sc_sppp.if_.if_flags & IFF_DEBUG) != 0;
}

const char *
unit_name(const struct pppoe_unit *sc)
{
	return sc->sc_sppp.if_.if_xname;
}

// Returns a packet of len bytes with uninitialised contents, or null. The data start is moved up
// by 14 bytes so that the Ethernet header fits in front without another mbuf, and a cluster is
// attached when len and that gap exceed the room in the header mbuf.
struct mbuf *
pppoe_get_mbuf(size_t len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len + sizeof(struct ether_header) > MHLEN) {
		if (m_clget(m, M_DONTWAIT) == nullptr || (m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return nullptr;
		}
	}
	m->m_data = mtod(m, char *) + sizeof(struct ether_header);
	m->m_len = (int)len;
	m->m_pkthdr.len = (int)len;
	m->m_pkthdr.rcvif = nullptr;
	return m;
}

// Here plen counts only what follows the 6-byte header. The result points at the place for the
// first tag or payload byte.
uint8_t *
put_header(uint8_t *p, uint8_t code, uint16_t session, uint16_t plen)
{
	p[0] = PPPOE_VERTYPE;
	p[1] = code;
	be16enc(p + 2, session);
	be16enc(p + 4, plen);
	return p + PPPOE_HEADERLEN;
}

// Writes type and length in network order, then the value, and returns the position after it so
// that calls can be chained. The caller must have reserved 4 + len bytes. With a zero len, val may
// be null, as happens when no service name is set.
uint8_t *
put_tag(uint8_t *p, uint16_t type, const void *val, size_t len)
{
	be16enc(p, type);
	be16enc(p + 2, (uint16_t)len);
	if (len > 0)
		memcpy(p + 4, val, len);
	return p + 4 + len;
}

void
free_dup(uint8_t **p, size_t *len)
{
	if (*p != nullptr)
		free(*p, M_DEVBUF);
	*p = nullptr;
	*len = 0;
}

// Takes ownership of m: it is freed here when the unit has no Ethernet interface, and otherwise
// handed to that interface's output routine.
int
pppoe_output(struct pppoe_unit *sc, struct mbuf *m)
{
	if (sc->sc_eth_if == nullptr) {
		m_freem(m);
		return EIO;
	}
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_family = AF_UNSPEC;
	dst.sa_len = sizeof(dst);
	// With AF_UNSPEC the address bytes are read as an Ethernet header, from which the output
	// routine takes destination and type. The 14-byte header exactly fills sa_data.
	struct ether_header *eh = (struct ether_header *)dst.sa_data;
	memcpy(eh->ether_dhost, sc->sc_dest, ETHER_ADDR_LEN);
	// The type follows the unit's state at this moment, so a caller has to set the state before it
	// sends.
	be16enc(&eh->ether_type,
	    sc->sc_state == PPPOE_STATE_SESSION ? ETHERTYPE_PPPOE : ETHERTYPE_PPPOEDISC);
	m->m_flags &= ~(M_BCAST | M_MCAST);
	sc->sc_sppp.if_.if_opackets++;
	return (*sc->sc_eth_if->if_output)(sc->sc_eth_if, m, &dst, nullptr);
}

// Room for the tag that put_max_payload writes: 4 bytes of type and length plus a 2-byte value.
// Both functions must test the same MTU condition, or the announced length would disagree with the
// bytes written.
size_t
max_payload_tag(const struct pppoe_unit *sc)
{
	return sc->sc_sppp.if_.if_mtu > PPPOE_MAXMTU ? 4 + 2 : 0;
}

uint8_t *
put_max_payload(const struct pppoe_unit *sc, uint8_t *p)
{
	if (sc->sc_sppp.if_.if_mtu <= PPPOE_MAXMTU)
		return p;
	uint8_t v[2];
	be16enc(v, (uint16_t)sc->sc_sppp.if_.if_mtu);
	return put_tag(p, PPPOE_TAG_MAX_PAYLOAD, v, 2);
}

int
pppoe_send_padi(struct pppoe_unit *sc)
{
	if (sc->sc_state != PPPOE_STATE_INITIAL && sc->sc_state != PPPOE_STATE_PADI_SENT)
		return EIO;
	const size_t slen = sc->sc_service_name != nullptr ? strlen(sc->sc_service_name) : 0;
	const size_t alen = sc->sc_concentrator_name != nullptr ?
	    strlen(sc->sc_concentrator_name) : 0;
	// The length is summed before anything is written, because both the allocation and the header
	// need it. With no names and an MTU of 1492 it is 4 + 0 + 4 + 4 = 12, an 18-byte packet; an
	// MTU of 1500 adds 6 more.
	size_t len = 4 + slen + 4 + 4 + max_payload_tag(sc);
	if (sc->sc_concentrator_name != nullptr)
		len += 4 + alen;
	struct mbuf *m = pppoe_get_mbuf(len + PPPOE_HEADERLEN);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *p = put_header(mtod(m, uint8_t *), PPPOE_CODE_PADI, 0, (uint16_t)len);
	p = put_tag(p, PPPOE_TAG_SNAME, sc->sc_service_name, slen);
	if (sc->sc_concentrator_name != nullptr)
		p = put_tag(p, PPPOE_TAG_ACNAME, sc->sc_concentrator_name, alen);
	// Sent in host byte order. That does no harm, because the peer returns the bytes unchanged and
	// pppoe_find_softc_by_hunique copies them back the same way.
	p = put_tag(p, PPPOE_TAG_HUNIQUE, &sc->sc_hunique, 4);
	put_max_payload(sc, p);
	return pppoe_output(sc, m);
}

// Asks the chosen concentrator for a session, giving back the cookie and relay ID its PADO
// carried. It works only in PPPOE_STATE_PADR_SENT, so the state is changed before the first call.
int
pppoe_send_padr(struct pppoe_unit *sc)
{
	if (sc->sc_state != PPPOE_STATE_PADR_SENT)
		return EIO;
	const size_t slen = sc->sc_service_name != nullptr ? strlen(sc->sc_service_name) : 0;
	size_t len = 4 + slen + 4 + 4 + max_payload_tag(sc);
	if (sc->sc_ac_cookie_len > 0)
		len += 4 + sc->sc_ac_cookie_len;
	if (sc->sc_relay_sid_len > 0)
		len += 4 + sc->sc_relay_sid_len;
	struct mbuf *m = pppoe_get_mbuf(len + PPPOE_HEADERLEN);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *p = put_header(mtod(m, uint8_t *), PPPOE_CODE_PADR, 0, (uint16_t)len);
	p = put_tag(p, PPPOE_TAG_SNAME, sc->sc_service_name, slen);
	if (sc->sc_ac_cookie_len > 0)
		p = put_tag(p, PPPOE_TAG_ACCOOKIE, sc->sc_ac_cookie, sc->sc_ac_cookie_len);
	if (sc->sc_relay_sid_len > 0)
		p = put_tag(p, PPPOE_TAG_RELAYSID, sc->sc_relay_sid, sc->sc_relay_sid_len);
	p = put_tag(p, PPPOE_TAG_HUNIQUE, &sc->sc_hunique, 4);
	put_max_payload(sc, p);
	return pppoe_output(sc, m);
}

// Works from plain values instead of a unit and always uses the discovery type, whatever state the
// unit is in. Nothing is reported when it cannot send, as callers drop the session on their side
// regardless.
void
pppoe_send_padt(struct ifnet *eth, uint16_t session, const uint8_t *dest)
{
	if (eth == nullptr)
		return;
	struct mbuf *m = pppoe_get_mbuf(PPPOE_HEADERLEN);
	if (m == nullptr)
		return;
	put_header(mtod(m, uint8_t *), PPPOE_CODE_PADT, session, 0);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_family = AF_UNSPEC;
	dst.sa_len = sizeof(dst);
	struct ether_header *eh = (struct ether_header *)dst.sa_data;
	memcpy(eh->ether_dhost, dest, ETHER_ADDR_LEN);
	be16enc(&eh->ether_type, ETHERTYPE_PPPOEDISC);
	m->m_flags &= ~(M_BCAST | M_MCAST);
	(void)(*eth->if_output)(eth, m, &dst, nullptr);
}

// Ends a connection without sending anything, for when the peer has closed it or the Ethernet
// interface is gone. The message is printed first because it shows the session ID cleared below.
void
pppoe_clear_softc(struct pppoe_unit *sc, const char *message)
{
	callout_stop(&sc->sc_timeout);
	if (debugging(sc))
		printf("%s: session 0x%x terminated, %s\n", unit_name(sc), sc->sc_session, message);
	// Set before link_down runs: pppoe_tls acts only in the initial state, so a restart requested
	// from inside that hook can arm the timer.
	sc->sc_state = PPPOE_STATE_INITIAL;
	(*sc->sc_sppp.link_down)(&sc->sc_sppp);
	memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
	free_dup(&sc->sc_ac_cookie, &sc->sc_ac_cookie_len);
	free_dup(&sc->sc_relay_sid, &sc->sc_relay_sid_len);
	sc->sc_session = 0;
}

// The unit's single timer, whose meaning depends on the state: begin discovery, repeat a PADI or
// PADR, or finish a disconnect. The cases that still expect an answer arm it again.
void
pppoe_timeout(void *arg)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)arg;
	const int s = splnet();
	int err;
	switch (sc->sc_state) {
	case PPPOE_STATE_INITIAL:
		// The delayed connect.
		sc->sc_state = PPPOE_STATE_PADI_SENT;
		sc->sc_padr_retried = 0;
		if ((err = pppoe_send_padi(sc)) != 0 && debugging(sc))
			printf("%s: failed to send PADI, error=%d\n", unit_name(sc), err);
		callout_reset(&sc->sc_timeout, PPPOE_DISC_TIMEOUT * hz, pppoe_timeout, sc);
		break;
	case PPPOE_STATE_PADI_SENT: {
		// Computed before the counter goes up, so starting from zero the waits after successive
		// repeats are 5, 10 and 15 seconds. The fourth expiry reaches PPPOE_DISC_MAXPADI and
		// either gives up, with IFF_LINK1 set, or repeats every 60 seconds.
		int wait = PPPOE_DISC_TIMEOUT * (1 + sc->sc_padi_retried);
		if (++sc->sc_padi_retried >= PPPOE_DISC_MAXPADI) {
			if (sc->sc_sppp.if_.if_flags & IFF_LINK1) {
				printf("%s: could not establish connection\n", unit_name(sc));
				// While this temporary state is set, pppoe_tls returns at once, so a start
				// requested from within link_down cannot begin the discovery just given up.
				sc->sc_state = PPPOE_STATE_CLOSING;
				(*sc->sc_sppp.link_down)(&sc->sc_sppp);
				memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
				sc->sc_state = PPPOE_STATE_INITIAL;
				break;
			}
			wait = PPPOE_SLOW_RETRY;
		}
		if ((err = pppoe_send_padi(sc)) != 0) {
			// A PADI that could not be sent is not counted. If the counter was 1, it goes to 2 and
			// back to 1, and the next wait is again 10 seconds.
			sc->sc_padi_retried--;
			if (debugging(sc))
				printf("%s: failed to transmit PADI, error=%d\n", unit_name(sc), err);
		}
		callout_reset(&sc->sc_timeout, wait * hz, pppoe_timeout, sc);
		break;
	}
	case PPPOE_STATE_PADR_SENT:
		// The first expiry sends the PADR again and waits 10 seconds; the second reaches the limit
		// of 2, drops this concentrator and goes back to PADI.
		if (++sc->sc_padr_retried >= PPPOE_DISC_MAXPADR) {
			// The address must be broadcast again before the PADI goes out, or it would reach only
			// the concentrator that did not answer.
			memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
			sc->sc_state = PPPOE_STATE_PADI_SENT;
			sc->sc_padr_retried = 0;
			if ((err = pppoe_send_padi(sc)) != 0 && debugging(sc))
				printf("%s: failed to transmit PADI, error=%d\n", unit_name(sc), err);
			// The PADI counter is kept, so waits go on growing from where they were: after two
			// earlier repeats this one lasts 15 seconds.
			callout_reset(&sc->sc_timeout, PPPOE_DISC_TIMEOUT * (1 + sc->sc_padi_retried) * hz,
			    pppoe_timeout, sc);
			break;
		}
		if ((err = pppoe_send_padr(sc)) != 0) {
			sc->sc_padr_retried--;
			if (debugging(sc))
				printf("%s: failed to send PADR, error=%d\n", unit_name(sc), err);
		}
		callout_reset(&sc->sc_timeout, PPPOE_DISC_TIMEOUT * (1 + sc->sc_padr_retried) * hz,
		    pppoe_timeout, sc);
		break;
	case PPPOE_STATE_CLOSING:
		// The delayed disconnect.
		if (debugging(sc))
			printf("%s: disconnecting\n", unit_name(sc));
		// Comes before the resets below, since the PADT needs the session ID and address they
		// wipe.
		pppoe_send_padt(sc->sc_eth_if, sc->sc_session, sc->sc_dest);
		sc->sc_state = PPPOE_STATE_INITIAL;
		memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
		free_dup(&sc->sc_ac_cookie, &sc->sc_ac_cookie_len);
		free_dup(&sc->sc_relay_sid, &sc->sc_relay_sid_len);
		sc->sc_session = 0;
		(*sc->sc_sppp.link_down)(&sc->sc_sppp);
		break;
	default:
		break;
	}
	splx(s);
}

// The engine's request to bring the lower layer up. Discovery is only scheduled here, normally a
// tenth of a second ahead, and a unit already discovering or connected is left alone.
void
pppoe_tls(struct sppp *sp)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)sp;
	if (sc->sc_state != PPPOE_STATE_INITIAL)
		return;
	int delay = hz / 10;
	if (sp->phase == SPPP_PHASE_ESTABLISH && sp->auth_failures > 0) {
		// Backs off after refused logins by 15 seconds per failure, up to a minute: three failures
		// wait 45 seconds, five wait 60 instead of 75.
		int secs = 15 * sp->auth_failures;
		if (secs > 60)
			secs = 60;
		delay = secs * hz;
	}
	callout_reset(&sc->sc_timeout, delay, pppoe_timeout, sc);
}

void
pppoe_tlf(struct sppp *sp)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)sp;
	// Below this state there is no session to end, and a discovery in progress keeps its timer.
	if (sc->sc_state < PPPOE_STATE_SESSION)
		return;
	// The disconnect runs from the timer, never inside the engine's hook.
	sc->sc_state = PPPOE_STATE_CLOSING;
	callout_reset(&sc->sc_timeout, hz / 50, pppoe_timeout, sc);
}

// Drains the send queue, putting a PPPoE header in front of each frame before it goes to the
// Ethernet interface.
void
pppoe_start(struct ifnet *ifp)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)ifp;
	if (sppp_isempty(ifp))
		return;
	if (sc->sc_state < PPPOE_STATE_SESSION) {
		// Without a session there is no ID to put in the header, so waiting frames are discarded
		// and not kept for a later connection.
		sppp_flush(ifp);
		return;
	}
	struct mbuf *m;
	while ((m = sppp_dequeue(ifp)) != nullptr) {
		// Taken before the header is added, because the PPPoE length field covers the payload
		// alone.
		const int len = m->m_pkthdr.len;
		m = m_prepend(m, PPPOE_HEADERLEN, M_DONTWAIT);
		// m_prepend has already freed the packet when it fails, so it is only counted, and the
		// loop goes on to the next one.
		if (m == nullptr) {
			ifp->if_oerrors++;
			continue;
		}
		m->m_pkthdr.len += PPPOE_HEADERLEN;
		put_header(mtod(m, uint8_t *), 0, sc->sc_session, (uint16_t)len);
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(void)pppoe_output(sc, m);
	}
}

// The unit a Host-Uniq value names, if it is one of ours.
struct pppoe_unit *
pppoe_find_softc_by_hunique(const uint8_t *token, size_t len, struct ifnet *rcvif)
{
	// Our value is always 4 bytes long, so a tag of any other length cannot be ours.
	if (LIST_EMPTY(&pppoe_softc_list) || len != sizeof(uint32_t))
		return nullptr;
	uint32_t v;
	memcpy(&v, token, sizeof(v));
	struct pppoe_unit *sc;
	LIST_FOREACH(sc, &pppoe_softc_list, sc_list)
		if (sc->sc_hunique == v)
			break;
	if (sc == nullptr)
		return nullptr;
	// Only units waiting for a PADO or PADS accept an answer by this tag. One that is idle,
	// connected or closing is logged and treated as not found.
	if (sc->sc_state < PPPOE_STATE_PADI_SENT || sc->sc_state >= PPPOE_STATE_SESSION) {
		printf("%s: host unique tag found, but it belongs to a connection in state %d\n",
		    unit_name(sc), sc->sc_state);
		return nullptr;
	}
	if (sc->sc_eth_if != rcvif) {
		printf("%s: wrong interface, not accepting host unique\n", unit_name(sc));
		return nullptr;
	}
	return sc;
}

// Finds the connected unit for a session ID on the interface the frame came in on. The interface
// is part of the key because concentrators on different networks may give out the same ID. Zero is
// refused at once, as it is the value of a unit without a session.
struct pppoe_unit *
pppoe_find_softc_by_session(uint16_t session, struct ifnet *rcvif)
{
	if (session == 0)
		return nullptr;
	struct pppoe_unit *sc;
	LIST_FOREACH(sc, &pppoe_softc_list, sc_list)
		if (sc->sc_state == PPPOE_STATE_SESSION && sc->sc_session == session &&
		    sc->sc_eth_if == rcvif)
			return sc;
	return nullptr;
}

// Handles one discovery packet in two steps: a pass over the tags finds the unit and remembers
// cookie and relay ID, then the code decides what happens to that unit.
void
pppoe_dispatch_disc_pkt(struct mbuf *m)
{
	if (LIST_EMPTY(&pppoe_softc_list))
		return;
	const char *devname = "pppoe";
	const char *err_msg = nullptr;
	char errtxt[64];
	errtxt[0] = 0;
	struct pppoe_unit *sc = nullptr;
	const uint8_t *ac_cookie = nullptr, *relay_sid = nullptr;
	size_t ac_cookie_len = 0, relay_sid_len = 0;
	uint8_t hdr[PPPOE_HEADERLEN];

	if (m->m_len < (int)sizeof(struct ether_header) &&
	    (m = m_pullup(m, (int)sizeof(struct ether_header))) == nullptr)
		return;
	struct ether_header eh;
	memcpy(&eh, mtod(m, void *), sizeof(eh));
	const int off = (int)sizeof(struct ether_header);
	if (m->m_pkthdr.len - off <= PPPOE_HEADERLEN) {
		printf("pppoe: packet too short: %d\n", m->m_pkthdr.len);
		m_freem(m);
		return;
	}
	m_copydata(m, off, PPPOE_HEADERLEN, hdr);
	if (hdr[0] != PPPOE_VERTYPE) {
		printf("pppoe: unknown version/type packet: 0x%x\n", hdr[0]);
		m_freem(m);
		return;
	}
	const uint8_t code = hdr[1];
	const uint16_t session = be16dec(hdr + 2);
	const int plen = be16dec(hdr + 4);
	const int avail = m->m_pkthdr.len - off - PPPOE_HEADERLEN;
	if (plen > avail) {
		printf("pppoe: packet content does not fit: data available = %d, packet size = %u\n",
		    avail, (unsigned)plen);
		m_freem(m);
		return;
	}
	// Trailing bytes beyond the payload are padding.
	static uint8_t tags[1500];
	// The buffer is static and shared by all calls, which works because the soft interrupt
	// handler, the one caller, holds softnet_lock. A longer payload is cut to 1500 bytes.
	const int tlen = plen < (int)sizeof(tags) ? plen : (int)sizeof(tags);
	m_copydata(m, off + PPPOE_HEADERLEN, tlen, tags);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;

	int pos = 0;
	while (pos + 4 <= tlen) {
		const uint16_t tag = be16dec(tags + pos);
		const int len = be16dec(tags + pos + 2);
		// A tag running past the payload discards the whole packet. With 12 bytes, an empty
		// service name fills 0 to 3 and a 4-byte Host-Uniq ends exactly at 12; a length of 5 would
		// give 13 and be refused.
		if (pos + 4 + len > tlen) {
			printf("pppoe: tag 0x%x len 0x%x is too long\n", tag, len);
			goto done;
		}
		const uint8_t *val = tags + pos + 4;
		switch (tag) {
		case PPPOE_TAG_EOL:
			goto breakbreak;
		case PPPOE_TAG_SNAME:
			break;
		case PPPOE_TAG_ACNAME:
			// Printed only when the Host-Uniq tag came earlier in the packet, since sc is still
			// null before it.
			if (sc != nullptr && len > 0) {
				char name[256];
				const int n = len < 255 ? len : 255;
				memcpy(name, val, (size_t)n);
				name[n] = 0;
				printf("%s: connected to %s\n", devname, name);
			}
			break;
		case PPPOE_TAG_HUNIQUE:
			if (sc != nullptr)
				break;
			sc = pppoe_find_softc_by_hunique(val, (size_t)len, rcvif);
			if (sc != nullptr)
				devname = unit_name(sc);
			break;
		case PPPOE_TAG_ACCOOKIE:
			// The first cookie counts and repeats are ignored. The pointer leads into the static
			// buffer, so the bytes must be copied before the next packet is parsed.
			if (ac_cookie == nullptr) {
				ac_cookie = val;
				ac_cookie_len = (size_t)len;
			}
			break;
		case PPPOE_TAG_RELAYSID:
			if (relay_sid == nullptr) {
				relay_sid = val;
				relay_sid_len = (size_t)len;
			}
			break;
		case PPPOE_TAG_SNAME_ERR:
			err_msg = "SERVICE NAME ERROR";
			break;
		case PPPOE_TAG_ACSYS_ERR:
			err_msg = "AC SYSTEM ERROR";
			break;
		case PPPOE_TAG_GENERIC_ERR:
			err_msg = "GENERIC ERROR";
			break;
		default:
			break;
		}
		// An error tag ends the handling before the code is looked at. The unit keeps its state
		// and its running timer, which will try again.
		if (err_msg != nullptr) {
			const int n = len < (int)sizeof(errtxt) - 1 ? len : (int)sizeof(errtxt) - 1;
			memcpy(errtxt, val, (size_t)n);
			errtxt[n] = 0;
			if (n > 0)
				printf("%s: %s: %s\n", devname, err_msg, errtxt);
			else
				printf("%s: %s\n", devname, err_msg);
			goto done;
		}
		pos += 4 + len;
	}
breakbreak:
	switch (code) {
	case PPPOE_CODE_PADI:
	case PPPOE_CODE_PADR:
		// A client ignores these.
		break;
	case PPPOE_CODE_PADO: {
		if (sc == nullptr) {
			if (!LIST_EMPTY(&pppoe_softc_list))
				printf("pppoe: received PADO but could not find request for it\n");
			break;
		}
		// The first offer wins: after it the unit is in PPPOE_STATE_PADR_SENT, and offers from
		// other concentrators stop here.
		if (sc->sc_state != PPPOE_STATE_PADI_SENT) {
			printf("%s: received unexpected PADO\n", unit_name(sc));
			break;
		}
		if (ac_cookie != nullptr) {
			free_dup(&sc->sc_ac_cookie, &sc->sc_ac_cookie_len);
			// The extra byte keeps the request above zero for an empty cookie.
			sc->sc_ac_cookie = (uint8_t *)malloc(ac_cookie_len + 1, M_DEVBUF, M_NOWAIT);
			// Leaving here keeps the unit in PPPOE_STATE_PADI_SENT with its timer still armed, so
			// a later PADI gets another chance.
			if (sc->sc_ac_cookie == nullptr) {
				printf("%s: FATAL: could not allocate memory for AC cookie\n", unit_name(sc));
				break;
			}
			sc->sc_ac_cookie_len = ac_cookie_len;
			memcpy(sc->sc_ac_cookie, ac_cookie, ac_cookie_len);
		}
		if (relay_sid != nullptr) {
			free_dup(&sc->sc_relay_sid, &sc->sc_relay_sid_len);
			sc->sc_relay_sid = (uint8_t *)malloc(relay_sid_len + 1, M_DEVBUF, M_NOWAIT);
			if (sc->sc_relay_sid == nullptr) {
				printf("%s: FATAL: could not allocate memory for relay SID\n", unit_name(sc));
				break;
			}
			sc->sc_relay_sid_len = relay_sid_len;
			memcpy(sc->sc_relay_sid, relay_sid, relay_sid_len);
		}
		// From here on packets go to the sender of this offer and no longer to everyone.
		memcpy(sc->sc_dest, eh.ether_shost, ETHER_ADDR_LEN);
		callout_stop(&sc->sc_timeout);
		sc->sc_padr_retried = 0;
		// Must come before the call below, as pppoe_send_padr refuses any other state. Should the
		// send fail, the timer set afterwards repeats it.
		sc->sc_state = PPPOE_STATE_PADR_SENT;
		const int err = pppoe_send_padr(sc);
		if (err != 0 && debugging(sc))
			printf("%s: failed to send PADR, error=%d\n", unit_name(sc), err);
		callout_reset(&sc->sc_timeout, PPPOE_DISC_TIMEOUT * (1 + sc->sc_padr_retried) * hz,
		    pppoe_timeout, sc);
		break;
	}
	case PPPOE_CODE_PADS:
		if (sc == nullptr)
			break;
		// ID and state are both stored before link_up, because frames the engine queues from then
		// on need them in pppoe_start.
		sc->sc_session = session;
		callout_stop(&sc->sc_timeout);
		if (debugging(sc))
			printf("%s: session 0x%x connected\n", unit_name(sc), session);
		sc->sc_state = PPPOE_STATE_SESSION;
		(*sc->sc_sppp.link_up)(&sc->sc_sppp);
		break;
	case PPPOE_CODE_PADT:
		// The Host-Uniq lookup accepts only units still in discovery, so a PADT for a running
		// session is matched here by its ID and interface.
		if (sc == nullptr)
			sc = pppoe_find_softc_by_session(session, rcvif);
		if (sc == nullptr)
			break;
		pppoe_clear_softc(sc, "received PADT");
		break;
	default:
		printf("%s: unknown code (0x%04x) session = 0x%04x\n",
		    sc != nullptr ? unit_name(sc) : "pppoe", code, session);
		break;
	}
done:
	m_freem(m);
}

// Takes a session frame, strips the Ethernet and PPPoE headers and hands the PPP payload to the
// engine as if received on the unit's own interface.
void
pppoe_data_input(struct mbuf *m)
{
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	m_adj(m, (int)sizeof(struct ether_header));
	if (m->m_pkthdr.len <= PPPOE_HEADERLEN) {
		printf("pppoe (data): dropping too short packet: %d bytes\n", m->m_pkthdr.len);
		m_freem(m);
		return;
	}
	// m_pullup frees the chain when it fails, so there is nothing left to free on this path.
	if (m->m_len < PPPOE_HEADERLEN && (m = m_pullup(m, PPPOE_HEADERLEN)) == nullptr) {
		printf("pppoe: could not get PPPoE header\n");
		return;
	}
	const uint8_t *ph = mtod(m, const uint8_t *);
	if (ph[0] != PPPOE_VERTYPE) {
		printf("pppoe (data): unknown version/type packet: 0x%x\n", ph[0]);
		m_freem(m);
		return;
	}
	const uint16_t session = be16dec(ph + 2);
	const int plen = be16dec(ph + 4);
	// Session frames have code 0; with any other code no unit is looked up and the frame is
	// dropped.
	struct pppoe_unit *sc = ph[1] == 0 ? pppoe_find_softc_by_session(session, rcvif) : nullptr;
	if (sc == nullptr) {
		m_freem(m);
		return;
	}
	struct ifnet *ifp = &sc->sc_sppp.if_;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	m_adj(m, PPPOE_HEADERLEN);
	// Checked once the header is gone, so both sides count payload only. A frame holding less than
	// it announced was cut short and is dropped.
	if (m->m_pkthdr.len < plen) {
		m_freem(m);
		return;
	}
	m->m_pkthdr.rcvif = ifp;
	ifp->if_ipackets++;
	sppp_input(ifp, m);
}

// Empties both queues under softnet_lock, discovery first: when a PADS and the first data frame
// are both waiting, the session exists by the time the frame is looked up. It repeats until a full
// round finds nothing. Interrupts are held off only around each dequeue, against pppoe_ether_input
// adding at the same time.
void
pppoe_softintr_handler(void *)
{
	mutex_enter(softnet_lock);
	for (;;) {
		bool any = false;
		for (;;) {
			const int s = splnet();
			struct mbuf *m = IF_DEQUEUE(&ppoediscinq);
			splx(s);
			if (m == nullptr)
				break;
			any = true;
			pppoe_dispatch_disc_pkt(m);
		}
		for (;;) {
			const int s = splnet();
			struct mbuf *m = IF_DEQUEUE(&ppoeinq);
			splx(s);
			if (m == nullptr)
				break;
			any = true;
			pppoe_data_input(m);
		}
		if (!any)
			break;
	}
	mutex_exit(softnet_lock);
}

int
pppoe_ifattach_hook(void *, struct mbuf **mp, struct ifnet *ifp, int)
{
	// The event arrives where a packet would.
	if ((uintptr_t)mp != PFIL_IFNET_DETACH)
		return 0;
	const int s = splnet();
	struct pppoe_unit *sc;
	LIST_FOREACH(sc, &pppoe_softc_list, sc_list) {
		if (sc->sc_eth_if != ifp)
			continue;
		struct ifnet *u = &sc->sc_sppp.if_;
		if (u->if_flags & IFF_UP) {
			u->if_flags &= ~(IFF_UP | IFF_RUNNING);
			printf("%s: ethernet interface detached, going down\n", u->if_xname);
		}
		// Cleared before the unit is reset, so that anything sent during link_down is refused by
		// pppoe_output and never reaches the departing interface. The loop continues because
		// several units may share one Ethernet interface.
		sc->sc_eth_if = nullptr;
		pppoe_clear_softc(sc, "ethernet interface detached");
	}
	splx(s);
	return 0;
}

// Replaces a name with one copied from user space. The old name is freed only after the new one
// has arrived whole, so a failed copy leaves it in force.
int
copy_name(char **to, uint32_t uaddr, uint32_t len)
{
	char *p = (char *)malloc((size_t)len + 1, M_DEVBUF, M_WAITOK);
	size_t done = 0;
	const int error = copyinstr((const void *)(uintptr_t)uaddr, p, (size_t)len + 1, &done);
	if (error != 0) {
		free(p, M_DEVBUF);
		return error;
	}
	// The count includes the terminating zero, so the string must be exactly len characters long.
	// For len 3, "isp" gives 4 and is accepted, while "ab" gives 3 and is refused.
	if (done != (size_t)len + 1) {
		free(p, M_DEVBUF);
		return EINVAL;
	}
	if (*to != nullptr)
		free(*to, M_DEVBUF);
	*to = p;
	return 0;
}

int
pppoe_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)ifp;
	switch (cmd) {
	case PPPOECTL_SETPARMS: {
		int error = kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE,
		    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr);
		if (error != 0)
			return EPERM;
		struct pppoediscparms *p = (struct pppoediscparms *)data;
		if (p->eth_ifname[0] != 0) {
			// One byte longer than the field, which may fill all 16 bytes without a terminator.
			char name[17];
			memcpy(name, p->eth_ifname, 16);
			name[16] = 0;
			struct ifnet *eth = ifunit(name);
			if (eth == nullptr || eth->if_dlt != 1) {
				sc->sc_eth_if = nullptr;
				return ENXIO;
			}
			// The unit follows its Ethernet interface: 1500 gives 1492, and 1508 gives 1500, at
			// which point discovery begins to carry the maximum payload tag.
			if (ifp->if_mtu != eth->if_mtu - PPPOE_OVERHEAD)
				ifp->if_mtu = eth->if_mtu - PPPOE_OVERHEAD;
			sc->sc_eth_if = eth;
		}
		// A zero address means the name is not being changed.
		if (p->ac_name != 0 && (error = copy_name(&sc->sc_concentrator_name, p->ac_name,
			p->ac_name_len)) != 0)
			return error;
		if (p->service_name != 0 && (error = copy_name(&sc->sc_service_name, p->service_name,
			p->service_name_len)) != 0)
			return error;
		return 0;
	}
	case PPPOECTL_GETPARMS: {
		struct pppoediscparms *p = (struct pppoediscparms *)data;
		memset(p, 0, sizeof(*p));
		if (sc->sc_eth_if != nullptr)
			strncpy(p->ifname, sc->sc_eth_if->if_xname, sizeof(p->ifname));
		return 0;
	}
	case PPPOECTL_GETSESSION: {
		struct pppoeconnectionstate *st = (struct pppoeconnectionstate *)data;
		st->state = (uint32_t)sc->sc_state;
		st->session_id = sc->sc_session;
		st->padi_retry_no = (uint32_t)sc->sc_padi_retried;
		st->padr_retry_no = (uint32_t)sc->sc_padr_retried;
		return 0;
	}
	case SIOCSIFFLAGS: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		// Down during discovery: stop the retries and start afresh.
		if ((ifr->ifr_flags & IFF_UP) == 0 && (sc->sc_state == PPPOE_STATE_PADI_SENT ||
		    sc->sc_state == PPPOE_STATE_PADR_SENT)) {
			// Only the two waiting states are reset here; in all others the request goes to the
			// engine with the unit as it is. The address has to return to broadcast because a unit
			// in PPPOE_STATE_PADR_SENT holds a concentrator's.
			callout_stop(&sc->sc_timeout);
			sc->sc_state = PPPOE_STATE_INITIAL;
			sc->sc_padi_retried = sc->sc_padr_retried = 0;
			memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
		}
		return sppp_ioctl(ifp, cmd, data);
	}
	case SIOCSIFMTU: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		// The subtraction is done in signed 64 bits, so an Ethernet MTU below 8 gives a negative
		// limit instead of wrapping to a huge one.
		const int64_t max = sc->sc_eth_if != nullptr ?
		    (int64_t)sc->sc_eth_if->if_mtu - PPPOE_OVERHEAD : PPPOE_MAXMTU;
		if ((int64_t)ifr->ifr_mtu > max)
			return EINVAL;
		return sppp_ioctl(ifp, cmd, data);
	}
	default:
		return sppp_ioctl(ifp, cmd, data);
	}
}

int
pppoe_clone_create(struct if_clone *ifc, int unit)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)malloc(sizeof(*sc), M_DEVBUF,
	    M_WAITOK | M_ZERO);
	struct ifnet *ifp = &sc->sc_sppp.if_;
	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_softc = sc;
	ifp->if_mtu = PPPOE_MAXMTU;
	ifp->if_flags = IFF_SIMPLEX | IFF_POINTOPOINT | IFF_MULTICAST;
	ifp->if_type = 23;
	// 14 + 6 = 20 bytes in front of each PPP frame.
	ifp->if_hdrlen = sizeof(struct ether_header) + PPPOE_HEADERLEN;
	ifp->if_dlt = DLT_PPP_ETHER;
	sc->sc_sppp.flags |= SPPP_KEEPALIVE | SPPP_NOFRAMING;
	ifp->if_ioctl = pppoe_ioctl;
	ifp->if_snd.ifq_maxlen = 256;
	memcpy(sc->sc_dest, etherbroadcast, ETHER_ADDR_LEN);
	callout_init(&sc->sc_timeout, 0);
	ifp->if_start = pppoe_start;
	// The engine calls these two hooks to open and close the lower layer, and they are in place
	// before sppp_attach makes the unit known to it.
	sc->sc_sppp.link_start = pppoe_tls;
	sc->sc_sppp.link_finish = pppoe_tlf;
	sc->sc_sppp.frame_bytes = PPPOE_HEADERLEN;
	// A value that is unique among the units, compared against each.
	for (;;) {
		// The counter may wrap after long use, so values still held by other units are skipped.
		// The new unit is not on the list yet and cannot clash with itself.
		sc->sc_hunique = ++pppoe_hunique_next;
		struct pppoe_unit *o;
		bool clash = false;
		LIST_FOREACH(o, &pppoe_softc_list, sc_list)
			clash |= o->sc_hunique == sc->sc_hunique;
		if (!clash)
			break;
	}
	if_attach(ifp);
	sppp_attach(&sc->sc_sppp);
	bpf_attach(ifp, DLT_PPP_ETHER, 0, (struct bpf_if **)&ifp->if_bpf);
	// One hook serves all units: it is added with the first, tested before the insertion below,
	// and removed with the last.
	if (LIST_EMPTY(&pppoe_softc_list))
		pfil_add_hook(pppoe_ifattach_hook, nullptr, PFIL_IFNET | PFIL_WAITOK, &if_pfil);
	LIST_INSERT_HEAD(&pppoe_softc_list, sc, sc_list);
	return 0;
}

// Stops the timer and takes the unit off the list first, so incoming packets no longer find it,
// then detaches it from the network code. Its memory goes last, as the interface structure lies
// inside it.
int
pppoe_clone_destroy(struct ifnet *ifp)
{
	struct pppoe_unit *sc = (struct pppoe_unit *)ifp;
	callout_stop(&sc->sc_timeout);
	LIST_REMOVE(sc, sc_list);
	if (LIST_EMPTY(&pppoe_softc_list))
		pfil_remove_hook(pppoe_ifattach_hook, nullptr, PFIL_IFNET | PFIL_WAITOK, &if_pfil);
	bpf_detach(ifp);
	sppp_detach(&sc->sc_sppp);
	if_detach(ifp);
	if (sc->sc_concentrator_name != nullptr)
		free(sc->sc_concentrator_name, M_DEVBUF);
	if (sc->sc_service_name != nullptr)
		free(sc->sc_service_name, M_DEVBUF);
	free_dup(&sc->sc_ac_cookie, &sc->sc_ac_cookie_len);
	free_dup(&sc->sc_relay_sid, &sc->sc_relay_sid_len);
	callout_destroy(&sc->sc_timeout);
	free(sc, M_DEVBUF);
	return 0;
}

} // namespace

// Sets up the empty list, the cloner and the soft interrupt. Until that interrupt is established,
// arriving frames are queued without being handled.
void
pppoeattach(int)
{
	LIST_INIT(&pppoe_softc_list);
	if_clone_attach(&pppoe_cloner);
	pppoe_softintr = softint_establish(SOFTINT_NET, pppoe_softintr_handler, nullptr);
}

// Entry point for frames from the Ethernet input path. It takes ownership of m, either queuing it
// or, with 256 already waiting, counting a drop and freeing it. Parsing is left to the soft
// interrupt, which keeps the time spent at splnet short.
void
pppoe_ether_input(struct mbuf *m, int etype)
{
	struct ifqueue *q = etype == ETHERTYPE_PPPOEDISC ? &ppoediscinq : &ppoeinq;
	const int s = splnet();
	if (IF_QFULL(q)) {
		IF_DROP(q);
		m_freem(m);
	} else
		IF_ENQUEUE(q, m);
	splx(s);
	// A full queue is drained all the sooner.
	if (pppoe_softintr != nullptr)
		softint_schedule(pppoe_softintr);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(pppoe);
