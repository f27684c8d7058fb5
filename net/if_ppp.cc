// PPP network interfaces: units and their cloner, output with the
// interactive queue and protocol modes, the dequeue that VJ- and
// packet-compresses for the line, the CCP watcher, the soft-interrupt input
// path and the unit commands the daemon uses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "sys/tty.h"
#include "sys/module.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/ppp-comp.h"
#include "net/slcompress.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Kept in ascending unit order, which the search for a free number in ppp_create relies on.
// Guarded by ppp_list_lock.
struct ppp_softc_head ppp_softc_list;

namespace {

kmutex_t ppp_list_lock;
bool ppp_attached;

int ppp_clone_create(struct if_clone *, int);
int ppp_clone_destroy(struct ifnet *);
struct if_clone ppp_cloner = IF_CLONE_INITIALIZER("ppp", ppp_clone_create, ppp_clone_destroy);

// Modules that ppp_find_compressor may load on demand, keyed by the CCP option type. The null
// module name ends the table.
const struct {
	int proto;
	const char *module;
} ppp_known_compressors[] = {
	{CCP_DEFLATE, "ppp_deflate"},
	{CCP_DEFLATE_DRAFT, "ppp_deflate"},
	{CCP_QORCOMP, "ppp_qorcomp"},
	{18, "ppp_mppe"},
	{0, nullptr},
};

int pppsioctl(struct ifnet *, u_long, void *);
void ppp_ccp(struct ppp_softc *, struct mbuf *, bool);

inline int64_t
ppp_now(void)
{
	return (int64_t)time_second;
}

// Makes and attaches a unit. A unit of -1 takes the lowest free number; an explicit number already
// in use gives null. The softc is allocated before the lock is taken, so nothing waits for memory
// while the list is locked.
struct ppp_softc *
ppp_create(const char *name, int unit)
{
	struct ppp_softc *sc = (struct ppp_softc *)malloc(sizeof(*sc), M_DEVBUF, M_WAITOK | M_ZERO);

	mutex_enter(&ppp_list_lock);
	struct ppp_softc *sci, *scl = nullptr;
	// Counts up beside the sorted list until a gap shows. With units 0, 1 and 3, i is 2 when unit
	// 3 is reached, so 2 is chosen and goes in before 3. With 0, 1 and 2 there is no gap and i
	// ends at 3, placed after the last.
	if (unit == -1) {
		int i = 0;
		LIST_FOREACH(sci, &ppp_softc_list, sc_iflist)
		{
			scl = sci;
			if (i < sci->sc_unit) {
				unit = i;
				break;
			}
			i++;
		}
		if (unit == -1)
			unit = i;
	} else {
		LIST_FOREACH(sci, &ppp_softc_list, sc_iflist)
		{
			scl = sci;
			if (unit < sci->sc_unit)
				break;
			if (unit == sci->sc_unit) {
				mutex_exit(&ppp_list_lock);
				free(sc, M_DEVBUF);
				return nullptr;
			}
		}
	}
	// scl is the unit to insert before (when it numbers above us) or after.
	if (scl == nullptr)
		LIST_INSERT_HEAD(&ppp_softc_list, sc, sc_iflist);
	else if (unit < scl->sc_unit)
		LIST_INSERT_BEFORE(scl, sc, sc_iflist);
	else
		LIST_INSERT_AFTER(scl, sc, sc_iflist);
	// Set while the lock is still held, because other searches compare sc_unit as soon as the
	// softc is on the list.
	sc->sc_unit = unit;
	mutex_exit(&ppp_list_lock);

	struct ifnet *ifp = &sc->sc_if;
	if_initname(ifp, name, unit);
	ifp->if_softc = sc;
	callout_init(&sc->sc_timo_ch, 0);
	ifp->if_mtu = PPP_MTU;
	ifp->if_flags = IFF_POINTOPOINT | IFF_MULTICAST;
	ifp->if_type = IFT_PPP;
	ifp->if_hdrlen = PPP_HDRLEN_BYTES;
	ifp->if_ioctl = pppsioctl;
	ifp->if_output = pppoutput;
	ifp->if_dlt = DLT_PPP_NULL;
	ifp->if_snd.ifq_maxlen = PPP_IFQMAX;
	sc->sc_inq.ifq_maxlen = PPP_IFQMAX;
	sc->sc_fastq.ifq_maxlen = PPP_IFQMAX;
	sc->sc_rawq.ifq_maxlen = PPP_IFQMAX;
	sc->sc_maxfastq = 2;
	// The tail points at the link that the next held packet fills, so for an empty queue it is the
	// head itself.
	sc->sc_npqtail = &sc->sc_npqueue;
	// IP and IPv6 are refused until PPPCTL_SETNPMODE opens them.
	sc->sc_npmode[0] = sc->sc_npmode[1] = NPMODE_ERROR;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, DLT_PPP_NULL, 0, (struct bpf_if **)&ifp->if_bpf);
	return sc;
}

int
ppp_clone_create(struct if_clone *ifc, int unit)
{
	return ppp_create(ifc->ifc_name, unit) == nullptr ? EEXIST : 0;
}

int
ppp_clone_destroy(struct ifnet *ifp)
{
	struct ppp_softc *sc = (struct ppp_softc *)ifp->if_softc;

	// A unit in use by a line cannot be destroyed. pppdealloc clears sc_devp first so that its own
	// call gets past this test.
	if (sc->sc_devp != nullptr)
		return EBUSY;
	mutex_enter(&ppp_list_lock);
	LIST_REMOVE(sc, sc_iflist);
	mutex_exit(&ppp_list_lock);
	bpf_detach(ifp);
	if_detach(ifp);
	callout_stop(&sc->sc_timo_ch);
	free(sc, M_DEVBUF);
	return 0;
}

// Leaves the filter in the state that the packet paths read as no filter: a null bf_insns.
void
ppp_free_filter(struct ppp_filter *f)
{
	if (f->bf_insns != nullptr)
		free(f->bf_insns, M_DEVBUF);
	f->bf_insns = nullptr;
	f->bf_len = 0;
}

// Gives the slot in sc_npmode for a network protocol, or -1 for protocols that have no mode.
int
ppp_np_index(int proto)
{
	switch (proto) {
	case PPP_IP:
		return 0;
	case PPP_IPV6:
		return 1;
	default:
		return -1;
	}
}

int
ppp_auth(struct ppp_softc *sc, u_long cmd, int req)
{
	if (kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE, req, &sc->sc_if,
		(void *)cmd, nullptr) != 0)
		return EPERM;
	return 0;
}

// Runs a filter over the packet, PPP header included, without changing or freeing it.
bool
filter_accepts(const struct ppp_filter *f, struct mbuf *m)
{
	// The filter machine reads a flat buffer: the packet's first mbuf
	// when it holds everything, else a copy of the whole packet.
	const int len = m_length(m);
	if (m->m_next == nullptr)
		return bpf_filter(f->bf_insns, mtod(m, const u_char *), (u_int)len, (u_int)m->m_len) != 0;
	u_char *buf = (u_char *)malloc((size_t)len, M_DEVBUF, M_NOWAIT);
	// Without memory for the copy the packet counts as not accepted: a pass filter then drops it,
	// and an active filter leaves the idle time running.
	if (buf == nullptr)
		return false;
	m_copydata(m, 0, len, buf);
	const bool ok = bpf_filter(f->bf_insns, buf, (u_int)len, (u_int)len) != 0;
	free(buf, M_DEVBUF);
	return ok;
}

// The enqueue step of output and of re-sorting; the packet is consumed.
int
ppp_enqueue(struct ppp_softc *sc, struct mbuf *m)
{
	// Marked packets go to the fast queue; the others are passed with a null queue and are later
	// taken from if_snd by ppp_dequeue.
	struct ifqueue *q = (m->m_flags & M_PPP_HIGHPRI) ? &sc->sc_fastq : nullptr;
	const int error = ifq_enqueue2(&sc->sc_if, q, m);
	if (error != 0)
		sc->sc_stats.ppp_oerrors++;
	else
		ppp_restart(sc);
	return error;
}

// Sorts the held packets again after a mode change: those now passing are sent on, those still
// queued stay in order, the rest are freed. mpp is the link that leads to the current packet, so
// unlinking leaves it in place and only a kept packet moves it forward. Called at splnet, since
// pppoutput appends to the same list.
void
ppp_requeue(struct ppp_softc *sc)
{
	mptr32<struct mbuf> *mpp = &sc->sc_npqueue;
	struct mbuf *m;
	while ((m = *mpp) != nullptr) {
		const uint8_t *h = mtod(m, const uint8_t *);
		const int idx = ppp_np_index((h[2] << 8) | h[3]);
		const int mode = idx < 0 ? NPMODE_PASS : sc->sc_npmode[idx];
		switch (mode) {
		case NPMODE_PASS:
			*mpp = m->m_nextpkt;
			// The output queue uses the same link field, so it must not still lead to the
			// remaining held packets.
			m->m_nextpkt = nullptr;
			(void)ppp_enqueue(sc, m);
			break;
		case NPMODE_QUEUE:
			mpp = &m->m_nextpkt;
			break;
		default:
			*mpp = m->m_nextpkt;
			m_freem(m);
			break;
		}
	}
	// mpp now addresses the last null link, which is where the next append belongs even if the old
	// tail packet has gone.
	sc->sc_npqtail = mpp;
}

// Replaces one filter. The new program is copied in and validated before the old one is touched,
// so an error leaves the old filter in force. A length of 0 removes the filter.
int
ppp_set_filter(struct ppp_filter *f, const void *data)
{
	const struct ppp_bpf_program *bp = (const struct ppp_bpf_program *)data;
	struct bpf_insn *newcode = nullptr;
	const u_int n = bp->bf_len;

	if (n > PPP_FILTER_MAX)
		return EINVAL;
	if (n != 0) {
		// Each instruction takes 8 bytes; the limit checked above keeps the product small.
		newcode = (struct bpf_insn *)malloc(n * 8, M_DEVBUF, M_WAITOK);
		const int error = copyin((const void *)(uintptr_t)bp->bf_insns, newcode, n * 8);
		if (error != 0) {
			free(newcode, M_DEVBUF);
			return error;
		}
		if (!bpf_validate(newcode, (int)n)) {
			free(newcode, M_DEVBUF);
			return EINVAL;
		}
	}
	// Length and code change together at splnet, so code held off by that level cannot pair the
	// new length with the old program. The old program is freed only after it has been replaced.
	const int s = splnet();
	struct bpf_insn *old = f->bf_insns;
	f->bf_len = n;
	f->bf_insns = newcode;
	splx(s);
	if (old != nullptr)
		free(old, M_DEVBUF);
	return 0;
}

// Looks among the registered compressors first and loads a module only if that fails. Returns null
// when the type is unknown or the load does not bring the compressor in.
struct compressor *
ppp_find_compressor(int proto)
{
	struct compressor *cp = ppp_get_compressor(proto, true);
	if (cp != nullptr)
		return cp;
	// Looked up again under the configuration lock: another request may
	// have loaded the module meanwhile, and only one load is asked for.
	kernconfig_lock();
	cp = ppp_get_compressor(proto, true);
	for (int i = 0; cp == nullptr && ppp_known_compressors[i].module != nullptr; i++) {
		if (ppp_known_compressors[i].proto == proto) {
			if (module_autoload(ppp_known_compressors[i].module, MODULE_CLASS_MISC) == 0)
				cp = ppp_get_compressor(proto, true);
			break;
		}
	}
	kernconfig_unlock();
	return cp;
}

// Installs a compressor or decompressor from a CCP option: a type byte, a length byte, then its
// data. At most 64 bytes are read, so a length of 100 is cut to 64, and fewer than 2 is refused.
// The new state stays idle until ppp_ccp sees the matching Configure-Ack.
int
ppp_set_compress(struct ppp_softc *sc, const struct ppp_option_data *odp)
{
	uint8_t ccp_option[64];
	u_int nb = odp->length;
	if (nb > sizeof(ccp_option))
		nb = sizeof(ccp_option);
	if (nb < 2)
		return EINVAL;
	int error = copyin((const void *)(uintptr_t)odp->ptr, ccp_option, nb);
	if (error != 0)
		return error;
	if (ccp_option[1] < 2)
		return EINVAL;
	struct compressor *cp = ppp_find_compressor(ccp_option[0]);
	if (cp == nullptr) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: no compressor for [%x %x %x], %x\n", sc->sc_if.if_xname,
			    ccp_option[0], ccp_option[1], ccp_option[2], nb);
		return EINVAL;
	}
	// Keeps pppintr away while the state and the compressor it belongs to are exchanged.
	const int s = splsoftnet();
	if (odp->transmit) {
		// The old state has to be freed through the compressor that made it, so this comes before
		// sc_xcomp is overwritten.
		if (sc->sc_xc_state != nullptr) {
			sc->sc_xcomp->comp_free(sc->sc_xc_state);
			ppp_compressor_rele(sc->sc_xcomp);
		}
		sc->sc_xcomp = cp;
		sc->sc_xc_state = cp->comp_alloc(ccp_option, (int)nb);
		if (sc->sc_xc_state == nullptr) {
			if (sc->sc_flags & PPPFL_DEBUG)
				printf("%s: comp_alloc failed\n", sc->sc_if.if_xname);
			error = ENOBUFS;
		}
		const int t = splhigh();
		// The new state has not been through comp_init yet, so it must not be used. splhigh guards
		// the update because other code changes bits of the same word at that level.
		sc->sc_flags &= ~PPPFL_COMP_RUN;
		splx(t);
	} else {
		if (sc->sc_rc_state != nullptr) {
			sc->sc_rcomp->decomp_free(sc->sc_rc_state);
			ppp_compressor_rele(sc->sc_rcomp);
		}
		sc->sc_rcomp = cp;
		sc->sc_rc_state = cp->decomp_alloc(ccp_option, (int)nb);
		if (sc->sc_rc_state == nullptr) {
			if (sc->sc_flags & PPPFL_DEBUG)
				printf("%s: decomp_alloc failed\n", sc->sc_if.if_xname);
			error = ENOBUFS;
		}
		const int t = splhigh();
		sc->sc_flags &= ~PPPFL_DECOMP_RUN;
		splx(t);
	}
	splx(s);
	return error;
}

int
pppsioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ppp_softc *sc = (struct ppp_softc *)ifp->if_softc;
	int error = 0;
	const int s = splnet();

	switch (cmd) {
	case SIOCSIFFLAGS:
		error = ifioctl_common(ifp, cmd, data);
		// The interface cannot be marked up before it is running.
		if (error == 0 && !(ifp->if_flags & IFF_RUNNING))
			ifp->if_flags &= ~IFF_UP;
		break;
	case SIOCINITIFADDR: {
		const struct ifaddr *ifa = (const struct ifaddr *)data;
		// Nothing is set up for a new address; only its family is checked.
		if (ifa == nullptr || ifa->ifa_addr == nullptr ||
		    (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6))
			error = EAFNOSUPPORT;
		break;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		if (ifr == nullptr ||
		    (ifr->ifr_addr.sa_family != AF_INET && ifr->ifr_addr.sa_family != AF_INET6))
			error = EAFNOSUPPORT;
		break;
	}
	case SIOCGPPPSTATS: {
		struct ifpppstatsreq *req = (struct ifpppstatsreq *)data;
		req->p = sc->sc_stats;
		memset(&req->vj, 0, sizeof(req->vj));
		if (sc->sc_comp != nullptr) {
			const struct slcompress *c = sc->sc_comp;
			req->vj = {c->sls_packets, c->sls_compressed, c->sls_searches, c->sls_misses,
			    c->sls_uncompressedin, c->sls_compressedin, c->sls_errorin, c->sls_tossed};
		}
		break;
	}
	case SIOCGPPPCSTATS: {
		struct ifpppcstatsreq *req = (struct ifpppcstatsreq *)data;
		memset(&req->c, 0, sizeof(req->c));
		memset(&req->d, 0, sizeof(req->d));
		// The method fills a local compstat that is then copied byte for byte. A direction with no
		// state reports zeros.
		struct compstat cs;
		if (sc->sc_xc_state != nullptr) {
			sc->sc_xcomp->comp_stat(sc->sc_xc_state, &cs);
			memcpy(&req->c, &cs, sizeof(cs));
		}
		if (sc->sc_rc_state != nullptr) {
			sc->sc_rcomp->decomp_stat(sc->sc_rc_state, &cs);
			memcpy(&req->d, &cs, sizeof(cs));
		}
		break;
	}
	default:
		error = ifioctl_common(ifp, cmd, data);
		// ENETRESET asks a driver to restart its hardware; there is none here, so it counts as
		// success.
		if (error == ENETRESET)
			error = 0;
		break;
	}
	splx(s);
	return error;
}

// Where the data after the 4-byte header starts: the first mbuf when it
// holds more than the header, else the second.
uint8_t *
ppp_payload(struct mbuf *m, int *room)
{
	if (m->m_len > PPP_HDRLEN_BYTES) {
		*room = m->m_len - PPP_HDRLEN_BYTES;
		return mtod(m, uint8_t *) + PPP_HDRLEN_BYTES;
	}
	if (m->m_next == nullptr)
		return nullptr;
	*room = m->m_next->m_len;
	return mtod(m->m_next, uint8_t *);
}

// Watches CCP packets in both directions and starts, stops or resets compression to match. rcvd
// tells whether the peer sent the packet. It only reads the packet, which goes on its way
// afterwards.
void
ppp_ccp(struct ppp_softc *sc, struct mbuf *m, bool rcvd)
{
	int room;
	uint8_t *dp = ppp_payload(m, &room);
	if (dp == nullptr || room < 4)
		return;
	// The CCP header is a code, an identifier and a two-byte length that counts the header too.
	// The length must fit in the one mbuf that dp points into, since comp_init and decomp_init are
	// handed that many bytes in place.
	const int slen = (dp[2] << 8) | dp[3];
	if (slen > room) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("if_ppp/ccp: not enough data in mbuf (%p+%x > %p+%x)\n", dp, slen,
			    dp, room);
		return;
	}
	switch (dp[0]) {
	case 1: // Configure-Request
	case 5: // Terminate-Request
	case 6: // Terminate-Ack
		// Negotiation is starting over or ending, so both directions stop. The states are kept and
		// can be initialised again by a later Configure-Ack.
		if (sc->sc_flags & PPPFL_CCP_UP) {
			const int s = splhigh();
			sc->sc_flags &= ~(PPPFL_CCP_UP | PPPFL_COMP_RUN | PPPFL_DECOMP_RUN);
			splx(s);
		}
		break;
	case 2: // Configure-Ack
		// dp[4] is the type of the first option and dp[5] its length, so an option of 4 bytes
		// needs slen of at least 8. The slen >= 6 test comes first so that dp[5] is inside the
		// packet.
		if ((sc->sc_flags & (PPPFL_CCP_OPEN | PPPFL_CCP_UP)) == PPPFL_CCP_OPEN && slen >= 6 &&
		    dp[5] + 4 <= slen) {
			const int debug = (sc->sc_flags & PPPFL_DEBUG) != 0;
			if (!rcvd) {
				// Sending the Ack means agreeing to send compressed packets, so the transmit side
				// starts.
				if (sc->sc_xc_state != nullptr &&
				    sc->sc_xcomp->comp_init(sc->sc_xc_state, dp + 4, slen - 4,
					sc->sc_unit, 0, debug)) {
					const int s = splhigh();
					sc->sc_flags |= PPPFL_COMP_RUN;
					splx(s);
				}
			} else {
				// An Ack from the peer means it will send compressed packets, so the receive side
				// starts, with sc_mru passed along. Error marks from an earlier run are cleared
				// because the history begins afresh.
				if (sc->sc_rc_state != nullptr &&
				    sc->sc_rcomp->decomp_init(sc->sc_rc_state, dp + 4, slen - 4,
					sc->sc_unit, 0, sc->sc_mru, debug)) {
					const int s = splhigh();
					sc->sc_flags |= PPPFL_DECOMP_RUN;
					sc->sc_flags &= ~(PPPFL_DC_ERROR | PPPFL_DC_FATAL);
					splx(s);
				}
			}
		}
		break;
	case 15: // Reset-Ack
		// Both ends restart their history at this packet: the one we send resets our compressor,
		// the one we receive resets our decompressor. PPPFL_DC_ERROR is cleared, but
		// PPPFL_DC_FATAL stays set and keeps decompression off until a new Configure-Ack.
		if (sc->sc_flags & PPPFL_CCP_UP) {
			if (!rcvd) {
				if (sc->sc_xc_state != nullptr && (sc->sc_flags & PPPFL_COMP_RUN))
					sc->sc_xcomp->comp_reset(sc->sc_xc_state);
			} else {
				if (sc->sc_rc_state != nullptr && (sc->sc_flags & PPPFL_DECOMP_RUN)) {
					sc->sc_rcomp->decomp_reset(sc->sc_rc_state);
					const int s = splhigh();
					sc->sc_flags &= ~PPPFL_DC_ERROR;
					splx(s);
				}
			}
		}
		break;
	default:
		break;
	}
}

void
ppp_dump_chain(const char *what, struct ppp_softc *sc, struct mbuf *m)
{
	printf(what, sc->sc_if.if_xname);
	pppdumpm(m);
}

// One received frame of the raw queue.
void
ppp_inproc(struct ppp_softc *sc, struct mbuf *m)
{
	// The frame is decompressed, has its VJ header rebuilt, is filtered and tapped, and then goes
	// to an IP input queue without the PPP header or to sc_inq with it. It is consumed on every
	// path, errors included.
	struct ifnet *ifp = &sc->sc_if;
	struct ifqueue *inq;
	int ilen, s;
	bool rv = false;

	sc->sc_stats.ppp_ipackets++;
	if (sc->sc_flags & PPPFL_LOG_IN) {
		printf("%s: got %d bytes\n", ifp->if_xname, m_length(m));
		pppdumpm(m);
	}
	// m_pullup frees the chain when it fails, hence the exit that skips m_freem.
	if (m->m_len < PPP_HDRLEN_BYTES && (m = m_pullup(m, PPP_HDRLEN_BYTES)) == nullptr)
		goto bad_nofree;
	{
		uint8_t *cp = mtod(m, uint8_t *);
		const uint8_t adrs = cp[0], ctrl = cp[1];
		int proto = (cp[2] << 8) | cp[3];

		// ppppktin set this mark when input was lost before the frame. VJ headers are differences
		// from the previous header, so the saved headers can no longer be relied on.
		if (m->m_flags & M_PPP_ERRMARK) {
			m->m_flags &= ~M_PPP_ERRMARK;
			s = splhigh();
			sc->sc_flags |= PPPFL_VJ_RESET;
			splx(s);
		}

		// After an error compressed frames are no longer decoded, since each depends on history
		// that is now out of step.
		if (proto == PPP_COMPDGRAM && sc->sc_rc_state != nullptr &&
		    (sc->sc_flags & (PPPFL_DECOMP_RUN | PPPFL_DC_ERROR | PPPFL_DC_FATAL)) ==
			PPPFL_DECOMP_RUN) {
			struct mbuf *dmp = nullptr;
			const int rv2 = sc->sc_rcomp->decompress(sc->sc_rc_state, m, &dmp);
			// On success the input frame is finished with; a null result means there is no packet
			// to deliver. On failure the frame keeps its compressed protocol number and goes on,
			// past the pass filter, towards sc_inq.
			if (rv2 == DECOMP_OK) {
				m_freem(m);
				if (dmp == nullptr)
					return;
				m = dmp;
				cp = mtod(m, uint8_t *);
				proto = (cp[2] << 8) | cp[3];
			} else {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: decompress failed %d\n", ifp->if_xname, rv2);
				s = splhigh();
				sc->sc_flags |= PPPFL_VJ_RESET;
				sc->sc_flags |= rv2 == DECOMP_ERROR ? PPPFL_DC_ERROR : PPPFL_DC_FATAL;
				splx(s);
			}
		} else {
			// Frames that arrived uncompressed are shown to the decompressor too, so that its
			// history stays equal to the sender's.
			if (sc->sc_rc_state != nullptr && (sc->sc_flags & PPPFL_DECOMP_RUN))
				sc->sc_rcomp->incomp(sc->sc_rc_state, m);
			if (proto == PPP_CCP)
				ppp_ccp(sc, m, true);
		}

		ilen = m_length(m);

		// TYPE_ERROR makes the VJ code discard compressed packets until one arrives that names its
		// connection explicitly.
		if (sc->sc_flags & PPPFL_VJ_RESET) {
			if (sc->sc_comp != nullptr)
				sl_uncompress_tcp(nullptr, 0, TYPE_ERROR, sc->sc_comp);
			s = splhigh();
			sc->sc_flags &= ~PPPFL_VJ_RESET;
			splx(s);
		}

		if (proto == PPP_VJC_COMP) {
			if ((sc->sc_flags & PPPFL_REJ_VJ) || sc->sc_comp == nullptr)
				goto bad;
			uint8_t *iphdr;
			u_int hlen;
			// Returns the number of compressed header bytes used up and sets iphdr and hlen to the
			// rebuilt TCP/IP header, which lies outside the packet.
			const int xlen = sl_uncompress_tcp_core(cp + PPP_HDRLEN_BYTES,
			    m->m_len - PPP_HDRLEN_BYTES, ilen - PPP_HDRLEN_BYTES, TYPE_COMPRESSED_TCP,
			    sc->sc_comp, &iphdr, &hlen);
			if (xlen <= 0) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: VJ uncompress failed on type comp\n", ifp->if_xname);
				goto bad;
			}
			struct mbuf *mp = m_gethdr(M_DONTWAIT, MT_DATA);
			if (mp == nullptr)
				goto bad;
			mp->m_len = 0;
			mp->m_next = nullptr;
			// A cluster is needed when the rebuilt header does not fit in a header mbuf. Whether
			// m_clget succeeded shows in the space that is left.
			if ((int)hlen + PPP_HDRLEN_BYTES > MHLEN) {
				m_clget(mp, M_DONTWAIT);
				if (M_TRAILINGSPACE(mp) < (int)hlen + PPP_HDRLEN_BYTES) {
					m_freem(mp);
					goto bad;
				}
			}
			uint8_t *np = mtod(mp, uint8_t *);
			np[0] = adrs;
			np[1] = ctrl;
			np[2] = 0;
			np[3] = PPP_IP;
			proto = PPP_IP;
			memcpy(np + PPP_HDRLEN_BYTES, iphdr, hlen);
			mp->m_len = (int)hlen + PPP_HDRLEN_BYTES;
			// Drops the PPP and compressed headers from the old mbuf. With ilen 109, xlen 5 and
			// hlen 40, 100 data bytes remain behind a new 44-byte front, and ilen becomes 109 + 40
			// - 5 = 144.
			m->m_data = (char *)m->m_data + (PPP_HDRLEN_BYTES + xlen);
			m->m_len -= PPP_HDRLEN_BYTES + xlen;
			// Data that fit are copied behind the header, and m_free returns the rest of the
			// chain; otherwise the old mbuf is simply linked on.
			if (m->m_len <= M_TRAILINGSPACE(mp)) {
				memcpy(mtod(mp, uint8_t *) + mp->m_len, mtod(m, uint8_t *), (size_t)m->m_len);
				mp->m_len += m->m_len;
				mp->m_next = m_free(m);
			} else
				mp->m_next = m;
			m = mp;
			ilen += (int)hlen - xlen;
		} else if (proto == PPP_VJC_UNCOMP) {
			if ((sc->sc_flags & PPPFL_REJ_VJ) || sc->sc_comp == nullptr)
				goto bad;
			// The decompressor reports the slot's header here too; unused.
			uint8_t *iphdr;
			u_int hlen;
			const int xlen = sl_uncompress_tcp_core(cp + PPP_HDRLEN_BYTES,
			    m->m_len - PPP_HDRLEN_BYTES, ilen - PPP_HDRLEN_BYTES, TYPE_UNCOMPRESSED_TCP,
			    sc->sc_comp, &iphdr, &hlen);
			if (xlen < 0) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: VJ uncompress failed on type uncomp\n", ifp->if_xname);
				goto bad;
			}
			// The packet carries its full header, so it only needs relabelling. Both protocol
			// numbers have a zero high byte, so changing cp[3] is enough.
			proto = PPP_IP;
			cp[3] = PPP_IP;
		}

		// Small packets in clusters move into a header mbuf.
		if (ilen <= MHLEN && (m->m_flags & M_EXT)) {
			struct mbuf *mp = m_gethdr(M_DONTWAIT, MT_DATA);
			// Without a new mbuf the packet just stays in its cluster.
			if (mp != nullptr) {
				m_copydata(m, 0, ilen, mtod(mp, void *));
				mp->m_len = ilen;
				m_freem(m);
				m = mp;
			}
		}
		m->m_pkthdr.len = ilen;
		m->m_pkthdr.rcvif = ifp;

		// Protocol numbers with the top bit set, such as LCP at 0xc021, are control traffic: they
		// skip the filters and do not reset the idle time. A packet refused by the pass filter is
		// dropped without counting as an error.
		if ((proto & 0x8000) == 0) {
			if (sc->sc_pass_filt_in.bf_insns != nullptr &&
			    !filter_accepts(&sc->sc_pass_filt_in, m)) {
				m_freem(m);
				return;
			}
			if (sc->sc_active_filt_in.bf_insns == nullptr ||
			    filter_accepts(&sc->sc_active_filt_in, m))
				sc->sc_last_recv = ppp_now();
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);

		int isr = 0;
		switch (proto) {
		case PPP_IP:
			// On input any mode other than NPMODE_PASS discards the packet, even NPMODE_QUEUE.
			if (!(ifp->if_flags & IFF_UP) || sc->sc_npmode[0] != NPMODE_PASS) {
				m_freem(m);
				return;
			}
			// Removed only now, because the filters and bpf read the PPP header. ilen still
			// includes it for the byte count.
			m_adj(m, PPP_HDRLEN_BYTES);
			inq = &ipintrq;
			isr = NETISR_IP;
			break;
		case PPP_IPV6:
			if (!(ifp->if_flags & IFF_UP) || sc->sc_npmode[1] != NPMODE_PASS) {
				m_freem(m);
				return;
			}
			m_adj(m, PPP_HDRLEN_BYTES);
			inq = &ip6intrq;
			isr = NETISR_IPV6;
			break;
		default:
			inq = &sc->sc_inq;
			rv = true;
			break;
		}

		s = splnet();
		// A full queue costs the packet and is counted both as a queue drop and, through the exit
		// below, as an input error.
		if (IF_QFULL(inq)) {
			IF_DROP(inq);
			splx(s);
			if (sc->sc_flags & PPPFL_DEBUG)
				printf("%s: input queue full\n", ifp->if_xname);
			ifp->if_iqdrops++;
			goto bad;
		}
		if (isr != 0)
			schednetisr(isr);
		IF_ENQUEUE(inq, m);
		splx(s);
		ifp->if_ipackets++;
		ifp->if_ibytes += (uint64_t)ilen;
		// Only packets left on sc_inq for the daemon are announced, and only after they are on the
		// queue.
		if (rv && sc->sc_ctlp != nullptr)
			sc->sc_ctlp(sc);
		return;
	}
bad:
	m_freem(m);
bad_nofree:
	sc->sc_if.if_ierrors++;
	sc->sc_stats.ppp_ierrors++;
}

} // namespace

// Later calls return at once. The lock and the list are made ready before the cloner is attached,
// because from then on units can be created.
void
pppattach(int)
{
	if (ppp_attached)
		return;
	ppp_attached = true;
	if (ttyldisc_attach(&ppp_disc) != 0)
		panic("pppattach");
	mutex_init(&ppp_list_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&ppp_softc_list);
	if_clone_attach(&ppp_cloner);
	(void)ppp_get_compressor(-1, false);	// the registry's one-time start
}

int
ppp_clone_create_unit(int unit)
{
	return ppp_clone_create(&ppp_cloner, unit);
}

// Finds a unit for a line: first one handed over to this pid, else the first without a line, else
// a new one. The whole list is searched, since a handed-over unit may follow an idle one. Returns
// null if no unit or soft interrupt can be had.
struct ppp_softc *
pppalloc(pid_t pid)
{
	struct ppp_softc *sc = nullptr, *scf;

	mutex_enter(&ppp_list_lock);
	LIST_FOREACH(scf, &ppp_softc_list, sc_iflist)
	{
		// A handed-over unit is returned with its flags, queues and compression state untouched.
		// The request is used up here, and 0 means there is none, so pid 0 never matches.
		if (scf->sc_xfer == pid && pid != 0) {
			scf->sc_xfer = 0;
			mutex_exit(&ppp_list_lock);
			return scf;
		}
		if (scf->sc_devp == nullptr && sc == nullptr)
			sc = scf;
	}
	mutex_exit(&ppp_list_lock);
	if (sc == nullptr && (sc = ppp_create(ppp_cloner.ifc_name, -1)) == nullptr)
		return nullptr;

	sc->sc_si = softint_establish(SOFTINT_NET, pppintr, sc);
	if (sc->sc_si == nullptr) {
		printf("%s: unable to establish softintr\n", sc->sc_if.if_xname);
		return nullptr;
	}
	// An idle unit may have been set up earlier, so the per-line state starts over.
	sc->sc_flags = 0;
	sc->sc_mru = PPP_MTU;
	sc->sc_relinq = nullptr;
	memset(&sc->sc_stats, 0, sizeof(sc->sc_stats));
	// Failure is tolerated: a null sc_comp turns VJ compression off in both directions.
	sc->sc_comp = (struct slcompress *)malloc(sizeof(struct slcompress), M_DEVBUF, M_NOWAIT);
	if (sc->sc_comp != nullptr)
		sl_compress_init(sc->sc_comp);
	sc->sc_xc_state = nullptr;
	sc->sc_rc_state = nullptr;
	sc->sc_npmode[0] = sc->sc_npmode[1] = NPMODE_ERROR;
	sc->sc_npqueue = nullptr;
	sc->sc_npqtail = &sc->sc_npqueue;
	sc->sc_last_sent = sc->sc_last_recv = ppp_now();
	return sc;
}

// Takes the unit apart and frees it, so sc must not be used after the call. The soft interrupt
// goes first, which stops pppintr from working on queues that are being emptied; with sc_si null,
// ppp_restart and ppppktin schedule nothing.
void
pppdealloc(struct ppp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_if;

	if (sc->sc_si != nullptr)
		softint_disestablish(sc->sc_si);
	sc->sc_si = nullptr;
	if_down(ifp);
	ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
	sc->sc_devp = nullptr;
	sc->sc_xfer = 0;
	IF_PURGE(&sc->sc_rawq);
	IF_PURGE(&sc->sc_inq);
	IF_PURGE(&sc->sc_fastq);
	IF_PURGE(&ifp->if_snd);
	while (sc->sc_npqueue != nullptr) {
		struct mbuf *m = sc->sc_npqueue;
		sc->sc_npqueue = m->m_nextpkt;
		m_freem(m);
	}
	sc->sc_npqtail = &sc->sc_npqueue;
	ppp_ccp_closed(sc);
	sc->sc_xc_state = nullptr;
	sc->sc_rc_state = nullptr;
	ppp_free_filter(&sc->sc_pass_filt_in);
	ppp_free_filter(&sc->sc_pass_filt_out);
	ppp_free_filter(&sc->sc_active_filt_in);
	ppp_free_filter(&sc->sc_active_filt_out);
	if (sc->sc_comp != nullptr)
		free(sc->sc_comp, M_DEVBUF);
	sc->sc_comp = nullptr;
	(void)ppp_clone_destroy(ifp);
}

// Releases both compression states. The pointers are cleared, so a second call does nothing, and
// the packet paths test them before they use a compressor.
void
ppp_ccp_closed(struct ppp_softc *sc)
{
	const int s = splsoftnet();
	if (sc->sc_xc_state != nullptr) {
		sc->sc_xcomp->comp_free(sc->sc_xc_state);
		ppp_compressor_rele(sc->sc_xcomp);
		sc->sc_xc_state = nullptr;
	}
	if (sc->sc_rc_state != nullptr) {
		sc->sc_rcomp->decomp_free(sc->sc_rc_state);
		ppp_compressor_rele(sc->sc_rcomp);
		sc->sc_rc_state = nullptr;
	}
	splx(s);
}

// Commands for the unit. Those that change it ask ppp_auth first. PPP_PASSTHROUGH tells the caller
// that the command is not one of these.
int
pppioctl(struct ppp_softc *sc, u_long cmd, void *data, int, struct lwp *)
{
	int error = 0, s;

	switch (cmd) {
	case PPP_FIONREAD:
		*(int *)data = sc->sc_inq.ifq_len;
		break;
	case PPPCTL_GETUNIT:
		*(int *)data = sc->sc_unit;
		break;
	case PPPCTL_GETFLAGS:
		*(u_int *)data = sc->sc_flags;
		break;
	case PPPCTL_SETFLAGS: {
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		// User bits outside PPPFL_USERMASK are ignored, and the bits in PPPFL_KERNMASK keep their
		// current values when the word is rebuilt below.
		const u_int flags = *(const u_int *)data & PPPFL_USERMASK;
		s = splsoftnet();
		// Closing CCP frees the compressors; splsoftnet keeps packet processing out until the
		// flags agree.
		if ((sc->sc_flags & PPPFL_CCP_OPEN) && !(flags & PPPFL_CCP_OPEN))
			ppp_ccp_closed(sc);
		const int t = splhigh();
		sc->sc_flags = (sc->sc_flags & PPPFL_KERNMASK) | flags;
		splx(t);
		splx(s);
		break;
	}
	case PPPCTL_SETMRU: {
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		const int mru = *(const int *)data;
		if (mru >= PPP_MINMRU && mru <= PPP_MAXMRU)
			sc->sc_mru = (uint16_t)mru;
		break;
	}
	case PPPCTL_GETMRU:
		*(int *)data = sc->sc_mru;
		break;
	case PPPCTL_SETMAXCID:
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		if (sc->sc_comp != nullptr) {
			s = splsoftnet();
			error = sl_compress_setup(sc->sc_comp, *(const int *)data);
			splx(s);
		}
		break;
	case PPPCTL_XFERUNIT:
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_GETPRIV)) != 0)
			return error;
		// The next pppalloc call with this pid receives the unit.
		sc->sc_xfer = curproc->p_pid;
		break;
	case PPPCTL_SETCOMPRESS:
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		error = ppp_set_compress(sc, (const struct ppp_option_data *)data);
		break;
	case PPPCTL_GETNPMODE:
	case PPPCTL_SETNPMODE: {
		struct npioctl *npi = (struct npioctl *)data;
		const int idx = ppp_np_index(npi->protocol);
		if (idx < 0)
			return EINVAL;
		if (cmd == PPPCTL_GETNPMODE) {
			npi->mode = sc->sc_npmode[idx];
			break;
		}
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		if (npi->mode != sc->sc_npmode[idx]) {
			s = splnet();
			sc->sc_npmode[idx] = npi->mode;
			// Held packets are sent or freed under the new mode. When the new mode is NPMODE_QUEUE
			// nothing has to leave the queue.
			if (npi->mode != NPMODE_QUEUE) {
				ppp_requeue(sc);
				ppp_restart(sc);
			}
			splx(s);
		}
		break;
	}
	case PPPCTL_GETIDLE: {
		struct ppp_idle *idle = (struct ppp_idle *)data;
		// Holds off the soft interrupt while both idle times are worked out from one reading of
		// the clock.
		s = splsoftnet();
		const int64_t now = ppp_now();
		idle->xmit_idle = now - sc->sc_last_sent;
		idle->recv_idle = now - sc->sc_last_recv;
		splx(s);
		break;
	}
	case PPPCTL_GETRAWIN: {
		struct ppp_rawin *rw = (struct ppp_rawin *)data;
		const int start = sc->sc_rawin_start;
		memset(rw, 0, sizeof(*rw));
		// Age order: from the ring start to the end, then from 0.
		const int tail = PPP_RAWIN_MAX - start;
		memcpy(rw->buf, sc->sc_rawin + start, (size_t)tail);
		memcpy(rw->buf + tail, sc->sc_rawin, (size_t)start);
		rw->count = sc->sc_rawin_count;
		break;
	}
	case PPPCTL_SETPASS:
	case PPPCTL_SETACTIVE:
		// Filters are set for each direction separately; the commands without a direction are
		// refused.
		return EOPNOTSUPP;
	case PPPCTL_SETIPASS:
	case PPPCTL_SETOPASS:
	case PPPCTL_SETIACTIVE:
	case PPPCTL_SETOACTIVE: {
		if ((error = ppp_auth(sc, cmd, KAUTH_REQ_NETWORK_INTERFACE_SETPRIV)) != 0)
			return error;
		struct ppp_filter *f = cmd == PPPCTL_SETIPASS ? &sc->sc_pass_filt_in
		    : cmd == PPPCTL_SETOPASS		      ? &sc->sc_pass_filt_out
		    : cmd == PPPCTL_SETIACTIVE		      ? &sc->sc_active_filt_in
							      : &sc->sc_active_filt_out;
		error = ppp_set_filter(f, data);
		break;
	}
	default:
		return PPP_PASSTHROUGH;
	}
	return error;
}

// Puts the PPP header on a packet, filters it, and queues or holds it according to its protocol's
// mode. The mbuf is consumed whatever is returned. Compression is left to ppp_dequeue.
int
pppoutput(struct ifnet *ifp, struct mbuf *m0, const struct sockaddr *dst, struct rtentry *)
{
	struct ppp_softc *sc = (struct ppp_softc *)ifp->if_softc;
	int protocol, address, control, mode, error;

	// AF_UNSPEC packets may leave before the interface is up, so that the link can be negotiated.
	if (sc->sc_devp == nullptr || !(ifp->if_flags & IFF_RUNNING) ||
	    (!(ifp->if_flags & IFF_UP) && dst->sa_family != AF_UNSPEC)) {
		error = ENETDOWN;
		goto bad;
	}
	// Cleared because the packet may arrive with the bit already set.
	m0->m_flags &= ~M_PPP_HIGHPRI;
	switch (dst->sa_family) {
	case AF_INET: {
		address = PPP_ALLSTATIONS;
		control = PPP_UI;
		protocol = PPP_IP;
		mode = sc->sc_npmode[0];
		uint8_t tos;
		if (m0->m_len >= 2) {
			tos = mtod(m0, const uint8_t *)[1];
			if (tos & 0x10)	// low delay
				m0->m_flags |= M_PPP_HIGHPRI;
		}
		break;
	}
	case AF_INET6:
		address = PPP_ALLSTATIONS;
		control = PPP_UI;
		protocol = PPP_IPV6;
		mode = sc->sc_npmode[1];
		break;
	case AF_UNSPEC: {
		// The caller supplies the whole PPP header in sa_data: ff 03 c0 21 gives address 0xff,
		// control 0x03 and protocol 0xc021.
		const uint8_t *a = (const uint8_t *)dst->sa_data;
		address = a[0];
		control = a[1];
		protocol = (a[2] << 8) | a[3];
		mode = NPMODE_PASS;
		break;
	}
	default:
		printf("%s: af%d not supported\n", ifp->if_xname, dst->sa_family);
		error = EAFNOSUPPORT;
		goto bad;
	}
	if (mode == NPMODE_ERROR) {
		error = ENETDOWN;
		goto bad;
	}
	// Unlike NPMODE_ERROR, the sender is told that all went well.
	if (mode == NPMODE_DROP) {
		error = 0;
		goto bad;
	}
	{
		// m_prepend may put a new mbuf in front, so the priority mark is carried over to whichever
		// mbuf is first. On failure it has already freed the chain, so the return below skips
		// m_freem.
		const int keep = m0->m_flags & M_PPP_HIGHPRI;
		m0 = m_prepend(m0, PPP_HDRLEN_BYTES, M_DONTWAIT);
		if (m0 == nullptr) {
			ifp->if_oerrors++;
			return ENOBUFS;
		}
		m0->m_flags |= keep;
	}
	{
		uint8_t *cp = mtod(m0, uint8_t *);
		cp[0] = (uint8_t)address;
		cp[1] = (uint8_t)control;
		cp[2] = (uint8_t)(protocol >> 8);
		cp[3] = (uint8_t)protocol;
	}
	{
		// Taken now because the packet may be gone once it is queued, while the byte count is
		// added after that.
		const int len = (m0->m_flags & M_PKTHDR) ? m0->m_pkthdr.len : m_length(m0);
		if (sc->sc_flags & PPPFL_LOG_OUT)
			ppp_dump_chain("%s output: ", sc, m0);
		if ((protocol & 0x8000) == 0) {
			if (sc->sc_pass_filt_out.bf_insns != nullptr &&
			    !filter_accepts(&sc->sc_pass_filt_out, m0)) {
				m_freem(m0);
				return 0;
			}
			// With no active filter every network packet counts as activity; otherwise only those
			// it accepts restart the idle time.
			if (sc->sc_active_filt_out.bf_insns == nullptr ||
			    filter_accepts(&sc->sc_active_filt_out, m0))
				sc->sc_last_sent = ppp_now();
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);

		const int s = splnet();
		// Appends through the tail link at splnet, where ppp_requeue also works on this list.
		if (mode == NPMODE_QUEUE) {
			m0->m_nextpkt = nullptr;
			*sc->sc_npqtail = m0;
			sc->sc_npqtail = &m0->m_nextpkt;
		} else if ((error = ppp_enqueue(sc, m0)) != 0) {
			splx(s);
			return error;
		}
		splx(s);
		ifp->if_opackets++;
		ifp->if_obytes += (uint64_t)len;
	}
	return 0;
bad:
	m_freem(m0);
	return error;
}

// Clears the busy mark and schedules pppintr, which then calls sc_start again if output is
// waiting.
void
ppp_restart(struct ppp_softc *sc)
{
	const int s = splhigh();
	sc->sc_flags &= ~PPPFL_TBUSY;
	splx(s);
	if (sc->sc_si != nullptr)
		softint_schedule(sc->sc_si);
}

// Takes a frame from the line and leaves the work to pppintr. A nonzero lost marks the frame so
// that ppp_inproc resets the VJ state before using it.
void
ppppktin(struct ppp_softc *sc, struct mbuf *m, int lost)
{
	const int s = splhigh();
	if (lost)
		m->m_flags |= M_PPP_ERRMARK;
	IF_ENQUEUE(&sc->sc_rawq, m);
	splx(s);
	if (sc->sc_si != nullptr)
		softint_schedule(sc->sc_si);
}

// Returns the next packet in the form it takes on the line, or null when both queues are empty.
// The caller owns the result. The steps run in the order the receiver undoes them: VJ headers,
// packet compression, then header shortening.
struct mbuf *
ppp_dequeue(struct ppp_softc *sc)
{
	struct mbuf *m;
	const int s = splnet();
	// Limits how long the fast queue can hold up ordinary traffic. With sc_maxfastq at 2 and both
	// queues filled, the order is two fast packets, one ordinary, two fast, and so on.
	if (sc->sc_nfastq < sc->sc_maxfastq) {
		if ((m = IF_DEQUEUE(&sc->sc_fastq)) != nullptr)
			sc->sc_nfastq++;
		else
			m = IF_DEQUEUE(&sc->sc_if.if_snd);
	} else {
		sc->sc_nfastq = 0;
		m = IF_DEQUEUE(&sc->sc_if.if_snd);
		if (m == nullptr && (m = IF_DEQUEUE(&sc->sc_fastq)) != nullptr)
			sc->sc_nfastq++;
	}
	splx(s);
	if (m == nullptr)
		return nullptr;
	sc->sc_stats.ppp_opackets++;

	uint8_t *cp = mtod(m, uint8_t *);
	const int address = cp[0], control = cp[1];
	int protocol = (cp[2] << 8) | cp[3];

	switch (protocol) {
	case PPP_IP:
		if ((sc->sc_flags & PPPFL_COMP_VJ) && sc->sc_comp != nullptr) {
			struct ip *ip;
			struct mbuf *mp = m;
			if (m->m_len > PPP_HDRLEN_BYTES)
				ip = (struct ip *)(cp + PPP_HDRLEN_BYTES);
			else if (m->m_next != nullptr) {
				mp = m->m_next;
				ip = mtod(mp, struct ip *);
			} else
				break;
			// VJ compression only knows TCP; other IP packets leave with their header as it is.
			if (ip->ip_p != IPPROTO_TCP)
				break;
			// The compressor works on the chain whose first mbuf
			// begins with the IP header.
			if (mp == m) {
				m->m_data = (char *)m->m_data + (PPP_HDRLEN_BYTES);
				m->m_len -= PPP_HDRLEN_BYTES;
			}
			const u_int type = sl_compress_tcp(mp, ip, sc->sc_comp,
			    !(sc->sc_flags & PPPFL_VJ_NO_CID));
			if (mp == m) {
				// Steps back from wherever the data now begin. If a 40-byte header shrank to 5,
				// the start has moved 35 bytes on and the PPP header lands directly before those
				// 5.
				m->m_data = (char *)m->m_data - (PPP_HDRLEN_BYTES);
				m->m_len += PPP_HDRLEN_BYTES;
			}
			if (type == TYPE_UNCOMPRESSED_TCP)
				protocol = PPP_VJC_UNCOMP;
			else if (type == TYPE_COMPRESSED_TCP)
				protocol = PPP_VJC_COMP;
			// A compressed header moved the data start: the PPP header is
			// written again in front of where the data now begin.
			cp = mtod(m, uint8_t *);
			cp[0] = (uint8_t)address;
			cp[1] = (uint8_t)control;
			cp[2] = 0;
			cp[3] = (uint8_t)protocol;
		}
		break;
	case PPP_CCP:
		// Our own CCP packets are watched here, as they leave, so compression starts or resets
		// between this packet and the next.
		ppp_ccp(sc, m, false);
		break;
	default:
		break;
	}

	// LCP and CCP go out uncompressed, because the peer must be able to read them whatever state
	// compression is in.
	if (protocol != PPP_LCP && protocol != PPP_CCP && sc->sc_xc_state != nullptr &&
	    (sc->sc_flags & PPPFL_COMP_RUN)) {
		struct mbuf *mcomp = nullptr;
		const int slen = m_length(m);
		(void)sc->sc_xcomp->compress(sc->sc_xc_state, &mcomp, m, slen,
		    (int)sc->sc_if.if_mtu + PPP_HDRLEN_BYTES);
		// A null result means the packet goes as it is. A compressed copy is sent only while CCP
		// is up and is otherwise thrown away in favour of the original.
		if (mcomp != nullptr) {
			if (sc->sc_flags & PPPFL_CCP_UP) {
				m_freem(m);
				m = mcomp;
				cp = mtod(m, uint8_t *);
				protocol = cp[3];
			} else
				m_freem(mcomp);
		}
	}

	// Leaves out the two fixed bytes ff 03. LCP keeps them, and so does protocol 0xff, whose
	// shortened form would look like the address byte.
	if ((sc->sc_flags & PPPFL_COMP_ADDRCTL) && address == PPP_ALLSTATIONS &&
	    control == PPP_UI && protocol != PPP_ALLSTATIONS && protocol != PPP_LCP) {
		m->m_data = (char *)m->m_data + (2);
		m->m_len -= 2;
	}
	if ((sc->sc_flags & PPPFL_COMP_PROTO) && protocol < 0xFF) {
		cp = mtod(m, uint8_t *);
		// A leading 0 is the protocol's high byte, so ff 03 00 21 with address and control already
		// gone leaves just 21. Otherwise address and control slide over it: ff 03 00 21 becomes ff
		// 03 21.
		if (cp[0] == 0) {
			// Only the protocol's two bytes remain in front.
			m->m_data = (char *)m->m_data + (1);
			m->m_len -= 1;
		} else {
			cp[2] = cp[1];
			cp[1] = cp[0];
			m->m_data = (char *)m->m_data + (1);
			m->m_len -= 1;
		}
	}
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len = m_length(m);
	return m;
}

// Soft interrupt handler: starts output if some is waiting and the line is free, then handles
// received frames until the raw queue is empty.
void
pppintr(void *arg)
{
	struct ppp_softc *sc = (struct ppp_softc *)arg;
	// Remembered so that the exit matches the entry even if softnet_lock changes in between.
	const bool locked = softnet_lock != nullptr;

	if (locked)
		mutex_enter(softnet_lock);
	if (!(sc->sc_flags & PPPFL_TBUSY) &&
	    (sc->sc_if.if_snd.ifq_head != nullptr || sc->sc_fastq.ifq_head != nullptr ||
		sc->sc_outm != nullptr)) {
		// The mark goes up before sc_start runs and stops further starts until ppp_restart clears
		// it.
		const int s = splhigh();
		sc->sc_flags |= PPPFL_TBUSY;
		splx(s);
		if (sc->sc_start != nullptr)
			sc->sc_start(sc);
	}
	for (;;) {
		// Only the removal runs at splnet, so new frames can still arrive while one is being
		// processed.
		const int s = splnet();
		struct mbuf *m = IF_DEQUEUE(&sc->sc_rawq);
		splx(s);
		if (m == nullptr)
			break;
		ppp_inproc(sc, m);
	}
	if (locked)
		mutex_exit(softnet_lock);
}

// Prints a chain in hex, with a bar between mbufs: bytes 21 45 followed by an mbuf holding 00
// print as 2145|00. Output that does not fit ends in >.
void
pppdumpm(struct mbuf *m0)
{
	char buf[3 * 128 + 4];
	char *bp = buf;
	static const char digits[] = "0123456789abcdef";

	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		const uint8_t *rptr = mtod(m, const uint8_t *);
		for (int l = m->m_len; l > 0; l--) {
			// Stops early enough that two digits, a separator or the > mark, and the final null
			// still fit in the 388 bytes.
			if (bp > buf + 3 * 128 - 4)
				goto done;
			*bp++ = digits[*rptr >> 4];
			*bp++ = digits[*rptr++ & 0xf];
		}
		if (m->m_next != nullptr) {
			if (bp > buf + 3 * 128 - 3)
				goto done;
			*bp++ = '|';
		} else
			*bp++ = ' ';
	}
	*bp = 0;
	printf("%s\n", buf);
	return;
done:
	*bp++ = '>';
	*bp = 0;
	printf("%s\n", buf);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(ppp);
