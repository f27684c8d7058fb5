// The journal's on-disk records and the replay of a log found at mount
// time: the most recent logged copy of every block, answered to reads of
// the file-system device until the blocks are written home.
#ifndef _SYS_WAPBL_REPLAY_H_
#define _SYS_WAPBL_REPLAY_H_

#include "sys/types.h"
#include "sys/queue.h"

struct vnode;

// Record types (wc_type); all fields little-endian.
constexpr uint32_t WAPBL_WC_HEADER = 0x5741424c, WAPBL_WC_INODES = 0x5741424d,
    WAPBL_WC_REVOCATIONS = 0x5741424e, WAPBL_WC_BLOCKS = 0x5741424f;
constexpr uint32_t WAPBL_VERSION = 1;

// Commit header, one log block in each of slots 0 and 1.
struct wapbl_wc_header {
	uint32_t wc_type;
	int32_t	wc_len;
	uint32_t wc_checksum;
	uint32_t wc_generation;
	int32_t	wc_fsid[2];
	uint64_t wc_time;
	uint32_t wc_timensec;
	uint32_t wc_version;
	uint32_t wc_log_dev_bshift;
	uint32_t wc_fs_dev_bshift;
	int64_t	wc_head;
	int64_t	wc_tail;
	int64_t	wc_circ_off;
	int64_t	wc_circ_size;
};
static_assert(sizeof(struct wapbl_wc_header) == 80);
static_assert(offsetof(struct wapbl_wc_header, wc_time) == 24);
static_assert(offsetof(struct wapbl_wc_header, wc_log_dev_bshift) == 40);
static_assert(offsetof(struct wapbl_wc_header, wc_head) == 48);
static_assert(offsetof(struct wapbl_wc_header, wc_circ_size) == 72);

// Head of every record in the circular area.
struct wapbl_wc_null {
	uint32_t wc_type;
	int32_t	wc_len;
};

// Block and revocation records: this head, then wc_blkcount entries.
struct wapbl_wc_blocklist {
	uint32_t wc_type;
	int32_t	wc_len;
	int32_t	wc_blkcount;
	int32_t	wc_unused;
};
struct wapbl_wc_block {
	int64_t	wc_daddr;
	int32_t	wc_unused;
	int32_t	wc_dlen;
};
static_assert(sizeof(struct wapbl_wc_blocklist) == 16 && sizeof(struct wapbl_wc_block) == 16);

// Inode record: this head, then wc_inocnt entries.
struct wapbl_wc_inodelist {
	uint32_t wc_type;
	int32_t	wc_len;
	uint32_t wc_inocnt;
	uint32_t wc_clear;
};
struct wapbl_wc_inode {
	uint32_t wc_inumber;
	uint32_t wc_imode;
};
static_assert(sizeof(struct wapbl_wc_inodelist) == 16 && sizeof(struct wapbl_wc_inode) == 8);

// Entries of one record of a log block of size b.
constexpr int
wapbl_blocks_per_record(int b)
{
	return (b - (int)sizeof(struct wapbl_wc_blocklist)) / (int)sizeof(struct wapbl_wc_block);
}
constexpr int
wapbl_inodes_per_record(int b)
{
	return (b - (int)sizeof(struct wapbl_wc_inodelist)) / (int)sizeof(struct wapbl_wc_inode);
}

struct wapbl_blk {
	LIST_ENTRY(wapbl_blk) wb_hash;
	daddr_t	wb_blk;
	off_t	wb_off;
};
LIST_HEAD(wapbl_blk_head, wapbl_blk);

struct wapbl_replay_inode {
	uint32_t wr_inumber;
	uint32_t wr_imode;
};

struct wapbl_replay {
	struct vnode *wr_logvp;
	struct vnode *wr_devvp;
	daddr_t	wr_logpbn;
	int	wr_log_dev_bshift;
	int	wr_fs_dev_bshift;
	int64_t	wr_circ_off;
	int64_t	wr_circ_size;
	uint32_t wr_generation;
	void	*wr_scratch;			// while set, the replay is open
	struct wapbl_blk_head *wr_blkhash;
	u_long	wr_blkhashmask;
	int	wr_blkhashcnt;
	off_t	wr_inodeshead;
	off_t	wr_inodestail;
	int	wr_inodescnt;
	int	wr_inodesmax;			// entries allocated in wr_inodes
	struct wapbl_replay_inode *wr_inodes;
};

int	wapbl_replay_start(struct wapbl_replay **, struct vnode *, daddr_t, size_t, size_t);
void	wapbl_replay_stop(struct wapbl_replay *);
void	wapbl_replay_free(struct wapbl_replay *);
bool	wapbl_replay_isopen1(struct wapbl_replay *);
int	wapbl_replay_write(struct wapbl_replay *, struct vnode *);
bool	wapbl_replay_can_read(struct wapbl_replay *, daddr_t, long);
int	wapbl_replay_read(struct wapbl_replay *, void *, daddr_t, long);

inline bool
wapbl_replay_isopen(struct wapbl_replay *wr)
{
	return wapbl_replay_isopen1(wr);
}

#endif
