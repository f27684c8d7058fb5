// The application proxy framework: the table of proxies, starting,
// matching and freeing proxy sessions, handing packets to a proxy and
// keeping TCP sequence and acknowledgement numbers right after it
// changed a payload's length, and the proxy command.

#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_proxy_ftp.h"
#include "dist/ipf/netinet/ip_proxy_ipsec.h"
#include "dist/ipf/netinet/ip_proxy_pptp.h"
#include "dist/ipf/netinet/ip_proxy_rpcb.h"
#include "dist/ipf/netinet/ip_proxy_irc.h"
#include "dist/ipf/netinet/ip_proxy_rcmd.h"
#include "dist/ipf/netinet/ip_proxy_netbios.h"
#include "dist/ipf/netinet/ip_proxy_raudio.h"
#include "dist/ipf/netinet/ip_proxy_h323.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/atomic.h"
#include "sys/rwlock.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"

// Takes the packets of a NAT session through the proxy its rule names and mends them afterwards.
// appr_new hangs a session on nat_aps; appr_check then calls the proxy's routine for the packet's
// direction, splits the result into a verdict and a length change, shifts TCP numbers and redoes
// the checksum; aps_free takes the session down. A proxy can edit a payload with appr_replace, and
// can prepare a data connection with appr_syn_begin, appr_syn_open and appr_syn_end, in that
// order. The session and proxy lists are shared state, and no lock is taken here for them.
struct ap_session *ap_sess_list;
// Proxies added at run time by appr_add. Lookups try the built-in table first, and appr_add
// refuses a proxy that is in either.
struct ap_proxy *ap_proxylist;

namespace {

// The proxies built into this kernel; an entry of protocol 0 ends it.
ap_proxy ap_proxies[] = {
	{nullptr, "ftp", IPPROTO_TCP, 0, 0, ippr_ftp_init, ippr_ftp_fini, ippr_ftp_new, nullptr,
	    ippr_ftp_in, ippr_ftp_out, nullptr, nullptr, APR_NOSAVE},
	{nullptr, "ipsec", IPPROTO_UDP, 0, 0, ippr_ipsec_init, ippr_ipsec_fini, ippr_ipsec_new,
	    ippr_ipsec_del, ippr_ipsec_inout, ippr_ipsec_inout, ippr_ipsec_match, nullptr, APR_NOSAVE},
	{nullptr, "pptp", IPPROTO_TCP, 0, 0, ippr_pptp_init, ippr_pptp_fini, ippr_pptp_new,
	    ippr_pptp_del, ippr_pptp_inout, ippr_pptp_inout, nullptr, nullptr, APR_NOSAVE},
	{nullptr, "rpcbu", IPPROTO_UDP, 0, 0, ippr_rpcb_init, ippr_rpcb_fini, ippr_rpcb_new,
	    ippr_rpcb_del, ippr_rpcb_in, ippr_rpcb_out, nullptr, nullptr, APR_NOSAVE},
	{nullptr, "irc", IPPROTO_TCP, 0, 0, ippr_irc_init, ippr_irc_fini, ippr_irc_new, nullptr,
	    nullptr, ippr_irc_out, nullptr, nullptr, APR_NOSAVE},
	{nullptr, "rcmd", IPPROTO_TCP, 0, 0, ippr_rcmd_init, ippr_rcmd_fini, ippr_rcmd_new, nullptr,
	    ippr_rcmd_in, ippr_rcmd_out, nullptr, nullptr, sizeof(uint32_t)},
	{nullptr, "netbios", IPPROTO_UDP, 0, 0, ippr_netbios_init, ippr_netbios_fini, nullptr,
	    nullptr, nullptr, ippr_netbios_out, nullptr, nullptr, 0},
	{nullptr, "raudio", IPPROTO_TCP, 0, 0, ippr_raudio_init, ippr_raudio_fini, ippr_raudio_new,
	    nullptr, ippr_raudio_in, ippr_raudio_out, nullptr, nullptr, sizeof(raudio_info)},
	{nullptr, "h323", IPPROTO_TCP, 0, 0, ippr_h323_init, ippr_h323_fini, ippr_h323_new,
	    ippr_h323_del, ippr_h323_in, nullptr, nullptr, nullptr, APR_NOSAVE},
	{nullptr, "h245", IPPROTO_TCP, 0, 0, nullptr, nullptr, ippr_h245_new, nullptr, nullptr,
	    ippr_h245_out, nullptr, nullptr, 0},
	{nullptr, "", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, 0},
};

// Compares no more than the 16 bytes of apr_label, so a label that fills the array without a
// terminator is still handled.
inline bool
same_label(const char *a, const char *b)
{
	return strncmp(a, b, 16) == 0;
}

}  // namespace

// Stops at the first proxy whose start fails and returns its error. Entries without a start
// routine, such as h245, are passed over.
int
appr_init(void)
{
	for (ap_proxy *ap = ap_proxies; ap->apr_p != 0; ap++)
		if (ap->apr_init != nullptr) {
			const int error = ap->apr_init();
			if (error != 0)
				return error;
		}
	return 0;
}

void
appr_unload(void)
{
	for (ap_proxy *ap = ap_proxies; ap->apr_p != 0; ap++)
		if (ap->apr_fini != nullptr)
			ap->apr_fini();
	for (ap_proxy *ap = ap_proxylist; ap != nullptr; ap = ap->apr_next)
		if (ap->apr_fini != nullptr)
			ap->apr_fini();
}

// Protocol and label together form the key, so the same label may exist once for TCP and once for
// UDP. The caller's structure itself is linked, not a copy, and must stay valid while it is
// listed.
int
appr_add(ap_proxy *ap)
{
	for (ap_proxy *a = ap_proxies; a->apr_p != 0; a++)
		if (a->apr_p == ap->apr_p && same_label(a->apr_label, ap->apr_label)) {
			if (ipf_proxy_debug > 1)
				printf("appr_add: %s/%d already present (B)\n", a->apr_label, a->apr_p);
			return -1;
		}
	for (ap_proxy *a = ap_proxylist; a != nullptr; a = a->apr_next)
		if (a->apr_p == ap->apr_p && same_label(a->apr_label, ap->apr_label)) {
			if (ipf_proxy_debug > 1)
				printf("appr_add: %s/%d already present (D)\n", a->apr_label, a->apr_p);
			return -1;
		}
	ap->apr_next = ap_proxylist;
	ap_proxylist = ap;
	return ap->apr_init != nullptr ? ap->apr_init() : 0;
}

// Returns 0 when the proxy is unlinked and unused, 1 when it is unlinked but still referenced, so
// its memory must stay, and -1 when it is not on the list. Built-in proxies are never on this
// list. APR_DELETE makes appr_ok, appr_new and appr_match refuse the proxy from then on.
int
appr_del(ap_proxy *ap)
{
	for (ap_proxy **app = &ap_proxylist; *app != nullptr; app = &(*app)->apr_next)
		if (*app == ap) {
			ap->apr_flags |= APR_DELETE;
			*app = ap->apr_next;
			ap->apr_next = nullptr;
			if (ap->apr_ref != 0) {
				if (ipf_proxy_debug > 2)
					printf("appr_del: orphaning %s/%d\n", ap->apr_label, ap->apr_p);
				return 1;
			}
			return 0;
		}
	if (ipf_proxy_debug > 1)
		printf("appr_del: proxy %lx not found\n", (u_long)(uintptr_t)ap);
	return -1;
}

// A proxy that is found comes back with a reference taken, which the caller gives back with
// appr_free.
ap_proxy *
appr_lookup(u_int pr, const char *name)
{
	if (ipf_proxy_debug > 8)
		printf("appr_lookup(%d,%s)\n", pr, name);
	for (ap_proxy *ap = ap_proxies; ap->apr_p != 0; ap++)
		if (ap->apr_p == pr && same_label(ap->apr_label, name)) {
			ap->apr_ref++;
			return ap;
		}
	for (ap_proxy *ap = ap_proxylist; ap != nullptr; ap = ap->apr_next)
		if (ap->apr_p == pr && same_label(ap->apr_label, name)) {
			ap->apr_ref++;
			return ap;
		}
	if (ipf_proxy_debug > 2)
		printf("appr_lookup: failed for %d/%s\n", pr, name);
	return nullptr;
}

// Only lowers the count; nothing is released here, even at zero.
void
appr_free(ap_proxy *ap)
{
	ap->apr_ref--;
}

// Returns 1 when the rule's proxy exists, is not being deleted and handles the packet's protocol.
int
appr_ok(const fr_info *fin, const void *tcp, const ipnat *np)
{
	const ap_proxy *ap = (const ap_proxy *)np->nr_apr;
	if (ap == nullptr || (ap->apr_flags & APR_DELETE) != 0 ||
	    ap->apr_p != fin->fin_sum.ps_proto)
		return 0;
	// A rule that names a destination port cannot be checked against a packet without a transport
	// header.
	if (tcp == nullptr && np->nr_tuc.ftu_dst.frp_port != 0)
		return 0;
	return 1;
}

int
appr_new(fr_info *fin, nat *n)
{
	if (ipf_proxy_debug > 8)
		printf("appr_new(%lx,%lx) \n", (u_long)(uintptr_t)fin, (u_long)(uintptr_t)n);
	// The session needs a rule to name the proxy, and may have only one proxy session at a time.
	if (n->nat_nrule == nullptr || n->nat_aps != nullptr) {
		if (ipf_proxy_debug > 0)
			printf("appr_new: nat_ptr %lx nat_aps %lx\n", (u_long)(uintptr_t)n->nat_nrule,
			    (u_long)(uintptr_t)n->nat_aps);
		return -1;
	}
	ap_proxy *apr = (ap_proxy *)n->nat_nrule->nr_apr;
	if (apr == nullptr || (apr->apr_flags & APR_DELETE) != 0 ||
	    fin->fin_sum.ps_proto != apr->apr_p) {
		if (ipf_proxy_debug > 2 && apr != nullptr)
			printf("appr_new: apr_flags 0x%x p %d/%d\n", apr->apr_flags,
			    fin->fin_sum.ps_proto, apr->apr_p);
		return -1;
	}
	// Zeroed memory matters: the sequence marks and offsets start at 0, and the failure path below
	// can tell whether the proxy attached any data.
	ap_session *aps = (ap_session *)kmem_zalloc(sizeof(*aps), KM_NOSLEEP);
	if (aps == nullptr) {
		if (ipf_proxy_debug > 0)
			printf("appr_new: malloc failed (%lu)\n", (u_long)APS_RECSIZE);
		return -1;
	}
	aps->aps_apr = apr;
	aps->aps_p = fin->fin_sum.ps_proto;
	// The proxy's start runs before the session is on ap_sess_list or in nat_aps, so a failure has
	// nothing to unlink. Only -1 counts as failure, and apr_del is not called then.
	if (apr->apr_new != nullptr && apr->apr_new(fin, aps, n) == -1) {
		// A proxy that leaves aps_psiz at 0 keeps the ownership of aps_data, here as in aps_free.
		if (aps->aps_data != nullptr && aps->aps_psiz != 0)
			kmem_free(aps->aps_data, (size_t)aps->aps_psiz);
		kmem_free(aps, sizeof(*aps));
		if (ipf_proxy_debug > 2)
			printf("appr_new: new(%lx) failed\n", (u_long)(uintptr_t)apr->apr_new);
		return -1;
	}
	aps->aps_nat = n;
	aps->aps_next = ap_sess_list;
	ap_sess_list = aps;
	n->nat_aps = aps;
	return 0;
}

// Returns 0 when the packet may go to the session's proxy and -1 when not. A proxy without a match
// routine, such as ftp, accepts what passes the checks here; ipsec is asked as well.
int
appr_match(fr_info *fin, nat *n)
{
	ap_session *aps = (ap_session *)n->nat_aps;
	if (ipf_proxy_debug > 8)
		printf("appr_match(%lx,%lx) aps %lx ptr %lx\n", (u_long)(uintptr_t)fin,
		    (u_long)(uintptr_t)n, (u_long)(uintptr_t)aps, (u_long)(uintptr_t)n->nat_nrule);
	if ((fin->fin_sum.ps_flags & (FIF_SHORT | FIF_BAD)) != 0) {
		if (ipf_proxy_debug > 0)
			printf("appr_match: flx 0x%x (BAD|SHORT)\n", fin->fin_sum.ps_flags);
		return -1;
	}
	ap_proxy *apr = n->nat_nrule != nullptr ? (ap_proxy *)n->nat_nrule->nr_apr : nullptr;
	if (apr == nullptr || (apr->apr_flags & APR_DELETE) != 0) {
		if (ipf_proxy_debug > 0)
			printf("appr_match:apr %lx apr_flags 0x%x\n", (u_long)(uintptr_t)apr,
			    apr != nullptr ? apr->apr_flags : 0);
		return -1;
	}
	if (apr->apr_match != nullptr) {
		const int result = apr->apr_match(fin, aps, n);
		if (result != 0) {
			if (ipf_proxy_debug > 4)
				printf("appr_match: result %d\n", result);
			return -1;
		}
	}
	return 0;
}

// Accepts null. nat_aps is not cleared here, so a caller whose NAT session lives on must do that,
// as appr_check does on APR_END.
void
aps_free(ap_session *aps)
{
	if (aps == nullptr)
		return;
	for (ap_session **ap = &ap_sess_list; *ap != nullptr; ap = &(*ap)->aps_next)
		if (*ap == aps) {
			*ap = aps->aps_next;
			break;
		}
	// The proxy's own cleanup comes before the frees, as it is handed the session and may still
	// need aps_data.
	if (aps->aps_apr != nullptr && aps->aps_apr->apr_del != nullptr)
		aps->aps_apr->apr_del(aps);
	if (aps->aps_data != nullptr && aps->aps_psiz != 0)
		kmem_free(aps->aps_data, (size_t)aps->aps_psiz);
	kmem_free(aps, sizeof(*aps));
}

namespace {

// Widens a signed offset so that unsigned addition can also subtract: -3 becomes 0xfffffffd, and
// 1000 plus that wraps to 997.
inline uint32_t
sext(int16_t v)
{
	return (uint32_t)(int32_t)v;
}

// Shifts the segment's numbers by what earlier length changes of the
// session's payloads moved them, and records this segment's change.
void
appr_fixseqack(fr_info *fin, uint8_t *tcp, ap_session *aps, int16_t inc)
{
	// The top four bits of byte 12 give the header length in 32-bit words: 0x50 gives 5, thus 20
	// bytes.
	const int hlen = (tcp[12] >> 4) * 4;
	// The payload length after the proxy's edit, since appr_replace has already adjusted
	// fin_pktlen.
	const uint32_t nlen = (uint32_t)(fin->fin_pktlen - fin->fin_iphlen - hlen);
	uint32_t seq = be32dec(tcp + 4), ack = be32dec(tcp + 8);
	// Direction 1 is outbound. The seq pair describes changes to outbound payloads and the ack
	// pair changes to inbound ones, so each segment has its sequence number shifted by one pair
	// and its acknowledgement by the other.
	if (fin->fin_dir == 1) {
		int s = aps->aps_sel[1];
		// Each pair has two slots of mark and offset, and aps_sel tells which is in use. The other
		// slot takes over once its mark is the higher and the segment has passed it.
		if (aps->aps_seqmin[!s] > aps->aps_seqmin[s] && seq > aps->aps_seqmin[!s]) {
			if (ipf_proxy_debug > 7)
				printf("proxy out switch set seq %d -> %d %x > %x\n", s, !s, seq,
				    aps->aps_seqmin[!s]);
			s = !s;
			aps->aps_sel[1] = (int16_t)s;
		}
		// The mark is in shifted numbers while seq is not yet, so the offset is taken off for the
		// comparison. With mark 1022 and offset 3 the limit is 1019: a segment at 1020 becomes
		// 1023, and one resent from 1000 keeps its number.
		if (aps->aps_seqoff[s] != 0 && seq > aps->aps_seqmin[s] - sext(aps->aps_seqoff[s])) {
			seq += sext(aps->aps_seqoff[s]);
			be32enc(tcp + 4, seq);
		}
		if (inc != 0 && seq > aps->aps_seqmin[!s]) {
			aps->aps_seqmin[s] = seq + nlen - 1;
			aps->aps_seqoff[s] = (int16_t)(aps->aps_seqoff[s] + inc);
			if (ipf_proxy_debug > 7)
				printf("proxy seq set %d at %x to %d + %d\n", s, aps->aps_seqmin[s],
				    aps->aps_seqoff[s], inc);
		}
		s = aps->aps_sel[0];
		if (aps->aps_ackmin[!s] > aps->aps_ackmin[s] && ack > aps->aps_ackmin[!s]) {
			if (ipf_proxy_debug > 7)
				printf("proxy out switch set ack %d -> %d %x > %x\n", s, !s, ack,
				    aps->aps_ackmin[!s]);
			s = !s;
			aps->aps_sel[0] = (int16_t)s;
		}
		// The local side acknowledges shifted numbers, so the offset is taken back to give the
		// peer its own. With mark 5015 and offset -4, an acknowledgement of 5016 becomes 5020.
		if (aps->aps_ackoff[s] != 0 && ack > aps->aps_ackmin[s])
			be32enc(tcp + 8, ack - sext(aps->aps_ackoff[s]));
	} else {
		// The marks are kept in the numbers the peer sees: a segment is
		// past one once its own number passes the mark less its offset.
		int s = aps->aps_sel[0];
		if (aps->aps_ackmin[!s] > aps->aps_ackmin[s] &&
		    seq > aps->aps_ackmin[!s] - sext(aps->aps_ackoff[!s])) {
			if (ipf_proxy_debug > 7)
				printf("proxy in switch set ack %d -> %d %x > %x\n", s, !s, seq,
				    aps->aps_ackmin[!s]);
			s = !s;
			aps->aps_sel[0] = (int16_t)s;
		}
		if (aps->aps_ackoff[s] != 0 && seq > aps->aps_ackmin[s] - sext(aps->aps_ackoff[s])) {
			seq += sext(aps->aps_ackoff[s]);
			be32enc(tcp + 4, seq);
		}
		// The new total goes into the idle slot, so the current offset still serves segments below
		// the new mark. A first change at 5000 that cuts 20 bytes to 16 sets mark 5015 and offset
		// -4; the next segment, 5020, passes 5015 + 4, switches slots and becomes 5016.
		if (inc != 0 && seq > aps->aps_ackmin[!s]) {
			aps->aps_ackmin[!s] = seq + nlen - 1;
			aps->aps_ackoff[!s] = (int16_t)(aps->aps_ackoff[s] + inc);
			if (ipf_proxy_debug > 7)
				printf("proxy ack set %d at %x to %d + %d\n", !s, aps->aps_seqmin[!s],
				    aps->aps_seqoff[s], inc);
		}
		s = aps->aps_sel[1];
		if (aps->aps_seqmin[!s] > aps->aps_seqmin[s] && ack > aps->aps_seqmin[!s]) {
			if (ipf_proxy_debug > 7)
				printf("proxy in switch set seq %d -> %d %x > %x\n", s, !s, ack,
				    aps->aps_seqmin[!s]);
			s = !s;
			aps->aps_sel[1] = (int16_t)s;
		}
		if (aps->aps_seqoff[s] != 0) {
			if (ipf_proxy_debug > 7)
				printf("sel %d seqoff %d seq1 %x seqmin %x\n", s, aps->aps_seqoff[s], ack,
				    aps->aps_seqmin[s]);
			// Acknowledgements at or below the mark cover data from before the change and stay as
			// they are. With mark 1022 and offset 3, 1023 becomes 1020.
			if (ack > aps->aps_seqmin[s])
				be32enc(tcp + 8, ack - sext(aps->aps_seqoff[s]));
		}
	}
	if (ipf_proxy_debug > 8)
		printf("appr_fixseqack: seq %x ack %x\n", be32dec(tcp + 4), be32dec(tcp + 8));
}

}  // namespace

// Returns 1 when the packet went through the session, 0 when there is no session for its protocol,
// and -1 when it must be dropped.
int
appr_check(fr_info *fin, nat *n)
{
	const uint32_t fl = fin->fin_sum.ps_flags;
	if ((fl & FIF_BAD) != 0) {
		if (ipf_proxy_debug > 0)
			printf("appr_check: flx 0x%x (BAD)\n", fl);
		return -1;
	}
	const int p = fin->fin_sum.ps_proto;
	// Inbound checksums are verified first because the one written at the end is computed anew and
	// would hide damage done on the way.
	if (fin->fin_dir == 0 && fr_checkl4sum(fin) == -1) {
		if (ipf_proxy_debug > 0)
			printf("appr_check: l4 checksum failure %d\n", p);
		if (p == IPPROTO_TCP)
			frstats[0].fs_tcpbad++;
		return -1;
	}
	ap_session *aps = (ap_session *)n->nat_aps;
	if (aps == nullptr || aps->aps_p != p)
		return 0;
	// The proxy routines need the packet's data gathered together, so a packet with a payload that
	// is not yet marked FIF_COALESCE is coalesced first.
	if (fin->fin_paylen > 0 && (fin->fin_sum.ps_flags & FIF_COALESCE) == 0 &&
	    fr_coalesce(fin) == -1) {
		if (ipf_proxy_debug > 0)
			printf("appr_check: fr_coalesce failed %x\n", fin->fin_sum.ps_flags);
		return -1;
	}
	ap_proxy *apr = aps->aps_apr;
	int err = 0;
	// A direction without a routine, such as inbound for irc, leaves err at 0: continue, with no
	// length change.
	if (fin->fin_dir == 1) {
		if (apr->apr_outpkt != nullptr)
			err = apr->apr_outpkt(fin, aps, n);
	} else if (apr->apr_inpkt != nullptr)
		err = apr->apr_inpkt(fin, aps, n);
	// The verdict is the high half and the length change the low half, as appr_result packs them:
	// APR_BLOCK with -4 is 0x1fffc, which splits into 1 and 0xfffc, or -4 as a signed 16-bit
	// number.
	const int16_t rv = (int16_t)((uint32_t)err >> 16);
	if ((ipf_proxy_debug > 0 && rv != 0) || ipf_proxy_debug > 8)
		printf("appr_check: out %d err %x rv %d\n", fin->fin_dir, (u_int)err, rv);
	// APR_BLOCK drops this packet but keeps the session; APR_END drops the packet and ends the
	// session too.
	if (rv == APR_BLOCK)
		return -1;
	if (rv == APR_END) {
		// Cleared before the free, so that the NAT session keeps no pointer to freed memory.
		n->nat_aps = nullptr;
		aps_free(aps);
		return -1;
	}
	// Fetched only after the coalescing and the proxy, either of which is given fin and may change
	// it.
	uint8_t *l4 = fin->fin_payload;
	if (p == IPPROTO_TCP) {
		// Called even for a change of 0, since earlier changes still shift this segment's numbers.
		// It has to come before the checksum, which covers them.
		appr_fixseqack(fin, l4, aps, (int16_t)(err & 0xffff));
		const uint16_t sum = fr_cksum(fin->fin_mbuf, fin->fin_iphdr, p, l4,
		    fin->fin_iphlen + fin->fin_paylen);
		memcpy(l4 + 16, &sum, 2);
	} else if (p == IPPROTO_UDP && (l4[6] != 0 || l4[7] != 0)) {
		// Reached only if the sender filled in a checksum; in UDP over IPv4 a zero field means
		// there is none, and it is left so.
		uint16_t sum = fr_cksum(fin->fin_mbuf, fin->fin_iphdr, p, l4,
		    fin->fin_iphlen + fin->fin_paylen);
		// A computed sum of zero is sent as 0xffff, because zero would read as no checksum.
		if (sum == 0)
			sum = 0xffff;
		memcpy(l4 + 6, &sum, 2);
	}
	aps->aps_bytes += (uint64_t)fin->fin_pktlen;
	aps->aps_pkts++;
	return 1;
}

int
appr_ctl(ap_ctl *ctl)
{
	// One byte longer than the label field, which may be full and without a terminator.
	char label[17];
	memcpy(label, ctl->apc_label, 16);
	label[16] = '\0';
	ap_proxy *ap = appr_lookup(ctl->apc_p, label);
	if (ap == nullptr) {
		if (ipf_proxy_debug > 1)
			printf("appr_ctl: can't find %s/%d\n", label, ctl->apc_p);
		return ESRCH;
	}
	int error;
	if (ap->apr_ctl == nullptr) {
		if (ipf_proxy_debug > 1)
			printf("appr_ctl: no ctl function for %s/%d\n", label, ctl->apc_p);
		error = ENXIO;
	} else {
		error = ap->apr_ctl(ap, ctl);
		if (error != 0 && ipf_proxy_debug > 1)
			printf("appr_ctl: %s/%d ctl error %d\n", label, ctl->apc_p, error);
	}
	// The reference from appr_lookup is held until the control routine is done, so an appr_del
	// meanwhile reports the proxy as still in use.
	appr_free(ap);
	return error;
}

int
appr_ioctl(void *data, u_long cmd)
{
	if (cmd != NATIOC_PROXY)
		return EINVAL;
	ap_ctl ctl;
	memset(&ctl, 0, sizeof(ctl));
	// Only the first 36 bytes come from the caller; apc_kdata lies beyond them and stays null
	// unless data is copied in below.
	memcpy(&ctl, data, APC_RECSIZE);
	void *copy = nullptr;
	if (ctl.apc_dsize != 0) {
		// Bounds the allocation a request can ask for; exactly 65536 bytes is still accepted.
		if (ctl.apc_dsize > 65536)
			return ENOMEM;
		copy = kmem_alloc(ctl.apc_dsize, KM_SLEEP);
		if (copy == nullptr)
			return ENOMEM;
		if (copyin((const void *)(uintptr_t)ctl.apc_data, copy, ctl.apc_dsize) != 0) {
			kmem_free(copy, ctl.apc_dsize);
			return EFAULT;
		}
		ctl.apc_kdata = copy;
	}
	const int error = appr_ctl(&ctl);
	// The copy lives only for the call, so a control routine must not keep apc_kdata, and must
	// leave apc_dsize alone because the free uses it. Nothing is copied back to the user.
	if (copy != nullptr)
		kmem_free(copy, ctl.apc_dsize);
	return error;
}

// A data-channel session a proxy makes for the connection its peer is
// about to open. A proxy's start already runs under the creation lock.
nat *
appr_newslave(fr_info *fi, ipnat *np, void **ownerp, uint32_t flags, int dir)
{
	// Entering a mutex this thread already owns would deadlock, so the lock is taken, and later
	// left, only if the caller did not have it.
	const bool held = mutex_owned(&ipf_nat_new);
	if (!held)
		mutex_enter(&ipf_nat_new);
	nat *n = nat_new(fi, np, ownerp, flags, dir);
	if (!held)
		mutex_exit(&ipf_nat_new);
	if (n == nullptr)
		return nullptr;
	// Marks the packet as running against its session: outbound on an inbound session, or inbound
	// on an outbound one.
	fi->fin_reverse = (fi->fin_dir == 1 && n->nat_dir == NAT_INBOUND) ||
	    (fi->fin_dir == 0 && n->nat_dir == NAT_OUTBOUND);
	mutex_enter(&n->nat_lock);
	nat_update(fi, n);
	mutex_exit(&n->nat_lock);
	return n;
}

// A proxy session goes while its data channel lives on: the state entry
// expires at the next tick, and neither keeps a pointer into the
// session's data (owner words, the channel's own rule).
void
appr_letgo(ipstate **isp, nat **np, ipnat *rule)
{
	rw_enter(&ipf_state, RW_READER);
	if (*isp != nullptr) {
		(*isp)->se_tqe.qe_die = fr_ticks + 1;
		(*isp)->se_ownerp = nullptr;
		// Due at the next tick, the entry must not wait behind others in its queue that expire
		// later.
		fr_queuefront(&(*isp)->se_tqe);
		*isp = nullptr;
	}
	rw_exit(&ipf_state);
	if (*np != nullptr) {
		(*np)->nat_ownerp = nullptr;
		// The NAT session's use of the rule is given up together with its pointer to it, so rule
		// has to be the one nat_nrule names.
		atomic_dec_uint((volatile u_int *)&rule->nr_use);
		(*np)->nat_nrule = nullptr;
		*np = nullptr;
	}
}

// The static rule a proxy names as the creator of its state entries.
void
appr_initfr(frentry *fr, uint32_t flags, int *initp)
{
	memset(fr, 0, sizeof(*fr));
	fr->fe_flags = flags;
	// The rule starts with one reference of its own, which appr_finifr does not drop.
	fr->fe_refcnt = 1;
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NET);
	*initp = 1;
}

void
appr_finifr(frentry *fr, int *initp)
{
	// The flag set by appr_initfr makes a second call, or one without a start, do nothing, so the
	// mutex is destroyed once.
	if (*initp == 0)
		return;
	mutex_destroy(&fr->fe_lock);
	*initp = 0;
}

// Replaces oldlen bytes at offset at of the packet by newlen new ones,
// the bytes after them moved by the difference, and corrects the IP
// length; 0, or -1 when the packet cannot be made so.
int
appr_replace(fr_info *fin, int at, int oldlen, const void *newb, int newlen)
{
	struct mbuf *m = fin->fin_mbuf;
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	// Offsets here count from the start of the mbuf chain, so anything before the IP header is
	// included. With 14 bytes in front and ip_len 100, end is 114; replacing 10 bytes at 60 leaves
	// a tail of 44 from offset 70.
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int end = ipoff + ip->ip_len;
	const int tail_off = at + oldlen;
	const int tail_len = end - tail_off;
	const int inc = newlen - oldlen;
	// Refuses a range that runs past the datagram, or a result too long for the 16-bit IP length.
	// The packet is still untouched.
	if (tail_len < 0 || ip->ip_len + inc > 65535)
		return -1;
	uint8_t *tail = nullptr;
	if (tail_len > 0) {
		// The tail is set aside because longer new bytes would overwrite its start before it could
		// be moved.
		tail = (uint8_t *)kmem_alloc((size_t)tail_len, KM_NOSLEEP);
		if (tail == nullptr)
			return -1;
		m_copydata(m, tail_off, tail_len, tail);
	}
	// Link-layer padding after the datagram would end up inside it.
	if (m->m_pkthdr.len > end)
		m_adj(m, end - m->m_pkthdr.len);
	m_copyback(m, at, newlen, newb);
	if (tail != nullptr) {
		m_copyback(m, at + newlen, tail_len, tail);
		kmem_free(tail, (size_t)tail_len);
	}
	// After a shrink, old bytes remain at the end; a negative count trims them from there.
	if (inc < 0)
		m_adj(m, inc);
	// m_copyback reports no failure, so a chain that could not be extended shows up only as a
	// wrong length. Unlike the earlier failures, this one leaves the packet already changed.
	if (m->m_pkthdr.len != end + inc)
		return -1;
	if (inc != 0) {
		const uint16_t olen = ip->ip_len;
		ip->ip_len = (uint16_t)(ip->ip_len + inc);
		fix_datacksum(&ip->ip_sum, nat_sumdiff(olen, ip->ip_len));
		// Both lengths follow the edit so that appr_check sums and measures the new payload. The
		// transport checksum is not corrected here.
		fin->fin_paylen += inc;
		fin->fin_pktlen += inc;
	}
	return 0;
}

// d->fi is the caller's copy of fin.
void
appr_syn_begin(appr_syn *d, fr_info *fin, const nat *n, frentry *fr, uint16_t sport,
    uint16_t dport, uint16_t win, uint32_t src, uint32_t dst)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	memset(d->th, 0, sizeof(d->th));
	be16enc(d->th, sport);
	be16enc(d->th + 2, dport);
	// A header of five words, 20 bytes, without options.
	d->th[12] = 5 << 4;
	d->th[13] = TH_SYN;
	be16enc(d->th + 14, win);
	// Points into d itself, so d must stay in place for as long as d->fi is used.
	d->fi.fin_payload = d->th;
	d->fi.fin_paylen = 20;
	d->fi.fin_pktlen = d->fi.fin_iphlen + 20;
	d->fi.fin_rule = fr;
	d->fi.fin_dir = n->nat_dir;
	d->fi.fin_sum.ps_flags &= 0x80008007;
	d->fi.fin_tcpflags = TH_SYN;
	d->fi.fin_data[0] = sport;
	d->fi.fin_data[1] = dport;
	d->fi.fin_sum.ps_src[0] = src;
	d->fi.fin_sum.ps_dst[0] = dst;
	// The real packet's IP header is borrowed for the SYN, so the old length and source are kept
	// for appr_syn_end, which must run before the packet goes on.
	d->ip_len = ip->ip_len;
	d->ip_src = ip->ip_src.s_addr;
	ip->ip_len = (uint16_t)(d->fi.fin_iphlen + 20);
	ip->ip_src.s_addr = src;
}

// Makes the session and the state entry for the data connection.
void
appr_syn_open(appr_syn *d, const nat *n, uint32_t flags, uint32_t stflags)
{
	if (n->nat_dir == NAT_INBOUND)
		flags |= NAT_NOTRULEPORT;
	// No state entry is made when the session cannot be, and the caller is not told.
	if (appr_newslave(&d->fi, n->nat_nrule, nullptr, flags | NAT_SLAVE, n->nat_dir) == nullptr)
		return;
	d->fi.fin_iface = nullptr;
	// For an inbound session the state entry is made with the inside host as destination. This
	// follows appr_newslave, which needs the destination given to appr_syn_begin.
	if (n->nat_dir == NAT_INBOUND)
		d->fi.fin_sum.ps_dst[0] = n->nat_inip[0];
	(void)fr_addstate(&d->fi, nullptr, stflags);
}

// Needed after every appr_syn_begin, whether or not appr_syn_open managed to make anything.
void
appr_syn_end(appr_syn *d, fr_info *fin)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	ip->ip_len = d->ip_len;
	ip->ip_src.s_addr = d->ip_src;
}

// The data connection's session, when it was made already.
nat *
appr_synlookup(fr_info *fi, const nat *n, uint32_t flags)
{
	// The direction comes from the control session n, not from the packet; both lookups get the
	// same inside and outside addresses.
	if (n->nat_dir == NAT_OUTBOUND)
		return nat_outlookup(fi, flags | NAT_SEARCH, n->nat_p, n->nat_inip[0], n->nat_oip[0]);
	return nat_inlookup(fi, flags | NAT_SEARCH, n->nat_p, n->nat_inip[0], n->nat_oip[0]);
}
