// The Intel gigabit Ethernet driver's transmit path: packets described in
// the legacy ring with their offload context (or in advanced descriptors
// on the 82575 family), the reclaim of finished jobs, the watchdog and the
// 82547's transmit FIFO work-around.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/mbuf.h"
#include "sys/bus_dma.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/intr.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

constexpr bus_addr_t TXDESC_OFF = WM_NRXSLOTS * sizeof(struct wm_rxdesc);
constexpr bus_size_t WM_TXSEGSZ = 4096;
// The FIFO room the 82547 must keep in half duplex.
constexpr int WM_82547_PAD_LEN = 0x3e0;

int
tx_next(struct wm_softc *sc, int i)
{
	return (i + 1) & (sc->sc_txdesc_count - 1);
}

void
tx_sync(struct wm_softc *sc, int first, int n, int ops)
{
	// A range that wraps is two syncs.
	if (first + n > sc->sc_txdesc_count) {
		const int head = sc->sc_txdesc_count - first;
		tx_sync(sc, first, head, ops);
		tx_sync(sc, 0, n - head, ops);
		return;
	}
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map,
	    TXDESC_OFF + (bus_addr_t)first * sizeof(struct wm_txdesc),
	    (bus_size_t)n * sizeof(struct wm_txdesc), ops);
}

uint32_t
cksum_fields(uint32_t start, uint32_t off, uint32_t end)
{
	return start | off << 8 | end << 16;
}

// Big-endian 16-bit words of an address into a one's-complement sum; a
// link-local address's second word carries the zone inside the kernel,
// never on the wire, so it stays out.
uint32_t
sum_words(const uint8_t *a, int nbytes, bool skip_second)
{
	uint32_t sum = 0;
	for (int i = 0; i < nbytes; i += 2)
		if (!(skip_second && i == 2))
			sum += (uint32_t)a[i] << 8 | a[i + 1];
	return sum;
}

bool
ip6_scoped(const uint8_t *a)
{
	return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0x0f) == 2);
}

uint16_t
fold(uint32_t sum)
{
	while (sum > 0xffff)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)sum;
}

// The TCP header's checksum field primed for segmentation: the
// pseudo-header sum without a length, and the IP length field zeroed,
// both of which the chip fills per segment. The TCP header's length.
int
tso_prepare(struct mbuf *m, int l2, int iphl, bool v6)
{
	uint8_t ip[40];
	const uint8_t zero[2] = {0, 0};
	uint32_t sum = 6;
	if (v6) {
		m_copydata(m, l2, 40, ip);
		m_copyback(m, l2 + 4, 2, zero);
		sum += sum_words(ip + 8, 16, ip6_scoped(ip + 8)) +
		    sum_words(ip + 24, 16, ip6_scoped(ip + 24));
	} else {
		m_copydata(m, l2, 20, ip);
		m_copyback(m, l2 + 2, 2, zero);
		sum += sum_words(ip + 12, 8, false);
	}
	const uint16_t s = fold(sum);
	const uint8_t be[2] = {(uint8_t)(s >> 8), (uint8_t)s};
	m_copyback(m, l2 + iphl + 16, 2, be);
	uint8_t off;
	m_copydata(m, l2 + iphl + 12, 1, &off);
	return (off >> 4) * 4;
}

// The link header's length by the frame's type, 0 when the packet asks
// for no offload or its type has none.
int
offload_l2_len(struct mbuf *m)
{
	if (!(m->m_pkthdr.csum_flags & (M_CSUM_TSOv4 | M_CSUM_TSOv6 | M_CSUM_IPv4 |
	    M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TCPv6 | M_CSUM_UDPv6)))
		return 0;
	uint8_t eh[2];
	m_copydata(m, 12, 2, eh);
	const int type = eh[0] << 8 | eh[1];
	if (type == ETHERTYPE_VLAN)
		return ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;
	if (type == ETHERTYPE_IP || type == ETHERTYPE_IPV6)
		return ETHER_HDR_LEN;
	return 0;
}

// The 12-bit tag the chip inserts, or -1 without VLANs or a tag.
int
vlan_tag(struct wm_softc *sc, struct mbuf *m)
{
	if (sc->sc_ethercom.ec_nvlans == 0)
		return -1;
	struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	return mt != nullptr ? (int)(*(u_int *)(mt + 1) & 0xfff) : -1;
}

struct tx_offload {
	uint32_t cmd;		// the data descriptors' command bits
	uint8_t options;
	int ndesc;		// context descriptors written (0 or 1)
};

// The context descriptor the packet's requests need, written at
// sc_txdesc_next, and the command and options its data descriptors carry.
tx_offload
wm_tx_offload(struct wm_softc *sc, struct mbuf *m)
{
	const uint32_t csum = m->m_pkthdr.csum_flags;
	tx_offload o = {WTX_CMD_IDE | WTX_CMD_IFCS, 0, 0};
	const int l2 = offload_l2_len(m);
	if (l2 == 0)
		return o;

	const int iphl = (int)M_CSUM_DATA_IPv4_IPHL(m->m_pkthdr.csum_data);
	uint32_t ipcse = (uint32_t)(l2 + iphl - 1);
	const bool tso = csum & (M_CSUM_TSOv4 | M_CSUM_TSOv6);
	uint32_t cmdlen, seg = 0;
	if (tso) {
		const bool v6 = csum & M_CSUM_TSOv6;
		const int hlen = l2 + iphl + tso_prepare(m, l2, iphl, v6);
		cmdlen = WTX_CMD_IDE | WTX_CMD_DEXT | WTX_TCPIP_CMD_TSE | WTX_TCPIP_CMD_TCP |
		    (v6 ? 0u : (uint32_t)WTX_TCPIP_CMD_IP) | (uint32_t)(m->m_pkthdr.len - hlen);
		seg = (uint32_t)hlen << 8 | m->m_pkthdr.segsz << 16;
		if (v6)
			ipcse = 0;
		o.cmd = WTX_CMD_IDE | WTX_CMD_IFCS | WTX_CMD_DEXT | WTX_DTYP_D | WTX_CMD_TSE;
	} else {
		cmdlen = WTX_CMD_IDE | WTX_CMD_DEXT;
		o.cmd = WTX_CMD_IDE | WTX_CMD_IFCS | WTX_CMD_DEXT | WTX_DTYP_D;
	}
	if (csum & (M_CSUM_IPv4 | M_CSUM_TSOv4))
		o.options |= WTX_IXSM;
	const uint32_t ipcs = cksum_fields((uint32_t)l2, (uint32_t)l2 + 10, ipcse);
	const uint32_t tucss = (uint32_t)(l2 + iphl);
	uint32_t tucs;
	if (tso || (csum & (M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TCPv6 | M_CSUM_UDPv6))) {
		tucs = cksum_fields(tucss, tucss + M_CSUM_DATA_IPv4_OFFSET(m->m_pkthdr.csum_data), 0);
		o.options |= WTX_TXSM;
	} else {
		tucs = cksum_fields(tucss, tucss + 16, 0);
	}

	struct wm_txctx *c = (struct wm_txctx *)(wm_txdescs(sc) + sc->sc_txdesc_next);
	le32enc(&c->tcpip_ipcs, ipcs);
	le32enc(&c->tcpip_tucs, tucs);
	le32enc(&c->tcpip_cmdlen, cmdlen);
	le32enc(&c->tcpip_seg, seg);
	tx_sync(sc, sc->sc_txdesc_next, 1, BUS_DMASYNC_PREWRITE);
	sc->sc_txdesc_next = tx_next(sc, sc->sc_txdesc_next);
	o.ndesc = 1;
	return o;
}

void
put_desc(struct wm_softc *sc, int i, bus_addr_t addr, uint32_t cmdlen, uint8_t options)
{
	struct wm_txdesc *d = wm_txdescs(sc) + i;
	le32enc(&d->wtx_addr_lo, (uint32_t)addr);
	d->wtx_addr_hi = 0;
	le32enc(&d->wtx_cmdlen, cmdlen);
	d->wtx_status = 0;
	d->wtx_options = options;
	d->wtx_vlan = 0;
}

// The 82547 in half duplex hangs when a frame wraps its transmit FIFO:
// such a frame waits until the FIFO has drained and been reset. True when
// the packet must wait.
bool
fifo_stalls(struct wm_softc *sc, int pktlen)
{
	if (sc->sc_fifo_stalled)
		return true;
	const int len = (pktlen + 16 + 15) & ~15;
	if (!(sc->sc_mii.mii_media_active & IFM_FDX) &&
	    len >= sc->sc_fifo_size - sc->sc_fifo_head + WM_82547_PAD_LEN) {
		sc->sc_fifo_stalled = 1;
		callout_schedule(&sc->sc_fifo_ch, 1);
		return true;
	}
	sc->sc_fifo_head += len;
	if (sc->sc_fifo_head >= sc->sc_fifo_size)
		sc->sc_fifo_head -= sc->sc_fifo_size;
	return false;
}

// The advanced context for the packet's requests, written at
// sc_txdesc_next: the data descriptors' command and fields words. False
// (nothing written) when the packet asks for none or its type has none.
bool
wm_nq_tx_offload(struct wm_softc *sc, struct mbuf *m, uint32_t *cmdlenp, uint32_t *fieldsp)
{
	const uint32_t csum = m->m_pkthdr.csum_flags;
	const int l2 = offload_l2_len(m);
	if (l2 == 0)
		return false;
	const int iphl = (int)M_CSUM_DATA_IPv4_IPHL(m->m_pkthdr.csum_data);
	uint32_t vl_len = (uint32_t)iphl | (uint32_t)l2 << NQTXC_VLLEN_MACLEN_SHIFT;
	uint32_t cmdlen = NQTX_CMD_DEXT | NQTX_DTYP_D | NQTX_CMD_IFCS;
	uint32_t cmd = NQTX_CMD_DEXT | NQTX_DTYP_C, mssidx = 0, fields;
	if (int tag = vlan_tag(sc, m); tag >= 0) {
		vl_len |= (uint32_t)tag << NQTXC_VLLEN_VLAN_SHIFT;
		cmdlen |= NQTX_CMD_VLE;
	}
	if (csum & (M_CSUM_TSOv4 | M_CSUM_TSOv6)) {
		const int tcphl = tso_prepare(m, l2, iphl, csum & M_CSUM_TSOv6);
		mssidx = m->m_pkthdr.segsz << NQTXC_MSSIDX_MSS_SHIFT |
		    (uint32_t)tcphl << NQTXC_MSSIDX_L4LEN_SHIFT;
		fields = (uint32_t)(m->m_pkthdr.len - l2 - iphl - tcphl) << NQTXD_FIELDS_PAYLEN_SHIFT |
		    NQTXD_FIELDS_TXSM;
		if (csum & M_CSUM_TSOv4)
			fields |= NQTXD_FIELDS_IXSM;
		cmdlen |= NQTX_CMD_TSE;
	} else {
		fields = (uint32_t)m->m_pkthdr.len << NQTXD_FIELDS_PAYLEN_SHIFT;
	}
	if (csum & M_CSUM_IPv4) {
		cmd |= NQTXC_CMD_IP4;
		fields |= NQTXD_FIELDS_IXSM;
	}
	if (csum & (M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TSOv4)) {
		cmd |= NQTXC_CMD_IP4;
		fields |= NQTXD_FIELDS_TXSM;
		if (csum & (M_CSUM_TCPv4 | M_CSUM_TSOv4))
			cmd |= NQTXC_CMD_TCP;
	}
	if (csum & (M_CSUM_TCPv6 | M_CSUM_UDPv6 | M_CSUM_TSOv6)) {
		fields |= NQTXD_FIELDS_TXSM;
		if (csum & (M_CSUM_TCPv6 | M_CSUM_TSOv6))
			cmd |= NQTXC_CMD_TCP;
	}
	struct nq_txctx *c = (struct nq_txctx *)(wm_txdescs(sc) + sc->sc_txdesc_next);
	le32enc(&c->nqtxc_vl_len, vl_len);
	c->nqtxc_sn = 0;
	le32enc(&c->nqtxc_cmd, cmd);
	le32enc(&c->nqtxc_mssidx, mssidx);
	tx_sync(sc, sc->sc_txdesc_next, 1, BUS_DMASYNC_PREWRITE);
	sc->sc_txdesc_next = tx_next(sc, sc->sc_txdesc_next);
	*cmdlenp = cmdlen;
	*fieldsp = fields;
	return true;
}

// A job for the next packet, reclaiming when they run short; false (the
// queue marked busy) when none is left.
bool
job_free(struct wm_softc *sc)
{
	if (sc->sc_txjobs_free >= sc->sc_txjob_count / 8)
		return true;
	wm_txintr(sc);
	if (sc->sc_txjobs_free != 0)
		return true;
	sc->sc_ethercom.ec_if.if_flags |= IFF_OACTIVE;
	return false;
}

// The queue's first packet loaded into the map: 0; 1 when it was dropped
// for having too many pieces; -1 when it must wait.
int
load_job(struct wm_softc *sc, bus_dmamap_t map, struct mbuf *m0)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int error = bus_dmamap_load_mbuf(sc->sc_dmat, map, m0, BUS_DMA_NOWAIT);
	if (error == 0)
		return 0;
	if (error != EFBIG)
		return -1;
	log(LOG_ERR, "%s: Tx packet consumes too many DMA segments, dropping...\n",
	    device_xname(sc->sc_dev));
	(void)IF_DEQUEUE(&ifp->if_snd);
	wm_dump_mbuf_chain(sc, m0);
	m_freem(m0);
	return 1;
}

// The written packet handed to the chip and accounted.
void
commit_job(struct wm_softc *sc, struct wm_txjob *j, int next, struct mbuf *m0)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	CSR_WRITE(sc, sc->sc_tx_tail_reg, (uint32_t)next);
	sc->sc_txdesc_free -= j->txj_ndesc;
	sc->sc_txdesc_next = next;
	sc->sc_txjobs_free--;
	sc->sc_txjob_next = (sc->sc_txjob_next + 1) % sc->sc_txjob_count;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
}

} // namespace

void
wm_dump_mbuf_chain(struct wm_softc *sc, struct mbuf *m)
{
	const char *name = device_xname(sc->sc_dev);
	log(LOG_DEBUG, "%s: mbuf chain:\n", name);
	int n = 0;
	for (; m != nullptr; m = m->m_next, n++)
		log(LOG_DEBUG, "%s:\tm_data = %p, m_len = %d, m_flags = 0x%08x\n", name,
		    (void *)(char *)m->m_data, m->m_len, (unsigned)m->m_flags);
	log(LOG_DEBUG, "%s:\t%d mbuf%s in chain\n", name, n, n == 1 ? "" : "s");
}

void
wm_start(struct ifnet *ifp)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	const int ofree = sc->sc_txdesc_free;
	struct mbuf *m0;
	while ((m0 = ifp->if_snd.ifq_head) != nullptr) {
		if (!job_free(sc))
			break;
		struct wm_txjob *j = &sc->sc_txjobs[sc->sc_txjob_next];
		bus_dmamap_t map = j->txj_map;
		const bool tso = m0->m_pkthdr.csum_flags & (M_CSUM_TSOv4 | M_CSUM_TSOv6);
		map->dm_maxsegsz = tso ? MIN(4 * (bus_size_t)m0->m_pkthdr.segsz, WM_TXSEGSZ)
		    : WM_TXSEGSZ;
		if (const int r = load_job(sc, map, m0); r != 0) {
			if (r > 0)
				continue;
			break;
		}
		const int need = map->dm_nsegs + (tso ? 1 : 0);
		if (need > sc->sc_txdesc_free - 2 ||
		    (sc->sc_chip == WM_CHIP_82547 && fifo_stalls(sc, m0->m_pkthdr.len))) {
			ifp->if_flags |= IFF_OACTIVE;
			bus_dmamap_unload(sc->sc_dmat, map);
			break;
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		j->txj_mbuf = m0;
		j->txj_first = sc->sc_txdesc_next;

		const tx_offload o = wm_tx_offload(sc, m0);
		int used = o.ndesc;
		bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREWRITE);
		int i = sc->sc_txdesc_next, last = i;
		for (int s = 0; s < map->dm_nsegs; s++) {
			bus_addr_t addr = map->dm_segs[s].ds_addr;
			uint32_t len = (uint32_t)map->dm_segs[s].ds_len;
			// The chip needs the final 4 bytes of a segmented packet in a
			// descriptor of their own.
			if (tso && s == map->dm_nsegs - 1 && len > 8) {
				put_desc(sc, i, addr, o.cmd | (len - 4), o.options);
				last = i;
				i = tx_next(sc, i);
				used++;
				addr += len - 4;
				len = 4;
			}
			put_desc(sc, i, addr, o.cmd | len, o.options);
			last = i;
			i = tx_next(sc, i);
			used++;
		}
		struct wm_txdesc *d = wm_txdescs(sc) + last;
		uint32_t cmdlen = le32dec(&d->wtx_cmdlen) | WTX_CMD_EOP | WTX_CMD_RS;
		if (int tag = vlan_tag(sc, m0); tag >= 0) {
			cmdlen |= WTX_CMD_VLE;
			le16enc(&d->wtx_vlan, (uint16_t)tag);
		}
		le32enc(&d->wtx_cmdlen, cmdlen);
		j->txj_last = last;
		j->txj_ndesc = used;
		tx_sync(sc, sc->sc_txdesc_next, used - o.ndesc, BUS_DMASYNC_PREWRITE);
		commit_job(sc, j, i, m0);
	}
	if (sc->sc_txjobs_free == 0 || sc->sc_txdesc_free <= 2)
		ifp->if_flags |= IFF_OACTIVE;
	if (sc->sc_txdesc_free != ofree)
		ifp->if_timer = 5;
}

void
wm_nq_start(struct ifnet *ifp)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	bool sent = false;
	struct mbuf *m0;
	while ((m0 = ifp->if_snd.ifq_head) != nullptr) {
		if (!job_free(sc))
			break;
		struct wm_txjob *j = &sc->sc_txjobs[sc->sc_txjob_next];
		bus_dmamap_t map = j->txj_map;
		if (const int r = load_job(sc, map, m0); r != 0) {
			if (r > 0)
				continue;
			break;
		}
		if (map->dm_nsegs >= sc->sc_txdesc_free - 1) {
			ifp->if_flags |= IFF_OACTIVE;
			bus_dmamap_unload(sc->sc_dmat, map);
			break;
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		j->txj_mbuf = m0;
		j->txj_first = sc->sc_txdesc_next;

		uint32_t cmdlen = 0, fields = 0;
		const bool offload = wm_nq_tx_offload(sc, m0, &cmdlen, &fields);
		const int ctx = offload ? 1 : 0;
		bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREWRITE);
		int i = sc->sc_txdesc_next, last = i;
		for (int s = 0; s < map->dm_nsegs; s++, last = i, i = tx_next(sc, i)) {
			struct nq_txdesc *d = (struct nq_txdesc *)(wm_txdescs(sc) + i);
			const uint32_t len = (uint32_t)map->dm_segs[s].ds_len;
			le32enc(&d->nqtx_addr_lo, (uint32_t)map->dm_segs[s].ds_addr);
			d->nqtx_addr_hi = 0;
			uint32_t c = len, f = 0;
			if (offload) {
				c |= s == 0 ? cmdlen : NQTX_CMD_DEXT | NQTX_DTYP_D;
				f = s == 0 ? fields : 0;
			} else if (s == 0) {
				// A legacy descriptor: its tag in the special field.
				c |= NQTX_CMD_IFCS;
				if (int tag = vlan_tag(sc, m0); tag >= 0) {
					c |= NQTX_CMD_VLE;
					f = (uint32_t)tag << 16;
				}
			}
			le32enc(&d->nqtx_cmdlen, c);
			le32enc(&d->nqtx_fields, f);
		}
		struct nq_txdesc *d = (struct nq_txdesc *)(wm_txdescs(sc) + last);
		le32enc(&d->nqtx_cmdlen, le32dec(&d->nqtx_cmdlen) | NQTX_CMD_EOP | NQTX_CMD_RS);
		j->txj_last = last;
		j->txj_ndesc = map->dm_nsegs + ctx;
		tx_sync(sc, sc->sc_txdesc_next, map->dm_nsegs, BUS_DMASYNC_PREWRITE);
		commit_job(sc, j, i, m0);
		sent = true;
	}
	if (sc->sc_txjobs_free == 0 || sc->sc_txdesc_free <= 2)
		ifp->if_flags |= IFF_OACTIVE;
	if (sent)
		ifp->if_timer = 5;
}

void
wm_txintr(struct wm_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags &= ~IFF_OACTIVE;
	int i;
	for (i = sc->sc_txjob_dirty; sc->sc_txjobs_free != sc->sc_txjob_count;
	    i = (i + 1) % sc->sc_txjob_count) {
		struct wm_txjob *j = &sc->sc_txjobs[i];
		tx_sync(sc, j->txj_first, j->txj_ndesc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint8_t status = wm_txdescs(sc)[j->txj_last].wtx_status;
		if (!(status & WTX_ST_DD)) {
			tx_sync(sc, j->txj_last, 1, BUS_DMASYNC_PREREAD);
			break;
		}
		if (status & (WTX_ST_EC | WTX_ST_LC)) {
			ifp->if_oerrors++;
			if (status & WTX_ST_LC) {
				log(LOG_WARNING, "%s: late collision\n", device_xname(sc->sc_dev));
			} else {
				ifp->if_collisions += 16;
				log(LOG_WARNING, "%s: excessive collisions\n", device_xname(sc->sc_dev));
			}
		} else {
			ifp->if_opackets++;
		}
		sc->sc_txdesc_free += j->txj_ndesc;
		bus_dmamap_sync(sc->sc_dmat, j->txj_map, 0, j->txj_map->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(sc->sc_dmat, j->txj_map);
		m_freem(j->txj_mbuf);
		j->txj_mbuf = nullptr;
		sc->sc_txjobs_free++;
	}
	sc->sc_txjob_dirty = i;
	if (sc->sc_txjobs_free == sc->sc_txjob_count)
		ifp->if_timer = 0;
}

void
wm_watchdog(struct ifnet *ifp)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	wm_txintr(sc);
	if (sc->sc_txdesc_free != sc->sc_txdesc_count) {
		log(LOG_ERR, "%s: device timeout (txfree %d txsfree %d txnext %d)\n",
		    device_xname(sc->sc_dev), sc->sc_txdesc_free, sc->sc_txjobs_free,
		    sc->sc_txdesc_next);
		ifp->if_oerrors++;
		(void)wm_init(ifp);
	}
	if (ifp->if_start != nullptr)
		ifp->if_start(ifp);
}

void
wm_82547_txfifo_stall(void *arg)
{
	struct wm_softc *sc = (struct wm_softc *)arg;
	const int s = splnet();
	if (sc->sc_fifo_stalled) {
		if (CSR_READ(sc, WMREG_TDT) == CSR_READ(sc, WMREG_TDH) &&
		    CSR_READ(sc, WMREG_TDFT) == CSR_READ(sc, WMREG_TDFH) &&
		    CSR_READ(sc, WMREG_TDFTS) == CSR_READ(sc, WMREG_TDFHS)) {
			const uint32_t base = (uint32_t)sc->sc_fifo_base;
			CSR_WRITE(sc, WMREG_TCTL, sc->sc_tctl & ~TCTL_EN);
			CSR_WRITE(sc, WMREG_TDFT, base);
			CSR_WRITE(sc, WMREG_TDFH, base);
			CSR_WRITE(sc, WMREG_TDFTS, base);
			CSR_WRITE(sc, WMREG_TDFHS, base);
			CSR_WRITE(sc, WMREG_TCTL, sc->sc_tctl);
			(void)CSR_READ(sc, WMREG_STATUS);
			sc->sc_fifo_head = 0;
			sc->sc_fifo_stalled = 0;
			// The stall left the queue marked busy, and a drained ring
			// brings no reclaim to clear it.
			sc->sc_ethercom.ec_if.if_flags &= ~IFF_OACTIVE;
			wm_start(&sc->sc_ethercom.ec_if);
		} else {
			callout_schedule(&sc->sc_fifo_ch, 1);
		}
	}
	splx(s);
}
