// Protocol domains: start-up and lookup, the protocol timers, control
// broadcasts, the generic socket-address routines and the statistics
// helper of every protocol's "stats" node.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/kmem.h"
#include "sys/percpu.h"
#include "sys/sysctl.h"
#include "sys/timevar.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"

// Keeps the kernel's list of protocol domains and dispatches through their protocol tables.
// Start-up walks the linked set, attaches the domains it finds and then starts two callouts that
// re-arm themselves; lookups, timers and control broadcasts depend on the list and array filled by
// attaching. The socket-address routines go from an address's family to its domain and use that
// domain's hook; copying and comparing fall back to plain bytes where the hook is missing. The
// statistics helper stands apart: it sums per-CPU counters into a temporary array and serves that
// through sysctl.
MALLOC_DEFINE(M_SOCKADDR, "sockaddr", "socket endpoints");

struct domainhead domains = STAILQ_HEAD_INITIALIZER(domains);
// Direct index by family for pffinddomain. A domain whose family lies outside 0 to AF_MAX - 1 has
// no slot and is found through the list.
struct domain *domain_array[AF_MAX];
// Run counts of the two timers, advanced before the handlers are called so that a handler sees the
// current tick. Being unsigned, they wrap to 0.
u_int pffasttimo_now, pfslowtimo_now;
int max_hdr, max_datalen;

__link_set_decl(domains, struct domain);

namespace {

callout_t pffasttimo_ch, pfslowtimo_ch;

void
pffasttimo(void *)
{
	pffasttimo_now++;
	struct domain *dp;
	DOMAIN_FOREACH(dp)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_fasttimo != nullptr)
				(*pr->pr_fasttimo)();
	// The callout fires once, so the next run is armed here, after the handlers have returned.
	// With hz at 100 the delay is 20 ticks.
	callout_schedule(&pffasttimo_ch, hz / 5);
}

void
pfslowtimo(void *)
{
	pfslowtimo_now++;
	struct domain *dp;
	DOMAIN_FOREACH(dp)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_slowtimo != nullptr)
				(*pr->pr_slowtimo)();
	callout_schedule(&pfslowtimo_ch, hz / 2);
}

void
sysctl_net_local_setup(void)
{
	enum { NET = 4 };
	// Parents are created before children, since a path names nodes that must already exist: net,
	// then net.local, then the socket types below it.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "local",
	    nullptr, nullptr, 0, nullptr, 0, NET, AF_LOCAL, CTL_EOL);
	static const struct {
		const char *name;
		int type;
	} types[] = {{"stream", SOCK_STREAM}, {"seqpacket", SOCK_SEQPACKET}, {"dgram", SOCK_DGRAM}};
	for (auto &t : types)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, t.name,
		    nullptr, nullptr, 0, nullptr, 0, NET, AF_LOCAL, t.type, CTL_EOL);
}

} // namespace

// Links dp before its init routines run, so they can already find it through pffinddomain. dp must
// not be on the list yet, as dom_link holds a single place.
void
domain_attach(struct domain *dp)
{
	STAILQ_INSERT_TAIL(&domains, dp, dom_link);
	if (dp->dom_family >= 0 && dp->dom_family < AF_MAX)
		domain_array[dp->dom_family] = dp;
	if (dp->dom_init != nullptr)
		(*dp->dom_init)();
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		if (pr->pr_init != nullptr)
			(*pr->pr_init)();
	// Worked out again on each attach because an init routine may have raised max_linkhdr or
	// max_protohdr. With those at 16 and 40, max_hdr is 56 and max_datalen is MHLEN - 56.
	if (max_linkhdr < 16)
		max_linkhdr = 16;
	max_hdr = max_linkhdr + max_protohdr;
	max_datalen = MHLEN - max_hdr;
}

void
domaininit(bool add_route)
{
	sysctl_net_local_setup();
	// Set aside during the walk, and left unattached when add_route is false.
	struct domain *rt_domain = nullptr;
	struct domain *const *dpp;
	__link_set_foreach(dpp, domains) {
		if ((*dpp)->dom_family == AF_ROUTE)
			rt_domain = *dpp;
		else
			domain_attach(*dpp);
	}
	// Routing sockets hear of every other domain's changes: last.
	if (rt_domain != nullptr && add_route)
		domain_attach(rt_domain);
	callout_init(&pffasttimo_ch, CALLOUT_MPSAFE);
	callout_init(&pfslowtimo_ch, CALLOUT_MPSAFE);
	// The first run comes after one tick; from then on the handlers set their own intervals.
	// Starting them last means they find the list complete.
	callout_reset(&pffasttimo_ch, 1, pffasttimo, nullptr);
	callout_reset(&pfslowtimo_ch, 1, pfslowtimo, nullptr);
}

struct domain *
pffinddomain(int family)
{
	if (family >= 0 && family < AF_MAX && domain_array[family] != nullptr)
		return domain_array[family];
	struct domain *dp;
	DOMAIN_FOREACH(dp)
		if (dp->dom_family == family)
			return dp;
	return nullptr;
}

// The first entry in table order wins, so the order of dom_protosw decides the default protocol of
// a socket type.
const struct protosw *
pffindtype(int family, int type)
{
	struct domain *dp = pffinddomain(family);
	if (dp == nullptr || type == 0)
		return nullptr;
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		if (pr->pr_type == type)
			return pr;
	return nullptr;
}

// An exact match on protocol and type wins wherever it stands in the table. For SOCK_RAW the first
// raw entry with protocol 0 is kept as a fallback: raw protocol 89 without an entry of its own
// yields that one, while an unmatched stream request yields null.
const struct protosw *
pffindproto(int family, int protocol, int type)
{
	if (family == 0)
		return nullptr;
	struct domain *dp = pffinddomain(family);
	if (dp == nullptr)
		return nullptr;
	const struct protosw *maybe = nullptr;
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
		if (type == SOCK_RAW && pr->pr_type == SOCK_RAW && pr->pr_protocol == 0 &&
		    maybe == nullptr)
			maybe = pr;
	}
	return maybe;
}

// Calls handlers whatever the family of sa, which may differ from their own, so a handler has to
// check it.
void
pfctlinput(int cmd, const struct sockaddr *sa)
{
	struct domain *dp;
	DOMAIN_FOREACH(dp)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_ctlinput != nullptr)
				(*pr->pr_ctlinput)(cmd, sa, nullptr);
}

// Narrower than pfctlinput: the handlers called belong to sa's own family, so ctlparam goes to
// code of that family.
void
pfctlinput2(int cmd, const struct sockaddr *sa, void *ctlparam)
{
	if (sa == nullptr)
		return;
	struct domain *dp;
	DOMAIN_FOREACH(dp) {
		if (dp->dom_family != sa->sa_family)
			continue;
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_ctlinput != nullptr)
				(*pr->pr_ctlinput)(cmd, sa, ctlparam);
	}
}

// Null means an unknown family or a domain without the hook; *slenp is then not written.
void *
sockaddr_addr(struct sockaddr *sa, socklen_t *slenp)
{
	struct domain *dom = pffinddomain(sa->sa_family);
	if (dom == nullptr || dom->dom_sockaddr_addr == nullptr)
		return nullptr;
	return (*dom->dom_sockaddr_addr)(sa, slenp);
}

const void *
sockaddr_const_addr(const struct sockaddr *sa, socklen_t *slenp)
{
	struct domain *dom = pffinddomain(sa->sa_family);
	if (dom == nullptr || dom->dom_sockaddr_const_addr == nullptr)
		return nullptr;
	return (*dom->dom_sockaddr_const_addr)(sa, slenp);
}

const struct sockaddr *
sockaddr_any_by_family(int family)
{
	struct domain *dom = pffinddomain(family);
	return dom == nullptr ? nullptr : dom->dom_sa_any;
}

const struct sockaddr *
sockaddr_any(const struct sockaddr *sa)
{
	return sockaddr_any_by_family(sa->sa_family);
}

const void *
sockaddr_anyaddr(const struct sockaddr *sa, socklen_t *slenp)
{
	const struct sockaddr *any = sockaddr_any(sa);
	return any == nullptr ? nullptr : sockaddr_const_addr(any, slenp);
}

// Takes at least 2 bytes, so sa_len and sa_family have room even when socklen is 0. The address
// bytes after them are left for the caller to fill.
struct sockaddr *
sockaddr_alloc(sa_family_t af, socklen_t socklen, int flags)
{
	socklen_t reallen = MAX(socklen, 2);
	struct sockaddr *sa = (struct sockaddr *)malloc(reallen, M_SOCKADDR, flags);
	if (sa == nullptr)
		return nullptr;
	sa->sa_family = af;
	sa->sa_len = (uint8_t)reallen;
	return sa;
}

// socklen is the room at dst; a longer source panics instead of being cut. dst takes over the
// source's sa_len, and bytes beyond that length keep their old contents.
struct sockaddr *
sockaddr_copy(struct sockaddr *dst, socklen_t socklen, const struct sockaddr *src)
{
	if (socklen < src->sa_len)
		panic("%s: source too long, %d < %d bytes", "sockaddr_copy", (int)socklen,
		    (int)src->sa_len);
	return (struct sockaddr *)memcpy(dst, src, src->sa_len);
}

struct sockaddr *
sockaddr_externalize(struct sockaddr *dst, socklen_t socklen, const struct sockaddr *src)
{
	struct domain *dom = pffinddomain(src->sa_family);
	if (dom != nullptr && dom->dom_sockaddr_externalize != nullptr)
		return (*dom->dom_sockaddr_externalize)(dst, socklen, src);
	return sockaddr_copy(dst, socklen, src);
}

int
sockaddr_cmp(const struct sockaddr *sa1, const struct sockaddr *sa2)
{
	if (sa1->sa_family != sa2->sa_family)
		return sa1->sa_family - sa2->sa_family;
	struct domain *dom = pffinddomain(sa1->sa_family);
	if (dom != nullptr && dom->dom_sockaddr_cmp != nullptr)
		return (*dom->dom_sockaddr_cmp)(sa1, sa2);
	int len = MIN(sa1->sa_len, sa2->sa_len);
	const uint8_t *a = (const uint8_t *)sa1, *b = (const uint8_t *)sa2;
	// Without a compare window the common bytes decide, and on a tie the shorter address sorts
	// first.
	if (dom == nullptr || dom->dom_sa_cmplen == 0) {
		int rc = memcmp(a, b, (size_t)len);
		if (rc != 0)
			return rc;
		return sa1->sa_len - sa2->sa_len;
	}
	// Compares the window of clen bytes at ofs, as far as both addresses reach. With ofs 4 and
	// clen 4, lengths 6 and 16 compare 2 bytes and, if equal, return 6 - 8 = -2; lengths 12 and 16
	// both clip to 8 and can tie.
	int ofs = (int)dom->dom_sa_cmpofs, clen = (int)dom->dom_sa_cmplen;
	len = MAX(len - ofs, 0);
	int rc = memcmp(a + ofs, b + ofs, (size_t)MIN(len, clen));
	if (rc != 0)
		return rc;
	return MIN(sa1->sa_len, ofs + clen) - MIN(sa2->sa_len, ofs + clen);
}

struct sockaddr *
sockaddr_dup(const struct sockaddr *src, int flags)
{
	struct sockaddr *dst = sockaddr_alloc(src->sa_family, src->sa_len, flags);
	if (dst == nullptr)
		return nullptr;
	return sockaddr_copy(dst, dst->sa_len, src);
}

void
sockaddr_free(struct sockaddr *sa)
{
	free(sa, M_SOCKADDR);
}

namespace {

struct netstat_sum {
	uint64_t *sum;
	u_int ncounters;
};

void
netstat_add(void *p, void *arg, struct cpu_info *)
{
	struct netstat_sum *ns = (struct netstat_sum *)arg;
	const uint64_t *stats = (const uint64_t *)p;
	for (u_int i = 0; i < ns->ncounters; i++)
		ns->sum[i] += stats[i];
}

} // namespace

// The body of every protocol's "stats" handler: the per-CPU 64-bit
// counters summed into one read-only array.
int	netstat_sysctl(percpu_t *, u_int, SYSCTLFN_PROTO);

int
netstat_sysctl(percpu_t *stat, u_int ncounters, SYSCTLFN_ARGS)
{
	size_t size = ncounters * sizeof(uint64_t);
	// Zeroed because netstat_add adds to what is there, once per CPU.
	uint64_t *sum = (uint64_t *)kmem_zalloc(size, KM_SLEEP);
	if (sum == nullptr)
		return ENOMEM;
	struct netstat_sum ns = {sum, ncounters};
	percpu_foreach(stat, netstat_add, &ns);
	// A copy on the stack is pointed at the sum, so the shared node keeps its own data and flags.
	// The sum must outlive sysctl_lookup, hence the free after it.
	struct sysctlnode node = *rnode;
	node.sysctl_data = sum;
	node.sysctl_size = size;
	node.sysctl_flags &= ~CTLFLAG_READWRITE;
	node.sysctl_flags |= CTLFLAG_READONLY;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	kmem_free(sum, size);
	return error;
}
