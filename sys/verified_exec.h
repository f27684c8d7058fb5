#ifndef _SYS_VERIFIED_EXEC_H_
#define _SYS_VERIFIED_EXEC_H_

// Verified exec: fingerprints of selected files, checked when they are
// executed, opened, mapped executable, removed or renamed; a strictness
// level from 0 to 3 decides what a mismatch or a missing entry costs.

#include "sys/types.h"

struct lwp;
struct vnode;
struct mount;

enum : uint8_t {
	VERIEXEC_DIRECT = 0x01,		// direct execution
	VERIEXEC_INDIRECT = 0x02,	// interpreters, executable mappings
	VERIEXEC_FILE = 0x04,		// opening
	VERIEXEC_UNTRUSTED = 0x10,	// re-evaluate at every check
};

enum : unsigned char {
	FINGERPRINT_NOTEVAL = 0,
	FINGERPRINT_VALID = 1,
	FINGERPRINT_NOMATCH = 2,
};

enum : int {
	VERIEXEC_LEARNING = 0,
	VERIEXEC_IDS = 1,
	VERIEXEC_IPS = 2,
	VERIEXEC_LOCKDOWN = 3,
};

// Device commands (group 'X'); the argument is a property-list reference.
constexpr u_long VERIEXEC_LOAD = 0x80085801;
constexpr u_long VERIEXEC_TABLESIZE = 0x80085802;
constexpr u_long VERIEXEC_DELETE = 0x80085803;
constexpr u_long VERIEXEC_QUERY = 0xc0085804;
constexpr u_long VERIEXEC_DUMP = 0x40085805;
constexpr u_long VERIEXEC_FLUSH = 0x20005806;

typedef void (*veriexec_fpop_init_t)(void *);
typedef void (*veriexec_fpop_update_t)(void *, const uint8_t *, size_t);
typedef void (*veriexec_fpop_final_t)(uint8_t *, void *);

extern int veriexec_strict;
extern int veriexec_verbose;
extern int veriexec_bypass;

void	veriexec_init(void);
int	veriexec_fpops_add(const char *, size_t, size_t, veriexec_fpop_init_t,
	    veriexec_fpop_update_t, veriexec_fpop_final_t);
int	veriexec_verify(struct lwp *, struct vnode *, const char *, int, bool *);
int	veriexec_openchk(struct lwp *, struct vnode *, const char *, int);
int	veriexec_removechk(struct lwp *, struct vnode *, const char *);
int	veriexec_renamechk(struct lwp *, struct vnode *, const char *, struct vnode *,
	    const char *);
int	veriexec_unmountchk(struct mount *);
bool	veriexec_lookup(struct vnode *);
void	veriexec_purge(struct vnode *);

// For the device: property dictionaries and arrays.
struct _prop_dictionary;
struct _prop_array;
int	veriexec_file_add(struct lwp *, struct _prop_dictionary *);
int	veriexec_file_delete(struct lwp *, struct vnode *);
int	veriexec_table_delete(struct lwp *, struct mount *);
int	veriexec_convert(struct vnode *, struct _prop_dictionary *);
int	veriexec_dump(struct lwp *, struct _prop_array *);
int	veriexec_flush(struct lwp *);
void	veriexecattach(int);

#endif
