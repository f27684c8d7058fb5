// Connection objects of the requester: circuits to servers and their shares.
#ifndef _NETSMB_SMB_CONN_H_
#define _NETSMB_SMB_CONN_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct lwp;
struct kauth_cred;
struct sockaddr;
struct smb_tran_desc;
struct smbiod;

struct smb_connobj {
	kcondvar_t co_lock;
	struct lwp *co_locker;
	kmutex_t co_interlock;
	int	co_lockcount;
	int	co_level;
	int	co_flags;
	int	co_usecount;
	struct smb_connobj *co_parent;
	struct smb_connobj *co_children;
	struct smb_connobj *co_next;
	void	(*co_gone)(struct smb_connobj *, struct kauth_cred *);
	void	(*co_free)(struct smb_connobj *);
};

constexpr int SMBO_GONE = 0x1000000;

// Circuit flags.
enum : int {
	SMBV_PERMANENT = 0x0002,
	SMBV_ENCRYPT = 0x0008,
	SMBV_WIN95 = 0x0010,
	SMBV_PRIVATE = 0x0020,
	SMBV_SINGLESHARE = 0x0080,
	SMBV_UNICODE = 0x0400,
};

struct smb_sopt {
	int	sv_proto;
	int16_t	sv_tz;
	uint32_t sv_maxtx;
	uint16_t sv_sm;
	uint16_t sv_maxmux;
	uint16_t sv_maxvcs;
	uint32_t sv_rawsize;
	uint32_t sv_skey;
	uint32_t sv_caps;
};

struct smb_vc {
	struct smb_connobj obj;
	char	*vc_srvname;
	struct sockaddr *vc_paddr;
	struct sockaddr *vc_laddr;
	char	*vc_username;
	char	*vc_pass;
	char	*vc_domain;
	int	vc_maxvcs;
	void	*vc_tolower;
	void	*vc_toupper;
	void	*vc_toserver;
	void	*vc_tolocal;
	int	vc_number;
	int	vc_genid;
	uid_t	vc_uid;
	gid_t	vc_grp;
	mode_t	vc_mode;
	uint16_t vc_smbuid;
	uint8_t	vc_hflags;
	uint16_t vc_hflags2;
	struct smb_tran_desc *vc_tdesc;
	void	*vc_tdata;
	int	vc_chlen;
	uint8_t	vc_ch[8];
	uint16_t vc_mid;
	struct smb_sopt vc_sopt;
	int	vc_txmax;
	int	vc_rxmax;
	int	vc_wxmax;
	struct smbiod *vc_iod;
	kmutex_t vc_stlock;
};

#endif
