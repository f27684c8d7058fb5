// I/O statistics records of disks, tapes and network mounts, and their
// export under "hw".

#include "sys/iostat.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

// Keeps one record per device on a global list and lets sysctl handlers walk it. A driver
// allocates a record, brackets each transfer with iostat_busy and iostat_unbusy, and frees the
// record at the end. The busy count decides when the clock starts, and iostat_unbusy adds the
// elapsed time and the byte and transfer counts. The list lock covers membership and the count of
// records, while the counters inside a record are updated without it.
struct iostatlist_head iostatlist = TAILQ_HEAD_INITIALIZER(iostatlist);
int iostat_count;
krwlock_t iostatlist_lock;

static struct io_time
iostat_uptime(void)
{
	// Uptime is used, not wall-clock time, so setting the date does not distort the intervals
	// computed from these stamps.
	struct timeval tv;
	microuptime(&tv);
	return { (int64_t)tv.tv_sec, (int32_t)tv.tv_usec };
}

struct io_stats *
iostat_alloc(int type, void *parent, const char *name)
{
	// Zeroed memory matters here: the busy count, totals and accumulated time must all start at
	// zero.
	struct io_stats *st = (struct io_stats *)kmem_zalloc(sizeof(*st), KM_SLEEP);
	if (st == nullptr)
		panic("iostat_alloc: cannot allocate memory for stats buffer");
	st->io_type = type;
	st->io_parent = parent;
	strlcpy(st->io_name, name, sizeof(st->io_name));
	st->io_attachtime = iostat_uptime();
	rw_enter(&iostatlist_lock, RW_WRITER);
	TAILQ_INSERT_TAIL(&iostatlist, st, io_link);
	iostat_count++;
	rw_exit(&iostatlist_lock);
	return st;
}

void
iostat_free(struct io_stats *st)
{
	if (iostat_count == 0)
		panic("iostat_free: iostat_count == 0");
	rw_enter(&iostatlist_lock, RW_WRITER);
	TAILQ_REMOVE(&iostatlist, st, io_link);
	iostat_count--;
	rw_exit(&iostatlist_lock);
	kmem_free(st, sizeof(*st));
}

struct io_stats *
iostat_find(const char *name)
{
	struct io_stats *st;
	rw_enter(&iostatlist_lock, RW_READER);
	// Running off the end leaves st null, so an unknown name yields nullptr.
	TAILQ_FOREACH(st, &iostatlist, io_link)
		if (strcmp(st->io_name, name) == 0)
			break;
	rw_exit(&iostatlist_lock);
	return st;
}

void
iostat_busy(struct io_stats *st)
{
	// Only the change from idle to busy starts the clock; a transfer that overlaps another must
	// not move the stamp, or time already spent busy would be lost.
	if (st->io_busy++ == 0)
		st->io_timestamp = iostat_uptime();
}

void
iostat_unbusy(struct io_stats *st, long bcount, int read)
{
	// The test sees the count before the decrement, so zero means an unbusy without a matching
	// iostat_busy.
	if (st->io_busy-- == 0) {
		printf("%s: busy < 0\n", st->io_name);
		panic("iostat_unbusy");
	}
	struct io_time now = iostat_uptime();
	int64_t dsec = now.sec - st->io_timestamp.sec;
	int32_t dusec = now.usec - st->io_timestamp.usec;
	// Borrow a second when the microseconds go negative: from 10.9 s to 12.1 s gives 2 s and
	// -800000 us, which becomes 1 s and 200000 us.
	if (dusec < 0) {
		dsec--;
		dusec += 1000000;
	}
	st->io_time.sec += dsec;
	st->io_time.usec += dusec;
	// Both parts are below a million, so a single carry is enough to normalize the sum.
	if (st->io_time.usec >= 1000000) {
		st->io_time.sec++;
		st->io_time.usec -= 1000000;
	}
	// Restarting the interval here keeps overlapping transfers from counting the same time twice;
	// the next completion adds only what has passed since this one.
	st->io_timestamp = now;
	// A zero count still adds busy time but is not counted as a transfer.
	if (bcount > 0) {
		if (read) {
			st->io_rbytes += (uint64_t)bcount;
			st->io_rxfer++;
		} else {
			st->io_wbytes += (uint64_t)bcount;
			st->io_wxfer++;
		}
	}
}

bool
iostat_isbusy(struct io_stats *st)
{
	return st->io_busy != 0;
}

void
iostat_seek(struct io_stats *st)
{
	st->io_seek++;
}

static int
iostat_names(void *oldp, size_t *oldlenp, const void *newp, u_int namelen, struct lwp *l,
    bool disks_only)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;
	struct io_stats *st;
	size_t need = 0;
	rw_enter(&iostatlist_lock, RW_READER);
	// A null buffer asks for the size only. Each name needs its length plus one, for a separator
	// or the final NUL: "sd0" and "sd1" need 8 bytes, as "sd0 sd1" does with its NUL.
	if (oldp == nullptr) {
		TAILQ_FOREACH(st, &iostatlist, io_link)
			if (!disks_only || st->io_type == IOSTAT_DISK)
				need += strlen(st->io_name) + 1;
		rw_exit(&iostatlist_lock);
		*oldlenp = need;
		return 0;
	}
	char *where = (char *)oldp;
	size_t left = *oldlenp, done = 0;
	bool first = true;
	int error = 0;
	TAILQ_FOREACH(st, &iostatlist, io_link) {
		if (disks_only && st->io_type != IOSTAT_DISK)
			continue;
		char buf[IOSTATNAMELEN + 2];
		size_t n = (size_t)snprintf(buf, sizeof(buf), "%s%s", first ? "" : " ",
		    st->io_name);
		if (n + 1 > left)
			break;
		// The NUL is copied along but where advances by n only, so the next name's leading space
		// overwrites it and the string is terminated wherever the loop stops.
		error = sysctl_copyout(l, buf, where, n + 1);
		if (error)
			break;
		where += n;
		left -= n;
		done += n;
		first = false;
	}
	rw_exit(&iostatlist_lock);
	*oldlenp = done;
	return error;
}

int
sysctl_hw_disknames(SYSCTLFN_ARGS)
{
	(void)name;
	(void)newlen;
	(void)oname;
	(void)rnode;
	return iostat_names(oldp, oldlenp, newp, namelen, l, true);
}

int
sysctl_hw_iostatnames(SYSCTLFN_ARGS)
{
	(void)name;
	(void)newlen;
	(void)oname;
	(void)rnode;
	return iostat_names(oldp, oldlenp, newp, namelen, l, false);
}

int
sysctl_hw_iostats(SYSCTLFN_ARGS)
{
	(void)newlen;
	(void)oname;
	(void)rnode;
	if (newp != nullptr)
		return EPERM;
	// The caller may name the record size it knows as the first component, which lets it read a
	// shorter or longer record than this kernel's.
	size_t tocopy = namelen != 0 ? (size_t)name[0] : IOSTATNAMELEN;
	if (oldp == nullptr) {
		*oldlenp = tocopy * (size_t)iostat_count;
		return 0;
	}
	char *where = (char *)oldp;
	size_t left = *oldlenp, copied = 0;
	int error = 0;
	rw_enter(&iostatlist_lock, RW_READER);
	struct io_stats *st;
	TAILQ_FOREACH(st, &iostatlist, io_link) {
		if (left < tocopy || tocopy == 0)
			break;
		struct io_sysctl rec;
		// Clears padding and the bytes behind the name, so no stale stack contents are copied out.
		memset(&rec, 0, sizeof(rec));
		strlcpy(rec.name, st->io_name, sizeof(rec.name));
		rec.busy = st->io_busy;
		rec.xfer = st->io_rxfer + st->io_wxfer;
		rec.seek = st->io_seek;
		rec.bytes = st->io_rbytes + st->io_wbytes;
		rec.attachtime_sec = (uint32_t)st->io_attachtime.sec;
		rec.attachtime_usec = (uint32_t)st->io_attachtime.usec;
		rec.timestamp_sec = (uint32_t)st->io_timestamp.sec;
		rec.timestamp_usec = (uint32_t)st->io_timestamp.usec;
		rec.time_sec = (uint32_t)st->io_time.sec;
		rec.time_usec = (uint32_t)st->io_time.usec;
		rec.rxfer = st->io_rxfer;
		rec.rbytes = st->io_rbytes;
		rec.wxfer = st->io_wxfer;
		rec.wbytes = st->io_wbytes;
		// Copies at most one whole record, yet the position moves by tocopy, so records stay at
		// the caller's spacing even when it asked for more than sizeof(rec).
		error = sysctl_copyout(l, &rec, where,
		    tocopy < sizeof(rec) ? tocopy : sizeof(rec));
		if (error)
			break;
		where += tocopy;
		left -= tocopy;
		copied++;
	}
	rw_exit(&iostatlist_lock);
	*oldlenp = copied * tocopy;
	return error;
}

void
iostat_init(void)
{
	// The lock must exist before the nodes do, since their handlers take it.
	rw_init(&iostatlist_lock);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw",
	    nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "disknames", "List of disk drives", sysctl_hw_disknames, 0, nullptr, 0, CTL_HW, 8,
	    CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "iostatnames", "I/O stats are being collected for these devices",
	    sysctl_hw_iostatnames, 0, nullptr, 0, CTL_HW, 15, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "iostats",
	    "Statistics on device I/O operations", sysctl_hw_iostats, 0, nullptr, 0, CTL_HW, 9,
	    CTL_EOL);
}
INIT_STEP(iostat_init);
