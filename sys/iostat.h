/*
 * Keeps an io_stats record per device or mount on the global iostatlist and defines the flat
 * io_sysctl form in which sysctl hands the counters to programs. A driver allocates a record,
 * brackets its transfers with iostat_busy and iostat_unbusy, and frees the record at the end.
 */
#ifndef _SYS_IOSTAT_H_
#define _SYS_IOSTAT_H_

// I/O statistics of disks, tapes and network file-system mounts.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rwlock.h"

// An uptime value.
struct io_time {
	int64_t	sec;
	int32_t	usec;
};

enum : int {
	IOSTAT_DISK = 0,
	IOSTAT_TAPE = 1,
	IOSTAT_NFS = 2,
};

inline constexpr int IOSTATNAMELEN = 16;

struct io_stats {
	char	io_name[IOSTATNAMELEN];
	void	*io_parent;
	int	io_type;
	int	io_busy;
	uint64_t io_rxfer, io_wxfer, io_seek, io_rbytes, io_wbytes;
	struct io_time io_attachtime, io_timestamp, io_time;
	TAILQ_ENTRY(io_stats) io_link;
};
// Lets code written with the tag iostat_entry use the same structure.
#define iostat_entry io_stats

// The record the "hw.iostats" node exports (ARM 32-bit layout).
struct io_sysctl {
	char	name[IOSTATNAMELEN];
	int32_t	busy;
	int32_t	type_pad;
	uint64_t xfer;
	uint64_t seek;
	uint64_t bytes;
	// Seconds are 32 bits wide here but 64 in io_time, so an export narrows them.
	uint32_t attachtime_sec, attachtime_usec;
	uint32_t timestamp_sec, timestamp_usec;
	uint32_t time_sec, time_usec;
	uint64_t rxfer, rbytes, wxfer, wbytes;
};
// The name's 16 bytes and two 4-byte words put xfer at 24, a multiple of 8, so no hidden padding
// arises; three 8-byte counters then end at 48 and six 4-byte words at 72.
static_assert(sizeof(struct io_sysctl) == 104);
static_assert(offsetof(struct io_sysctl, xfer) == 24);
static_assert(offsetof(struct io_sysctl, attachtime_sec) == 48);
static_assert(offsetof(struct io_sysctl, rxfer) == 72);
static_assert(offsetof(struct io_sysctl, wbytes) == 96);

TAILQ_HEAD(iostatlist_head, io_stats);
extern struct iostatlist_head iostatlist;
extern int iostat_count;
extern krwlock_t iostatlist_lock;

void	iostat_init(void);
struct io_stats *iostat_alloc(int, void *, const char *);
void	iostat_free(struct io_stats *);
struct io_stats *iostat_find(const char *);
void	iostat_busy(struct io_stats *);
void	iostat_unbusy(struct io_stats *, long, int);
bool	iostat_isbusy(struct io_stats *);
void	iostat_seek(struct io_stats *);

struct sysctlnode;
struct lwp;
int	sysctl_hw_disknames(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_hw_iostatnames(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_hw_iostats(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);

#endif
