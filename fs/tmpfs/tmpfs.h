// tmpfs: a file system kept wholly in kernel memory. The mount record
// charges every byte it takes against its limits; nodes live while they
// have links or a vnode; directories are queues of entry records.
#ifndef _FS_TMPFS_TMPFS_H_
#define _FS_TMPFS_TMPFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/pool.h"

#if __has_include("sys/vnode.h") && __has_include("sys/vnode_if.h")
#include "sys/vnode.h"
#else
// Until the vnode layer's header exists, the vnode types tmpfs stores.
enum vtype : int {
	VNON = 0, VREG = 1, VDIR = 2, VBLK = 3, VCHR = 4, VLNK = 5,
	VSOCK = 6, VFIFO = 7, VBAD = 8,
};
struct vnode;
#endif

struct tmpfs_node;
struct tmpfs_dirent;

constexpr u_int TMPFS_PAGE_SIZE = 4096;
constexpr u_int TMPFS_PAGE_SHIFT = 12;
constexpr u_int TMPFS_RESERVE_PAGES = 1024;	// never planned to be used
constexpr u_int TMPFS_MAXNAMLEN = 255;
constexpr u_int TMPFS_NAME_QUANTUM = 32;	// name buffers: 32 size classes
constexpr u_int TMPFS_MAXLINKLEN = 1023;
constexpr uint32_t TMPFS_NODE_LIMIT_MAX = 0x7fffffff;
constexpr uint64_t TMPFS_NO_BYTE_LIMIT = ~(uint64_t)0;
constexpr uint32_t TMPFS_LINK_MAX = 32767;
// Regular-file data objects: one page short of 2 GiB.
constexpr uint64_t TMPFS_AOBJ_SIZE = 0x7fffefff;

// The per-mount record: the mount's private data.
struct tmpfs_mnt {
	uint64_t tm_bytes_limit;	// all ones: no limit of the mount's own
	uint64_t tm_bytes_used;
	kmutex_t tm_mem_lock;		// the two above and every limit check
	struct tmpfs_node *tm_rootnode;
	uint32_t tm_node_limit;		// at most 2^31 - 1
	volatile uint32_t tm_node_count; // atomic only
	kmutex_t tm_list_lock;		// tm_node_list; before tn_vnode_lock
	LIST_HEAD(, tmpfs_node) tm_node_list;
};

// Pending-time bits of tn_status.
constexpr uint32_t TN_ACCESSED = 0x1;
constexpr uint32_t TN_MODIFIED = 0x2;
constexpr uint32_t TN_CHANGED = 0x4;
constexpr uint32_t TN_TIMES = TN_ACCESSED | TN_MODIFIED | TN_CHANGED;

// Top bit of tn_generation: a vnode fetch let go of tn_vnode_lock.
constexpr uint32_t TN_GEN_FETCHING = 0x80000000;
constexpr uint32_t TN_GEN_MASK = 0x7fffffff;

// File-flag groups.
constexpr uint32_t TMPFS_SF_IMMUTABLE = 0x00020000;
constexpr uint32_t TMPFS_SF_APPEND = 0x00040000;
constexpr uint32_t TMPFS_UF_IMMUTABLE = 0x00000002;
constexpr uint32_t TMPFS_UF_APPEND = 0x00000004;
constexpr uint32_t TMPFS_UF_OPAQUE = 0x00000008;
constexpr uint32_t TMPFS_FLAGS_IMMUTABLE = TMPFS_SF_IMMUTABLE | TMPFS_UF_IMMUTABLE;
constexpr uint32_t TMPFS_FLAGS_APPEND = TMPFS_SF_APPEND | TMPFS_UF_APPEND;
constexpr uint32_t TMPFS_FLAGS_IMMUTABLE_APPEND = TMPFS_FLAGS_IMMUTABLE | TMPFS_FLAGS_APPEND;
constexpr uint32_t TMPFS_FLAGS_SYSTEM = 0xffff0000;

TAILQ_HEAD(tmpfs_dir, tmpfs_dirent);

struct tmpfs_node {
	LIST_ENTRY(tmpfs_node) tn_mnt_link;
	kmutex_t tn_vnode_lock;		// tn_vnode and TN_GEN_FETCHING
	struct vnode *tn_vnode;
	struct tmpfs_dirent *tn_entry_hint;
	enum vtype tn_type;
	uint64_t tn_fileid;
	volatile uint32_t tn_generation;
	uint32_t tn_status;
	int64_t tn_size;
	uid_t tn_owner;
	gid_t tn_group;
	mode_t tn_mode;
	uint32_t tn_flags;
	uint32_t tn_links;
	struct timespec tn_atime;
	struct timespec tn_mtime;
	struct timespec tn_ctime;
	struct timespec tn_birthtime;
	struct lockf *tn_advlocks;
	union {
		struct {
			struct uvm_object *tn_aobj;
			size_t tn_aobj_pages;
		} tn_reg;
		struct {
			struct tmpfs_node *tn_parent;
			struct tmpfs_dir tn_dirents;
			uint64_t tn_readdir_lastn;
			struct tmpfs_dirent *tn_readdir_lastp;
		} tn_dir;
		struct {
			char *tn_target;
		} tn_lnk;
		struct {
			dev_t tn_rdev;
		} tn_dev;
	} tn_spec;
};

// One name in a directory.
struct tmpfs_dirent {
	TAILQ_ENTRY(tmpfs_dirent) td_link;
	struct tmpfs_node *td_node;	// or TMPFS_NODE_WHITEOUT
	char *td_name;			// not NUL-terminated
	uint16_t td_namelen;
};
typedef struct tmpfs_dirent tmpfs_dirent_t;

#define TMPFS_NODE_WHITEOUT ((struct tmpfs_node *)~(uintptr_t)0)

// Directory offsets: ".", "..", the end, or an entry's address / 2.
constexpr uint64_t TMPFS_DIRCOOKIE_DOT = 0;
constexpr uint64_t TMPFS_DIRCOOKIE_DOTDOT = 1;
constexpr uint64_t TMPFS_DIRCOOKIE_EOF = 2;
constexpr int TMPFS_DIRENT_SIZE = 20;	// what one entry adds to tn_size

inline uint64_t
tmpfs_dircookie(const struct tmpfs_dirent *de)
{
	return (uint64_t)((uintptr_t)de >> 1) & 0xffffffffu;
}

extern struct pool tmpfs_dirent_pool;
extern struct pool tmpfs_node_pool;

// Accounting.
void	tmpfs_mntmem_init(struct tmpfs_mnt *, uint64_t);
void	tmpfs_mntmem_destroy(struct tmpfs_mnt *);
uint32_t tmpfs_mem_info(bool);
uint64_t tmpfs_bytes_max(struct tmpfs_mnt *);
uint32_t tmpfs_pages_avail(struct tmpfs_mnt *);
bool	tmpfs_mem_incr(struct tmpfs_mnt *, size_t);
void	tmpfs_mem_decr(struct tmpfs_mnt *, size_t);
struct tmpfs_dirent *tmpfs_dirent_get(struct tmpfs_mnt *);
void	tmpfs_dirent_put(struct tmpfs_mnt *, struct tmpfs_dirent *);
struct tmpfs_node *tmpfs_node_get(struct tmpfs_mnt *);
void	tmpfs_node_put(struct tmpfs_mnt *, struct tmpfs_node *);
char	*tmpfs_strname_alloc(struct tmpfs_mnt *, size_t);
void	tmpfs_strname_free(struct tmpfs_mnt *, char *, size_t);
bool	tmpfs_strname_neqlen(const char *, size_t, const char *, size_t);
void	tmpfs_pools_init(void);
void	tmpfs_pools_done(void);

inline size_t
tmpfs_strname_size(size_t len)
{
	return (len + TMPFS_NAME_QUANTUM - 1) & ~(size_t)(TMPFS_NAME_QUANTUM - 1);
}

#endif
