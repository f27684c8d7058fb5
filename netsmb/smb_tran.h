// The transport operation record circuits send and receive through.
#ifndef _NETSMB_SMB_TRAN_H_
#define _NETSMB_SMB_TRAN_H_

#include "sys/types.h"

struct smb_vc;
struct lwp;
struct mbuf;
struct sockaddr;

constexpr int SMBT_NBTCP = 1;

// Transport parameters.
enum : int {
	SMBTP_SNDSZ = 1,
	SMBTP_RCVSZ = 2,
	SMBTP_TIMEOUT = 3,
	SMBTP_SELECTID = 4,
};

struct smb_tran_desc {
	int	tr_type;
	int	(*tr_create)(struct smb_vc *, struct lwp *);
	int	(*tr_done)(struct smb_vc *, struct lwp *);
	int	(*tr_bind)(struct smb_vc *, struct sockaddr *, struct lwp *);
	int	(*tr_connect)(struct smb_vc *, struct sockaddr *, struct lwp *);
	int	(*tr_disconnect)(struct smb_vc *, struct lwp *);
	int	(*tr_send)(struct smb_vc *, struct mbuf *, struct lwp *);
	int	(*tr_recv)(struct smb_vc *, struct mbuf **);
	void	(*tr_timo)(struct smb_vc *);
	void	(*tr_intr)(struct smb_vc *);
	int	(*tr_getparam)(struct smb_vc *, int, void *);
	int	(*tr_setparam)(struct smb_vc *, int, void *);
	int	(*tr_fatal)(struct smb_vc *, int);
	struct smb_tran_desc *tr_next;
	struct smb_tran_desc **tr_prev;
};

extern struct smb_tran_desc smb_tran_nbtcp_desc;

#define SMB_TRAN_CREATE(vcp, p)		(vcp)->vc_tdesc->tr_create(vcp, p)
#define SMB_TRAN_DONE(vcp, p)		(vcp)->vc_tdesc->tr_done(vcp, p)
#define SMB_TRAN_BIND(vcp, sap, p)	(vcp)->vc_tdesc->tr_bind(vcp, sap, p)
#define SMB_TRAN_CONNECT(vcp, sap, p)	(vcp)->vc_tdesc->tr_connect(vcp, sap, p)
#define SMB_TRAN_DISCONNECT(vcp, p)	(vcp)->vc_tdesc->tr_disconnect(vcp, p)
#define SMB_TRAN_SEND(vcp, m, p)	(vcp)->vc_tdesc->tr_send(vcp, m, p)
#define SMB_TRAN_RECV(vcp, m)		(vcp)->vc_tdesc->tr_recv(vcp, m)
#define SMB_TRAN_GETPARAM(vcp, par, data) (vcp)->vc_tdesc->tr_getparam(vcp, par, data)
#define SMB_TRAN_SETPARAM(vcp, par, data) (vcp)->vc_tdesc->tr_setparam(vcp, par, data)
#define SMB_TRAN_FATAL(vcp, error)	(vcp)->vc_tdesc->tr_fatal(vcp, error)

// The session service over TCP.
enum : int {
	NB_SSN_MESSAGE = 0x00,
	NB_SSN_REQUEST = 0x81,
	NB_SSN_POSRESP = 0x82,
	NB_SSN_NEGRESP = 0x83,
	NB_SSN_RTGRESP = 0x84,
	NB_SSN_KEEPALIVE = 0x85,
};

// nbp_flags
enum : int {
	NBF_LOCADDR = 0x1,
	NBF_CONNECTED = 0x2,
	NBF_RECVLOCK = 0x4,
};

enum nbstate {
	NBST_CLOSED = 0,
	NBST_RQSENT = 1,
	NBST_SESSION = 2,
	NBST_RETARGET = 3,
};

struct socket;
struct sockaddr_nb;

struct nbpcb {
	struct smb_vc *nbp_vc;
	struct socket *nbp_tso;
	struct sockaddr_nb *nbp_laddr;
	struct sockaddr_nb *nbp_paddr;
	int	nbp_flags;
	enum nbstate nbp_state;
	void	*nbp_selectid;
};

int	smb_nbst_create(struct smb_vc *, struct lwp *);
int	smb_nbst_done(struct smb_vc *, struct lwp *);
int	smb_nbst_bind(struct smb_vc *, struct sockaddr *, struct lwp *);
int	smb_nbst_connect(struct smb_vc *, struct sockaddr *, struct lwp *);
int	smb_nbst_disconnect(struct smb_vc *, struct lwp *);
int	smb_nbst_send(struct smb_vc *, struct mbuf *, struct lwp *);
int	smb_nbst_recv(struct smb_vc *, struct mbuf **);
void	smb_nbst_timo(struct smb_vc *);
void	smb_nbst_intr(struct smb_vc *);
int	smb_nbst_getparam(struct smb_vc *, int, void *);
int	smb_nbst_setparam(struct smb_vc *, int, void *);
int	smb_nbst_fatal(struct smb_vc *, int);

// The session request on a connected transport (its answer decides the state).
int	nbssn_rq_request(struct nbpcb *, struct lwp *);

#endif
