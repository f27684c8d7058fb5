/*
 * Pairs each call's argument record with its handler, which reads the caller's words through the
 * record, returns 0 or an errno, and leaves any result in the register_t array.
 */
#ifndef _COMPAT_COMMON_COMPAT_43_H_
#define _COMPAT_COMMON_COMPAT_43_H_

// The release-4.3 calls' argument records (32-bit words, as a program
// passes them) and handlers.

#include "sys/types.h"

struct lwp;

// Three words with a single 32-bit offset; the handler adds the extra word and splits the offset
// in two for the native record.
struct compat_43_sys_lseek_args { int32_t fd; int32_t offset; int32_t whence; };
// path is a user address held in 32 bits, as are ub, sb and the buffer and name fields of the
// other records.
struct compat_43_sys_truncate_args { uint32_t path; int32_t length; };
struct compat_43_sys_ftruncate_args { int32_t fd; int32_t length; };
struct compat_43_sys_lstat_args { uint32_t path; uint32_t ub; };
struct compat_43_sys_sethostname_args { uint32_t name; uint32_t len; };
int	compat_43_sys_lseek(struct lwp *, const struct compat_43_sys_lseek_args *, register_t *);
int	compat_43_sys_truncate(struct lwp *, const struct compat_43_sys_truncate_args *,
	    register_t *);
int	compat_43_sys_ftruncate(struct lwp *, const struct compat_43_sys_ftruncate_args *,
	    register_t *);
int	compat_43_sys_lstat(struct lwp *, const struct compat_43_sys_lstat_args *, register_t *);
int	compat_43_sys_sethostname(struct lwp *, const struct compat_43_sys_sethostname_args *,
	    register_t *);
struct compat_43_sys_stat_args { uint32_t path; uint32_t ub; };
struct compat_43_sys_fstat_args { int32_t fd; uint32_t sb; };
struct compat_43_sys_creat_args { uint32_t path; uint32_t mode; };
// The handler reads no argument; dummy just gives the record a member.
struct compat_43_sys_quota_args { int32_t dummy; };
// Entries go to buf, and the offset they were read from goes to basep as one 32-bit word.
struct compat_43_sys_getdirentries_args { int32_t fd; uint32_t buf; uint32_t count;
	uint32_t basep; };
struct compat_43_sys_getdtablesize_args { int32_t dummy; };
struct compat_43_sys_gethostid_args { int32_t dummy; };
struct compat_43_sys_sethostid_args { int32_t hostid; };
struct compat_43_sys_gethostname_args { uint32_t hostname; uint32_t len; };
int	compat_43_sys_stat(struct lwp *, const struct compat_43_sys_stat_args *, register_t *);
int	compat_43_sys_fstat(struct lwp *, const struct compat_43_sys_fstat_args *, register_t *);
int	compat_43_sys_creat(struct lwp *, const struct compat_43_sys_creat_args *, register_t *);
int	compat_43_sys_quota(struct lwp *, const struct compat_43_sys_quota_args *, register_t *);
int	compat_43_sys_getdirentries(struct lwp *, const struct compat_43_sys_getdirentries_args *,
	    register_t *);
int	compat_43_sys_getdtablesize(struct lwp *, const struct compat_43_sys_getdtablesize_args *,
	    register_t *);
int	compat_43_sys_gethostid(struct lwp *, const struct compat_43_sys_gethostid_args *,
	    register_t *);
int	compat_43_sys_sethostid(struct lwp *, const struct compat_43_sys_sethostid_args *,
	    register_t *);
int	compat_43_sys_gethostname(struct lwp *, const struct compat_43_sys_gethostname_args *,
	    register_t *);

// size is an address, not a length: the word there is read on entry and rewritten on return, and 0
// means there is none. arg matters to op groups 0x0000 and 0x0100 alone.
struct compat_43_sys_getkerninfo_args { int32_t op; uint32_t where; uint32_t size; int32_t arg; };
int	compat_43_sys_getkerninfo(struct lwp *, const struct compat_43_sys_getkerninfo_args *,
	    register_t *);

#endif
