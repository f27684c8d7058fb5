// The RPC bind proxy: calls to the binding service (program 100000)
// remembered by transaction id; a reply that names a service's port
// opens a NAT template and a state template for the client's next calls,
// and universal addresses are rewritten between outside and inside.

#include "dist/ipf/netinet/ip_proxy_rpcb.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"

// Follows calls to the RPC binding service through a redirect and opens the ports its answers
// name. The inbound hook parses the datagram and files a request under its transaction id in the
// session's list; the outbound hook finds that request, reads the answer in the form it recorded,
// and has ippr_rpcb_getnat set up NAT and state templates before the answer leaves. rb_lock guards
// the list and its reference counts but is dropped while an answer is parsed, so the outbound hook
// holds its own reference. ippr_rpcb_new must have run first, since both hooks refuse a session
// without data.
int rpcbcnt;
struct frentry rpcbfr;

namespace {

int rpcb_proxy_init;
const int RPCB_ERR = appr_result(APR_BLOCK, 0);

// A message copied out of the packet, read as XDR words.
struct rpc_msg {
	// copy_msg fills this with no bound except its max argument, so no caller may pass a max above
	// RPCB_MAXMSG.
	uint8_t buf[RPCB_MAXMSG];
	int len;
	// Readers advance this only after checking the bytes left, so 0 <= pos <= len holds
	// throughout.
	int pos;
};

// Takes the next big-endian word. On a short message it returns false and leaves both pos and *v
// untouched.
bool
word(rpc_msg *m, uint32_t *v)
{
	if (m->len - m->pos < 4)
		return false;
	*v = be32dec(m->buf + m->pos);
	m->pos += 4;
	return true;
}

bool
ippr_rpcb_skipauth(rpc_msg *m)
{
	uint32_t flavour, len;
	if (!word(m, &flavour) || !word(m, &len))
		return false;
	// Bounded before rounding up: a length of 0xfffffffe plus 3 would wrap to 1, round to 0 and
	// pass the next test.
	if (len > (uint32_t)RPCB_MAXMSG)
		return false;
	const int padded = (int)((len + 3) & ~3u);
	if (padded > m->len - m->pos)
		return false;
	m->pos += padded;
	return true;
}

// Accepts a protocol name as an XDR string: a length word of 3, three letters and a zero pad byte,
// 8 bytes in all. The position moves only on success.
bool
ippr_rpcb_getproto(rpc_msg *m, int *proto)
{
	if (m->len - m->pos < 8 || be32dec(m->buf + m->pos) != 3)
		return false;
	const uint8_t *s = m->buf + m->pos + 4;
	if (s[3] != 0)
		return false;
	if (memcmp(s, "tcp", 3) == 0)
		*proto = IPPROTO_TCP;
	else if (memcmp(s, "udp", 3) == 0)
		*proto = IPPROTO_UDP;
	else
		return false;
	m->pos += 8;
	return true;
}

// A universal address: where its length word lies and its six numbers.
struct uaddr {
	int at;		// offset of the length word
	int padded;	// bytes of the text with its padding
	uint8_t addr[4];
	uint8_t port[2];
};

bool
ippr_rpcb_getuaddr(rpc_msg *m, uaddr *u)
{
	uint32_t len;
	const int at = m->pos;
	// The shortest text, 0.0.0.0.0.0, has 11 characters and the longest, 255.255.255.255.255.255,
	// has 23.
	if (!word(m, &len) || len < 11 || len > 23)
		return false;
	const int padded = (int)((len + 3) & ~3u);
	if (padded > m->len - m->pos)
		return false;
	const char *s = (const char *)m->buf + m->pos;
	m->pos += padded;
	uint32_t v[6] = {};
	int n = 0;
	bool digit = false;
	for (uint32_t i = 0; i < len; i++) {
		const char c = s[i];
		if (c >= '0' && c <= '9') {
			v[n] = v[n] * 10 + (uint32_t)(c - '0');
			// Tested after each digit, so a value never grows past 255 * 10 + 9 and cannot
			// overflow.
			if (v[n] > 255)
				return false;
			digit = true;
		} else if (c == '.' && digit && n < 5) {
			// n < 5 keeps the index inside v, and the digit flag rejects empty numbers such as
			// "1..2".
			n++;
			digit = false;
		} else
			return false;
	}
	if (n != 5 || !digit)
		return false;
	u->at = at;
	u->padded = padded;
	for (int i = 0; i < 4; i++)
		u->addr[i] = (uint8_t)v[i];
	// The last two numbers are the high and low byte of the port: 10.0.0.5.4.1 means port 4 * 256
	// + 1 = 1025.
	u->port[0] = (uint8_t)v[4];
	u->port[1] = (uint8_t)v[5];
	return true;
}

// One entry of an address list: its address, its network id (which
// gives the protocol), the semantics word, the family "inet" and the
// protocol name.
bool
ippr_rpcb_getlistent(rpc_msg *m, uaddr *u, int *proto)
{
	uint32_t semantics;
	int p;
	if (!ippr_rpcb_getuaddr(m, u) || !ippr_rpcb_getproto(m, proto) || !word(m, &semantics))
		return false;
	if (m->len - m->pos < 8 || be32dec(m->buf + m->pos) != 4 ||
	    memcmp(m->buf + m->pos + 4, "inet", 4) != 0)
		return false;
	m->pos += 8;
	return ippr_rpcb_getproto(m, &p) && p == *proto;
}

// Replaces the addresses u (in message order) with the given address
// and the given port, or each one's own when port is null; the words
// between and after them are moved by the change. Returns the change or
// -1.
int
rewrite_uaddrs(fr_info *fin, const rpc_msg *m, const uaddr *u, int cnt, const uint8_t addr[4],
    const uint8_t *port)
{
	if (cnt == 0)
		return 0;
	uint8_t out[RPCB_MAXMSG] = {};
	int o = 0, delta = 0;
	for (int k = 0; k < cnt; k++) {
		const uint8_t *pb = port != nullptr ? port : u[k].port;
		char text[24];
		const int tlen = snprintf(text, sizeof(text), "%u.%u.%u.%u.%u.%u", addr[0], addr[1],
		    addr[2], addr[3], pb[0], pb[1]);
		const int padded = (tlen + 3) & ~3;
		const int end = k + 1 < cnt ? u[k + 1].at : m->len;
		const int gap = end - (u[k].at + 4 + u[k].padded);
		// Both lengths are multiples of 4, so delta is too and cannot be confused with the -1 for
		// failure. Replacing 10.0.0.5.4.1 (12 bytes) with 192.168.100.20.4.1 (18 characters,
		// padded to 20) adds 8.
		delta += padded - u[k].padded;
		if (m->len + delta > RPCB_MAXMSG)
			return -1;
		be32enc(out + o, (uint32_t)tlen);
		o += 4;
		memset(out + o, 0, (size_t)padded);
		memcpy(out + o, text, (size_t)tlen);
		o += padded;
		memcpy(out + o, m->buf + u[k].at + 4 + u[k].padded, (size_t)gap);
		o += gap;
	}
	struct mbuf *mb = fin->fin_mbuf;
	// The 8 skips the UDP header, so offsets within the message can be added directly.
	const int base = (int)(fin->fin_payload - mtod(mb, uint8_t *)) + 8;
	if (appr_replace(fin, base + u[0].at, m->len - u[0].at, out, o) != 0)
		return -1;
	if (delta != 0) {
		uint8_t *udp = fin->fin_payload;
		// The UDP length field sits at byte 4 of the header and has to follow the new message
		// size.
		be16enc(udp + 4, (uint16_t)(be16dec(udp + 4) + delta));
	}
	return delta;
}

// Fragments and truncated packets are refused because only part of the message would be parsed.
// The limits are for the message alone, while fin_paylen also counts the 8-byte UDP header.
bool
copy_msg(fr_info *fin, rpc_msg *m, int min, int max)
{
	if ((fin->fin_sum.ps_flags & (FIF_FRAG | FIF_SHORT)) != 0)
		return false;
	if (fin->fin_paylen < min + 8 || fin->fin_paylen > max + 8)
		return false;
	struct mbuf *mb = fin->fin_mbuf;
	m->len = fin->fin_paylen - 8;
	m->pos = 0;
	m_copydata(mb, (int)(fin->fin_payload - mtod(mb, uint8_t *)) + 8, m->len, m->buf);
	return true;
}

// Drops one reference; the last one unlinks and frees the request, so the caller must not touch rq
// afterwards unless it holds another.
void
ippr_rpcb_deref(rpcb_session *rs, rpcb_request *rq)
{
	KASSERT(mutex_owned(&rs->rb_lock));
	if (--rq->rq_ref > 0)
		return;
	*rq->rq_pnext = rq->rq_next;
	if (rq->rq_next != nullptr)
		rq->rq_next->rq_pnext = rq->rq_pnext;
	kmem_free(rq, sizeof(*rq));
	rpcbcnt--;
}

rpcb_request *
lookup_req(rpcb_session *rs, uint32_t xid)
{
	for (rpcb_request *rq = rs->rb_list; rq != nullptr; rq = rq->rq_next)
		if (rq->rq_xid == xid)
			return rq;
	return nullptr;
}

// Opens the port a reply names for the client it goes to: a NAT template
// cloned per client port and a state template. The caller holds the NAT
// tables as reader; creation is serialised by ipf_nat_new.
int
ippr_rpcb_getnat(fr_info *fin, nat *n, int proto, uint32_t port)
{
	fr_info fi = *fin;
	// A made-up transport header for a packet that has not arrived: only the destination port is
	// set, plus header length and SYN for TCP. The source port stays 0 because the templates leave
	// it open.
	uint8_t th[20] = {};
	const int hsize = proto == IPPROTO_TCP ? 20 : 8;
	be16enc(th + 2, (uint16_t)port);
	if (proto == IPPROTO_TCP) {
		th[12] = 5 << 4;
		th[13] = TH_SYN;
		fi.fin_tcpflags = TH_SYN;
	}
	fi.fin_sum.ps_proto = (uint8_t)proto;
	fi.fin_sum.ps_src[0] = fin->fin_sum.ps_dst[0];
	fi.fin_sum.ps_dst[0] = n->nat_outip[0];
	fi.fin_data[0] = 0;
	fi.fin_data[1] = (uint16_t)port;
	fi.fin_dir = 0;
	fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	fi.fin_payload = th;
	fi.fin_paylen = hsize;
	fi.fin_pktlen = fi.fin_iphlen + hsize;
	// FIF_NOCOUNT makes this a probe that clones no template. A hit comes back with ipf_state
	// held, so it is released at once, and from here on the pointer is only compared with null.
	ipstate *is = fr_stlookup(&fi, th, nullptr);
	if (is != nullptr)
		rw_exit(&ipf_state);
	const uint32_t pflag = proto == IPPROTO_TCP ? NAT_TCP : NAT_UDP;
	nat *tn = nat_inlookup(&fi, NAT_SEARCH | NAT_WILDSPORT | pflag, (u_int)proto,
	    fi.fin_sum.ps_src[0], fi.fin_sum.ps_dst[0]);
	if (tn != nullptr && is != nullptr)
		return 0;
	fi.fin_rule = &rpcbfr;
	fi.fin_sum.ps_flags &= ~(uint32_t)FIF_NOCOUNT;
	if (tn == nullptr) {
		ipnat *np = n->nat_nrule;
		if (np == nullptr)
			return -1;
		// The redirect rule itself is borrowed: it is edited to describe just this one port,
		// handed to appr_newslave, then put back from the saved bytes. nr_apr is cleared meanwhile
		// and restored separately.
		uint8_t saved[NR_RECSIZE];
		void *apr = np->nr_apr;
		memcpy(saved, np, NR_RECSIZE);
		np->nr_apr = nullptr;
		np->nr_pmin = np->nr_pmax = (uint16_t)port;
		np->nr_pnext = htons((uint16_t)port);
		np->nr_p = proto;
		np->nr_space = 1;
		np->nr_ippip = 1;
		np->nr_flags = pflag;
		memset(np->nr_plabel, 0, sizeof(np->nr_plabel));
		fi.fin_dir = 0;
		tn = appr_newslave(&fi, np, nullptr, NAT_WILDSPORT | NAT_SLAVE | NAT_CLONE | pflag,
		    NAT_INBOUND);
		// The saved words hide the reference the new session took.
		memcpy(np, saved, NR_RECSIZE);
		np->nr_apr = apr;
		if (tn == nullptr)
			return -1;
		np->nr_use++;
		fi.fin_reverse = 0;
	}
	if (is == nullptr) {
		// The NAT lookup used the outside address, but the state entry describes the translated
		// packet and so takes the inside one. FIF_STATE must be off or fr_addstate refuses the
		// record.
		fi.fin_sum.ps_dst[0] = n->nat_inip[0];
		fi.fin_sum.ps_flags &= ~(uint32_t)FIF_STATE;
		fi.fin_sum.ps_flags |= FIF_NATED;
		if (fr_addstate(&fi, nullptr, SE_WILD_SPORT | SE_CLONE) == nullptr)
			return -1;
	}
	return 0;
}

}  // namespace

int
ippr_rpcb_init(void)
{
	rpcbcnt = 0;
	appr_initfr(&rpcbfr, FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &rpcb_proxy_init);
	return 0;
}

void
ippr_rpcb_fini(void)
{
	appr_finifr(&rpcbfr, &rpcb_proxy_init);
}

int
ippr_rpcb_new(fr_info *, ap_session *aps, nat *)
{
	rpcb_session *rs = (rpcb_session *)kmem_zalloc(sizeof(*rs), KM_NOSLEEP);
	if (rs == nullptr)
		return -1;
	mutex_init(&rs->rb_lock, MUTEX_SPIN, IPL_NET);
	aps->aps_data = rs;
	aps->aps_psiz = (int32_t)sizeof(*rs);
	return 0;
}

// Frees every request whatever its reference count and then destroys the lock, so no hook may
// still be using the session.
void
ippr_rpcb_del(ap_session *aps)
{
	rpcb_session *rs = (rpcb_session *)aps->aps_data;
	if (rs == nullptr)
		return;
	mutex_enter(&rs->rb_lock);
	while (rs->rb_list != nullptr) {
		rpcb_request *rq = rs->rb_list;
		rs->rb_list = rq->rq_next;
		kmem_free(rq, sizeof(*rq));
		rpcbcnt--;
	}
	mutex_exit(&rs->rb_lock);
	mutex_destroy(&rs->rb_lock);
}

int
ippr_rpcb_in(fr_info *fin, ap_session *aps, nat *n)
{
	rpcb_session *rs = (rpcb_session *)aps->aps_data;
	rpc_msg m;
	// 40 bytes is the smallest call: six header words and two empty authentication fields of 8
	// bytes each.
	if (rs == nullptr || !copy_msg(fin, &m, 40, RPCB_MAXMSG))
		return RPCB_ERR;
	uint32_t xid, type, rpcvers, prog, vers, proc;
	if (!word(&m, &xid) || !word(&m, &type) || type != 0 || !word(&m, &rpcvers) ||
	    rpcvers != 2 || !word(&m, &prog) || prog != 100000 || !word(&m, &vers) ||
	    !word(&m, &proc) || !ippr_rpcb_skipauth(&m) || !ippr_rpcb_skipauth(&m))
		return RPCB_ERR;
	int rtype, proto;
	uaddr u;
	bool rewrite = false;
	if (vers == 2) {
		// GETPORT carries four words, program, version, protocol and port, so the protocol lies at
		// offset 8.
		if (proc != 3 || m.len - m.pos != 16)
			return RPCB_ERR;
		proto = (int)be32dec(m.buf + m.pos + 8);
		if (proto != IPPROTO_TCP && proto != IPPROTO_UDP)
			return RPCB_ERR;
		rtype = RPCB_RES_PMAP;
	} else if (vers == 3 || vers == 4) {
		if (proc == 3) {
			rtype = RPCB_RES_STRING;
			proto = fin->fin_sum.ps_proto;
		} else if (proc == 11 && vers == 4) {
			// The entries of the answer name their own protocols.
			rtype = RPCB_RES_LIST;
			proto = 0;
		} else
			return RPCB_ERR;
		int netproto;
		uint32_t owner;
		if (m.len - m.pos < 20)
			return RPCB_ERR;
		m.pos += 8;
		if (!ippr_rpcb_getproto(&m, &netproto) || !ippr_rpcb_getuaddr(&m, &u) ||
		    !word(&m, &owner) || owner != 0 || m.pos != m.len)
			return RPCB_ERR;
		uint8_t oport[2];
		be16enc(oport, ntohs(n->nat_outport));
		// The client must name the address and port it reached the service on, which are the
		// outside ones of this session.
		if (memcmp(u.addr, &n->nat_outip[0], 4) != 0 || memcmp(u.port, oport, 2) != 0)
			return RPCB_ERR;
		rewrite = n->nat_inip[0] != n->nat_outip[0] || n->nat_inport != n->nat_outport;
	} else
		return RPCB_ERR;

	mutex_enter(&rs->rb_lock);
	rpcb_request *rq = lookup_req(rs, xid);
	// A repeated call with a known id adds a reference rather than a second record, and keeps the
	// type and protocol of the first. The limit on requests therefore applies only to new ids.
	if (rq != nullptr)
		rq->rq_ref++;
	else {
		if (rpcbcnt >= RPCB_MAXREQS ||
		    (rq = (rpcb_request *)kmem_zalloc(sizeof(*rq), KM_NOSLEEP)) == nullptr) {
			mutex_exit(&rs->rb_lock);
			return RPCB_ERR;
		}
		rq->rq_xid = xid;
		rq->rq_type = rtype;
		rq->rq_proto = proto;
		rq->rq_ref = 1;
		rq->rq_next = rs->rb_list;
		if (rs->rb_list != nullptr)
			rs->rb_list->rq_pnext = &rq->rq_next;
		rq->rq_pnext = &rs->rb_list;
		rs->rb_list = rq;
		rpcbcnt++;
	}
	mutex_exit(&rs->rb_lock);
	if (!rewrite)
		return 0;
	uint8_t iport[2];
	be16enc(iport, ntohs(n->nat_inport));
	const int delta = rewrite_uaddrs(fin, &m, &u, 1, (const uint8_t *)&n->nat_inip[0], iport);
	return delta == -1 ? RPCB_ERR : appr_result(APR_CONTINUE, delta);
}

int
ippr_rpcb_out(fr_info *fin, ap_session *aps, nat *n)
{
	rpcb_session *rs = (rpcb_session *)aps->aps_data;
	rpc_msg m;
	// 20 bytes covers id, type, status and an empty verifier of 8 bytes, the least a reply can
	// hold.
	if (rs == nullptr || !copy_msg(fin, &m, 20, 604))
		return RPCB_ERR;
	uint32_t xid = be32dec(m.buf);
	mutex_enter(&rs->rb_lock);
	rpcb_request *rq = lookup_req(rs, xid);
	if (rq == nullptr) {
		mutex_exit(&rs->rb_lock);
		return RPCB_ERR;
	}
	// Keeps the request alive once the lock is dropped, even if another reply finishes it in the
	// meantime.
	rq->rq_ref++;
	mutex_exit(&rs->rb_lock);

	// finish: both the held and the pending reference go.
	int result = RPCB_ERR;
	bool finish = false;
	uint32_t w, type, status, astat;
	m.pos = 4;
	if (!word(&m, &type) || type != 1 || !word(&m, &status))
		goto out;
	// A denied call names no port, so the reply passes unchanged and the request is finished.
	if (status == 1) {
		result = 0;
		finish = true;
		goto out;
	}
	if (status != 0 || !ippr_rpcb_skipauth(&m) || !word(&m, &astat))
		goto out;
	if (astat != 0) {
		result = 0;
		finish = true;
		goto out;
	}
	switch (rq->rq_type) {
	case RPCB_RES_PMAP:
		if (m.len - m.pos != 4 || !word(&m, &w))
			goto out;
		// Port 0 means the service is not registered: nothing to open.
		if (w == 0) {
			result = 0;
			finish = true;
		} else if (w < 65536 && ippr_rpcb_getnat(fin, n, rq->rq_proto, w) == 0) {
			result = 0;
			finish = true;
		}
		break;
	case RPCB_RES_STRING: {
		if (m.len - m.pos == 4 && be32dec(m.buf + m.pos) == 0) {
			result = 0;
			finish = true;
			break;
		}
		uaddr u;
		if (!ippr_rpcb_getuaddr(&m, &u) || memcmp(u.addr, &n->nat_inip[0], 4) != 0)
			break;
		if (ippr_rpcb_getnat(fin, n, rq->rq_proto, (uint32_t)u.port[0] * 256 + u.port[1]) != 0)
			break;
		int delta = 0;
		if (n->nat_inip[0] != n->nat_outip[0]) {
			delta = rewrite_uaddrs(fin, &m, &u, 1, (const uint8_t *)&n->nat_outip[0], nullptr);
			if (delta == -1)
				break;
		}
		result = appr_result(APR_CONTINUE, delta);
		finish = true;
		break;
	}
	case RPCB_RES_LIST: {
		if (!word(&m, &w) || w > 1)
			break;
		if (w == 0) {
			result = 0;
			finish = true;
			break;
		}
		uaddr u[RPCB_MAXLIST];
		int proto[RPCB_MAXLIST];
		int cnt = 0;
		// A word of 1 precedes each entry and 0 ends the list. The whole list is parsed before any
		// port is opened, so a malformed one opens nothing.
		while (w == 1) {
			if (cnt == RPCB_MAXLIST || !ippr_rpcb_getlistent(&m, &u[cnt], &proto[cnt]) ||
			    !word(&m, &w) || w > 1)
				goto out;
			cnt++;
		}
		if (m.pos != m.len)
			break;
		for (int k = 0; k < cnt; k++)
			if (ippr_rpcb_getnat(fin, n, proto[k],
			    (uint32_t)u[k].port[0] * 256 + u[k].port[1]) != 0)
				goto out;
		int delta = 0;
		if (n->nat_inip[0] != n->nat_outip[0]) {
			delta = rewrite_uaddrs(fin, &m, u, cnt, (const uint8_t *)&n->nat_outip[0],
			    nullptr);
			if (delta == -1)
				break;
		}
		result = appr_result(APR_CONTINUE, delta);
		finish = true;
		break;
	}
	default:
		printf("illegal rx_type %d\n", rq->rq_type);
		panic("ipf_panic");
	}
// A refused reply gives back only the reference held here, leaving the request for a later answer.
// For a call sent twice the count is 2, 3 while held, and 1 after a finished reply, so the second
// answer still finds it.
out:
	mutex_enter(&rs->rb_lock);
	if (finish)
		ippr_rpcb_deref(rs, rq);
	ippr_rpcb_deref(rs, rq);
	mutex_exit(&rs->rb_lock);
	return result;
}
