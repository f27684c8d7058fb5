/*
 * Declares the record and calls for turning a path into vnodes. A caller puts the path in a struct
 * pathbuf, points a struct nameidata at it with NDINIT and passes that record to namei, which
 * returns an int status and leaves its results there. The embedded struct componentname describes
 * one name; relookup and cache_lookup take it without the rest. The namei_simple calls need no
 * record and hand back one vnode.
 */
#ifndef _SYS_NAMEI_H_
#define _SYS_NAMEI_H_

// Path-name lookup: the path buffer, the component being looked up and
// the request with its results; and the name cache.

#include "sys/types.h"
#include "sys/uio.h"

struct vnode;
struct mount;
struct kauth_cred;
typedef struct kauth_cred *kauth_cred_t;

#include "sys/param.h"

constexpr int NAME_MAX = 255, MAXSYMLINKS = 32, NCHNAMLEN = 31;

struct pathbuf {
	char	*pb_path;
	char	*pb_pathcopy;
	unsigned pb_pathcopyuses;
};

enum nameiop : int { LOOKUP = 0, CREATE = 1, DELETE = 2, RENAME = 3 };

// A name is a pointer plus a length: for "usr" in "usr/bin", cn_namelen is 3 and no null follows,
// so compare by length.
struct componentname {
	enum nameiop cn_nameiop;
	int	cn_flags;
	kauth_cred_t cn_cred;
	const char *cn_nameptr;
	size_t	cn_namelen;
	uint32_t cn_hash;
	size_t	cn_consume;
};

struct nameidata {
	struct pathbuf *ni_pathbuf;
	char	*ni_pnbuf;
	struct vnode *ni_rootdir;
	struct vnode *ni_erootdir;
	struct vnode *ni_vp;
	struct vnode *ni_dvp;
	size_t	ni_pathlen;
	const char *ni_next;
	unsigned ni_loopcnt;
	struct componentname ni_cnd;
};

// cn_flags: given by callers
constexpr int NOFOLLOW = 0, LOCKLEAF = 0x4, LOCKPARENT = 0x8, TRYEMULROOT = 0x10,
    NOCACHE = 0x20, FOLLOW = 0x40, EMULROOTSET = 0x80, NOCROSSMOUNT = 0x100,
    RDONLY = 0x200, DOWHITEOUT = 0x40000, NOCHROOT = 0x1000000;
// cn_flags: set by lookup
constexpr int ISDOTDOT = 0x2000, MAKEENTRY = 0x4000, ISLASTCN = 0x8000,
    ISWHITEOUT = 0x20000, REQUIREDIR = 0x80000, CREATEDIR = 0x200000,
    INRELOOKUP = 0x800000;

// Sets six fields; the others, ni_vp and ni_loopcnt among them, keep what the memory held, so
// don't read them before a lookup stores them. Only the pointer pb is kept, so the pathbuf must
// outlive the request's use of it. FOLLOW | LOCKLEAF gives 0x44; NOFOLLOW is 0 and can't be found
// by a bit test.
inline void
NDINIT(struct nameidata *ndp, enum nameiop op, int flags, struct pathbuf *pb)
{
	ndp->ni_cnd.cn_nameiop = op;
	ndp->ni_cnd.cn_flags = flags;
	ndp->ni_cnd.cn_cred = nullptr;
	ndp->ni_pathbuf = pb;
	ndp->ni_erootdir = nullptr;
	ndp->ni_next = nullptr;
}

extern int vfs_magiclinks;
struct pool_cache;
extern struct pool_cache *pnbuf_cache;

struct pathbuf *pathbuf_create(const char *);
struct pathbuf *pathbuf_create_raw(void);
struct pathbuf *pathbuf_assimilate(char *);
int	pathbuf_copyin(const char *, struct pathbuf **);
int	pathbuf_maybe_copyin(const char *, enum uio_seg, struct pathbuf **);
void	pathbuf_destroy(struct pathbuf *);
void	pathbuf_copystring(const struct pathbuf *, char *, size_t);
// Pair each get with a put of the same string; pb_pathcopyuses counts the users of the copy.
const char *pathbuf_stringcopy_get(struct pathbuf *);
void	pathbuf_stringcopy_put(struct pathbuf *, const char *);

int	namei(struct nameidata *);
uint32_t namei_hash(const char *, const char **);
// A lookup from a given directory for the NFS server (never following a
// last symbolic link when asked).
int	lookup_for_nfsd(struct nameidata *, struct vnode *, int);
int	relookup(struct vnode *, struct vnode **, struct componentname *, int);

// The flag sets of the simple interface.
struct namei_simple_flags_type;
// The structure is only declared here, so callers pick one of the four constants below and cannot
// combine them with | as they do cn_flags.
typedef const struct namei_simple_flags_type *namei_simple_flags_t;
extern const namei_simple_flags_t NSM_NOFOLLOW_NOEMULROOT, NSM_NOFOLLOW_TRYEMULROOT,
    NSM_FOLLOW_NOEMULROOT, NSM_FOLLOW_TRYEMULROOT;
int	namei_simple_kernel(const char *, namei_simple_flags_t, struct vnode **);
int	namei_simple_user(const char *, namei_simple_flags_t, struct vnode **);

// The name cache.
struct nchstats {
	uint64_t ncs_goodhits, ncs_neghits, ncs_badhits, ncs_falsehits, ncs_miss, ncs_long,
	    ncs_pass2, ncs_2passes, ncs_revhits, ncs_revmiss;
};
extern struct nchstats nchstats;
extern u_int numcache;
constexpr int PURGE_PARENTS = 1, PURGE_CHILDREN = 2;
int	cache_lookup(struct vnode *, struct vnode **, struct componentname *);
void	namecache_print(struct vnode *, void (*)(const char *, ...));
int	cache_lookup_raw(struct vnode *, struct vnode **, struct componentname *);
void	cache_enter(struct vnode *, struct vnode *, struct componentname *);
int	cache_revlookup(struct vnode *, struct vnode **, char **, char *);
void	cache_purge1(struct vnode *, const struct componentname *, int);
// Passes no component name and both flags, 1 | 2 = 3, to cover entries on the parent and child
// sides.
inline void cache_purge(struct vnode *vp) { cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN); }
void	cache_purgevfs(struct mount *);
void	nchinit(void);
void	nchreinit(void);
void	cache_stats(struct nchstats *);

struct cpu_info;
void	cache_cpu_init(struct cpu_info *);	// the name cache's per-CPU part

#endif
