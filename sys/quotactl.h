/*
 * Describes a quota operation twice: as the flat words a program passes and as a union of typed
 * kernel pointers. do_sys_quotactl takes the flat form, while quotactl_args has one union member
 * for each operation code. The vfs_quotactl_ functions offer the same operations as plain calls on
 * a mount, their further parameters matching the fields of the union member in order.
 */
#ifndef _SYS_QUOTACTL_H_
#define _SYS_QUOTACTL_H_

// Quota-control requests as the VFS hands them to a file system's
// quotactl operation: one record, decoded by its operation code.

#include "sys/types.h"
#include "sys/quota.h"

struct mount;

enum : int {
	QUOTACTL_STAT = 0,
	QUOTACTL_IDTYPESTAT = 1,
	QUOTACTL_OBJTYPESTAT = 2,
	QUOTACTL_GET = 3,
	QUOTACTL_PUT = 4,
	QUOTACTL_DELETE = 5,
	QUOTACTL_CURSOROPEN = 6,
	QUOTACTL_CURSORCLOSE = 7,
	QUOTACTL_CURSORSKIPIDTYPE = 8,
	QUOTACTL_CURSORGET = 9,
	QUOTACTL_CURSORATEND = 10,
	QUOTACTL_CURSORREWIND = 11,
	QUOTACTL_QUOTAON = 12,
	QUOTACTL_QUOTAOFF = 13,
};

// The in-kernel request; every address is a kernel address.
struct quotactl_args {
	// Selects the member of u that is valid. With QUOTACTL_QUOTAON only u.quotaon may be read,
	// since the members overlay one another and an id in one shares storage with a pointer in
	// another.
	int	qc_op;
	union {
		struct {
			struct quotastat *qc_info;
		} stat;
		struct {
			int	qc_idtype;
			struct quotaidtypestat *qc_info;
		} idtypestat;
		struct {
			int	qc_objtype;
			struct quotaobjtypestat *qc_info;
		} objtypestat;
		struct {
			const struct quotakeyrec *qc_key;
			struct quotaval *qc_val;
		} get;
		struct {
			const struct quotakeyrec *qc_key;
			// Const here, unlike in get, where the record can receive the result.
			const struct quotaval *qc_val;
		} put;
		// Named del because delete is a C++ keyword.
		struct {
			const struct quotakeyrec *qc_key;
		} del;
		struct {
			struct quotakcursor *qc_cursor;
		} cursoropen;
		struct {
			struct quotakcursor *qc_cursor;
		} cursorclose;
		struct {
			struct quotakcursor *qc_cursor;
			int	qc_idtype;
		} cursorskipidtype;
		// The widest operation: its five fields take up all of qc_arg in quotactl_args32.
		struct {
			struct quotakcursor *qc_cursor;
			struct quotakeyrec *qc_keys;
			struct quotaval *qc_vals;
			unsigned qc_maxnum;
			unsigned *qc_ret;
		} cursorget;
		struct {
			struct quotakcursor *qc_cursor;
			int	*qc_ret;
		} cursoratend;
		struct {
			struct quotakcursor *qc_cursor;
		} cursorrewind;
		struct {
			int	qc_idtype;
			const char *qc_quotafile;
		} quotaon;
		struct {
			int	qc_idtype;
		} quotaoff;
	} u;
};

// The request as a program passes it: the operation code and up to five
// argument words (user addresses, ids and counts) in the operation's order.
struct quotactl_args32 {
	int32_t	qc_op;
	uint32_t qc_arg[5];
};
// Six 4-byte words, 4 + 5 * 4 = 24, with no padding, so the layout does not depend on the kernel's
// pointer size.
static_assert(sizeof(struct quotactl_args32) == 24);

struct lwp;
int	do_sys_quotactl(struct lwp *, const char *, const struct quotactl_args32 *);

int	vfs_quotactl_stat(struct mount *, struct quotastat *);
int	vfs_quotactl_idtypestat(struct mount *, int, struct quotaidtypestat *);
int	vfs_quotactl_objtypestat(struct mount *, int, struct quotaobjtypestat *);
int	vfs_quotactl_get(struct mount *, const struct quotakeyrec *, struct quotaval *);
int	vfs_quotactl_put(struct mount *, const struct quotakeyrec *, const struct quotaval *);
int	vfs_quotactl_delete(struct mount *, const struct quotakeyrec *);
int	vfs_quotactl_cursoropen(struct mount *, struct quotakcursor *);
int	vfs_quotactl_cursorclose(struct mount *, struct quotakcursor *);
int	vfs_quotactl_cursorskipidtype(struct mount *, struct quotakcursor *, int);
int	vfs_quotactl_cursorget(struct mount *, struct quotakcursor *, struct quotakeyrec *,
	    struct quotaval *, unsigned, unsigned *);
int	vfs_quotactl_cursoratend(struct mount *, struct quotakcursor *, int *);
int	vfs_quotactl_cursorrewind(struct mount *, struct quotakcursor *);
int	vfs_quotactl_quotaon(struct mount *, int, const char *);
int	vfs_quotactl_quotaoff(struct mount *, int);

#endif
