// Requests: one SMB command, its encoded message and its reply; and
// transactions, whose blocks may span several messages.
#ifndef _NETSMB_SMB_RQ_H_
#define _NETSMB_SMB_RQ_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "netsmb/mchain.h"

struct smb_vc;
struct smb_share;
struct smb_cred;
struct smb_connobj;

enum smbrq_state {
	SMBRQ_NOTSENT = 0,
	SMBRQ_SENT = 1,
	SMBRQ_NOTIFIED = 3,
};

enum : uint16_t {
	SMBR_ALLOCED = 0x0001,
	SMBR_SENT = 0x0002,
	SMBR_INTR = 0x0008,
	SMBR_RESTART = 0x0010,
	SMBR_NORESTART = 0x0020,
	SMBR_MULTIPACKET = 0x0040,
	SMBR_INTERNAL = 0x0080,
	SMBR_XLOCK = 0x0100,
	SMBR_XLOCKWANT = 0x0200,
	SMBR_NOREPLY = 0x0400,
};

struct smb_rq {
	enum smbrq_state sr_state;
	struct smb_vc *sr_vc;
	struct smb_share *sr_share;
	struct mbchain sr_rq;
	uint8_t	*sr_wcount;
	uint8_t	*sr_bcount;
	struct mdchain sr_rp;
	int	sr_rpgen;
	int	sr_rplast;
	struct smb_cred *sr_cred;
	uint16_t sr_mid;
	uint16_t sr_flags;
	callout_t sr_timo_ch;
	int	sr_timo;
	int	sr_sendcnt;
	int	sr_lerror;
	uint8_t	*sr_rqtid;
	uint8_t	*sr_rquid;
	uint16_t sr_rptid;
	uint16_t sr_rppid;
	uint16_t sr_rpuid;
	uint16_t sr_rpmid;
	kmutex_t sr_slock;
	kcondvar_t sr_cv;
	struct smb_rq *sr_link;
	void	(*sr_recvcallback)(void *);
	void	*sr_recvarg;
	uint8_t	sr_cmd;
};

enum : int {
	SMBT2_ALLSENT = 0x0001,
	SMBT2_ALLRECV = 0x0002,
	SMBT2_ALLOCED = 0x0004,
	SMBT2_RESTART = 0x0008,
	SMBT2_NORESTART = 0x0010,
};

struct smb_t2rq {
	uint16_t t2_setupcount;
	uint16_t *t2_setupdata;
	uint16_t t2_setup;
	uint8_t	t2_maxscount;
	uint16_t t2_maxpcount;
	uint16_t t2_maxdcount;
	uint16_t t2_fid;
	const char *t_name;
	int	t2_flags;
	struct mbchain t2_tparam;
	struct mbchain t2_tdata;
	struct mdchain t2_rparam;
	struct mdchain t2_rdata;
	struct smb_cred *t2_cred;
	struct smb_connobj *t2_source;
	struct smb_rq *t2_rq;
	struct smb_vc *t2_vc;
};

int	smb_rqpool_init(void);
void	smb_rqpool_fini(void);
int	smb_rq_alloc(struct smb_connobj *, uint8_t, struct smb_cred *, struct smb_rq **);
void	smb_rq_done(struct smb_rq *);
int	smb_rq_new(struct smb_rq *, uint8_t);
void	smb_rq_wstart(struct smb_rq *);
void	smb_rq_wend(struct smb_rq *);
void	smb_rq_bstart(struct smb_rq *);
void	smb_rq_bend(struct smb_rq *);
int	smb_rq_getrequest(struct smb_rq *, struct mbchain **);
int	smb_rq_getreply(struct smb_rq *, struct mdchain **);
int	smb_rq_simple(struct smb_rq *);
int	smb_rq_enqueue(struct smb_rq *);
int	smb_rq_reply(struct smb_rq *);
int	smb_rq_intr(struct smb_rq *);
void	smb_rq_setcallback(struct smb_rq *, void (*)(void *), void *);
int	smb_rq_getenv(struct smb_connobj *, struct smb_vc **, struct smb_share **);

int	smb_t2_alloc(struct smb_connobj *, uint16_t, struct smb_cred *, struct smb_t2rq **);
void	smb_t2_done(struct smb_t2rq *);
int	smb_t2_request(struct smb_t2rq *);

// Header layout.
constexpr int SMB_HDRLEN = 32;
constexpr int SMB_HDRMID_OFF = 30;

#endif
