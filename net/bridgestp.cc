// The bridge's IEEE 802.1D spanning tree: root election, root and
// designated ports, the listening/learning/forwarding progression,
// configuration and topology-change BPDUs, and the one-second timers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_bridgevar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

// Received BPDUs and a one-second tick drive one state machine held in the bridge softc and its
// port list. bstp_input decodes a frame into a bstp_config_unit; if that beats what the port has
// stored, it is recorded, bstp_configuration_update picks the root and the designated ports anew,
// and bstp_port_state_selection then moves the ports. Message-age expiry, disabling a port and a
// new bridge priority or path cost run the same two steps in the same order, since the second
// reads the results of the first. bstp_initialization starts the tick and bstp_stop ends it.
const uint8_t bstp_etheraddr[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};

namespace {

enum : uint8_t {
	BSTP_MSGTYPE_CFG = 0x00,
	BSTP_MSGTYPE_TCN = 0x80,
	BSTP_FLAG_TC = 0x01,
	BSTP_FLAG_TCA = 0x80,
};
// Timer values count 1/256 second: bstp_tick runs once a second and adds 256, so a limit of 5120
// is 20 ticks. The time fields of a BPDU use the same unit and are copied without conversion.
constexpr uint16_t BSTP_TICK_VAL = 256;

// The BPDU as it is on the wire after the Ethernet header.
struct bstp_cbpdu {
	uint8_t	cbu_dsap;
	uint8_t	cbu_ssap;
	uint8_t	cbu_ctl;
	uint8_t	cbu_protoid[2];
	uint8_t	cbu_protover;
	uint8_t	cbu_bpdutype;
	uint8_t	cbu_flags;
	uint8_t	cbu_rootpri[2];
	uint8_t	cbu_rootaddr[6];
	uint8_t	cbu_rootpathcost[4];
	uint8_t	cbu_bridgepri[2];
	uint8_t	cbu_bridgeaddr[6];
	uint8_t	cbu_portid[2];
	uint8_t	cbu_messageage[2];
	uint8_t	cbu_maxage[2];
	uint8_t	cbu_hellotime[2];
	uint8_t	cbu_forwarddelay[2];
};
// With byte arrays throughout there is no padding, and the struct may be laid over mbuf data at
// any alignment. A field added or resized here changes the wire format.
static_assert(sizeof(struct bstp_cbpdu) == 38);
static_assert(offsetof(struct bstp_cbpdu, cbu_rootpri) == 8);
static_assert(offsetof(struct bstp_cbpdu, cbu_bridgepri) == 20);
static_assert(offsetof(struct bstp_cbpdu, cbu_forwarddelay) == 36);

// Both BPDUs begin with these 7 bytes, so bstp_input checks them first and asks for the full 38
// only when the type is a configuration message.
struct bstp_tbpdu {
	uint8_t	tbu_dsap;
	uint8_t	tbu_ssap;
	uint8_t	tbu_ctl;
	uint8_t	tbu_protoid[2];
	uint8_t	tbu_protover;
	uint8_t	tbu_bpdutype;
};
static_assert(sizeof(struct bstp_tbpdu) == 7);

void bstp_transmit_config(struct bridge_softc *, struct bridge_iflist *);
void bstp_topology_change_detection(struct bridge_softc *);
void bstp_port_state_selection(struct bridge_softc *);
void bstp_configuration_update(struct bridge_softc *);
void bstp_disable_port(struct bridge_softc *, struct bridge_iflist *);

// The value v is the age already reached, not the time left: timers count up, and the limit is
// supplied at each tick, so a changed limit also affects timers already running.
inline void
bstp_timer_start(struct bridge_timer *t, uint16_t v)
{
	t->value = v;
	t->active = 1;
}

inline void
bstp_timer_stop(struct bridge_timer *t)
{
	t->value = 0;
	t->active = 0;
}

// One tick: the timer is stopped when it expires.
bool
bstp_timer_expired(struct bridge_timer *t, uint16_t v)
{
	if (t->active == 0)
		return false;
	// A message age from the wire may start the timer near 65535: the
	// sum must not wrap round to a young value.
	const uint32_t nv = (uint32_t)t->value + BSTP_TICK_VAL;
	// Started at 256 with a limit of 5120, a timer expires on its 19th tick. Started at 65400, the
	// sum is 65656, above any 16-bit limit, where a 16-bit sum would have come out as 120.
	if (nv >= v) {
		bstp_timer_stop(t);
		return true;
	}
	t->value = (uint16_t)nv;
	return false;
}

inline bool
bstp_member(const struct bridge_iflist *bif)
{
	return (bif->bif_flags & IFBIF_STP) != 0;
}

inline bool
bstp_root_bridge(const struct bridge_softc *sc)
{
	return sc->sc_designated_root == sc->sc_bridge_id;
}

// Both tests are needed: when two ports of this bridge share a segment, both may record this
// bridge's id, and only the one whose own port id is recorded is designated.
inline bool
bstp_designated_port(const struct bridge_softc *sc, const struct bridge_iflist *bif)
{
	return bif->bif_designated_bridge == sc->sc_bridge_id &&
	    bif->bif_designated_port == bif->bif_port_id;
}

// The priority fills the top 16 bits and the address the lower 48, so a plain integer comparison
// ranks by priority first and address second, the smaller id winning. Priority 0x8000 with address
// 00:11:22:33:44:55 is 0x8000001122334455.
void
bstp_put_id(uint8_t *pri, uint8_t *addr, uint64_t id)
{
	be16enc(pri, (uint16_t)(id >> 48));
	for (int i = 0; i < 6; i++)
		addr[i] = (uint8_t)(id >> (40 - 8 * i));
}

uint64_t
bstp_get_id(const uint8_t *pri, const uint8_t *addr)
{
	uint64_t id = (uint64_t)be16dec(pri) << 48;
	for (int i = 0; i < 6; i++)
		id |= (uint64_t)addr[i] << (40 - 8 * i);
	return id;
}

// Sends one BPDU as an 802.3 frame, whose type field carries the payload length. If the interface
// is not running or no mbuf can be had, the message is dropped and the caller is not told.
void
bstp_send(struct bridge_softc *sc, struct bridge_iflist *bif, const void *bpdu, int len)
{
	struct ifnet *ifp = bif->bif_ifp;

	if ((ifp->if_flags & IFF_RUNNING) == 0)
		return;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = m->m_len = ETHER_HDR_LEN + len;
	struct ether_header *eh = mtod(m, struct ether_header *);
	memcpy(eh->ether_shost, CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	memcpy(eh->ether_dhost, bstp_etheraddr, ETHER_ADDR_LEN);
	be16enc(&eh->ether_type, (uint16_t)len);
	memcpy(mtod(m, uint8_t *) + ETHER_HDR_LEN, bpdu, (size_t)len);
	const int s = splnet();
	bridge_enqueue(sc, ifp, m, 0);
	splx(s);
}

void
bstp_send_config_bpdu(struct bridge_softc *sc, struct bridge_iflist *bif,
    const struct bstp_config_unit *cu)
{
	struct bstp_cbpdu bpdu;

	memset(&bpdu, 0, sizeof(bpdu));
	// These are the LLC bytes that bstp_input insists on. The memset above supplies the zero
	// protocol id and version, which it checks as well.
	bpdu.cbu_dsap = bpdu.cbu_ssap = 0x42;
	bpdu.cbu_ctl = 0x03;
	bpdu.cbu_bpdutype = cu->cu_message_type;
	bpdu.cbu_flags = (uint8_t)((cu->cu_topology_change ? BSTP_FLAG_TC : 0) |
	    (cu->cu_topology_change_acknowledgment ? BSTP_FLAG_TCA : 0));
	bstp_put_id(bpdu.cbu_rootpri, bpdu.cbu_rootaddr, cu->cu_rootid);
	be32enc(bpdu.cbu_rootpathcost, cu->cu_root_path_cost);
	bstp_put_id(bpdu.cbu_bridgepri, bpdu.cbu_bridgeaddr, cu->cu_bridge_id);
	be16enc(bpdu.cbu_portid, cu->cu_port_id);
	be16enc(bpdu.cbu_messageage, cu->cu_message_age);
	be16enc(bpdu.cbu_maxage, cu->cu_max_age);
	be16enc(bpdu.cbu_hellotime, cu->cu_hello_time);
	be16enc(bpdu.cbu_forwarddelay, cu->cu_forward_delay);
	bstp_send(sc, bif, &bpdu, (int)sizeof(bpdu));
}

void
bstp_transmit_config(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	// The hold timer spaces out configuration messages on a port. Requests made meanwhile only set
	// the pending flag, and bstp_hold_timer_expiry later sends a single message built from the
	// state at that moment.
	if (bif->bif_hold_timer.active) {
		bif->bif_config_pending = 1;
		return;
	}
	struct bstp_config_unit *cu = &bif->bif_config_bpdu;
	cu->cu_message_type = BSTP_MSGTYPE_CFG;
	cu->cu_rootid = sc->sc_designated_root;
	cu->cu_root_path_cost = sc->sc_root_path_cost;
	cu->cu_bridge_id = sc->sc_bridge_id;
	cu->cu_port_id = bif->bif_port_id;
	// Compared unwrapped: an age near 65535 plus a second is too old,
	// not young again.
	const uint32_t age = bstp_root_bridge(sc) ? 0 :
	    (uint32_t)sc->sc_root_port->bif_message_age_timer.value + BSTP_TICK_VAL;
	cu->cu_message_age = (uint16_t)age;
	cu->cu_max_age = sc->sc_max_age;
	cu->cu_hello_time = sc->sc_hello_time;
	cu->cu_forward_delay = sc->sc_forward_delay;
	cu->cu_topology_change_acknowledgment = bif->bif_topology_change_acknowledge;
	cu->cu_topology_change = sc->sc_topology_change;
	// Information that has reached the maximum age is not passed on, and the acknowledge and
	// pending flags then stay as they were. With a limit of 5120, a root port age of 4608 gives
	// 4864 and is sent, while 4864 gives 5120 and is not.
	if (age < sc->sc_max_age) {
		bif->bif_topology_change_acknowledge = 0;
		bif->bif_config_pending = 0;
		bstp_send_config_bpdu(sc, bif, cu);
		bstp_timer_start(&bif->bif_hold_timer, 0);
	}
}

void
bstp_transmit_tcn(struct bridge_softc *sc)
{
	struct bridge_iflist *bif = sc->sc_root_port;
	// Only a bridge that is not the root may come here, as the root has no root port. The test
	// below covers kernels built without assertions.
	KASSERTMSG(bif != nullptr, "bif != NULL");
	if (bif == nullptr)
		return;
	struct bstp_tbpdu bpdu;
	memset(&bpdu, 0, sizeof(bpdu));
	bpdu.tbu_dsap = bpdu.tbu_ssap = 0x42;
	bpdu.tbu_ctl = 0x03;
	bpdu.tbu_bpdutype = BSTP_MSGTYPE_TCN;
	bstp_send(sc, bif, &bpdu, (int)sizeof(bpdu));
}

// On the root this runs at each hello. Elsewhere it runs when the root port accepts a message,
// which is how the root's hellos travel down the tree.
void
bstp_config_bpdu_generation(struct bridge_softc *sc)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif))
			continue;
		if (bstp_designated_port(sc, bif) && bif->bif_state != BSTP_IFSTATE_DISABLED)
			bstp_transmit_config(sc, bif);
	}
}

// Compares root id, root path cost, sending bridge and sending port in that order, smaller being
// better. The first difference decides.
bool
bstp_supersedes_port_info(struct bridge_softc *sc, struct bridge_iflist *bif,
    const struct bstp_config_unit *cu)
{
	if (cu->cu_rootid < bif->bif_designated_root)
		return true;
	if (cu->cu_rootid > bif->bif_designated_root)
		return false;
	if (cu->cu_root_path_cost < bif->bif_designated_cost)
		return true;
	if (cu->cu_root_path_cost > bif->bif_designated_cost)
		return false;
	if (cu->cu_bridge_id < bif->bif_designated_bridge)
		return true;
	if (cu->cu_bridge_id > bif->bif_designated_bridge)
		return false;
	// Here root, cost and bridge are all equal. From another bridge this must count as new, or its
	// repeated hellos would not restart the message age timer and the port would time out. If the
	// bridge is this one, two of its ports share a segment, and only a port id not above the
	// recorded one wins.
	return sc->sc_bridge_id != cu->cu_bridge_id || cu->cu_port_id <= bif->bif_designated_port;
}

// The timer starts at the age carried in the message, not at zero, so information keeps growing
// older from hop to hop and stale claims about a root die out.
void
bstp_record_config_information(struct bridge_iflist *bif, const struct bstp_config_unit *cu)
{
	bif->bif_designated_root = cu->cu_rootid;
	bif->bif_designated_cost = cu->cu_root_path_cost;
	bif->bif_designated_bridge = cu->cu_bridge_id;
	bif->bif_designated_port = cu->cu_port_id;
	bstp_timer_start(&bif->bif_message_age_timer, cu->cu_message_age);
}

// Called only for messages on the root port, so the whole tree runs on the root's times. The
// bridge's own settings stay in the sc_bridge_ fields, from which bstp_became_root takes them
// back.
void
bstp_record_config_timeout_values(struct bridge_softc *sc, const struct bstp_config_unit *cu)
{
	sc->sc_max_age = cu->cu_max_age;
	sc->sc_hello_time = cu->cu_hello_time;
	sc->sc_forward_delay = cu->cu_forward_delay;
	sc->sc_topology_change = cu->cu_topology_change;
}

void
bstp_root_selection(struct bridge_softc *sc)
{
	struct bridge_iflist *root_port = nullptr, *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif))
			continue;
		if (bstp_designated_port(sc, bif))
			continue;
		if (bif->bif_state == BSTP_IFSTATE_DISABLED)
			continue;
		// A port whose recorded root is no better than this bridge offers no path worth taking. If
		// no port is left, this bridge is the root.
		if (bif->bif_designated_root >= sc->sc_bridge_id)
			continue;
		if (root_port == nullptr) {
			root_port = bif;
			continue;
		}
		// Among ports that name the same root the lower total cost wins, then the lower neighbour
		// bridge id, neighbour port id and own port id. A recorded cost of 10 plus a path cost of
		// 19 gives 29 and beats 0 plus 100. The 64-bit sums cannot wrap.
		const uint64_t c = (uint64_t)bif->bif_designated_cost + bif->bif_path_cost;
		const uint64_t rc = (uint64_t)root_port->bif_designated_cost + root_port->bif_path_cost;
		if (bif->bif_designated_root < root_port->bif_designated_root ||
		    (bif->bif_designated_root == root_port->bif_designated_root &&
			(c < rc ||
			    (c == rc &&
				(bif->bif_designated_bridge < root_port->bif_designated_bridge ||
				    (bif->bif_designated_bridge == root_port->bif_designated_bridge &&
					(bif->bif_designated_port < root_port->bif_designated_port ||
					    (bif->bif_designated_port ==
						    root_port->bif_designated_port &&
						bif->bif_port_id < root_port->bif_port_id))))))))
			root_port = bif;
	}
	// After this selection the pointer is null exactly when the bridge is the root.
	// bstp_transmit_config depends on that, since it follows the pointer whenever bstp_root_bridge
	// is false.
	sc->sc_root_port = root_port;
	if (root_port == nullptr) {
		sc->sc_designated_root = sc->sc_bridge_id;
		sc->sc_root_path_cost = 0;
	} else {
		sc->sc_designated_root = root_port->bif_designated_root;
		// A cost from the wire near the top would wrap round to a cheap
		// path; it stops at the top instead.
		const uint64_t c = (uint64_t)root_port->bif_designated_cost + root_port->bif_path_cost;
		// For example, 0xfffffff0 plus 0x20 would wrap to 0x10 in 32 bits, but is stored as
		// 0xffffffff.
		sc->sc_root_path_cost = (uint32_t)MIN(c, (uint64_t)UINT32_MAX);
	}
}

void
bstp_become_designated_port(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	bif->bif_designated_root = sc->sc_designated_root;
	bif->bif_designated_cost = sc->sc_root_path_cost;
	bif->bif_designated_bridge = sc->sc_bridge_id;
	bif->bif_designated_port = bif->bif_port_id;
}

void
bstp_designated_port_selection(struct bridge_softc *sc)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif))
			continue;
		// A port is claimed if its record names a different root or if this bridge offers the
		// cheaper path, with bridge id and then port id breaking ties. Ports already designated
		// are included so that they pick up the new root and cost.
		if (bstp_designated_port(sc, bif) ||
		    bif->bif_designated_root != sc->sc_designated_root ||
		    sc->sc_root_path_cost < bif->bif_designated_cost ||
		    (sc->sc_root_path_cost == bif->bif_designated_cost &&
			(sc->sc_bridge_id < bif->bif_designated_bridge ||
			    (sc->sc_bridge_id == bif->bif_designated_bridge &&
				bif->bif_port_id <= bif->bif_designated_port))))
			bstp_become_designated_port(sc, bif);
	}
}

void
bstp_configuration_update(struct bridge_softc *sc)
{
	// This must come first: the designated ports are judged against the root and path cost it
	// sets.
	bstp_root_selection(sc);
	bstp_designated_port_selection(sc);
}

void
bstp_make_forwarding(struct bridge_iflist *bif)
{
	// Only a blocked port sets out. One already listening, learning or forwarding keeps its
	// progress, so repeated selections do not restart its delay, and a disabled port stays
	// disabled.
	if (bif->bif_state == BSTP_IFSTATE_BLOCKING) {
		bif->bif_state = BSTP_IFSTATE_LISTENING;
		bstp_timer_start(&bif->bif_forward_delay_timer, 0);
	}
}

void
bstp_make_blocking(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	if (bif->bif_state != BSTP_IFSTATE_DISABLED && bif->bif_state != BSTP_IFSTATE_BLOCKING) {
		// Blocking takes effect at once, unlike the staged way to forwarding. Leaving learning or
		// forwarding counts as a topology change, leaving listening does not. Detection runs
		// before the state is overwritten, because the test needs the old one.
		if ((bif->bif_state == BSTP_IFSTATE_FORWARDING ||
			bif->bif_state == BSTP_IFSTATE_LEARNING) &&
		    bif->bif_change_detection_enabled)
			bstp_topology_change_detection(sc);
		bif->bif_state = BSTP_IFSTATE_BLOCKING;
		bstp_timer_stop(&bif->bif_forward_delay_timer);
	}
}

void
bstp_port_state_selection(struct bridge_softc *sc)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif))
			continue;
		if (bif == sc->sc_root_port) {
			bif->bif_config_pending = 0;
			bif->bif_topology_change_acknowledge = 0;
			bstp_make_forwarding(bif);
		} else if (bstp_designated_port(sc, bif)) {
			// A designated port is itself the source of its segment's information, so nothing
			// recorded there can grow old. Left running, the timer would expire and force a
			// needless reselection.
			bstp_timer_stop(&bif->bif_message_age_timer);
			bstp_make_forwarding(bif);
		} else {
			bif->bif_config_pending = 0;
			bif->bif_topology_change_acknowledge = 0;
			bstp_make_blocking(sc, bif);
		}
	}
}

void
bstp_topology_change_detection(struct bridge_softc *sc)
{
	// The root announces the change in its own configuration messages until the timer ends.
	// Another bridge notifies the root through its root port, and the detected flag keeps further
	// changes from sending more while the tcn timer repeats the first.
	if (bstp_root_bridge(sc)) {
		sc->sc_topology_change = 1;
		bstp_timer_start(&sc->sc_topology_change_timer, 0);
	} else if (!sc->sc_topology_change_detected) {
		bstp_transmit_tcn(sc);
		bstp_timer_start(&sc->sc_tcn_timer, 0);
	}
	sc->sc_topology_change_detected = 1;
}

void
bstp_topology_change_acknowledged(struct bridge_softc *sc)
{
	sc->sc_topology_change_detected = 0;
	bstp_timer_stop(&sc->sc_tcn_timer);
}

void
bstp_acknowledge_topology_change(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	// The flag is set before sending so that, if the hold timer defers the message, the
	// acknowledgment goes out with the later one.
	bif->bif_topology_change_acknowledge = 1;
	bstp_transmit_config(sc, bif);
}

// The values in use go back to the bridge's own when it became the root.
void
bstp_became_root(struct bridge_softc *sc, bool was_root)
{
	// Callers must sample was_root before they reselect, since afterwards the old role can no
	// longer be told.
	if (!bstp_root_bridge(sc) || was_root)
		return;
	sc->sc_max_age = sc->sc_bridge_max_age;
	sc->sc_hello_time = sc->sc_bridge_hello_time;
	sc->sc_forward_delay = sc->sc_bridge_forward_delay;
	bstp_topology_change_detection(sc);
	// The timer may still be running from the time when another bridge was root. A root has no
	// port to send notifications on, so it must not expire now.
	bstp_timer_stop(&sc->sc_tcn_timer);
	bstp_config_bpdu_generation(sc);
	bstp_timer_start(&sc->sc_hello_timer, 0);
}

void
bstp_received_config_bpdu(struct bridge_softc *sc, struct bridge_iflist *bif,
    const struct bstp_config_unit *cu)
{
	if (bif->bif_state == BSTP_IFSTATE_DISABLED)
		return;
	// The order is record, reselect, then move ports; the role before all three is kept so that
	// losing the root role can be noticed.
	if (bstp_supersedes_port_info(sc, bif, cu)) {
		const bool was_root = bstp_root_bridge(sc);
		bstp_record_config_information(bif, cu);
		bstp_configuration_update(sc);
		bstp_port_state_selection(sc);
		// Only the root originates hellos, so that timer stops. A change noticed while this bridge
		// was root must now be reported to the new one, which takes over the announcing.
		if (!bstp_root_bridge(sc) && was_root) {
			bstp_timer_stop(&sc->sc_hello_timer);
			if (sc->sc_topology_change_detected) {
				bstp_timer_stop(&sc->sc_topology_change_timer);
				bstp_transmit_tcn(sc);
				bstp_timer_start(&sc->sc_tcn_timer, 0);
			}
		}
		// Times and acknowledgments are taken from the root port alone, and only after
		// reselection, because this very message may have made the port the root port.
		if (bif == sc->sc_root_port) {
			bstp_record_config_timeout_values(sc, cu);
			bstp_config_bpdu_generation(sc);
			if (cu->cu_topology_change_acknowledgment)
				bstp_topology_change_acknowledged(sc);
		}
	} else if (bstp_designated_port(sc, bif))
		bstp_transmit_config(sc, bif);
}

// Carries the news one hop toward the root: detection sends this bridge's own notification or, on
// the root, starts the announcement, while the acknowledgment stops the sender from repeating
// itself.
void
bstp_received_tcn_bpdu(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	if (bif->bif_state != BSTP_IFSTATE_DISABLED && bstp_designated_port(sc, bif)) {
		bstp_topology_change_detection(sc);
		bstp_acknowledge_topology_change(sc, bif);
	}
}

void
bstp_hello_timer_expiry(struct bridge_softc *sc)
{
	bstp_config_bpdu_generation(sc);
	bstp_timer_start(&sc->sc_hello_timer, 0);
}

void
bstp_message_age_timer_expiry(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	const bool was_root = bstp_root_bridge(sc);
	// Claiming the port discards the expired record, so the reselection below no longer counts the
	// silent neighbour's root or path.
	bstp_become_designated_port(sc, bif);
	bstp_configuration_update(sc);
	bstp_port_state_selection(sc);
	bstp_became_root(sc, was_root);
}

bool
bstp_designated_for_some_port(struct bridge_softc *sc)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bstp_member(bif) && bif->bif_designated_bridge == sc->sc_bridge_id)
			return true;
	}
	return false;
}

// The port passes through two stages, each timed afresh. With a delay of 3840, a timer started at
// 0 expires on its 15th tick. Entering forwarding leaves the timer stopped, as bstp_timer_expired
// has already cleared it.
void
bstp_forward_delay_timer_expiry(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	if (bif->bif_state == BSTP_IFSTATE_LISTENING) {
		bif->bif_state = BSTP_IFSTATE_LEARNING;
		bstp_timer_start(&bif->bif_forward_delay_timer, 0);
	} else if (bif->bif_state == BSTP_IFSTATE_LEARNING) {
		bif->bif_state = BSTP_IFSTATE_FORWARDING;
		if (bstp_designated_for_some_port(sc) && bif->bif_change_detection_enabled)
			bstp_topology_change_detection(sc);
	}
}

void
bstp_tcn_timer_expiry(struct bridge_softc *sc)
{
	bstp_transmit_tcn(sc);
	bstp_timer_start(&sc->sc_tcn_timer, 0);
}

void
bstp_topology_change_timer_expiry(struct bridge_softc *sc)
{
	sc->sc_topology_change_detected = 0;
	sc->sc_topology_change = 0;
}

void
bstp_hold_timer_expiry(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	if (bif->bif_config_pending)
		bstp_transmit_config(sc, bif);
}

void
bstp_disable_port(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	const bool was_root = bstp_root_bridge(sc);
	bstp_become_designated_port(sc, bif);
	// The state must change before the reselection, because root selection skips disabled ports
	// and bstp_make_forwarding leaves them alone.
	bif->bif_state = BSTP_IFSTATE_DISABLED;
	bif->bif_topology_change_acknowledge = 0;
	bif->bif_config_pending = 0;
	bstp_timer_stop(&bif->bif_message_age_timer);
	bstp_timer_stop(&bif->bif_forward_delay_timer);
	bstp_configuration_update(sc);
	bstp_port_state_selection(sc);
	bstp_became_root(sc, was_root);
}

void
bstp_ifupdstatus(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	struct ifnet *ifp = bif->bif_ifp;
	const int link = ifp->if_link_state;

	// An unknown link state counts as up, for interfaces that do not report one. The state is
	// compared first, so a port already in the right condition is not reset at every tick.
	if ((ifp->if_flags & IFF_UP) != 0 && (link == LINK_STATE_UNKNOWN || link == LINK_STATE_UP)) {
		if (bif->bif_state == BSTP_IFSTATE_DISABLED)
			bstp_enable_port(sc, bif);
		return;
	}
	if ((ifp->if_flags & IFF_UP) == 0 || link == LINK_STATE_DOWN) {
		if (bif->bif_state != BSTP_IFSTATE_DISABLED)
			bstp_disable_port(sc, bif);
	}
}

} // namespace

void
bstp_initialize_port(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	// A new port claims its segment until it hears something better, and starts blocked so that it
	// must go through both delays before it forwards.
	bstp_become_designated_port(sc, bif);
	bif->bif_state = BSTP_IFSTATE_BLOCKING;
	bif->bif_topology_change_acknowledge = 0;
	bif->bif_config_pending = 0;
	bif->bif_change_detection_enabled = 1;
	bstp_timer_stop(&bif->bif_message_age_timer);
	bstp_timer_stop(&bif->bif_forward_delay_timer);
	bstp_timer_stop(&bif->bif_hold_timer);
}

void
bstp_enable_port(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	bstp_initialize_port(sc, bif);
	bstp_port_state_selection(sc);
}

void
bstp_enable_change_detection(struct bridge_iflist *bif)
{
	bif->bif_change_detection_enabled = 1;
}

void
bstp_disable_change_detection(struct bridge_iflist *bif)
{
	bif->bif_change_detection_enabled = 0;
}

void
bstp_set_bridge_priority(struct bridge_softc *sc, uint64_t new_bridge_id)
{
	struct bridge_iflist *bif;
	const bool was_root = bstp_root_bridge(sc);

	// This must precede the change of sc_bridge_id: bstp_designated_port compares with that id,
	// and afterwards the ports would no longer be recognised as designated.
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bstp_member(bif) && bstp_designated_port(sc, bif))
			bif->bif_designated_bridge = new_bridge_id;
	}
	sc->sc_bridge_id = new_bridge_id;
	bstp_configuration_update(sc);
	bstp_port_state_selection(sc);
	bstp_became_root(sc, was_root);
}

void
bstp_set_port_priority(struct bridge_softc *sc, struct bridge_iflist *bif, uint16_t new_port_id)
{
	// The recorded id is changed along with the port's own, or the port would stop looking
	// designated.
	if (bstp_designated_port(sc, bif))
		bif->bif_designated_port = new_port_id;
	bif->bif_port_id = new_port_id;
	// This holds when another port of this bridge was designated for the segment and the new id is
	// lower than that port's, so this one takes over.
	if (sc->sc_bridge_id == bif->bif_designated_bridge &&
	    bif->bif_port_id < bif->bif_designated_port) {
		bstp_become_designated_port(sc, bif);
		bstp_port_state_selection(sc);
	}
}

void
bstp_set_path_cost(struct bridge_softc *sc, struct bridge_iflist *bif, uint32_t path_cost)
{
	// The cost ranks only ports that name the same root. It cannot make this bridge the root or
	// end that role, so no change of role is handled here.
	bif->bif_path_cost = path_cost;
	bstp_configuration_update(sc);
	bstp_port_state_selection(sc);
}

void
bstp_initialization(struct bridge_softc *sc)
{
	struct bridge_iflist *bif, *mif = nullptr;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif) || bif->bif_ifp->if_type != IFT_ETHER)
			continue;
		// With the priority in the high byte it outranks the interface index: priority 0x80 and
		// index 3 give 0x8003.
		bif->bif_port_id =
		    (uint16_t)((bif->bif_priority << 8) | (bif->bif_ifp->if_index & 0xff));
		// The lowest Ethernet address among the members is used, so the bridge id does not depend
		// on the order in which ports were added.
		if (mif == nullptr || memcmp(CLLADDR(bif->bif_ifp->if_sadl),
					  CLLADDR(mif->bif_ifp->if_sadl), ETHER_ADDR_LEN) < 0)
			mif = bif;
	}
	// Without an Ethernet member there is no address to build a bridge id from, so the protocol is
	// shut down.
	if (mif == nullptr) {
		bstp_stop(sc);
		return;
	}
	const uint8_t *a = (const uint8_t *)CLLADDR(mif->bif_ifp->if_sadl);
	sc->sc_bridge_id = (uint64_t)sc->sc_bridge_priority << 48;
	for (int i = 0; i < 6; i++)
		sc->sc_bridge_id |= (uint64_t)a[i] << (40 - 8 * i);
	sc->sc_designated_root = sc->sc_bridge_id;
	sc->sc_root_path_cost = 0;
	sc->sc_root_port = nullptr;
	sc->sc_max_age = sc->sc_bridge_max_age;
	sc->sc_hello_time = sc->sc_bridge_hello_time;
	sc->sc_forward_delay = sc->sc_bridge_forward_delay;
	sc->sc_topology_change_time = (uint16_t)(sc->sc_bridge_max_age + sc->sc_bridge_forward_delay);
	sc->sc_topology_change_detected = 0;
	sc->sc_topology_change = 0;
	bstp_timer_stop(&sc->sc_tcn_timer);
	bstp_timer_stop(&sc->sc_topology_change_timer);
	// A tick already scheduled is left alone, so running the initialization again does not push it
	// back.
	if (!callout_pending(&sc->sc_bstpcallout))
		callout_reset(&sc->sc_bstpcallout, hz, bstp_tick, sc);
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bstp_member(bif))
			bstp_enable_port(sc, bif);
		else
			bstp_disable_port(sc, bif);
	}
	bstp_port_state_selection(sc);
	bstp_config_bpdu_generation(sc);
	bstp_timer_start(&sc->sc_hello_timer, 0);
}

void
bstp_stop(struct bridge_softc *sc)
{
	struct bridge_iflist *bif;

	// Goes over the whole list, members of the tree or not, so that no port keeps a state or a
	// running timer from before.
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		bif->bif_state = BSTP_IFSTATE_DISABLED;
		bstp_timer_stop(&bif->bif_hold_timer);
		bstp_timer_stop(&bif->bif_message_age_timer);
		bstp_timer_stop(&bif->bif_forward_delay_timer);
	}
	callout_stop(&sc->sc_bstpcallout);
	bstp_timer_stop(&sc->sc_topology_change_timer);
	bstp_timer_stop(&sc->sc_tcn_timer);
	bstp_timer_stop(&sc->sc_hello_timer);
}

// Hands the chain back untouched if the port takes no part in the tree. Otherwise the frame is
// consumed here and the result is null.
struct mbuf *
bstp_input(struct bridge_softc *sc, struct bridge_iflist *bif, struct mbuf *m)
{
	if (!bstp_member(bif))
		return m;
	const struct ether_header *eh = mtod(m, const struct ether_header *);
	const uint16_t len = be16dec(&eh->ether_type);
	if (len < sizeof(struct bstp_tbpdu))
		goto out;
	m_adj(m, ETHER_HDR_LEN);
	// Ethernet pads short frames, so bytes past the stated length are cut from the tail: a 7-byte
	// notification in a 46-byte payload loses 39.
	if (m->m_pkthdr.len > len)
		m_adj(m, len - m->m_pkthdr.len);
	if (m->m_pkthdr.len < (int)sizeof(struct bstp_tbpdu) ||
	    (m->m_len < (int)sizeof(struct bstp_tbpdu) &&
		(m = m_pullup(m, sizeof(struct bstp_tbpdu))) == nullptr))
		goto out;
	{
		const struct bstp_tbpdu *tpdu = mtod(m, const struct bstp_tbpdu *);
		if (tpdu->tbu_dsap != 0x42 || tpdu->tbu_ssap != 0x42 || tpdu->tbu_ctl != 0x03 ||
		    tpdu->tbu_protoid[0] != 0 || tpdu->tbu_protoid[1] != 0 || tpdu->tbu_protover != 0)
			goto out;
		switch (tpdu->tbu_bpdutype) {
		case BSTP_MSGTYPE_TCN:
			bstp_received_tcn_bpdu(sc, bif);
			break;
		case BSTP_MSGTYPE_CFG: {
			if (m->m_pkthdr.len < (int)sizeof(struct bstp_cbpdu) ||
			    (m->m_len < (int)sizeof(struct bstp_cbpdu) &&
				(m = m_pullup(m, sizeof(struct bstp_cbpdu))) == nullptr))
				goto out;
			// Taken from m again, because the second m_pullup may have moved the data and left
			// tpdu stale.
			const struct bstp_cbpdu *c = mtod(m, const struct bstp_cbpdu *);
			struct bstp_config_unit cu;
			memset(&cu, 0, sizeof(cu));
			cu.cu_rootid = bstp_get_id(c->cbu_rootpri, c->cbu_rootaddr);
			cu.cu_bridge_id = bstp_get_id(c->cbu_bridgepri, c->cbu_bridgeaddr);
			cu.cu_root_path_cost = be32dec(c->cbu_rootpathcost);
			cu.cu_message_age = be16dec(c->cbu_messageage);
			cu.cu_max_age = be16dec(c->cbu_maxage);
			cu.cu_hello_time = be16dec(c->cbu_hellotime);
			cu.cu_forward_delay = be16dec(c->cbu_forwarddelay);
			cu.cu_port_id = be16dec(c->cbu_portid);
			cu.cu_message_type = BSTP_MSGTYPE_CFG;
			cu.cu_topology_change_acknowledgment = (c->cbu_flags & BSTP_FLAG_TCA) != 0;
			cu.cu_topology_change = (c->cbu_flags & BSTP_FLAG_TC) != 0;
			bstp_received_config_bpdu(sc, bif, &cu);
			break;
		}
		default:
			break;
		}
	}
out:
	if (m != nullptr)
		m_freem(m);
	return nullptr;
}

void
bstp_tick(void *arg)
{
	struct bridge_softc *sc = (struct bridge_softc *)arg;
	struct bridge_iflist *bif;

	const int s = splnet();
	// Link changes are handled before any timer, so the expiries below work on ports already
	// enabled or disabled.
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bstp_member(bif))
			bstp_ifupdstatus(sc, bif);
	}
	// Hellos follow the time in use, while notifications are repeated at this bridge's own hello
	// time.
	if (bstp_timer_expired(&sc->sc_hello_timer, sc->sc_hello_time))
		bstp_hello_timer_expiry(sc);
	if (bstp_timer_expired(&sc->sc_tcn_timer, sc->sc_bridge_hello_time))
		bstp_tcn_timer_expiry(sc);
	if (bstp_timer_expired(&sc->sc_topology_change_timer, sc->sc_topology_change_time))
		bstp_topology_change_timer_expiry(sc);
	// Ages are checked before forward delays: an expiry here may block a port and stop its delay
	// timer before the next loop could move it on to forwarding.
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bstp_member(bif) &&
		    bstp_timer_expired(&bif->bif_message_age_timer, sc->sc_max_age))
			bstp_message_age_timer_expiry(sc, bif);
	}
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (!bstp_member(bif))
			continue;
		if (bstp_timer_expired(&bif->bif_forward_delay_timer, sc->sc_forward_delay))
			bstp_forward_delay_timer_expiry(sc, bif);
		if (bstp_timer_expired(&bif->bif_hold_timer, sc->sc_hold_time))
			bstp_hold_timer_expiry(sc, bif);
	}
	// The tick keeps itself going only while the bridge is running; after that bstp_initialization
	// has to start it again.
	if (sc->sc_if.if_flags & IFF_RUNNING)
		callout_reset(&sc->sc_bstpcallout, hz, bstp_tick, sc);
	splx(s);
}
