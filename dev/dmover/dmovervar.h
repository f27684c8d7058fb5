#ifndef _DEV_DMOVER_DMOVERVAR_H_
#define _DEV_DMOVER_DMOVERVAR_H_

// The data mover: memory operations handed to whichever engine offers them.
// Engines register as back ends with a table of algorithms; a client opens
// a session on an algorithm's name, bound once to the fastest (then least
// used) back end offering it, and submits requests on it. Queues and flags
// change only at IPL_BIO so that back ends may take and finish requests
// from their interrupt handlers.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/uio.h"

struct dmover_backend;
struct dmover_request;

extern const char dmover_funcname_zero[];
extern const char dmover_funcname_fill8[];
extern const char dmover_funcname_copy[];
extern const char dmover_funcname_iscsi_crc32c[];
extern const char dmover_funcname_xor2[];
extern const char dmover_funcname_xor3[];
extern const char dmover_funcname_xor4[];
extern const char dmover_funcname_xor5[];
extern const char dmover_funcname_xor6[];
extern const char dmover_funcname_xor7[];
extern const char dmover_funcname_xor8[];

struct dmover_algdesc {
	const char	*dad_name;
	void		*dad_data;	// the back end's own
	int		 dad_ninputs;
};

struct dmover_assignment {
	struct dmover_backend		*das_backend;
	const struct dmover_algdesc	*das_algdesc;
};

struct dmover_session {
	void		*dses_cookie;	// the client's
	int		 dses_ninputs;
	LIST_ENTRY(dmover_session) dses_link;	// on the back end's list
	struct dmover_assignment dses_assignment;
	TAILQ_HEAD(, dmover_request) dses_pendreqs;
	int		 dses_npendreqs;
};

enum dmover_buffer_type : int {
	DMOVER_BUF_NONE = 0,
	DMOVER_BUF_LINEAR = 1,
	DMOVER_BUF_UIO = 2,
};

struct dmover_buf_linear {
	void	*l_addr;
	size_t	 l_len;
};

union dmover_buffer {
	struct dmover_buf_linear dmbuf_linear;
	struct uio		*dmbuf_uio;
};

enum : uint32_t {
	DMOVER_REQ_DONE = 0x00000001,
	DMOVER_REQ_ERROR = 0x00000002,	// dreq_error is valid
	DMOVER_REQ_RUNNING = 0x00000004,
	DMOVER_REQ_WAIT = 0x00000008,
	DMOVER_REQ_INBUF_OURS = 0x01000000,	// the input array is the framework's
};

struct dmover_request {
	TAILQ_ENTRY(dmover_request) dreq_sesq;	// on the session's queue
	TAILQ_ENTRY(dmover_request) dreq_dmbq;	// pending, then completed
	struct dmover_session	*dreq_session;
	struct dmover_assignment *dreq_assignment;	// while queued
	void		(*dreq_callback)(struct dmover_request *);
	void		*dreq_cookie;
	uint32_t	 dreq_flags;
	int		 dreq_error;
	uint8_t		 dreq_immediate[8];
	dmover_buffer_type dreq_outbuf_type;
	union dmover_buffer dreq_outbuf;
	dmover_buffer_type dreq_inbuf_type;
	union dmover_buffer *dreq_inbuf;	// one per input of the algorithm
};

struct dmover_backend {
	TAILQ_ENTRY(dmover_backend) dmb_link;
	const char	*dmb_name;
	u_int		 dmb_speed;	// the higher, the more preferred
	void		*dmb_cookie;
	const struct dmover_algdesc *dmb_algdescs;
	int		 dmb_nalgdescs;
	void		(*dmb_process)(struct dmover_backend *);
	// The framework's:
	LIST_HEAD(, dmover_session) dmb_sessions;
	int		 dmb_nsessions;
	TAILQ_HEAD(, dmover_request) dmb_pendreqs;
	int		 dmb_npendreqs;
};

// The operation a request's session is bound to.
inline const struct dmover_algdesc *
dmover_request_algdesc(const struct dmover_request *dreq)
{
	return dreq->dreq_assignment->das_algdesc;
}

// Back ends.
void	dmover_backend_register(struct dmover_backend *);
void	dmover_backend_unregister(struct dmover_backend *);
void	dmover_done(struct dmover_request *);

// Clients.
int	dmover_session_create(const char *, struct dmover_session **);
void	dmover_session_destroy(struct dmover_session *);
struct dmover_request *dmover_request_alloc(struct dmover_session *, union dmover_buffer *);
void	dmover_request_free(struct dmover_request *);
void	dmover_process(struct dmover_request *);

// Internal, visible for the tests.
const struct dmover_algdesc *dmover_algdesc_lookup(const struct dmover_algdesc *, int,
	    const char *);
int	dmover_backend_alloc(struct dmover_session *, const char *);
void	dmover_backend_release(struct dmover_session *);
void	dmover_complete(void *);
extern bool dmover_initialized;

#endif
