#ifndef _SYS_SYSCTL_H_
#define _SYS_SYSCTL_H_

// The sysctl tree: nodes named by paths of small numbers, holding values or
// served by handlers. The node record crosses the user boundary as is.

#include "sys/types.h"
#include "sys/link_set.h"

struct lwp;
struct sysctlnode;

#define CTL_MAXNAME 12
#define SYSCTL_NAMELEN 32
#define SYSCTL_VERSION 0x01000000
#define SYSCTL_VERS_MASK 0xff000000
#define SYSCTL_TYPEMASK 0x0000000f
#define SYSCTL_FLAGMASK 0x00fffff0

enum : int {
	CTLTYPE_NODE = 1,
	CTLTYPE_INT = 2,
	CTLTYPE_STRING = 3,
	CTLTYPE_QUAD = 4,
	CTLTYPE_STRUCT = 5,
	CTLTYPE_BOOL = 6,
};

enum : int {
	CTLFLAG_READONLY = 0x00000000,
	CTLFLAG_READWRITE = 0x00000070,
	CTLFLAG_ANYWRITE = 0x00000080,
	CTLFLAG_PRIVATE = 0x00000100,
	CTLFLAG_PERMANENT = 0x00000200,
	CTLFLAG_OWNDATA = 0x00000400,
	CTLFLAG_IMMEDIATE = 0x00000800,
	CTLFLAG_HEX = 0x00001000,
	CTLFLAG_ROOT = 0x00002000,
	CTLFLAG_ANYNUMBER = 0x00004000,
	CTLFLAG_HIDDEN = 0x00008000,
	CTLFLAG_ALIAS = 0x00010000,
	CTLFLAG_MMAP = 0x00020000,
	CTLFLAG_OWNDESC = 0x00040000,
	// What a program may set on a node it creates.
	SYSCTL_USERFLAGS = CTLFLAG_READWRITE | CTLFLAG_ANYWRITE | CTLFLAG_PRIVATE | CTLFLAG_OWNDATA |
	                   CTLFLAG_IMMEDIATE | CTLFLAG_HEX | CTLFLAG_HIDDEN,
};
static_assert(SYSCTL_USERFLAGS == 0x9df0);

// Meta-operations, as the last component of a path.
enum : int {
	CTL_EOL = -1,
	CTL_QUERY = -2,
	CTL_CREATE = -3,
	CTL_CREATESYM = -4,
	CTL_DESTROY = -5,
	CTL_MMAP = -6,
	CTL_DESCRIBE = -7,
};

// Top-level nodes.
enum : int {
	CTL_KERN = 1,
	CTL_VM = 2,
	CTL_VFS = 3,
	CTL_NET = 4,
	CTL_DEBUG = 5,
	CTL_HW = 6,
	CTL_MACHDEP = 7,
	CTL_USER = 8,
	CTL_DDB = 9,
	CTL_PROC = 10,
	CTL_VENDOR = 11,
	CTL_EMUL = 12,
	CTL_SECURITY = 13,
};

enum : int {
	KERN_SECURELVL = 9,
	KERN_MAXPROC = 6,
};

#define SYSCTLFN_PROTO                                                                         \
	const int *name, u_int namelen, void *oldp, size_t *oldlenp, const void *newp,             \
	    size_t newlen, const int *oname, struct lwp *l, const struct sysctlnode *rnode
#define SYSCTLFN_ARGS SYSCTLFN_PROTO
#define SYSCTLFN_CALL(node) name, namelen, oldp, oldlenp, newp, newlen, oname, l, node

typedef int (*sysctlfn)(SYSCTLFN_PROTO);

// One node: 96 bytes on the wire. Pointer fields are 8 bytes, a 32-bit
// address and a zero word: the host's own pointers to kernel addresses
// have that form, so the record needs no conversion.
struct sysctlnode {
	uint32_t sysctl_flags;
	int32_t sysctl_num;
	char sysctl_name[SYSCTL_NAMELEN];
	uint32_t sysctl_ver;
	uint32_t __rsvd;
	union {
		struct {
			uint32_t suc_csize;
			uint32_t suc_clen;
			struct sysctlnode *suc_child;
		} scu_child;
		struct {
			void *sud_data;
			uint64_t sud_offset;
		} scu_data;
		int32_t scu_alias;
		int32_t scu_idata;
		uint64_t scu_qdata;
		bool scu_bdata;
	} sysctl_un;
	uint64_t _sysctl_size;
	sysctlfn _sysctl_func;
	struct sysctlnode *_sysctl_parent;
	const char *_sysctl_desc;
};
static_assert(sizeof(struct sysctlnode) == 96);
static_assert(offsetof(struct sysctlnode, sysctl_num) == 4);
static_assert(offsetof(struct sysctlnode, sysctl_name) == 8);
static_assert(offsetof(struct sysctlnode, sysctl_ver) == 40);
static_assert(offsetof(struct sysctlnode, sysctl_un) == 48);
static_assert(offsetof(struct sysctlnode, _sysctl_size) == 64);
static_assert(offsetof(struct sysctlnode, _sysctl_func) == 72);
static_assert(offsetof(struct sysctlnode, _sysctl_parent) == 80);
static_assert(offsetof(struct sysctlnode, _sysctl_desc) == 88);
static_assert(sizeof(void *) == 8 && sizeof(sysctlfn) == 8);

#define sysctl_csize sysctl_un.scu_child.suc_csize
#define sysctl_clen sysctl_un.scu_child.suc_clen
#define sysctl_child sysctl_un.scu_child.suc_child
#define sysctl_data sysctl_un.scu_data.sud_data
#define sysctl_alias sysctl_un.scu_alias
#define sysctl_idata sysctl_un.scu_idata
#define sysctl_qdata sysctl_un.scu_qdata
#define sysctl_bdata sysctl_un.scu_bdata
#define sysctl_size _sysctl_size
#define sysctl_func _sysctl_func
#define sysctl_parent _sysctl_parent
#define sysctl_desc _sysctl_desc

inline int SYSCTL_TYPE(uint32_t f) { return (int)(f & SYSCTL_TYPEMASK); }
inline uint32_t SYSCTL_FLAGS(uint32_t f) { return f & SYSCTL_FLAGMASK; }
inline uint32_t SYSCTL_VERS(uint32_t f) { return f & SYSCTL_VERS_MASK; }

// A node's description, one after another in a describe reply.
struct sysctldesc {
	int32_t descr_num;
	uint32_t descr_ver;
	uint32_t descr_len;
	char descr_str[1];
};
static_assert(offsetof(struct sysctldesc, descr_str) == 12);

inline size_t
sysctldesc_size(size_t len)
{
	return 12 + ((len + 3) & ~(size_t)3);
}

// What a module created, to be torn down again.
struct sysctllog {
	const struct sysctlnode *log_root;
	int *log_num;
	int log_size;
	int log_left;
};

extern struct sysctlnode sysctl_root;

// Setup routines of the subsystems, run by sysctl_init.
typedef void (*sysctl_setup_func)(struct sysctllog **);
#define SYSCTL_SETUP(name, desc)                                                               \
	static void name(struct sysctllog **);                                                     \
	__link_set_add_text(sysctl_funcs, name);                                                   \
	static void name(struct sysctllog **clog)

void sysctl_init(void);
void sysctl_finalize(void);
void sysctl_lock(bool);
void sysctl_unlock(void);
void sysctl_relock(void);

int sys___sysctl_entry(struct lwp *, const int *, u_int, void *, size_t *, const void *, size_t);
int old_sysctl(int *, u_int, void *, size_t *, void *, size_t, struct lwp *);
int sysctl_dispatch(SYSCTLFN_PROTO);
int sysctl_locate(struct lwp *, const int *, u_int, const struct sysctlnode **, int *);
int sysctl_lookup(SYSCTLFN_PROTO);
int sysctl_query(SYSCTLFN_PROTO);
int sysctl_create(SYSCTLFN_PROTO);
int sysctl_destroy(SYSCTLFN_PROTO);
int sysctl_describe(SYSCTLFN_PROTO);
int sysctl_mmap(SYSCTLFN_PROTO);
int sysctl_notavail(SYSCTLFN_PROTO);
int sysctl_null(SYSCTLFN_PROTO);
int sysctl_needfunc(SYSCTLFN_PROTO);
const struct sysctlnode *sysctl_rootof(const struct sysctlnode *);

int sysctl_createv(struct sysctllog **, int, const struct sysctlnode **,
                   const struct sysctlnode **, int, int, const char *, const char *, sysctlfn,
                   uint64_t, void *, size_t, ...);
int sysctl_destroyv(struct sysctlnode *, ...);
void sysctl_teardown(struct sysctllog **);
void sysctl_free(struct sysctlnode *);
void sysctl_log_print(const struct sysctllog *);

int sysctl_copyin(struct lwp *, const void *, void *, size_t);
int sysctl_copyout(struct lwp *, const void *, void *, size_t);
int sysctl_copyinstr(struct lwp *, const void *, void *, size_t, size_t *);

struct sysctl_flagmap {
	int sf_flag;
	int sf_kflag;
};
int sysctl_map_flags(const struct sysctl_flagmap *, int);

#define __UNCONST(p) ((void *)(uintptr_t)(const void *)(p))

#endif
