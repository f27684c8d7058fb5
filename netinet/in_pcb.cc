// IPv4 protocol control blocks: tables, binding with the reserved and
// ephemeral port rules, connection, lookups and notifications.

#include "sys/types.h"
#include "sys/md5.h"
#include "sys/arc4random.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/kauth.h"
#include "sys/hash.h"
#include "sys/lwp.h"
#include "sys/arc4random.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_vtw.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/ipsec.h"

#pragma weak ipsec_init_policy
#pragma weak ipsec4_delete_pcbpolicy
#pragma weak ipsec_pcbconn
#pragma weak ipsec_pcbdisconn
#pragma weak in6_pcbtable_of
#pragma weak in6_pcblookup_port

// Keeps the IPv4 control blocks and finds them by port, by bound address or by connection. Each
// block sits on its table's queue from in_pcballoc to in_pcbdetach, and in_pcbstate moves it
// between the hash chains as it is bound, connected and disconnected. Binding tests a given port
// against other users' sockets, dual IPv6 sockets and vestiges, or has portalgo_pick choose one;
// connecting binds first if there is no port yet. Addresses and ports in a block are in network
// order, and the hash functions convert them.
struct pool inpcb_pool;
// When nonzero in a DIAGNOSTIC kernel, the connect and bind lookups print each miss.
int in_pcbnotifymiss;

namespace {

// inpt_porthash is a mask from hashinit, not a table size. With a mask of 127, ports 80 and 1104
// share bucket 80, so walkers must still compare the port.
struct inpcbhead *
porthash(struct inpcbtable *t, uint16_t lport)
{
	return &t->inpt_porthashtbl[ntohs(lport) & t->inpt_porthash];
}

// The sum may wrap, which does no harm as only its low bits are used. Different connections can
// share a bucket, so all four ends have to be compared on the chain.
struct inpcbhead *
conhash(struct inpcbtable *t, struct in_addr fa, uint16_t fp, struct in_addr la, uint16_t lp)
{
	const uint32_t h = ntohl(fa.s_addr) + ntohs(fp) + ntohl(la.s_addr) + ntohs(lp);
	return &t->inpt_connecthashtbl[h & t->inpt_connecthash];
}

void
pcb_rehash(struct inpcb *inp)
{
	struct inpcbtable *t = inp->inp_table;
	if (inp->inp_state != INP_ATTACHED)
		LIST_REMOVE(inp, inp_hash);
	if (inp->inp_state == INP_CONNECTED)
		LIST_INSERT_HEAD(conhash(t, inp->inp_faddr, inp->inp_fport, inp->inp_laddr,
		    inp->inp_lport), inp, inp_hash);
	else if (inp->inp_state == INP_BOUND)
		LIST_INSERT_HEAD(&t->inpt_bindhashtbl[ntohs(inp->inp_lport) & t->inpt_bindhash], inp,
		    inp_hash);
}

// A busy connection stays at the head of its bucket.
struct inpcb *
to_front(struct inpcbhead *head, struct inpcb *inp)
{
	// This relinks the chain, so even a lookup changes the table and needs the protection of an
	// update. Callers return at once and do not continue their walk after it.
	if (LIST_FIRST(head) != inp) {
		LIST_REMOVE(inp, inp_hash);
		LIST_INSERT_HEAD(head, inp, inp_hash);
	}
	return inp;
}

} // namespace

// A bound or connected block is on two chains: the port chain through inp_lhash, and the bind or
// connect chain through inp_hash. Set the addresses and ports that the new state hashes by before
// calling. The old entry is unlinked through its links, not its keys, so changing the addresses
// beforehand does not hurt the removal.
void
in_pcbstate(struct inpcb *inp, int state)
{
	struct inpcbtable *t = inp->inp_table;
	if (inp->inp_state > INP_ATTACHED)
		LIST_REMOVE(inp, inp_hash);
	// The port chain changes only on entering or leaving INP_ATTACHED; going from bound to
	// connected leaves the block where it is.
	if (inp->inp_state == INP_ATTACHED && state > INP_ATTACHED)
		LIST_INSERT_HEAD(porthash(t, inp->inp_lport), inp, inp_lhash);
	else if (inp->inp_state > INP_ATTACHED && state == INP_ATTACHED)
		LIST_REMOVE(inp, inp_lhash);
	if (state == INP_CONNECTED)
		LIST_INSERT_HEAD(conhash(t, inp->inp_faddr, inp->inp_fport, inp->inp_laddr,
		    inp->inp_lport), inp, inp_hash);
	else if (state == INP_BOUND)
		LIST_INSERT_HEAD(&t->inpt_bindhashtbl[ntohs(inp->inp_lport) & t->inpt_bindhash], inp,
		    inp_hash);
	// Written last, because the tests above depend on the old state.
	inp->inp_state = state;
	(void)pcb_rehash;
}

void
in_pcbinit(struct inpcbtable *t, int bindhashsize, int connecthashsize)
{
	TAILQ_INIT(&t->inpt_queue);
	t->inpt_porthashtbl = (struct inpcbhead *)hashinit((u_int)bindhashsize, 0, true,
	    &t->inpt_porthash);
	t->inpt_bindhashtbl = (struct inpcbhead *)hashinit((u_int)bindhashsize, 0, true,
	    &t->inpt_bindhash);
	t->inpt_connecthashtbl = (struct inpcbhead *)hashinit((u_int)connecthashsize, 0, true,
	    &t->inpt_connecthash);
	// One past the top: the first port handed out is the top of its range.
	t->inpt_lastlow = IPPORT_RESERVEDMAX + 1;
	// Null means that the table keeps no vestiges; the port checks and lookups test for this
	// before using it.
	t->inpt_vestige = nullptr;
	// Starting at 65536 makes the first step down land on 65535. If the range has a lower top,
	// portalgo_pick sees a value beyond it and starts at that top.
	t->inpt_lastport = t->inpt_lasthigh = IPPORT_ANONMAX + 1;
	static bool pool_made;
	// Every table shares one pool, so only the first call may set it up.
	if (!pool_made) {
		pool_made = true;
		pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr, IPL_NET);
	}
}

int
in_pcballoc(struct socket *so, void *v)
{
	struct inpcbtable *t = (struct inpcbtable *)v;
	int s = splnet();
	struct inpcb *inp = (struct inpcb *)pool_get(&inpcb_pool, PR_NOWAIT);
	splx(s);
	if (inp == nullptr)
		return ENOBUFS;
	// Zero doubles as the unbound state: wildcard addresses and port 0 are what in_pcbbind tests
	// for.
	memset(inp, 0, sizeof(*inp));
	inp->inp_af = AF_INET;
	inp->inp_table = t;
	inp->inp_socket = so;
	inp->inp_errormtu = -1;
	// 0xffff means no choice for this socket, so portalgo_randport uses the system-wide algorithm.
	inp->inp_portalgo = 0xffff;
	// The symbol is weak and null in an image without IPsec, hence the test before the call.
	if (ipsec_init_policy != nullptr) {
		const int error = ipsec_init_policy(so, &inp->inp_sp);
		if (error != 0) {
			s = splnet();
			// so_pcb is not set yet, so the socket does not keep a pointer to the block returned
			// here.
			pool_put(&inpcb_pool, inp);
			splx(s);
			return error;
		}
	}
	so->so_pcb = inp;
	s = splnet();
	// Only the queue holds the block at first; it joins the hash chains once it has a port.
	TAILQ_INSERT_HEAD(&t->inpt_queue, inp, inp_queue);
	inp->inp_state = INP_ATTACHED;
	splx(s);
	return 0;
}

// Finds the best holder of a port, scoring one point for a foreign address and one for a wildcard
// on just one of the two sides. For a specific laddr, an unconnected block bound to it scores 0,
// an unconnected wildcard block 1, and a connected wildcard block 2. Without lookup_wildcard only
// a score of 0 counts. lport is in network order.
struct inpcb *
in_pcblookup_port(struct inpcbtable *t, struct in_addr laddr, u_int lport, int lookup_wildcard)
{
	struct inpcb *inp, *match = nullptr;
	// One above the worst score of 2, so the first candidate is taken. Later ones must score
	// strictly lower, so on a tie the first on the chain stays.
	int matchwild = 3;
	LIST_FOREACH(inp, porthash(t, (uint16_t)lport), inp_lhash) {
		if (inp->inp_lport != lport)
			continue;
		int wildcard = 0;
		if (inp->inp_faddr.s_addr != INADDR_ANY)
			wildcard++;
		if (inp->inp_laddr.s_addr == INADDR_ANY) {
			if (laddr.s_addr != INADDR_ANY)
				wildcard++;
		} else {
			if (laddr.s_addr == INADDR_ANY)
				wildcard++;
			else if (inp->inp_laddr.s_addr != laddr.s_addr)
				continue;
		}
		if (wildcard && !lookup_wildcard)
			continue;
		if (wildcard < matchwild) {
			match = inp;
			matchwild = wildcard;
			if (matchwild == 0)
				break;
		}
	}
	return match;
}

namespace {

bool
port_in_use(struct inpcbtable *t, struct inpcb *self, struct in_addr laddr, uint16_t lport,
    int reuse)
{
	struct inpcb *inp;
	LIST_FOREACH(inp, porthash(t, lport), inp_lhash) {
		if (inp == self || inp->inp_lport != lport)
			continue;
		// Two different specific addresses do not collide. Past this test, the addresses are equal
		// or at least one is the wildcard.
		if (inp->inp_laddr.s_addr != INADDR_ANY && laddr.s_addr != INADDR_ANY &&
		    inp->inp_laddr.s_addr != laddr.s_addr)
			continue;
		const int theirs = inp->inp_socket->so_options & (SO_REUSEADDR | SO_REUSEPORT);
		// SO_REUSEPORT must be set on both sides to share a port, even on the same address.
		if ((reuse & SO_REUSEPORT) && (theirs & SO_REUSEPORT))
			continue;
		// SO_REUSEADDR on our side is enough when the addresses differ, which here means wildcard
		// against specific. Two wildcards, or the same address twice, still collide.
		if ((reuse & SO_REUSEADDR) && inp->inp_laddr.s_addr != laddr.s_addr)
			continue;
		return true;
	}
	// Closed TCP connections kept as vestiges hold their ports under the
	// same rules.
	if (t->inpt_vestige == nullptr)
		return false;
	struct tcp_ports_iterator *it = t->inpt_vestige->tcp_init_ports_v4(laddr, lport, 1);
	struct vestigial_inpcb v;
	while (t->inpt_vestige->tcp_next_port_v4(it, &v)) {
		if (v.lport != lport)
			continue;
		if (v.laddr.v4.s_addr != INADDR_ANY && laddr.s_addr != INADDR_ANY &&
		    v.laddr.v4.s_addr != laddr.s_addr)
			continue;
		if ((reuse & SO_REUSEPORT) && v.reuse_port)
			continue;
		if ((reuse & SO_REUSEADDR) && v.laddr.v4.s_addr != laddr.s_addr)
			continue;
		return true;
	}
	return false;
}

} // namespace

// The position in this list is the algorithm number that portalgo_pick switches on, so the two
// must stay in step.
const char *const rfc6056_algos[RFC6056_NALGOS] = {"qor", "random_start", "random_pick", "hash",
	"doublehash", "randinc"};
// Used for sockets whose inp_portalgo is 0xffff.
int inet4_rfc6056algo = 0;

namespace {

// Positions of each algorithm, per protocol (stream, datagram), family
// (only IPv4 here), range (low, anonymous).
uint16_t rfc6056_next_ephemeral[2][2][2][RFC6056_NALGOS];
// Counters of algorithm 4, picked by three bits of a hash and shared by all callers. A zero first
// entry marks the table as not yet filled.
uint16_t dhtable[8];

// A 16-bit hash of the connection's ends under a key drawn for this one
// evaluation.
uint16_t
Fhash(const struct portalgo_pcb *pp)
{
	uint8_t key[16];
	_arc4randbytes(key, sizeof(key));
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, (const uint8_t *)pp->laddr, pp->alen);
	MD5Update(&ctx, (const uint8_t *)pp->faddr, pp->alen);
	MD5Update(&ctx, (const uint8_t *)&pp->fport, 2);
	MD5Update(&ctx, key, sizeof(key));
	uint8_t d[MD5_DIGEST_LENGTH];
	MD5Final(d, &ctx);
	// Folds the 128-bit digest by XOR to 32 bits and then to 16: 0x12345678 gives 0x5678 ^ 0x1234
	// = 0x444c.
	uint32_t x = 0;
	for (int i = 0; i < 16; i += 4)
		x ^= (uint32_t)d[i] | (uint32_t)d[i + 1] << 8 | (uint32_t)d[i + 2] << 16 |
		    (uint32_t)d[i + 3] << 24;
	return (uint16_t)(x ^ (x >> 16));
}

struct v4_in_use_arg {
	struct inpcb *inp;
	int reuse;
};

// Takes the port in network order and tests it against the block's present inp_laddr, so the local
// address has to be stored before a port is picked.
bool
v4_in_use(void *arg, uint16_t port)
{
	auto *a = (struct v4_in_use_arg *)arg;
	return port_in_use(a->inp->inp_table, a->inp, a->inp->inp_laddr, port, a->reuse);
}

} // namespace

// Passing 0xffff takes the socket back to the system-wide choice.
int
rfc6056_algo_index_select(struct inpcb *inp, int algo)
{
	if ((algo < 0 || algo >= RFC6056_NALGOS) && algo != 0xffff)
		return EINVAL;
	inp->inp_portalgo = algo;
	return 0;
}

// The next free port of the range by the algorithm; a range with every
// port taken is EADDRINUSE (no port in use is handed out twice).
int
portalgo_pick(uint16_t *port, const struct portalgo_pcb *pp)
{
	uint32_t lo = pp->lo, hi = pp->hi;
	if (lo > hi) {
		const uint32_t x = lo;
		lo = hi;
		hi = x;
	}
	// Type and family select entries of the counter array below, so other values are turned away
	// first.
	if (pp->socktype != SOCK_STREAM && pp->socktype != SOCK_DGRAM)
		return EPFNOSUPPORT;
	if (pp->family != AF_INET && pp->family != AF_INET6)
		return EAFNOSUPPORT;
	int algo = pp->algo;
	if (algo == 0xffff || algo < 0 || algo >= RFC6056_NALGOS)
		algo = 0;
	// Both bounds count: 49152 to 65535 is 16384 ports.
	const uint32_t n = hi - lo + 1;
	uint32_t *last = pp->last;
	// Candidates are in host order; in_use wants network order. The range test also rejects a
	// candidate outside the bounds.
	auto suitable = [&](uint32_t c) {
		return c >= lo && c <= hi && !pp->in_use(pp->arg, htons((uint16_t)c));
	};
	// Whichever algorithm found the port, it is recorded in *last, so algorithm 0 would go on from
	// there if it were chosen next.
	auto found = [&](uint32_t c) {
		*last = c;
		*port = (uint16_t)c;
		return 0;
	};
	// The hashed algorithms need both foreign ends; without them (a bind
	// of port 0, a send before connect) the port is picked as by
	// algorithm 0, so that no PCB is left bound to port 0.
	if ((algo == 3 || algo == 4) && !pp->complete)
		algo = 0;
	// Looked up after the fallback above, so the counter belongs to the algorithm that will really
	// run.
	uint16_t &next = rfc6056_next_ephemeral[pp->socktype == SOCK_DGRAM]
	    [pp->family == AF_INET6][pp->range][algo];
	switch (algo) {
	case 0: {
		// Downwards from the top, wrapping: the table's last port is
		// the counter.
		uint32_t cand = *last;
		for (uint32_t i = 0; i < n; i++) {
			// From 49152, the bottom of the default bounds, the next candidate is the top again;
			// from 60000 it is 59999. A value more than one above hi, left from a wider range,
			// restarts at hi. In n steps each port is tried once.
			cand = cand <= lo || cand > hi + 1 ? hi : cand - 1;
			if (suitable(cand))
				return found(cand);
		}
		break;
	}
	case 1:
		// Only the start is random; the walk then goes upwards and visits each port of the range
		// once.
		next = (uint16_t)(lo + _arc4random() % n);
		for (uint32_t i = 0; i < n; i++) {
			if (suitable(next))
				return found(next);
			// Compared with hi before adding, since 65535 + 1 would wrap to 0 in 16 bits.
			next = next == hi ? (uint16_t)lo : (uint16_t)(next + 1);
		}
		break;
	case 2:
		next = (uint16_t)(lo + _arc4random() % n);
		for (uint32_t i = 0; i < n; i++) {
			if (suitable(next))
				return found(next);
			// Each try is a fresh draw, so the n tries can repeat a port, unlike the walk of
			// algorithm 1.
			next = (uint16_t)(lo + _arc4random() % n);
		}
		break;
	case 3:
	case 4: {
		if (algo == 4 && dhtable[0] == 0)
			for (auto &d : dhtable)
				d = (uint16_t)random();
		const uint16_t offset = Fhash(pp);
		uint16_t &ctr = algo == 3 ? next : dhtable[Fhash(pp) & 7];
		for (uint32_t i = 0; i < n; i++) {
			// With lo 49152 and n 16384, an offset plus counter of 20000 leaves 3616 and gives
			// port 52768.
			const uint32_t cand = lo + (uint16_t)(offset + ctr) % n;
			// ctr refers to the shared counter, so it keeps its advance after the call, including
			// for a candidate that turns out to be taken.
			ctr++;
			if (suitable(cand))
				return found(cand);
		}
		break;
	}
	case 5:
		if (next == 0)
			next = (uint16_t)_arc4random();
		for (uint32_t i = 0; i < n; i++) {
			// Steps by 1 to 500 from the stored position, which is seeded at random while it is
			// zero. The sum wraps in 16 bits, and the modulo below brings it into the range.
			next = (uint16_t)(next + _arc4random() % 500 + 1);
			const uint32_t cand = lo + next % n;
			if (suitable(cand))
				return found(cand);
		}
		break;
	}
	return EADDRINUSE;
}

int
portalgo_randport(uint16_t *port, struct inpcb *inp, struct lwp *)
{
	struct inpcbtable *t = inp->inp_table;
	struct portalgo_pcb pp;
	memset(&pp, 0, sizeof(pp));
	pp.family = AF_INET;
	pp.socktype = inp->inp_socket->so_type;
	pp.algo = inp->inp_portalgo != 0xffff ? inp->inp_portalgo : inet4_rfc6056algo;
	// INP_LOWPORT selects the reserved range. Each range has its own last port, so picking in one
	// does not move the other.
	pp.range = (inp->inp_flags & INP_LOWPORT) ? 0 : 1;
	if (pp.range == 0) {
		pp.lo = (uint32_t)lowportmin;
		pp.hi = (uint32_t)lowportmax;
		pp.last = &t->inpt_lastlow;
	} else {
		pp.lo = (uint32_t)anonportmin;
		pp.hi = (uint32_t)anonportmax;
		pp.last = &t->inpt_lastport;
	}
	pp.laddr = &inp->inp_laddr;
	pp.faddr = &inp->inp_faddr;
	pp.alen = sizeof(struct in_addr);
	pp.fport = inp->inp_fport;
	// True during a late binding from in_pcbconnect, which stores the foreign end first; a plain
	// bind to port 0 has none.
	pp.complete = inp->inp_fport != 0 && inp->inp_faddr.s_addr != INADDR_ANY;
	// SO_REUSEADDR is left out, so by itself it does not let an automatic choice share a port
	// already held.
	struct v4_in_use_arg a = {inp, inp->inp_socket->so_options & SO_REUSEPORT};
	pp.in_use = v4_in_use;
	pp.arg = &a;
	return portalgo_pick(port, &pp);
}

namespace {

int
in_pcbsetport(struct inpcb *inp, struct lwp *l)
{
	uint16_t port;
	int error = portalgo_randport(&port, inp, l);
	if (error != 0)
		return error;
	inp->inp_flags |= INP_ANONPORT;
	// portalgo_pick returns host order, the block keeps network order. The port must be stored
	// before in_pcbstate, which hashes by it.
	inp->inp_lport = htons(port);
	in_pcbstate(inp, INP_BOUND);
	return 0;
}

// A socket without user information counts as uid 0, which owner_conflict exempts from its check.
uint32_t
owner_uid(const struct socket *so)
{
	return so->so_uidinfo != nullptr ? (uint32_t)so->so_uidinfo->ui_uid : 0;
}

// Another user's binding of the port is not shared with us, reuse options
// or not, unless both sides bound the wildcard address with SO_REUSEPORT:
// otherwise one user could take over another's service.
bool
owner_conflict(struct inpcbtable *t, struct socket *so, struct in_addr laddr, uint16_t lport)
{
	const uint32_t uid = owner_uid(so);
	if (uid == 0 || IN_MULTICAST(ntohl(laddr.s_addr)))
		return false;
	const bool any = laddr.s_addr == INADDR_ANY;
	// Only the best match is judged. If a live block is found, its owner decides and the vestiges
	// are not consulted.
	struct inpcb *inp = in_pcblookup_port(t, laddr, lport, 1);
	if (inp != nullptr)
		return (!any || inp->inp_laddr.s_addr != INADDR_ANY ||
		    !(inp->inp_socket->so_options & SO_REUSEPORT)) &&
		    owner_uid(inp->inp_socket) != uid;
	if (t->inpt_vestige == nullptr)
		return false;
	// The vestige that fits best, scored as the PCB lookup scores.
	struct tcp_ports_iterator *it = t->inpt_vestige->tcp_init_ports_v4(laddr, lport, 1);
	struct vestigial_inpcb v, best = {};
	// 3 stands for nothing found, as the worst real score is 2; a score of 0 ends the loop early.
	int bestwild = 3;
	while (bestwild > 0 && t->inpt_vestige->tcp_next_port_v4(it, &v)) {
		if (v.lport != lport)
			continue;
		int wild = v.faddr.v4.s_addr != INADDR_ANY ? 1 : 0;
		if (v.laddr.v4.s_addr == INADDR_ANY)
			wild += any ? 0 : 1;
		else if (any)
			wild++;
		else if (v.laddr.v4.s_addr != laddr.s_addr)
			continue;
		if (wild < bestwild) {
			// Copied because v is overwritten by the next step of the iterator.
			best = v;
			bestwild = wild;
		}
	}
	return bestwild < 3 &&
	    (!any || best.laddr.v4.s_addr != INADDR_ANY || !best.reuse_port) && best.uid != uid;
}

// A dual IPv6 socket of the protocol bound to the mapped form of the
// address, or to the IPv6 wildcard, holds the IPv4 port as well.
bool
dual_binding_taken(struct socket *so, struct in_addr a, uint16_t lport)
{
	// Without IPv6 in the image the weak symbol is null, and there is no dual socket to collide
	// with.
	struct in6pcbtable *t6 = in6_pcbtable_of != nullptr ?
	    in6_pcbtable_of(so->so_proto->pr_protocol) : nullptr;
	if (t6 == nullptr)
		return false;
	const int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0;
	int mask = so->so_options & SO_REUSEPORT;
	if (IN_MULTICAST(ntohl(a.s_addr)) && (so->so_options & SO_REUSEADDR))
		mask = SO_REUSEADDR | SO_REUSEPORT;
	struct in6_addr m;
	memset(&m, 0, sizeof(m));
	// Builds the mapped address: ten zero bytes, two of 0xff, then the four IPv4 bytes, copied as
	// they are since both forms are in network order.
	m.s6_addr[10] = m.s6_addr[11] = 0xff;
	memcpy(&m.s6_addr[12], &a, 4);
	struct vestigial_inpcb v;
	struct in6pcb *p = in6_pcblookup_port(t6, &m, lport, wild, &v);
	// The binding is shared only if the other socket has one of the options in mask. With no such
	// option on our side mask is 0, so a block found means the port is taken.
	if (p != nullptr)
		return (p->in6p_socket->so_options & mask) == 0;
	return v.valid && (v.reuse_port != 0) != (mask != 0);
}

} // namespace

int
in_pcbbind(void *v, struct sockaddr_in *sin, struct lwp *l)
{
	struct inpcb *inp = (struct inpcb *)v;
	struct socket *so = inp->inp_socket;
	if (in_ifaddrhead.tqh_first == nullptr && false)
		return EADDRNOTAVAIL;
	// A block is bound once: either a port or a local address already set refuses a second
	// binding.
	if (inp->inp_lport != 0 || inp->inp_laddr.s_addr != INADDR_ANY)
		return EINVAL;
	// Automatic binding, as used by in_pcbconnect: the local address stays the wildcard and only a
	// port is picked. A port from the reserved range still needs the privilege.
	if (sin == nullptr) {
		if (inp->inp_flags & INP_LOWPORT) {
			if (l == nullptr || kauth_authorize_network(l->l_cred, KAUTH_NETWORK_BIND,
				KAUTH_REQ_NETWORK_BIND_PRIVPORT, so, nullptr, nullptr) != 0)
				return EACCES;
		}
		return in_pcbsetport(inp, l);
	}
	if (sin->sin_len != sizeof(*sin) && sin->sin_len != 0 && false)
		return EINVAL;
	if (sin->sin_family != AF_INET)
		return EAFNOSUPPORT;
	int reuse = so->so_options & (SO_REUSEADDR | SO_REUSEPORT);
	if (IN_MULTICAST(ntohl(sin->sin_addr.s_addr))) {
		// Members of a group bind the same address, where SO_REUSEADDR alone would not pass
		// port_in_use.
		if (reuse & SO_REUSEADDR)
			reuse |= SO_REUSEPORT;
	} else if (sin->sin_addr.s_addr != INADDR_ANY && in_findaddr(sin->sin_addr) == nullptr) {
		// A broadcast address of one of our interfaces is ours too.
		bool found = false;
		struct in_ifaddr *ia;
		TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
			if ((ia->ia_ifp->if_flags & IFF_BROADCAST) &&
			    ia->ia_broadaddr.sin_addr.s_addr == sin->sin_addr.s_addr)
				found = true;
		if (!found)
			return EADDRNOTAVAIL;
	}
	const uint16_t lport = sin->sin_port;
	if (lport != 0) {
		// Compared in host order. Without a calling lwp there are no credentials to check, so a
		// reserved port is refused.
		if (ntohs(lport) < IPPORT_RESERVED &&
		    (l == nullptr || kauth_authorize_network(l->l_cred, KAUTH_NETWORK_BIND,
			KAUTH_REQ_NETWORK_BIND_PRIVPORT, so, sin, nullptr) != 0))
			return EACCES;
		// All three tests come before the block is changed, so a refused binding leaves it unbound
		// and the call can be repeated with another port.
		if (dual_binding_taken(so, sin->sin_addr, lport))
			return EADDRINUSE;
		if (owner_conflict(inp->inp_table, so, sin->sin_addr, lport))
			return EADDRINUSE;
		if (port_in_use(inp->inp_table, inp, sin->sin_addr, lport, reuse))
			return EADDRINUSE;
	}
	// Stored before the port is picked, because v4_in_use tests candidates against this address.
	// If no port is found it is reset, as otherwise the test for an earlier binding would refuse
	// every later call.
	inp->inp_laddr = sin->sin_addr;
	if (lport == 0) {
		int error = in_pcbsetport(inp, l);
		if (error != 0) {
			inp->inp_laddr.s_addr = INADDR_ANY;
			return error;
		}
		return 0;
	}
	inp->inp_lport = lport;
	in_pcbstate(inp, INP_BOUND);
	return 0;
}

// Chooses the local address for a destination: first from the route, then from an interface that
// matches the destination, then the first address not on a loopback interface. A multicast
// interface set on the socket overrides that choice, and the address's own ifa_getifa hook may
// replace it last. *errorp is written only when null is returned.
struct in_ifaddr *
in_selectsrc(struct sockaddr_in *sin, struct route_cache *ro, int soopts,
    struct ip_moptions *mopts, int *errorp)
{
	struct in_ifaddr *ia = nullptr;
	struct rtentry *rt = nullptr;
	// With SO_DONTROUTE the cached route is dropped and rt stays null, so the choice falls to the
	// interface addresses.
	if (soopts & SO_DONTROUTE)
		rtcache_free(ro);
	else {
		int hit;
		rt = rtcache_lookup2(ro, sintosa(sin), 1, &hit);
	}
	// A route through the loopback interface says nothing about which of
	// our addresses faces the destination.
	if (rt != nullptr && rt->rt_ifp != nullptr && !(rt->rt_ifp->if_flags & IFF_LOOPBACK) &&
	    rt->rt_ifa != nullptr && rt->rt_ifa->ifa_addr->sa_family == AF_INET)
		ia = ifatoia(rt->rt_ifa);
	if (ia == nullptr) {
		struct sockaddr_in dst = *sin;
		// The port is cleared so that the lookup is given nothing but the address.
		dst.sin_port = 0;
		struct ifaddr *ifa = ifa_ifwithladdr(sintosa(&dst));
		if (ifa != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			ia = ifatoia(ifa);
	}
	if (ia == nullptr) {
		struct in_ifaddr *a;
		TAILQ_FOREACH(a, &in_ifaddrhead, ia_list)
			if (!(a->ia_ifp->if_flags & IFF_LOOPBACK)) {
				ia = a;
				break;
			}
	}
	if (ia == nullptr) {
		*errorp = EADDRNOTAVAIL;
		return nullptr;
	}
	// This comes after the general choice, so a host with no usable address fails above even if a
	// multicast interface is set.
	if (IN_MULTICAST(ntohl(sin->sin_addr.s_addr)) && mopts != nullptr &&
	    mopts->imo_multicast_ifp != nullptr) {
		ia = in_ifp_first(mopts->imo_multicast_ifp);
		if (ia == nullptr) {
			*errorp = EADDRNOTAVAIL;
			return nullptr;
		}
	}
	if (ia->ia_ifa.ifa_getifa != nullptr) {
		struct ifaddr *ifa = (*ia->ia_ifa.ifa_getifa)(&ia->ia_ifa, sintosa(sin));
		if (ifa == nullptr || ifa->ifa_addr->sa_family != AF_INET) {
			*errorp = EADDRNOTAVAIL;
			return nullptr;
		}
		ia = ifatoia(ifa);
	}
	return ia;
}

int
in_pcbconnect(void *v, struct sockaddr_in *sin, struct lwp *l)
{
	struct inpcb *inp = (struct inpcb *)v;
	if (sin->sin_family != AF_INET)
		return EAFNOSUPPORT;
	if (sin->sin_port == 0)
		return EADDRNOTAVAIL;
	// Work on a copy: the wildcard and broadcast rewriting below must not show in the caller's
	// address.
	struct sockaddr_in to = *sin;
	if (!TAILQ_EMPTY(&in_ifaddrhead)) {
		// The wildcard and the limited broadcast mean the first address
		// and its broadcast address.
		struct in_ifaddr *first = TAILQ_FIRST(&in_ifaddrhead);
		if (to.sin_addr.s_addr == INADDR_ANY)
			to.sin_addr = first->ia_addr.sin_addr;
		else if (to.sin_addr.s_addr == INADDR_BROADCAST) {
			struct in_ifaddr *ia;
			TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
				if (ia->ia_ifp->if_flags & IFF_BROADCAST) {
					to.sin_addr = ia->ia_broadaddr.sin_addr;
					break;
				}
		}
	}
	// Kept in a local until the checks pass, so a failure up to that point leaves the block's
	// addresses alone.
	struct in_addr laddr = inp->inp_laddr;
	if (laddr.s_addr == INADDR_ANY) {
		int error = 0;
		struct in_ifaddr *ia = in_selectsrc(&to, &inp->inp_route, inp->inp_socket->so_options,
		    inp->inp_moptions, &error);
		if (ia == nullptr)
			return error ? error : EADDRNOTAVAIL;
		laddr = ia->ia_addr.sin_addr;
	}
	struct vestigial_inpcb vestige;
	// The four ends must be unique among live connections and vestiges. The lookup has to run
	// first, as it clears vestige.valid before the second half reads it. Without a local port
	// there is nothing to compare yet.
	if (inp->inp_lport != 0 && (in_pcblookup_connect(inp->inp_table, to.sin_addr, to.sin_port,
					laddr, inp->inp_lport, &vestige) != nullptr ||
				       vestige.valid))
		return EADDRINUSE;
	const struct in_addr oldfaddr = inp->inp_faddr;
	const uint16_t oldfport = inp->inp_fport;
	// A block with a specific address got its port in the same in_pcbbind call, so only a wildcard
	// one can still lack a port.
	const bool wasany = inp->inp_laddr.s_addr == INADDR_ANY;
	if (wasany) {
		if (inp->inp_lport == 0) {
			// The foreign end is stored before binding so that the hashed port algorithms can use
			// it.
			inp->inp_faddr = to.sin_addr;
			inp->inp_fport = to.sin_port;
			int error = in_pcbbind(inp, nullptr, l);
			if (error != 0) {
				// A failed late binding leaves the PCB as it was.
				inp->inp_faddr = oldfaddr;
				inp->inp_fport = oldfport;
				return error;
			}
		}
		// Stored only after the late binding, since in_pcbbind refuses a block whose local address
		// is already set.
		inp->inp_laddr = laddr;
	}
	inp->inp_faddr = to.sin_addr;
	inp->inp_fport = to.sin_port;
	// All four ends are in place by now, as the connection hash is computed from them.
	in_pcbstate(inp, INP_CONNECTED);
	if (ipsec_pcbconn != nullptr && inp->inp_sp != nullptr &&
	    inp->inp_socket->so_type == SOCK_STREAM)
		ipsec_pcbconn(inp->inp_sp);
	return 0;
}

// Clears the foreign end but keeps the local address and port, so the block becomes findable as a
// bound one again.
void
in_pcbdisconnect(void *v)
{
	struct inpcb *inp = (struct inpcb *)v;
	inp->inp_faddr.s_addr = INADDR_ANY;
	inp->inp_fport = 0;
	in_pcbstate(inp, INP_BOUND);
	if (ipsec_pcbdisconn != nullptr && inp->inp_sp != nullptr)
		ipsec_pcbdisconn(inp->inp_sp);
	// Must stay last: with no descriptor left on the socket the block is freed here, and callers
	// must not use it afterwards.
	if (inp->inp_socket->so_state & SS_NOFDREF)
		in_pcbdetach(inp);
}

void
in_pcbdetach(void *v)
{
	struct inpcb *inp = (struct inpcb *)v;
	inp->inp_socket->so_pcb = nullptr;
	if (ipsec4_delete_pcbpolicy != nullptr)
		ipsec4_delete_pcbpolicy(inp);
	m_freem(inp->inp_options);
	rtcache_free(&inp->inp_route);
	if (inp->inp_moptions != nullptr) {
		struct ip_moptions *imo = inp->inp_moptions;
		// Leaves each group before the array holding the memberships is freed.
		for (u_int i = 0; i < imo->imo_num_memberships; i++)
			in_delmulti(imo->imo_membership[i]);
		free(imo, M_PCB);
	}
	const int s = splnet();
	// Takes the block off its hash chains while it is still valid memory; the queue entry follows,
	// and only then does it go back to the pool.
	in_pcbstate(inp, INP_ATTACHED);
	TAILQ_REMOVE(&inp->inp_table->inpt_queue, inp, inp_queue);
	pool_put(&inpcb_pool, inp);
	splx(s);
	// The socket layer frees the socket (soclose, soabort): sofree here
	// would drop the socket's lock under its caller.
}

void
in_setsockaddr(struct inpcb *inp, struct sockaddr_in *sin)
{
	sockaddr_in_init(sin, &inp->inp_laddr, inp->inp_lport);
}

void
in_setpeeraddr(struct inpcb *inp, struct sockaddr_in *sin)
{
	sockaddr_in_init(sin, &inp->inp_faddr, inp->inp_fport);
}

// Finds the block for a full connection, with the ports in network order. A live block wins;
// otherwise null is returned and vp, if given, may describe a vestige. valid is cleared at the
// start, so the caller can read it after any outcome.
struct inpcb *
in_pcblookup_connect(struct inpcbtable *t, struct in_addr faddr, u_int fport,
    struct in_addr laddr, u_int lport, struct vestigial_inpcb *vp)
{
	struct inpcb *inp;
	if (vp != nullptr)
		vp->valid = 0;
	struct inpcbhead *head = conhash(t, faddr, (uint16_t)fport, laddr, (uint16_t)lport);
	LIST_FOREACH(inp, head, inp_hash)
		if (inp->inp_faddr.s_addr == faddr.s_addr && inp->inp_fport == fport &&
		    inp->inp_lport == lport && inp->inp_laddr.s_addr == laddr.s_addr)
			return to_front(head, inp);
#ifdef DIAGNOSTIC
	if (in_pcbnotifymiss)
		printf("in_pcblookup_connect: faddr=%08x fport=%d laddr=%08x lport=%d\n",
		    ntohl(faddr.s_addr), ntohs((uint16_t)fport), ntohl(laddr.s_addr),
		    ntohs((uint16_t)lport));
#endif
	if (vp != nullptr && t->inpt_vestige != nullptr)
		(void)t->inpt_vestige->tcp_lookup_v4(faddr, (uint16_t)fport, laddr, (uint16_t)lport,
		    vp);
	return nullptr;
}

// Two passes over one bucket: an exact local address beats the wildcard wherever they stand on the
// chain. One bucket is enough because the bind hash uses the port alone.
struct inpcb *
in_pcblookup_bind(struct inpcbtable *t, struct in_addr laddr, u_int lport)
{
	struct inpcbhead *head = &t->inpt_bindhashtbl[ntohs((uint16_t)lport) & t->inpt_bindhash];
	struct inpcb *inp;
	LIST_FOREACH(inp, head, inp_hash)
		if (inp->inp_lport == lport && inp->inp_laddr.s_addr == laddr.s_addr)
			return to_front(head, inp);
	LIST_FOREACH(inp, head, inp_hash)
		if (inp->inp_lport == lport && inp->inp_laddr.s_addr == INADDR_ANY)
			return to_front(head, inp);
#ifdef DIAGNOSTIC
	if (in_pcbnotifymiss)
		printf("in_pcblookup_bind: laddr=%08x lport=%d\n", ntohl(laddr.s_addr),
		    ntohs((uint16_t)lport));
#endif
	return nullptr;
}

// Calls notify for each block with exactly these four ends and returns how many there were. A
// wildcard foreign address matches nothing and gives 0.
int
in_pcbnotify(struct inpcbtable *t, struct in_addr faddr, u_int fport, struct in_addr laddr,
    u_int lport, int errno_, void (*notify)(struct inpcb *, int))
{
	if (faddr.s_addr == INADDR_ANY || notify == nullptr)
		return 0;
	int n = 0;
	struct inpcb *inp, *next;
	for (inp = LIST_FIRST(conhash(t, faddr, (uint16_t)fport, laddr, (uint16_t)lport));
	     inp != nullptr; inp = next) {
		// Taken before the callback, which may disconnect or free the block and so change its
		// links.
		next = LIST_NEXT(inp, inp_hash);
		if (inp->inp_faddr.s_addr == faddr.s_addr && inp->inp_fport == fport &&
		    inp->inp_lport == lport && inp->inp_laddr.s_addr == laddr.s_addr) {
			(*notify)(inp, errno_);
			n++;
		}
	}
	return n;
}

// Walks the whole queue instead of one bucket, since only the foreign address is known and the
// hash needs all four ends.
void
in_pcbnotifyall(struct inpcbtable *t, struct in_addr faddr, int errno_,
    void (*notify)(struct inpcb *, int))
{
	if (faddr.s_addr == INADDR_ANY || notify == nullptr)
		return;
	struct inpcb *inp, *next;
	for (inp = TAILQ_FIRST(&t->inpt_queue); inp != nullptr; inp = next) {
		// As in in_pcbnotify, the callback may remove inp from the queue.
		next = TAILQ_NEXT(inp, inp_queue);
		if (inp->inp_faddr.s_addr == faddr.s_addr)
			(*notify)(inp, errno_);
	}
}

void
in_pcbpurgeif0(struct inpcbtable *t, struct ifnet *ifp)
{
	struct inpcb *inp;
	TAILQ_FOREACH(inp, &t->inpt_queue, inp_queue) {
		struct ip_moptions *imo = inp->inp_moptions;
		if (imo == nullptr)
			continue;
		if (imo->imo_multicast_ifp == ifp)
			imo->imo_multicast_ifp = nullptr;
		// Compact in place: the memberships left keep their order.
		u_int kept = 0;
		// kept does not pass i, so no unread entry is overwritten. If the second of three
		// memberships is on ifp, the first and third move to slots 0 and 1, slot 2 becomes null
		// and the count drops to 2.
		for (u_int i = 0; i < imo->imo_num_memberships; i++) {
			struct in_multi *inm = imo->imo_membership[i];
			if (inm->inm_ifp == ifp)
				in_delmulti(inm);
			else
				imo->imo_membership[kept++] = inm;
		}
		for (u_int i = kept; i < imo->imo_num_memberships; i++)
			imo->imo_membership[i] = nullptr;
		imo->imo_num_memberships = (uint16_t)kept;
	}
}

void
in_pcbpurgeif(struct inpcbtable *t, struct ifnet *ifp)
{
	struct inpcb *inp;
	TAILQ_FOREACH(inp, &t->inpt_queue, inp_queue) {
		// Only a route that is still valid and goes out through ifp is dropped; the other blocks
		// keep theirs.
		struct rtentry *rt = rtcache_validate(&inp->inp_route);
		if (rt != nullptr && rt->rt_ifp == ifp)
			rtcache_free(&inp->inp_route);
	}
}

// Has the signature of a notify callback; the unused int is the error number. Dropping the cached
// route makes the next lookup start afresh.
void
in_rtchange(struct inpcb *inp, int)
{
	rtcache_free(&inp->inp_route);
}

void
in_losing(struct inpcb *inp)
{
	rtcache_losing(&inp->inp_route);
}

// Looks up the route to the foreign address through the block's own cache, so the result stays
// there for later packets. The port is left at 0.
struct rtentry *
in_pcbrtentry(struct inpcb *inp)
{
	struct sockaddr_in sin;
	sockaddr_in_init(&sin, &inp->inp_faddr, 0);
	int hit;
	return rtcache_lookup2(&inp->inp_route, sintosa(&sin), 1, &hit);
}

// The port-range nodes of one family: the ranges stay ordered, the
// anonymous one above the reserved ports, the low one within 600..1023.
int
sysctl_ip_ports_of(SYSCTLFN_ARGS, int *anonmin, int *anonmax, int *lowmin, int *lowmax)
{
	if (namelen != 0)
		return EINVAL;
	// The node's data pointer tells which bound is meant; anything but the four variables passed
	// in is refused.
	int *var = (int *)rnode->sysctl_data;
	if (var != anonmin && var != anonmax && var != lowmin && var != lowmax)
		return EINVAL;
	// sysctl_lookup works on this copy, so a rejected value does not reach the live bound.
	int v = *var;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// Without a new value this was a plain read, and the range rules do not apply.
	if (error != 0 || newp == nullptr)
		return error;
	if (v < 0 || v > IPPORT_ANONMAX)
		return EINVAL;
	// A bound is checked against the present value of its partner, strictly: with the low maximum
	// at 1023, a low minimum of 1022 passes and 1023 does not. To move a whole range upwards,
	// raise the maximum first.
	bool ok;
	if (var == anonmin)
		ok = v < *anonmax && v >= IPPORT_RESERVED;
	else if (var == anonmax)
		ok = v > *anonmin && v >= IPPORT_RESERVED;
	else if (var == lowmin)
		ok = v < *lowmax && v >= IPPORT_RESERVEDMIN && v <= IPPORT_RESERVEDMAX;
	else
		ok = v > *lowmin && v >= IPPORT_RESERVEDMIN && v <= IPPORT_RESERVEDMAX;
	if (!ok)
		return EINVAL;
	*var = v;
	return 0;
}

// Binds the shared handler to the IPv4 bounds, the same four variables that portalgo_randport
// reads at each pick, so a change applies from the next port chosen.
int
sysctl_net_inet_ip_ports(SYSCTLFN_ARGS)
{
	return sysctl_ip_ports_of(SYSCTLFN_CALL(rnode), &anonportmin, &anonportmax, &lowportmin,
	    &lowportmax);
}
