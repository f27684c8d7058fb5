#ifndef _SYS_QUOTA_H_
#define _SYS_QUOTA_H_

// The records of the quota-control interface, shared by the system call,
// the VFS dispatch and the file systems' quota code.

#include "sys/types.h"

// Id types (quota kinds) and object types.
constexpr int QUOTA_IDTYPE_USER = 0, QUOTA_IDTYPE_GROUP = 1;
constexpr int QUOTA_OBJTYPE_BLOCKS = 0, QUOTA_OBJTYPE_FILES = 1;
// The key id that names a file system's defaults.
constexpr int32_t QUOTA_DEFAULTS_ID = -1;

// What a quota implementation cannot do (quotastat's restriction bits).
constexpr unsigned QUOTA_RESTR_NOREMOVE = 0x1;		// entries cannot be deleted
constexpr unsigned QUOTA_RESTR_UNIFORMGRACE = 0x2;	// one grace period per file system
constexpr unsigned QUOTA_RESTR_READONLYUSAGE = 0x4;	// usage cannot be set

// A limit of all ones is no limit; a grace of -1 gives no grace.
constexpr int64_t QV_UNLIMITED = -1;
constexpr int64_t QV_NOGRACE = -1;

struct quotaval {
	int64_t	qv_hard;	// largest usage allowed
	int64_t	qv_soft;
	int64_t	qv_used;
	int64_t	qv_deadline;	// when the grace period ends (seconds)
	int64_t	qv_graceperiod;	// length of the grace period (seconds)
};
static_assert(sizeof(struct quotaval) == 40);
static_assert(offsetof(struct quotaval, qv_graceperiod) == 32);

struct quotakeyrec {
	int32_t	qk_kind;	// id type
	int32_t	qk_id;		// user or group id, or QUOTA_DEFAULTS_ID
	int32_t	qk_objtype;
};
static_assert(sizeof(struct quotakeyrec) == 12);

struct quotastat {
	char	qs_implname[32];
	int32_t	qs_numidtypes;
	int32_t	qs_numobjtypes;
	uint32_t qs_restrictions;
};
static_assert(sizeof(struct quotastat) == 44);

struct quotaidtypestat {
	char	qis_name[32];
};
static_assert(sizeof(struct quotaidtypestat) == 32);

struct quotaobjtypestat {
	char	qos_name[32];
	int32_t	qos_isbytes;	// counted in bytes (1) or in objects (0)
};
static_assert(sizeof(struct quotaobjtypestat) == 36);

// An iteration over a file system's entries; its contents belong to the
// file system.
struct quotakcursor {
	union {
		char	qkc_space[64];
		uint64_t qkc_align;
	} u;
};
static_assert(sizeof(struct quotakcursor) == 64);

#endif
