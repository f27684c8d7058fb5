// The packet log: records of logged packets kept in memory per minor,
// identical packets in a row folded into one record, read whole by a
// logging daemon.

#include "dist/ipf/netinet/ip_log.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/select.h"
#include "sys/poll.h"
#include "netinet/in.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"

namespace {

// A record: the kernel's link, then the bytes a reader gets.
struct iplog {
	struct iplog *il_next;
	// Counts the bytes of il_data, header included but not the iplog struct itself, so every free
	// has to pass sizeof(iplog) + il_size.
	size_t il_size;
	uint8_t il_data[];
};

constexpr uint32_t ipl_magic[IPL_LOGSIZE] = {IPL_MAGIC, IPL_MAGIC_NAT, IPL_MAGIC_STATE,
	IPL_MAGIC, IPL_MAGIC, IPL_MAGIC, IPL_MAGIC, IPL_MAGIC};

// All of the below, every minor.
kmutex_t ipl_mutex;
bool ipl_inited;
iplog *iplt[IPL_LOGSIZE];
// The link the next record is stored through: iplt itself while the queue is empty, otherwise the
// last record's il_next. The address of this slot is also the channel a blocked reader sleeps on.
iplog **iplh[IPL_LOGSIZE];
// The newest queued record, the one whose count grows on a repeat. It is null when the queue is
// empty, so nothing is folded into a record a reader has already taken.
iplog *ipll[IPL_LOGSIZE];
int iplused[IPL_LOGSIZE];
fr_info iplcrc[IPL_LOGSIZE];
struct selinfo ipfselwait[IPL_LOGSIZE];

// How much of fr_info has to match for two packets to count as identical; fin_payload and whatever
// follows it are not compared.
constexpr size_t FI_CSIZE = offsetof(fr_info, fin_payload);
constexpr size_t FI_LCSIZE = offsetof(fr_info, fin_icmpcode);

void
reset(int unit)
{
	iplt[unit] = nullptr;
	iplh[unit] = &iplt[unit];
	ipll[unit] = nullptr;
	iplused[unit] = 0;
	memset(&iplcrc[unit], 0, FI_LCSIZE);
}

}  // namespace

// The mutex and select records are set up once, but the queues are reset on each call. reset()
// forgets records without freeing them, so fr_logunload has to empty the queues before this runs
// again.
void
fr_loginit(void)
{
	if (!ipl_inited) {
		mutex_init(&ipl_mutex, MUTEX_DEFAULT, IPL_NET);
		for (int i = 0; i < IPL_LOGSIZE; i++)
			selinit(&ipfselwait[i]);
		ipl_inited = true;
	}
	for (int i = 0; i < IPL_LOGSIZE; i++)
		reset(i);
}

void
fr_logunload(void)
{
	if (!ipl_inited)
		return;
	for (int i = 0; i < IPL_LOGSIZE; i++)
		(void)ipflog_clear(i);
}

// Builds one record from cnt pieces and queues it on minor dev. Type 0 is plain memory; the other
// types are mbuf chains, with 2 meaning that the chain starts at an IPv4 header. Returns 0 when
// the record is queued or folded, and -1 when the log is full or memory is short.
int
ipllog(int dev, fr_info *fin, void **items, size_t *itemsz, int *types, int cnt)
{
	size_t len = sizeof(ipl_hdr);
	for (int i = 0; i < cnt; i++)
		len += itemsz[i];
	if (!ipl_inited || iplused[dev] + (int)len > ipl_logsize)
		return -1;
	// Allocated and filled before the mutex is taken, so the lock covers just the comparison and
	// the linking.
	iplog *il = (iplog *)kmem_alloc(sizeof(iplog) + len, KM_NOSLEEP);
	if (il == nullptr)
		return -1;
	il->il_next = nullptr;
	il->il_size = len;
	ipl_hdr *ipl = (ipl_hdr *)il->il_data;
	memset(ipl, 0, sizeof(*ipl));
	ipl->lh_magic = ipl_magic[dev];
	ipl->lh_count = 1;
	struct timeval tv;
	microtime(&tv);
	const uint64_t sec = (uint64_t)tv.tv_sec;
	ipl->lh_sec_lo = (uint32_t)sec;
	ipl->lh_sec_hi = (uint32_t)(sec >> 32);
	ipl->lh_usec = (uint32_t)tv.tv_usec;
	ipl->lh_dsize = (uint32_t)len;
	uint8_t *p = il->il_data + sizeof(*ipl);
	for (int i = 0; i < cnt; i++) {
		if (types[i] == 0)
			memcpy(p, items[i], itemsz[i]);
		else
			m_copydata((struct mbuf *)items[i], 0, (int)itemsz[i], p);
		// The check sees an IPv4 header's length and offset in host
		// order; a reader gets them as they were on the wire.
		if (types[i] == 2 && itemsz[i] >= 8) {
			// The two passes swap bytes 2-3, the total length, and bytes 6-7, the fragment offset
			// with its flags. The swap is done on the copy, so the packet keeps its host order.
			for (int at = 2; at <= 6; at += 4) {
				uint16_t v;
				memcpy(&v, p + at, 2);
				v = htons(v);
				memcpy(p + at, &v, 2);
			}
		}
		p += itemsz[i];
	}

	mutex_enter(&ipl_mutex);
	if (ipl_suppress != 0) {
		// With no packet, or with a later fragment, the saved fingerprint is wiped, which ends the
		// current run: the next packet starts a record of its own.
		if (fin == nullptr || fin->fin_fragoff != 0)
			memset(&iplcrc[dev], 0, FI_LCSIZE);
		else {
			// Three identical packets in a row leave one record with lh_count 3. No wakeup is
			// needed here, because the record being counted up is still queued and was announced
			// when it was linked.
			if (ipll[dev] != nullptr && memcmp(fin, &iplcrc[dev], FI_CSIZE) == 0) {
				((ipl_hdr *)ipll[dev]->il_data)->lh_count++;
				mutex_exit(&ipl_mutex);
				kmem_free(il, sizeof(iplog) + len);
				return 0;
			}
			memcpy(&iplcrc[dev], fin, FI_CSIZE);
		}
	}
	*iplh[dev] = il;
	iplh[dev] = &il->il_next;
	ipll[dev] = il;
	iplused[dev] += (int)len;
	mutex_exit(&ipl_mutex);
	wakeup(&iplh[dev]);
	selnotify(&ipfselwait[dev], 0, 0);
	return 0;
}

// Logs one packet on the filter minor as an ipl_pktrec followed by hlen header bytes and plen body
// bytes. The body is taken only with FRF_LOGBODY, and is cut to 128 bytes unless ipl_logall is
// set.
int
ipflog(fr_info *fin, uint32_t flags)
{
	struct mbuf *m = fin->fin_mbuf;
	if (m == nullptr)
		return -1;
	int hlen;
	if ((fin->fin_sum.ps_flags & FIF_V6EXTHDR) != 0)
		hlen = (int)(fin->fin_payload - (uint8_t *)fin->fin_iphdr);
	else
		hlen = fin->fin_iphlen;
	// Only a first fragment carries a transport header. Its length is capped by fin_paylen, so a
	// TCP packet with 12 payload bytes adds 12 and not 20.
	if (fin->fin_fragoff == 0) {
		int l4 = 0;
		const uint8_t *dp = fin->fin_payload;
		switch (fin->fin_sum.ps_proto) {
		case 6:
			l4 = 20;
			break;
		case 17:
			l4 = 8;
			break;
		case 1:
			if (fin->fin_paylen >= 1) {
				// ICMP errors quote the packet that caused them: 36 is 8 bytes of ICMP header, a
				// 20-byte IP header and 8 bytes beyond it.
				const uint8_t t = dp[0];
				l4 = t == 3 || t == 4 || t == 5 || t == 11 || t == 12 ? 36 : 28;
			}
			break;
		case 58:
			if (fin->fin_paylen >= 1)
				l4 = dp[0] >= 128 ? 8 : 16;
			break;
		default:
			break;
		}
		hlen += l4 < fin->fin_paylen ? l4 : (fin->fin_paylen > 0 ? fin->fin_paylen : 0);
	}
	int plen = 0;
	if ((flags & FRF_LOGBODY) != 0) {
		plen = fin->fin_pktlen - hlen;
		if (plen < 0)
			plen = 0;
		if (ipl_logall == 0 && plen > 128)
			plen = 128;
	}
	// Never more than the chain holds.
	const int chain = mbufchainlen(m) - fin->fin_ipoffset;
	if (hlen > chain)
		hlen = chain;
	if (hlen + plen > chain)
		plen = chain - hlen;
	// pl_hlen is a single byte, so a longer header has to be cut to what it can express.
	if (hlen > 255)
		hlen = 255;

	ipl_pktrec ipfl;
	memset(&ipfl, 0, sizeof(ipfl));
	ipfl.pl_rule = fin->fin_rulenum;
	ipfl.pl_pass = flags;
	ipfl.pl_pktflags = fin->fin_sum.ps_flags;
	const frentry *fr = fin->fin_rule;
	ipfl.pl_logtag = fr != nullptr ? fr->fe_logtag : 0;
	if (fin->fin_nattag != nullptr)
		memcpy(ipfl.pl_nattag, fin->fin_nattag, sizeof(ipfl.pl_nattag));
	ipfl.pl_plen = (uint16_t)plen;
	ipfl.pl_loglevel = fr != nullptr ? (uint16_t)fr->fe_loglevel : 0xffff;
	memcpy(ipfl.pl_group, fin->fin_groupname, 16);
	ipfl.pl_hlen = (uint8_t)hlen;
	ipfl.pl_dir = (uint8_t)fin->fin_dir;
	if (fin->fin_iface != nullptr)
		strlcpy(ipfl.pl_ifname, fin->fin_iface->if_xname, sizeof(ipfl.pl_ifname));

	// The packet from its IP header on.
	struct mbuf *from = m;
	struct mbuf *copy = nullptr;
	// ipllog copies a chain from offset 0, so a packet whose IP header starts further in needs a
	// temporary chain that begins there.
	if (fin->fin_ipoffset != 0) {
		copy = m_copym(m, fin->fin_ipoffset, hlen + plen, M_DONTWAIT);
		if (copy == nullptr)
			return -1;
		from = copy;
	}
	void *items[2] = {&ipfl, from};
	size_t sizes[2] = {sizeof(ipfl), (size_t)(hlen + plen)};
	int types[2] = {0, (fin->fin_sum.ps_version & 0xf) == 4 ? 2 : 1};
	const int r = ipllog(IPL_LOGIPF, fin, items, sizes, types, 2);
	if (copy != nullptr)
		m_freem(copy);
	return r;
}

// Sleeps until the minor has a record, then hands over whole records, oldest first, for as long as
// they fit. With 144-byte records and room for 300 bytes, two are read and the third stays queued.
// If even the first does not fit, the call returns 0 and takes nothing.
int
ipflog_read(int unit, struct uio *uio)
{
	if (unit < 0 || unit >= IPL_LOGSIZE)
		return ENXIO;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_resid < (int)sizeof(ipl_hdr) || uio->uio_resid > ipl_logsize)
		return EINVAL;
	mutex_enter(&ipl_mutex);
	while (iplt[unit] == nullptr) {
		const int error = mtsleep(&iplh[unit], PCATCH, "ipl sleep", 0, &ipl_mutex);
		if (error != 0) {
			mutex_exit(&ipl_mutex);
			return error;
		}
	}
	uio->uio_offset = 0;
	iplog *il;
	while ((il = iplt[unit]) != nullptr) {
		if ((int)il->il_size > uio->uio_resid)
			break;
		// Unlinked before the mutex is dropped, because uiomove may sleep and the record must not
		// be folded into or freed meanwhile.
		iplt[unit] = il->il_next;
		if (iplt[unit] == nullptr) {
			iplh[unit] = &iplt[unit];
			ipll[unit] = nullptr;
		}
		iplused[unit] -= (int)il->il_size;
		mutex_exit(&ipl_mutex);
		const int error = uiomove(il->il_data, il->il_size, uio);
		mutex_enter(&ipl_mutex);
		if (error != 0) {
			// A failed copy puts the record back at the head, ahead of what arrived meanwhile. If
			// it is alone again, the tail pointers have to be aimed back at it.
			il->il_next = iplt[unit];
			iplt[unit] = il;
			if (il->il_next == nullptr) {
				iplh[unit] = &il->il_next;
				ipll[unit] = il;
			}
			iplused[unit] += (int)il->il_size;
			mutex_exit(&ipl_mutex);
			return error;
		}
		kmem_free(il, sizeof(iplog) + il->il_size);
	}
	if (iplt[unit] == nullptr)
		reset(unit);
	mutex_exit(&ipl_mutex);
	return 0;
}

// Frees all records of the minor and returns how many bytes they took up, counted as in iplused.
int
ipflog_clear(int unit)
{
	if (!ipl_inited)
		return 0;
	mutex_enter(&ipl_mutex);
	iplog *il;
	while ((il = iplt[unit]) != nullptr) {
		iplt[unit] = il->il_next;
		kmem_free(il, sizeof(iplog) + il->il_size);
	}
	const int used = iplused[unit];
	reset(unit);
	mutex_exit(&ipl_mutex);
	return used;
}

int
ipflog_canread(int unit)
{
	return ipl_inited && iplt[unit] != nullptr;
}

int
ipflog_used(int unit)
{
	return ipl_inited ? iplused[unit] : 0;
}

void
ipflog_pollrecord(int unit, struct lwp *l)
{
	selrecord(l, &ipfselwait[unit]);
}
