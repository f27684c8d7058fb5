#pragma once
// Coda nodes: the private part of a vnode, keyed by the manager's fid in
// one table shared by every vcoda unit, and the name cache beside it.

#include "sys/types.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "coda/coda_psdev.h"

enum : uint16_t {
	CN_ATTRVALID = 0x01, CN_SYMLINKVALID = 0x02, CN_UNMOUNTING = 0x20, CN_PURGING = 0x40,
};

struct cnode {
	struct vnode *c_vnode;
	uint16_t c_flags;
	struct coda_fid c_fid;
	struct vnode *c_ovp;
	uint16_t c_ocount;
	uint16_t c_owrite;
	struct vattr c_vattr;
	char	*c_symlink;
	uint16_t c_symlen;
	uint64_t c_device;
	uint64_t c_inode;
	struct cnode *c_next;
};

inline struct vnode *CTOV(struct cnode *cp) { return cp->c_vnode; }

inline constexpr int CODA_CACHESIZE = 512;
extern struct cnode *coda_cache[CODA_CACHESIZE];
extern struct cnode *coda_freelist;
extern int coda_reuse, coda_new, coda_active;
extern int codadebug;

uint64_t coda_f2i(const struct coda_fid *);
// The fid as "[w0.w1.w2.w3]" in a caller's buffer of at least 48 bytes.
const char *coda_f2s(const struct coda_fid *, char *, size_t);
bool	coda_fid_eq(const struct coda_fid *, const struct coda_fid *);

struct cnode *coda_alloc(void);
void	coda_free(struct cnode *);
void	coda_save(struct cnode *);
void	coda_unsave(struct cnode *);
struct cnode *coda_find(const struct coda_fid *);
void	coda_unmounting(struct mount *);
int	coda_kill(struct mount *, int);
// For the debugger: the mount's nodes an unmount has not marked, marked
// now and named; the nodes of a mount with the names the cache holds.
void	coda_checkunmounting(struct mount *);
void	coda_cacheprint(struct mount *);
void	coda_flush(int);
void	coda_testflush(void);

// Name cache.
enum { NC_BY_MANAGER = 6, NC_BY_KERNEL = 7 };
inline constexpr int CODA_NC_NAMELEN = 15;

struct coda_cache {
	struct coda_cache *hash_next, *hash_prev;
	struct coda_cache *lru_next, *lru_prev;
	struct cnode *cp;
	struct cnode *dcp;
	kauth_cred_t cred;
	char	name[CODA_NC_NAMELEN];
	int	namelen;
};

struct coda_hash {
	struct coda_cache *head;
	int	length;
};

struct coda_nc_statistics {
	unsigned hits, misses, enters, double_enters, long_enters, long_lookups, long_removes,
	    lru_reuses, parent_zaps, fid_zaps, file_zaps, user_purges, flushes, bucket_len_sum,
	    bucket_len_sq_dev, bucket_len_max, empty_buckets, search_len;
};
static_assert(sizeof(struct coda_nc_statistics) == 18 * sizeof(unsigned));

extern int coda_nc_size, coda_nc_hashsize, coda_nc_use, coda_nc_initialized, coda_nc_debug;
extern struct coda_cache *coda_nc_heap;
extern struct coda_hash *coda_nc_hash;
extern struct coda_nc_statistics coda_nc_stat;

void	coda_nc_init(void);
void	coda_nc_enter(struct cnode *, const char *, int, kauth_cred_t, struct cnode *);
void	coda_nc_name(struct cnode *);	// prints " name" for each entry naming it
struct cnode *coda_nc_lookup(struct cnode *, const char *, int, kauth_cred_t);
void	coda_nc_remove(struct coda_cache *, int);
void	coda_nc_zapParentfid(const struct coda_fid *, int);
void	coda_nc_zapfid(const struct coda_fid *, int);
void	coda_nc_zapfile(struct cnode *, const char *, int);
void	coda_nc_purge_user(uid_t, int);
void	coda_nc_flush(int);
int	coda_nc_resize(int, int, int);
void	coda_nc_gather_stats(void);
void	print_coda_nc(void);
