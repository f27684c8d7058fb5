// The control device's state commands: listing and exporting states in
// their 240-byte form, removing them by interface or by match, and the
// translation lookup for proxies.

#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_print.h"
#include "dist/pf/net/pf_norm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/pool.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"

// Serves control-device requests by walking the state and source-node collections it shares with
// the rest of the filter. The dispatcher at the end picks a branch by command; state records pass
// through a flat byte layout that the put helpers write and the get helpers read, so the offsets
// on both sides must stay in step. Clearing and killing states walk the id tree, bulk export walks
// the state list, and an added state is built from a copied-in record before it is inserted.
// Records leave through a stack copy and copyout, and variable-length replies report the bytes
// used in the request's length field.
extern struct pool pf_state_pl;

namespace {

// Writes 18 bytes, the address at 0 and the port at 16, both without byte-order conversion. Hosts
// sit 24 bytes apart in a record (24, 48, 72), so the last six bytes of a slot keep the zeros laid
// down by pf_state_export.
void
put_host(uint8_t *p, const struct pf_state_host *h)
{
	memcpy(p, &h->addr, 16);
	memcpy(p + 16, &h->port, 2);
}

// Bytes 0 to 7 belong to the scrub part, and the sequence and window data start at 8. A peer
// without scrub memory leaves the first part untouched, which reads as zeros because the caller
// cleared the record.
void
put_peer(uint8_t *p, const struct pf_state_peer *pe)
{
	memcpy(p + 8, &pe->seqlo, 4);
	memcpy(p + 12, &pe->seqhi, 4);
	memcpy(p + 16, &pe->seqdiff, 4);
	memcpy(p + 20, &pe->max_win, 2);
	memcpy(p + 22, &pe->mss, 2);
	p[24] = pe->state;
	p[25] = pe->wscale;
	// Only timestamp modulation survives a move to another filter; the
	// rest of the scrub memory is rebuilt from the traffic.
	if (pe->scrub != nullptr) {
		const uint16_t sflags = pe->scrub->pfss_flags & PFSS_TIMESTAMP;
		memcpy(p, &sflags, 2);
		p[2] = pe->scrub->pfss_ttl;
		// Marks the scrub part as filled, so a reader can tell a peer whose flags and ttl are zero
		// from one without scrub memory.
		p[3] = 1;
		memcpy(p + 4, &pe->scrub->pfss_ts_mod, 4);
	}
}

// The high word goes first whatever the host's byte order, while each word keeps host order.
// 0x100000002 is stored as the words 1 and 2, and a reader must join them as (hi << 32) | lo.
void
put_counter(uint8_t *p, uint64_t v)
{
	const uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
	memcpy(p, &hi, 4);
	memcpy(p + 4, &lo, 4);
}

// The value -1 keeps "no rule" apart from rule number 0.
int32_t
rule_nr(const struct pf_rule *r)
{
	return r != nullptr ? (int32_t)r->nr : -1;
}

// Null starts the walk at the lowest id, and a null result ends it. The successor is found from
// the node itself, so a caller that unlinks a state must fetch the next one beforehand.
struct pf_state *
next_by_id(struct pf_state *s)
{
	return s == nullptr ? (struct pf_state *)RB_TREE_MIN(&tree_id)
	    : pf_state_tree_id_RB_NEXT(&tree_id, s);
}

void
get_host(const uint8_t *p, struct pf_state_host *h)
{
	memcpy(&h->addr, p, 16);
	memcpy(&h->port, p + 16, 2);
}

void
get_peer(const uint8_t *p, struct pf_state_peer *pe)
{
	memcpy(&pe->seqlo, p + 8, 4);
	memcpy(&pe->seqhi, p + 12, 4);
	memcpy(&pe->seqdiff, p + 16, 4);
	memcpy(&pe->max_win, p + 20, 2);
	uint16_t mss;
	memcpy(&mss, p + 22, 2);
	pe->mss = ntohs(mss);
	pe->state = p[24];
	pe->wscale = p[25];
}

// Fills a fresh state and its key from a program's record. A fresh state
// has no scrub memory, so the record's scrub part has nothing to fill.
void
pf_state_import(const struct pf_exported_state *e, struct pf_state_key *sk, struct pf_state *s)
{
	const uint8_t *p = e->bytes;
	get_host(p + 24, &sk->lan);
	get_host(p + 48, &sk->gwy);
	get_host(p + 72, &sk->ext);
	sk->af = p[232];
	sk->proto = p[233];
	sk->direction = p[234];
	memcpy(&s->id, p, 8);
	memcpy(&s->creatorid, p + 228, 4);
	get_peer(p + 96, &s->src);
	get_peer(p + 128, &s->dst);
	// The rule numbers in the record are not looked up. The state goes under the default rule,
	// whose count rises here, so a caller that later gives the state up has to lower it again.
	s->rule = &pf_default_rule;
	pf_default_rule.states++;
	const uint32_t now = (uint32_t)time_second;
	s->creation = s->expire = now;
	s->timeout = p[237];
	uint32_t expiry;
	memcpy(&expiry, p + 192, 4);
	// Rebuilds the base time to which the timeout is added. With now at 1000, 30 seconds left and
	// a default timeout of 100, expire becomes 930, and 930 + 100 gives 1030 again. The slot test
	// keeps PFTM_UNTIL_PACKET, which pf_state_add lets through, from indexing past the timeout
	// table; such a state keeps expire at now.
	if (expiry != 0 && s->timeout < PFTM_MAX)
		s->expire = now + expiry - pf_default_rule.timeout[s->timeout];
}

int
pf_state_add(const struct pf_exported_state *e)
{
	// The slot is checked before anything is allocated, because it comes from a program and later
	// serves as an index into the timeout table.
	const uint8_t slot = e->bytes[237];
	if (slot >= PFTM_MAX && slot != PFTM_UNTIL_PACKET)
		return EINVAL;
	struct pf_state *s = (struct pf_state *)pool_get(&pf_state_pl, PR_NOWAIT);
	if (s == nullptr)
		return ENOMEM;
	// The import fills just part of the state. Fields it doesn't touch, such as the source-node
	// pointers, must start as null because other code here tests and compares them.
	memset(s, 0, sizeof(*s));
	struct pf_state_key *sk = pf_alloc_state_key(s);
	if (sk == nullptr) {
		pool_put(&pf_state_pl, s);
		return ENOMEM;
	}
	pf_state_import(e, sk, s);
	char name[16];
	memcpy(name, e->bytes + 8, sizeof(name));
	// The name may fill all 16 bytes of the record, so the last one is forced to zero before the
	// buffer is used as a string.
	name[sizeof(name) - 1] = '\0';
	struct pfi_kif *kif = pfi_kif_get(name);
	if (kif == nullptr) {
		// At this point the key is attached to the state but in neither lookup tree, hence both
		// skip flags: there is nothing to remove from the trees yet.
		pf_detach_state(s, PF_DT_SKIP_LANEXT | PF_DT_SKIP_EXTGWY);
		pool_put(&pf_state_pl, s);
		pf_default_rule.states--;
		return ENOENT;
	}
	if (pf_insert_state(kif, s) != 0) {
		pfi_kif_unref(kif, PFI_KIF_REF_NONE);
		pool_put(&pf_state_pl, s);
		pf_default_rule.states--;
		return ENOMEM;
	}
	return 0;
}

// A source node as a program sees it: the node's own layout with the
// rule as its number and the times as ages and seconds left.
void
src_node_export(uint8_t *p, const struct pf_src_node *sn)
{
	// The caller's record is uninitialized stack memory. Clearing it keeps leftover bytes in gaps
	// such as 122 and 123 from reaching the program.
	memset(p, 0, 124);
	memcpy(p + 16, &sn->addr, 16);
	memcpy(p + 32, &sn->raddr, 16);
	const uint32_t nr = sn->rule != nullptr ? sn->rule->nr : 0;
	memcpy(p + 48, &nr, 4);
	memcpy(p + 56, sn->bytes, 16);
	memcpy(p + 72, sn->packets, 16);
	memcpy(p + 88, &sn->states, 4);
	memcpy(p + 92, &sn->conn, 4);
	const uint32_t now = (uint32_t)time_second;
	uint32_t count = 0;
	// Scales the connection count down by the part of the window already gone. With a count of 20,
	// a window of 10 seconds and 4 seconds passed, 20 - 20 * 4 / 10 gives 12. Once the window is
	// over the result is 0, and a window of zero seconds never reaches the division.
	const uint32_t d = now - sn->conn_rate.last;
	if (d < sn->conn_rate.seconds)
		count = sn->conn_rate.count - sn->conn_rate.count * d / sn->conn_rate.seconds;
	const uint32_t rate[4] = {sn->conn_rate.limit, sn->conn_rate.seconds, count,
	    sn->conn_rate.last};
	memcpy(p + 96, rate, 16);
	const uint32_t age = now - sn->creation, left = sn->expire > now ? sn->expire - now : 0;
	memcpy(p + 112, &age, 4);
	memcpy(p + 116, &left, 4);
	p[120] = sn->af;
	p[121] = sn->ruletype;
}

// Takes the node away from every state that refers to it.
void
src_node_detach(struct pf_src_node *sn)
{
	struct pf_state *s;
	// A state can refer to the same node in both roles, so the two tests are independent rather
	// than alternatives.
	TAILQ_FOREACH(s, &state_list, entry_list) {
		if (s->src_node == sn)
			s->src_node = nullptr;
		if (s->nat_src_node == sn)
			s->nat_src_node = nullptr;
	}
	sn->states = 0;
}

// Follows the null-to-start, null-at-end protocol of next_by_id. Its callers merely mark nodes
// during the walk and purge afterwards, so the current node remains a valid position to continue
// from.
struct pf_src_node *
next_node(struct pf_src_node *sn)
{
	return sn == nullptr ? (struct pf_src_node *)RB_TREE_MIN(&tree_src_tracking)
	    : (struct pf_src_node *)rb_tree_iterate(&tree_src_tracking, sn, RB_DIR_RIGHT);
}

}  // namespace

// The whole record is cleared first because several parts are written conditionally: the interface
// name, the scrub data and the unused tail of a name or host slot.
void
pf_state_export(struct pf_exported_state *e, const struct pf_state_key *sk,
    const struct pf_state *s)
{
	uint8_t *p = e->bytes;
	memset(p, 0, sizeof(e->bytes));
	put_host(p + 24, &sk->lan);
	put_host(p + 48, &sk->gwy);
	put_host(p + 72, &sk->ext);
	p[232] = sk->af;
	p[233] = sk->proto;
	p[234] = sk->direction;
	memcpy(p, &s->id, 8);
	memcpy(p + 228, &s->creatorid, 4);
	if (s->kif != nullptr)
		strlcpy((char *)p + 8, s->kif->pfik_name, 16);
	put_peer(p + 96, &s->src);
	put_peer(p + 128, &s->dst);
	const int32_t nr[3] = {rule_nr(s->rule), rule_nr(s->anchor), rule_nr(s->nat_rule)};
	memcpy(p + 176, nr, sizeof(nr));
	const uint32_t now = (uint32_t)time_second;
	// The absolute expiry turns into seconds left, clamped so that a state already past it reports
	// 0 instead of a huge wrapped number. At now 1000, an expiry of 1030 gives 30 and one of 990
	// gives 0.
	const uint32_t age = now - s->creation, exp = pf_state_expires(s);
	const uint32_t left = exp > now ? exp - now : 0;
	memcpy(p + 188, &age, 4);
	memcpy(p + 192, &left, 4);
	put_counter(p + 196, s->packets[0]);
	put_counter(p + 204, s->packets[1]);
	put_counter(p + 212, s->bytes[0]);
	put_counter(p + 220, s->bytes[1]);
	p[235] = s->log;
	p[236] = s->allow_opts;
	p[237] = s->timeout;
	// The node pointers mean nothing outside the kernel, so two bits record just their presence:
	// 0x04 for src_node, 0x08 for nat_src_node, 0x0c for both.
	p[238] = (uint8_t)((s->src_node != nullptr ? 0x04 : 0) | (s->nat_src_node != nullptr ? 0x08 : 0));
}

// Yields 0 or an errno for the commands it knows. Requests are updated in place, so addr must
// point to a kernel copy of the structure that fits the command.
int
pf_state_command(unsigned long cmd, void *addr)
{
	switch (cmd) {
	case PFIOC_CLEAR_STATES: {
		struct pf_state_kill_request *psk = (struct pf_state_kill_request *)addr;
		unsigned killed = 0;
		for (struct pf_state *s = next_by_id(nullptr), *next; s != nullptr; s = next) {
			// The successor is taken before the unlink, since the walk could not rely on this
			// state's tree links afterwards.
			next = next_by_id(s);
			if (psk->ifname[0] == '\0' || strcmp(psk->ifname, s->kif->pfik_name) == 0) {
				pf_unlink_state(s);
				killed++;
			}
		}
		// The reply reuses the af field for the low eight bits of the count, so the family passed
		// in is gone after the call.
		psk->af = (uint8_t)killed;
		return 0;
	}
	case PFIOC_KILL_STATES: {
		struct pf_state_kill_request *psk = (struct pf_state_kill_request *)addr;
		unsigned killed = 0;
		for (struct pf_state *s = next_by_id(nullptr), *next; s != nullptr; s = next) {
			next = next_by_id(s);
			const struct pf_state_key *sk = s->state_key;
			// Source and destination follow the connection's own direction: an outgoing state
			// starts at the lan host, an incoming one at the ext host.
			const struct pf_state_host *src = sk->direction == PF_OUT ? &sk->lan : &sk->ext;
			const struct pf_state_host *dst = sk->direction == PF_OUT ? &sk->ext : &sk->lan;
			// All tests must hold for a state to be removed. A zero family, protocol or port
			// operator and an empty interface name act as wildcards; the address tests have no
			// such shortcut and run with the request's mask and negation.
			if ((!psk->af || sk->af == psk->af) &&
			    (!psk->proto || psk->proto == sk->proto) &&
			    pf_match_addr(psk->src.neg, &psk->src.addr.v.a.addr, &psk->src.addr.v.a.mask,
			    &src->addr, sk->af) &&
			    pf_match_addr(psk->dst.neg, &psk->dst.addr.v.a.addr, &psk->dst.addr.v.a.mask,
			    &dst->addr, sk->af) &&
			    (psk->src.port_op == 0 || pf_match_port(psk->src.port_op, psk->src.port[0],
			    psk->src.port[1], src->port)) &&
			    (psk->dst.port_op == 0 || pf_match_port(psk->dst.port_op, psk->dst.port[0],
			    psk->dst.port[1], dst->port)) &&
			    (psk->ifname[0] == '\0' || strcmp(psk->ifname, s->kif->pfik_name) == 0)) {
				pf_unlink_state(s);
				killed++;
			}
		}
		psk->af = (uint8_t)killed;
		return 0;
	}
	case PFIOC_NAT_LOOKUP: {
		struct pf_natlook_request *pnl = (struct pf_natlook_request *)addr;
		if (pnl->proto == 0)
			return EINVAL;
		// An IPv4 address occupies just the first word of the union, so the other three must not
		// influence the zero test.
		const int words = pnl->af == PF_INET ? 1 : 4;
		bool szero = true, dzero = true;
		for (int i = 0; i < words; i++) {
			szero = szero && pnl->saddr.addr32[i] == 0;
			dzero = dzero && pnl->daddr.addr32[i] == 0;
		}
		if (szero || dzero)
			return EINVAL;
		// TCP (6) and UDP (17) keys include ports, so a request with a zero port is refused before
		// the search. Other protocols may leave the ports at zero.
		if ((pnl->proto == 6 || pnl->proto == 17) && (pnl->dport == 0 || pnl->sport == 0))
			return EINVAL;
		struct pf_state_key key;
		memset(&key, 0, sizeof(key));
		key.af = pnl->af;
		key.proto = pnl->proto;
		// The key has to be filled for the tree that will be searched: ext and gwy for incoming,
		// lan and ext otherwise. The third host stays zero, which does no harm because that tree's
		// order ignores it.
		const bool in = pnl->direction == PF_IN;
		if (in) {
			pf_addrcpy(&key.ext.addr, &pnl->daddr, pnl->af);
			key.ext.port = pnl->dport;
			pf_addrcpy(&key.gwy.addr, &pnl->saddr, pnl->af);
			key.gwy.port = pnl->sport;
		} else {
			pf_addrcpy(&key.lan.addr, &pnl->daddr, pnl->af);
			key.lan.port = pnl->dport;
			pf_addrcpy(&key.ext.addr, &pnl->saddr, pnl->af);
			key.ext.port = pnl->sport;
		}
		// pf_find_state_all adds to this counter without resetting it, so it must start at 0. More
		// than one state under the key makes the answer ambiguous and ends in E2BIG.
		int more = 0;
		struct pf_state *s = pf_find_state_all(&key, in ? PF_EXT_GWY : PF_LAN_EXT, &more);
		if (more > 1)
			return E2BIG;
		if (s == nullptr)
			return ENOENT;
		const struct pf_state_key *sk = s->state_key;
		// The host that was not part of the search supplies the translated side, lan for incoming
		// and gwy for outgoing. The other side is echoed from the request, so the caller gets a
		// full pair either way.
		if (in) {
			pf_addrcpy(&pnl->rsaddr, &sk->lan.addr, sk->af);
			pnl->rsport = sk->lan.port;
			pf_addrcpy(&pnl->rdaddr, &pnl->daddr, pnl->af);
			pnl->rdport = pnl->dport;
		} else {
			pf_addrcpy(&pnl->rdaddr, &sk->gwy.addr, sk->af);
			pnl->rdport = sk->gwy.port;
			pf_addrcpy(&pnl->rsaddr, &pnl->saddr, pnl->af);
			pnl->rsport = pnl->sport;
		}
		return 0;
	}
	case PFIOC_GET_STATE: {
		struct pf_state_request *ps = (struct pf_state_request *)addr;
		uint32_t n = 0;
		struct pf_state *s;
		// The number is a position in id order, not an id: 0 selects the first state. The walk
		// restarts from the beginning on every request, and a position past the end gives EBUSY.
		for (s = next_by_id(nullptr); s != nullptr && n < ps->nr; s = next_by_id(s))
			n++;
		if (s == nullptr)
			return EBUSY;
		struct pf_exported_state e;
		pf_state_export(&e, s->state_key, s);
		if (copyout(&e, (void *)(uintptr_t)ps->state, sizeof(e)) != 0)
			return EFAULT;
		return 0;
	}
	case PFIOC_GET_STATES: {
		struct pf_states_request *ps = (struct pf_states_request *)addr;
		// A zero length asks for the size needed, so three states give 720 bytes. The number of
		// states may change before the follow-up call, which is why the copy loop checks the
		// buffer itself.
		if (ps->len == 0) {
			ps->len = (int32_t)(sizeof(struct pf_exported_state) * pf_status.states);
			return 0;
		}
		int32_t written = 0;
		struct pf_state *s;
		TAILQ_FOREACH(s, &state_list, entry_list) {
			if (s->timeout == PFTM_UNLINKED)
				continue;
			// Whole records alone are written. A 500-byte buffer receives two, and the length
			// comes back as 480.
			if (written + (int32_t)sizeof(struct pf_exported_state) > ps->len)
				break;
			struct pf_exported_state e;
			pf_state_export(&e, s->state_key, s);
			const int error = copyout(&e, (void *)(uintptr_t)(ps->buf + (uint32_t)written),
			    sizeof(e));
			if (error != 0)
				return error;
			written += (int32_t)sizeof(e);
		}
		ps->len = written;
		return 0;
	}
	case PFIOC_ADD_STATE: {
		const struct pf_state_request *ps = (const struct pf_state_request *)addr;
		struct pf_exported_state e;
		if (copyin((const void *)(uintptr_t)ps->state, &e, sizeof(e)) != 0)
			return EFAULT;
		return pf_state_add(&e);
	}
	case PFIOC_ADD_STATES: {
		const struct pf_states_request *ps = (const struct pf_states_request *)addr;
		int error = 0;
		// Stops at the first record that fails and returns its error; the states added from
		// earlier records stay in place.
		for (int32_t off = 0; off < ps->len && error == 0;
		    off += (int32_t)sizeof(struct pf_exported_state)) {
			struct pf_exported_state e;
			if (copyin((const void *)(uintptr_t)(ps->buf + (uint32_t)off), &e, sizeof(e)) != 0)
				return EFAULT;
			error = pf_state_add(&e);
		}
		return error;
	}
	case PFIOC_GET_SRC_NODES: {
		struct pf_states_request *ps = (struct pf_states_request *)addr;
		constexpr int32_t size = 124;
		if (ps->len == 0) {
			int32_t n = 0;
			for (struct pf_src_node *sn = next_node(nullptr); sn != nullptr; sn = next_node(sn))
				n++;
			ps->len = n * size;
			return 0;
		}
		int32_t written = 0;
		for (struct pf_src_node *sn = next_node(nullptr);
		     sn != nullptr && written + size <= ps->len; sn = next_node(sn)) {
			uint8_t rec[size];
			src_node_export(rec, sn);
			const int error = copyout(rec, (void *)(uintptr_t)(ps->buf + (uint32_t)written),
			    sizeof(rec));
			if (error != 0)
				return error;
			written += size;
		}
		ps->len = written;
		return 0;
	}
	case PFIOC_CLEAR_SRC_NODES: {
		struct pf_state *s;
		// References are dropped before the nodes go away, otherwise states would be left pointing
		// at freed memory.
		TAILQ_FOREACH(s, &state_list, entry_list)
			s->src_node = s->nat_src_node = nullptr;
		for (struct pf_src_node *sn = next_node(nullptr); sn != nullptr; sn = next_node(sn)) {
			// An expiry of 1 lies far in the past, and with no states counted the purge below can
			// take the node.
			sn->expire = 1;
			sn->states = 0;
		}
		pf_purge_expired_src_nodes(1);
		pf_status.src_nodes = 0;
		return 0;
	}
	case PFIOC_KILL_SRC_NODES: {
		struct pf_src_node_kill_request *psnk = (struct pf_src_node_kill_request *)addr;
		unsigned killed = 0;
		for (struct pf_src_node *sn = next_node(nullptr); sn != nullptr; sn = next_node(sn)) {
			// Both addresses of the node have to match, addr against the source filter and raddr
			// against the destination filter.
			if (!pf_match_addr(psnk->src.neg, &psnk->src.addr.v.a.addr,
			    &psnk->src.addr.v.a.mask, &sn->addr, sn->af) ||
			    !pf_match_addr(psnk->dst.neg, &psnk->dst.addr.v.a.addr,
			    &psnk->dst.addr.v.a.mask, &sn->raddr, sn->af))
				continue;
			if (sn->states != 0)
				src_node_detach(sn);
			sn->expire = 1;
			killed++;
		}
		if (killed > 0)
			pf_purge_expired_src_nodes(1);
		psnk->killed = (uint8_t)killed;
		return 0;
	}
	default:
		// No errno is negative, so a caller can tell an unknown command from a failed one.
		return -1;
	}
}
