// The I/O thread of a circuit: it owns the transport, sends requests and
// matches replies to them.
#ifndef _NETSMB_SMB_IOD_H_
#define _NETSMB_SMB_IOD_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "netsmb/smb_conn.h"

struct lwp;
struct smb_vc;
struct smb_rq;

enum smbiod_state {
	SMBIOD_ST_NOTCONN = 0,
	SMBIOD_ST_RECONNECT = 1,
	SMBIOD_ST_TRANACTIVE = 2,
	SMBIOD_ST_VCACTIVE = 3,
	SMBIOD_ST_DEAD = 4,
};

// Event types; the low byte is the event.
enum : int {
	SMBIOD_EV_NEWRQ = 0x0001,
	SMBIOD_EV_SHUTDOWN = 0x0002,
	SMBIOD_EV_CONNECT = 0x0003,
	SMBIOD_EV_DISCONNECT = 0x0004,
	SMBIOD_EV_TREECONNECT = 0x0005,
	SMBIOD_EV_MASK = 0x00ff,
	SMBIOD_EV_SYNC = 0x0100,
	SMBIOD_EV_PROCESSING = 0x0200,
};

constexpr int SMBIOD_SHUTDOWN = 0x0001;

struct smbiod_event {
	int	ev_type;
	int	ev_error;
	void	*ev_ident;
	struct smbiod_event *ev_next;
};

struct smbiod {
	int	iod_id;
	int	iod_flags;
	enum smbiod_state iod_state;
	int	iod_muxcnt;
	struct smb_vc *iod_vc;
	kmutex_t iod_rqlock;
	struct smb_rq *iod_rqlist;
	struct smb_rq **iod_rqtail;
	int	iod_muxwant;
	struct lwp *iod_l;
	struct smb_cred iod_scred;
	kmutex_t iod_evlock;
	struct smbiod_event *iod_evlist;
	struct smbiod_event **iod_evtail;
	// Wakes synchronous issuers and multiplex waiters (under the two locks).
	kcondvar_t iod_evcv;
	kcondvar_t iod_muxcv;
	kcondvar_t iod_rqcv;
	int	iod_exited;
};

int	smb_iod_init(void);
int	smb_iod_done(void);
int	smb_iod_create(struct smb_vc *);
int	smb_iod_destroy(struct smbiod *);
int	smb_iod_request(struct smbiod *, int, void *);
int	smb_iod_addrq(struct smb_rq *);
int	smb_iod_waitrq(struct smb_rq *);
int	smb_iod_waitsent(struct smb_rq *);
int	smb_iod_removerq(struct smb_rq *);

#endif
