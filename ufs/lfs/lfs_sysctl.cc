// The sysctl node vfs.lfs: the tunables and the statistics counters.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"

// Publishes the switches and counters below as sysctl nodes under vfs.lfs. lfs_sysctl_attach
// builds the tree and lfs_sysctl_detach removes it through the log that recorded each creation.
// Plain switches are read and written in place, while dostats goes through a handler because
// turning it off also clears the counters. The counters are bumped elsewhere and are read-only
// here.
int lfs_writeindir = 1;
int lfs_clean_vnhead = 0;
int lfs_dostats = 1;
int lfs_fs_pagetrip = 0;
int lfs_ignore_lazy_sync = 1;
// The index of a counter is also its sysctl number under vfs.lfs.stats.
int32_t lfs_stats[LFS_NSTATS];

namespace {

struct sysctllog *lfs_sysctl_log;

int
sysctl_lfs_dostats(SYSCTLFN_ARGS)
{
	// The lookup works on a copy of the node whose data is the local v, so a failed write leaves
	// lfs_dostats as it was.
	struct sysctlnode node = *rnode;
	int v = lfs_dostats;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A null newp is a plain read: it ends here and cannot reach the clearing below.
	if (error != 0 || newp == nullptr)
		return error;
	lfs_dostats = v;
	// Writing 0 clears the counters even when the switch was already 0.
	if (lfs_dostats == 0)
		memset(lfs_stats, 0, sizeof(lfs_stats));
	return 0;
}

void
lfs_sysctl_setup(void)
{
	const struct sysctlnode *vfs = nullptr, *lfsnode = nullptr, *stats = nullptr;
	sysctl_createv(&lfs_sysctl_log, 0, nullptr, &vfs, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, 3, CTL_EOL);
	sysctl_createv(&lfs_sysctl_log, 0, &vfs, &lfsnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "lfs",
	    "Log-structured file system", nullptr, 0, nullptr, 0, 5, CTL_EOL);
	// The numbers are fixed per name; 3 and 6 are left out because dostats and stats take them
	// below.
	static const struct { const char *name; int num; int *var; } tun[] = {
		{"flushindir", 1, &lfs_writeindir}, {"clean_vnhead", 2, &lfs_clean_vnhead},
		{"pagetrip", 5, &lfs_fs_pagetrip}, {"ignore_lazy_sync", 9, &lfs_ignore_lazy_sync},
	};
	for (const auto &t : tun)
		sysctl_createv(&lfs_sysctl_log, 0, &lfsnode, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT, t.name, nullptr, nullptr, 0,
		    t.var, sizeof(int), t.num, CTL_EOL);
	sysctl_createv(&lfs_sysctl_log, 0, &lfsnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "dostats", nullptr, sysctl_lfs_dostats, 0, &lfs_dostats, sizeof(int), 3,
	    CTL_EOL);
	sysctl_createv(&lfs_sysctl_log, 0, &lfsnode, &stats, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "stats", nullptr, nullptr, 0, nullptr, 0, 6, CTL_EOL);
	// Row i labels lfs_stats[i], so a row moved here would put its name on another counter.
	static const char *const names[LFS_NSTATS][2] = {
		{"segsused", "Number of new segments allocated"},
		{"psegwrites", "Number of partial-segment writes"},
		{"psyncwrites", "Number of synchronous partial-segment writes"},
		{"pcleanwrites", "Number of partial-segment writes by the cleaner"},
		{"blocktot", "Number of blocks written"},
		{"cleanblocks", "Number of blocks written by the cleaner"},
		{"ncheckpoints", "Number of checkpoints made"},
		{"nwrites", "Number of whole writes"},
		{"nsync_writes", "Number of synchronous writes"},
		{"wait_exceeded", "Number of times writer waited for cleaner"},
		{"write_exceeded", "Number of times writer invoked flush"},
		{"flush_invoked", "Number of times flush was invoked"},
		{"vflush_invoked", "Number of time vflush was called"},
		{"clean_inlocked", "Number of vnodes skipped for VI_XLOCK"},
		{"clean_vnlocked", "Number of vnodes skipped for vget failure"},
		{"segs_reclaimed", "Number of segments reclaimed"},
	};
	for (int i = 0; i < LFS_NSTATS; i++)
		sysctl_createv(&lfs_sysctl_log, 0, &stats, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
		    names[i][0], names[i][1], nullptr, 0, &lfs_stats[i], sizeof(int32_t), i, CTL_EOL);
}

} // namespace

// Start-up attaches the type without the module command: the nodes come
// and go with the type's init and done.
void
lfs_sysctl_attach(void)
{
	lfs_sysctl_setup();
}

void
lfs_sysctl_detach(void)
{
	sysctl_teardown(&lfs_sysctl_log);
}
