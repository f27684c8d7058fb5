// The layer's sysctl tree: net.link.ieee80211 with the node list and the
// global debug mask, one "vap<n>" node per interface, and the tunables
// of the RSSI-adaptive rate control.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_rssadapt.h"

// Publishes the layer's state and tunables through sysctl. Two setup functions create the global
// nodes, while ieee80211_sysctl_attach and detach add and remove the ones of an interface, all of
// them below the node that ieee80211_sysctl_treetop returns. The node list is built by
// snapshotting each station table into temporary records under its lock and then copying those
// out. Handlers for single values run sysctl_lookup on a local copy of the node, so that a new
// value can be converted or checked before it is stored.
int ieee80211_debug;

namespace {

constexpr int CTL_LINK = AF_LINK;
// As the requested count this means no limit, and put_records does not count it down.
constexpr int32_t NODES_UNLIMITED = 0x7fffffff;
constexpr size_t LIST_SLACK = 5;	// elements per interface a size query adds

// Tells which table a record came from. NS_BSS is added to that for the current BSS node, or
// stands alone if the node is in neither table.
enum : uint32_t {
	NS_BSS = 0x1,
	NS_STA = 0x2,
	NS_SCAN = 0x4,
};

// One node as the node list shows it.
struct __attribute__((packed)) ieee80211_node_sysctl {
	uint16_t ns_ifindex;
	uint8_t	ns_macaddr[6];
	uint8_t	ns_bssid[6];
	uint16_t ns_capinfo;
	uint32_t ns_flags;
	uint16_t ns_freq;
	uint16_t ns_chanflags;
	uint16_t ns_chanidx;
	uint8_t	ns_rssi;
	uint8_t	ns_esslen;
	uint8_t	ns_essid[32];
	uint8_t	ns_pad;
	uint8_t	ns_erp;
	uint16_t ns_associd;
	uint32_t ns_inact;
	uint32_t ns_rstamp;
	uint8_t	ns_rates[16];	// count, then 15 rates
	uint16_t ns_txrate;
	uint16_t ns_intval;
	uint8_t	ns_tstamp[8];
	uint16_t ns_txseq;
	uint16_t ns_rxseq;
	uint16_t ns_fhdwell;
	uint8_t	ns_fhindex;
	uint8_t	ns_fails;
};
// User programs read these records as raw bytes. The assertions pin the size and key offsets, so a
// changed field cannot shift the layout unnoticed.
static_assert(sizeof(struct ieee80211_node_sysctl) == 108);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_flags) == 16);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_rssi) == 26);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_erp) == 61);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_inact) == 64);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_rates) == 72);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_tstamp) == 92);
static_assert(__builtin_offsetof(struct ieee80211_node_sysctl, ns_fails) == 107);

void
node_record(struct ieee80211com *ic, const struct ieee80211_node *ni, uint32_t flags,
    struct ieee80211_node_sysctl *ns)
{
	// Clears the padding byte and the channel fields, which stay 0 for a node without a channel,
	// so that no leftover kernel memory reaches the caller.
	memset(ns, 0, sizeof(*ns));
	ns->ns_ifindex = (uint16_t)ic->ic_ifp->if_index;
	memcpy(ns->ns_macaddr, ni->ni_macaddr, IEEE80211_ADDR_LEN);
	memcpy(ns->ns_bssid, ni->ni_bssid, IEEE80211_ADDR_LEN);
	ns->ns_capinfo = ni->ni_capinfo;
	ns->ns_flags = flags;
	if (ni->ni_chan != nullptr && ni->ni_chan != IEEE80211_CHAN_ANYC) {
		ns->ns_freq = ni->ni_chan->ic_freq;
		ns->ns_chanflags = ni->ni_chan->ic_flags;
		// Position in ic_channels, obtained by pointer subtraction; it holds for channels taken
		// from that array.
		ns->ns_chanidx = (uint16_t)(ni->ni_chan - ic->ic_channels);
	}
	ns->ns_rssi = ni->ni_rssi;
	ns->ns_esslen = ni->ni_esslen;
	memcpy(ns->ns_essid, ni->ni_essid, sizeof(ns->ns_essid));
	ns->ns_erp = ni->ni_erp;
	ns->ns_associd = ni->ni_associd;
	// Turned from ticks of the inactivity timer into seconds.
	ns->ns_inact = (uint32_t)(ni->ni_inact * IEEE80211_INACT_WAIT);
	ns->ns_rstamp = ni->ni_rstamp;
	// Copies the rate set as raw bytes, relying on it to begin with the count, followed directly
	// by the rates.
	memcpy(ns->ns_rates, &ni->ni_rates, sizeof(ns->ns_rates));
	ns->ns_txrate = (uint16_t)ni->ni_txrate;
	ns->ns_intval = ni->ni_intval;
	memcpy(ns->ns_tstamp, ni->ni_tstamp.data, sizeof(ns->ns_tstamp));
	ns->ns_txseq = ni->ni_txseqs[0];
	ns->ns_rxseq = ni->ni_rxseqs[0];
	ns->ns_fhdwell = ni->ni_fhdwell;
	ns->ns_fhindex = ni->ni_fhindex;
	ns->ns_fails = (uint8_t)ni->ni_fails;
}

// The records of one table, made under its lock, so that the copy to
// the caller (which may fault and sleep) touches no node.
int
table_records(struct ieee80211com *ic, struct ieee80211_node_table *nt, uint32_t flags,
    struct ieee80211_node_sysctl **recs, bool *has_bss)
{
	// Nodes are counted in one locked pass and recorded in a second, with the allocation between
	// them outside the lock.
	int n = 0;
	struct ieee80211_node *ni;
	mutex_enter(&nt->nt_nodelock);
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
		n++;
	mutex_exit(&nt->nt_nodelock);
	if (n == 0) {
		*recs = nullptr;
		// An empty table and a failed allocation both leave *recs null; the return value, 0 or -1,
		// tells them apart.
		return 0;
	}
	*recs = (struct ieee80211_node_sysctl *)malloc((size_t)n * sizeof(**recs), M_TEMP,
	    M_NOWAIT);
	if (*recs == nullptr)
		return -1;
	int i = 0;
	mutex_enter(&nt->nt_nodelock);
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list) {
		// The table may have changed while it was unlocked. Nodes beyond the counted number are
		// left out, and if some have gone the return value is smaller than n.
		if (i == n)
			break;
		const bool bss = ni == ic->ic_bss;
		node_record(ic, ni, flags | (bss ? (uint32_t)NS_BSS : 0u), &(*recs)[i++]);
		// Set but not cleared here, so one flag can collect the answer over both tables.
		if (bss)
			*has_bss = true;
	}
	mutex_exit(&nt->nt_nodelock);
	return i;
}

// Progress of one list request over all interfaces and tables. where is null for a size query;
// left counts the bytes remaining in the caller's buffer and count the records still wanted.
struct node_walk {
	struct lwp *l;
	uint8_t *where;
	size_t left;
	size_t elem_size;
	int32_t count;
	size_t needed;
};

// Copies as many records as fit and adds up the space for all of them. With a 250-byte buffer and
// 108-byte elements, three records give two copies, 34 bytes left over and a needed size of 324.
int
put_records(struct node_walk *w, const struct ieee80211_node_sysctl *recs, int n)
{
	for (int i = 0; i < n; i++) {
		w->needed += w->elem_size;
		if (w->where == nullptr || w->count == 0 || w->left < w->elem_size)
			continue;
		// The element size is the caller's: a smaller one gets a truncated record, while a larger
		// one gets the record and keeps its remaining bytes untouched.
		const size_t len = MIN(w->elem_size, sizeof(recs[i]));
		int error = sysctl_copyout(w->l, &recs[i], w->where, len);
		if (error != 0)
			return error;
		w->where += w->elem_size;
		w->left -= w->elem_size;
		if (w->count != NODES_UNLIMITED)
			w->count--;
	}
	return 0;
}

// Expects six name components: interface index (0 for all), three zeros, element size and maximum
// count. A buffer that is too small is not an error; the returned length tells the caller how much
// the full list takes.
int
ieee80211_sysctl_node(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 6 || name[1] != 0 || name[2] != 0 || name[3] != 0 || name[4] <= 0 ||
	    name[5] < 0)
		return EINVAL;
	const u_int ifindex = (u_int)name[0] & 0xffff;
	struct node_walk w = { l, (uint8_t *)oldp, oldp != nullptr ? *oldlenp : 0,
		(size_t)name[4], name[5], 0 };
	int error = 0, ifaces = 0;
	const int s = splnet();
	struct ieee80211com *ic;
	LIST_FOREACH(ic, &ieee80211com_head, ic_list) {
		if (ifindex != 0 && ic->ic_ifp->if_index != ifindex)
			continue;
		ifaces++;
		bool has_bss = false;
		struct ieee80211_node_sysctl *recs;
		int n = table_records(ic, &ic->ic_sta, NS_STA, &recs, &has_bss);
		// An empty table gives n = 0, so the null recs is not read.
		error = n < 0 ? ENOMEM : put_records(&w, recs, n);
		// Decided by the pointer and not by n, since nodes may vanish after the allocation and
		// leave a buffer with no records in it.
		if (recs != nullptr)
			free(recs, M_TEMP);
		if (error != 0)
			break;
		n = table_records(ic, &ic->ic_scan, NS_SCAN, &recs, &has_bss);
		error = n < 0 ? ENOMEM : put_records(&w, recs, n);
		if (recs != nullptr)
			free(recs, M_TEMP);
		if (error != 0)
			break;
		// The current BSS node may be in neither table; it is then listed by a record of its own.
		if (!has_bss && ic->ic_bss != nullptr) {
			struct ieee80211_node_sysctl bss;
			node_record(ic, ic->ic_bss, NS_BSS, &bss);
			if ((error = put_records(&w, &bss, 1)) != 0)
				break;
		}
	}
	splx(s);
	if (error != 0)
		return error;
	*oldlenp = w.needed;
	// A size query adds room for stations that appear before the real request: three 108-byte
	// records on one interface yield 324 + 540 = 864.
	if (oldp == nullptr)
		*oldlenp += w.elem_size * LIST_SLACK * (size_t)ifaces;
	return 0;
}

// Inactivity limits are kept in units of the inactivity timer.
int
ieee80211_sysctl_inact(SYSCTLFN_ARGS)
{
	int *stored = (int *)rnode->sysctl_data;
	// Shown in seconds, stored in ticks. The division on the way back rounds down: if a tick were
	// 15 seconds, writing 50 would store 3 and read back as 45, and anything below one tick would
	// store 0.
	int t = *stored * IEEE80211_INACT_WAIT;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A null newp means a plain read, so there is nothing to store.
	if (error != 0 || newp == nullptr)
		return error;
	*stored = t / IEEE80211_INACT_WAIT;
	return 0;
}

int
ieee80211_sysctl_parent(SYSCTLFN_ARGS)
{
	// For this node sysctl_data carries the interface's ieee80211com and not the string, which is
	// made up for each request.
	const struct ieee80211com *ic = (const struct ieee80211com *)rnode->sysctl_data;
	char pname[IFNAMSIZ];
	memset(pname, 0, sizeof(pname));
	strlcpy(pname, ic->ic_ifp->if_xname, sizeof(pname));
	struct sysctlnode node = *rnode;
	node.sysctl_data = pname;
	node.sysctl_size = sizeof(pname);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_ieee80211_rssadapt_debug(SYSCTLFN_ARGS)
{
	// The lookup writes to v, so a level out of range is refused before it reaches the global.
	int v = ieee80211_rssadapt_debug;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return ieee80211_rssadapt_set_debug(v);
}

int
sysctl_ieee80211_rssadapt_expavgctl(SYSCTLFN_ARGS)
{
	// A copy of the whole struct: the six weights are replaced together or not at all.
	struct ieee80211_rssadapt_expavgctl rc = master_expavgctl;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &rc;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return ieee80211_rssadapt_set_expavgctl(&rc);
}

} // namespace

// Runs for both setup functions and again for each attached interface, so it depends on
// sysctl_createv handing back nodes that exist already. Returns null after logging a failure.
const struct sysctlnode *
ieee80211_sysctl_treetop(struct sysctllog **log)
{
	const struct sysctlnode *rnode;
	int rc;
	// rnode is both parent and result, so each call descends one level, from net to link to
	// ieee80211. The chain stops at the first error.
	if ((rc = sysctl_createv(log, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	         nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(log, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "link",
	         "link-layer statistics and controls", nullptr, 0, nullptr, 0, CTL_LINK,
	         CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(log, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	         "ieee80211", "IEEE 802.11 WLAN statistics and controls", nullptr, 0, nullptr, 0,
	         CTL_CREATE, CTL_EOL)) != 0) {
		printf("%s: sysctl_createv failed, rc = %d\n", "ieee80211_sysctl_treetop", rc);
		return nullptr;
	}
	return rnode;
}

SYSCTL_SETUP(sysctl_ieee80211, "ieee80211 sysctl")
{
	const struct sysctlnode *rnode = ieee80211_sysctl_treetop(clog);
	if (rnode == nullptr)
		return;
	int rc;
	// The parent is passed by rnode and the result is dropped, so both nodes become siblings. If
	// the first fails, the second is not tried.
	if ((rc = sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	         "nodes", "client/peer stations", ieee80211_sysctl_node, 0, nullptr, 0,
	         CTL_CREATE, CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	         CTLTYPE_INT, "debug", "control debugging printfs", nullptr, 0, &ieee80211_debug,
	         sizeof(ieee80211_debug), CTL_CREATE, CTL_EOL)) != 0)
		printf("%s: sysctl_createv failed (rc = %d)\n", "sysctl_ieee80211", rc);
}

SYSCTL_SETUP(sysctl_ieee80211_rssadapt, "wlan rssadapt sysctl")
{
	const struct sysctlnode *rnode = ieee80211_sysctl_treetop(clog);
	if (rnode == nullptr)
		return;
	int rc;
	// Here rnode is overwritten, which places the two nodes that follow below rssadapt.
	if ((rc = sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	         "rssadapt", "Received Signal Strength adaptation controls", nullptr, 0, nullptr,
	         0, CTL_CREATE, CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	         CTLTYPE_INT, "debug", "debug level", sysctl_ieee80211_rssadapt_debug, 0, nullptr,
	         sizeof(int), CTL_CREATE, CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	         CTLTYPE_STRUCT, "expavgctl", "expected average control",
	         sysctl_ieee80211_rssadapt_expavgctl, 0, nullptr,
	         sizeof(struct ieee80211_rssadapt_expavgctl), CTL_CREATE, CTL_EOL)) != 0)
		printf("%s: sysctl_createv failed (rc = %d)\n", "sysctl_ieee80211_rssadapt", rc);
}

// The interface's nodes are not permanent: the log records them, and
// detach removes them with the interface.
void
ieee80211_sysctl_attach(struct ieee80211com *ic)
{
	const struct sysctlnode *rnode = ieee80211_sysctl_treetop(&ic->ic_sysctllog);
	if (rnode == nullptr)
		return;
	char num[16];
	snprintf(num, sizeof(num), "vap%u", (u_int)ic->ic_vap);
	const struct sysctlnode *cnode;
	int rc;
	// From here on rnode is the interface's own node and the parent of all that follow.
	if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &rnode, 0, CTLTYPE_NODE, num,
	         "virtual AP", nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	// The handler expects the interface itself as data, not a string.
	if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &cnode, CTLFLAG_READONLY,
	         CTLTYPE_STRING, "parent", "parent device", ieee80211_sysctl_parent, 0, ic,
	         IFNAMSIZ, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &cnode, CTLFLAG_READWRITE,
	         CTLTYPE_INT, "debug", "control debugging printfs", nullptr, 0, &ic->ic_debug, 0,
	         CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	{
		// The enclosing braces are needed: they end the scope of this initialised array before the
		// err label, and C++ does not allow the gotos above to jump into the scope of such a
		// variable.
		struct {
			const char *name, *desc;
			int *value;
		} const inact[] = {
			{ "inact_run", "station inactivity timeout (sec)", &ic->ic_inact_run },
			{ "inact_probe", "station inactivity probe timeout (sec)",
			    &ic->ic_inact_probe },
			{ "inact_auth", "station authentication timeout (sec)", &ic->ic_inact_auth },
			{ "inact_init", "station initial state timeout (sec)", &ic->ic_inact_init },
		};
		// The value pointers lead into ic, and ieee80211_sysctl_inact finds them again through
		// sysctl_data.
		for (const auto &t : inact)
			if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &cnode,
			         CTLFLAG_READWRITE, CTLTYPE_INT, t.name, t.desc, ieee80211_sysctl_inact,
			         0, t.value, 0, CTL_CREATE, CTL_EOL)) != 0)
				goto err;
	}
	if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &cnode, CTLFLAG_READWRITE,
	         CTLTYPE_INT, "driver_caps", "driver capabilities", nullptr, 0, &ic->ic_caps, 0,
	         CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(&ic->ic_sysctllog, 0, &rnode, &cnode, CTLFLAG_READWRITE,
	         CTLTYPE_INT, "bmiss_max", "consecutive beacon misses before scanning", nullptr, 0,
	         &ic->ic_bmiss_max, 0, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	return;
// Nodes created before the failure stay in place; they are in the log and go away with
// ieee80211_sysctl_detach.
err:
	printf("%s: sysctl_createv failed, rc = %d\n", "ieee80211_sysctl_attach", rc);
}

// Must run while ic is still valid, because the nodes hold pointers into it.
void
ieee80211_sysctl_detach(struct ieee80211com *ic)
{
	sysctl_teardown(&ic->ic_sysctllog);
}
