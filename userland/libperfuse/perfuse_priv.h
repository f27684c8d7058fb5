/*
 * The relay library's per-mount state and trace records, as its trace and
 * dump routines see them.
 */
#ifndef USERLAND_LIBPERFUSE_PERFUSE_PRIV_H
#define USERLAND_LIBPERFUSE_PERFUSE_PRIV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/queue.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the per-mount state and the trace record that the tracing code shares with the rest of
   the library. The state holds the callbacks that reach into a message and the head of the trace
   list; each record on that list goes from inxchg to done. Messages, credentials and the mount
   handle are opaque here, so the tracing code reads a message through the callbacks alone. */
struct puffs_usermount;
struct puffs_cred;
struct puffs_framebuf;
struct perfuse_node_hashlist;
typedef void *puffs_cookie_t;
typedef struct puffs_framebuf perfuse_msg_t;

/* The FUSE request header; only the opcode is read here. */
struct fuse_in_header {
	uint32_t len;
	uint32_t opcode;
	uint64_t unique;
	uint64_t nodeid;
	uint32_t uid;
	uint32_t gid;
	uint32_t pid;
	uint32_t padding;
};
struct fuse_out_header;

enum fuse_opcode {
	FUSE_LOOKUP = 1,
	FUSE_CUSE_INIT = 4096
};

/* perfuse_diagflags */
enum {
	PDF_FOREGROUND = 0x0001,	/* fatal errors on stderr, then abort */
	PDF_SYSLOG = 0x0400,		/* fatal errors also to the system log */
	PDF_TRACE = 0x2000		/* exchanges are traced */
};
extern int perfuse_diagflags;

enum perfuse_xchg_pb_reply {
	wait_reply = 0,
	no_reply = 1
};

/* The dump trusts pt_end and pt_error for done records alone, and trimming stops at the first
   record still inxchg. */
enum perfuse_trace_status {
	inxchg = 0,
	done = 1
};

enum {
	/* Both lengths include the closing NUL, so a path keeps at most 255 characters. */
	PERFUSE_TRACE_PATHLEN = 256,
	PERFUSE_TRACE_EXTRALEN = 1024,
	/* A target, not a hard cap: while the oldest exchange is pending, the list can grow past 4096. */
	PERFUSE_TRACECOUNT_MAX = 4096,
	/* One more than the highest slot, 40 (POLL), as slot 0 exists too. */
	PERFUSE_STAT_OPCODES = 41	/* statistics slots, by opcode */
};

/* Allocated by perfuse_trace_begin, then owned by the list until perfuse_trace_end trims it.
   Changing the array sizes or the order shifts the offsets asserted in debug.c. */
struct perfuse_trace {
	int32_t pt_opcode;
	char pt_path[PERFUSE_TRACE_PATHLEN];
	char pt_extra[PERFUSE_TRACE_EXTRALEN];
	int32_t pt_error;
	enum perfuse_trace_status pt_status;
	struct timespec pt_start;
	/* Zero until the exchange is done. */
	struct timespec pt_end;
	TAILQ_ENTRY(perfuse_trace) pt_list;
};

struct perfuse_state {
	void *ps_private;
	struct puffs_usermount *ps_pu;
	puffs_cookie_t ps_root;
	uid_t ps_owner_uid;
	int ps_flags;
	uint64_t ps_fsid;
	uint32_t ps_max_readahead;
	uint32_t ps_max_write;
	uint64_t ps_syncreads;
	uint64_t ps_syncwrites;
	uint64_t ps_asyncreads;
	uint64_t ps_asyncwrites;
	char *ps_source;
	char *ps_target;
	char *ps_filesystemtype;
	int ps_mountflags;
	uint64_t ps_unique;
	perfuse_msg_t *(*ps_new_msg)(struct puffs_usermount *, puffs_cookie_t,
	    int, size_t, const struct puffs_cred *);
	int (*ps_xchg_msg)(struct puffs_usermount *, perfuse_msg_t *, size_t,
	    enum perfuse_xchg_pb_reply);
	void (*ps_destroy_msg)(perfuse_msg_t *);
	/* Called for every traced request with no test for NULL, so it must be set before tracing
	   starts. */
	struct fuse_in_header *(*ps_get_inhdr)(perfuse_msg_t *);
	/* For a LOOKUP the result is printed as a string and has to end in NUL. */
	char *(*ps_get_inpayload)(perfuse_msg_t *);
	struct fuse_out_header *(*ps_get_outhdr)(perfuse_msg_t *);
	char *(*ps_get_outpayload)(perfuse_msg_t *);
	void (*ps_umount)(struct puffs_usermount *);
	TAILQ_HEAD(, perfuse_trace) ps_trace;
	/* Equals the length of ps_trace; every insertion or removal must adjust it. */
	uint64_t ps_tracecount;
	struct perfuse_node_hashlist *ps_nidhash;
	unsigned long ps_nnidhash;
	int ps_nodecount;
	int ps_nodeleakcount;
	int ps_xchgcount;
};

/* An opcode of 0 marks the end of the table, so no real operation can use it. */
struct perfuse_opcode {
	int32_t opcode;
	const char *opname;
};
extern const struct perfuse_opcode perfuse_opcode[];

enum perfuse_qtype {
	PCQ_READDIR = 0,
	PCQ_READ,
	PCQ_WRITE,
	PCQ_AFTERWRITE,
	PCQ_OPEN,
	PCQ_AFTERXCHG,
	PCQ_RESIZE,
	PCQ_REF
};
extern const char * const perfuse_qtypestr[];

/* Returns a string from the constant table, which the caller must not free. */
const char *perfuse_opname(int opcode);
char *perfuse_opdump_in(struct perfuse_state *ps, perfuse_msg_t *pm);
struct perfuse_trace *perfuse_trace_begin(struct perfuse_state *ps,
    puffs_cookie_t opc, perfuse_msg_t *pm);
void perfuse_trace_end(struct perfuse_state *ps, struct perfuse_trace *pt,
    int error);
void perfuse_trace_dump(struct puffs_usermount *pu, FILE *fp);

/* Outside this object. */
void *puffs_getspecific(struct puffs_usermount *pu);
const char *perfuse_node_path(struct perfuse_state *ps, puffs_cookie_t opc);

#ifdef __cplusplus
}
#endif

#endif
