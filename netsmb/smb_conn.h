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

// Share flags.
enum : int {
	SMBS_PERMANENT = 0x0001,
	SMBS_RECONNECTING = 0x0002,
	SMBS_CONNECTED = 0x0004,
};

// Share types.
enum : int {
	SMB_ST_DISK = 0,
	SMB_ST_PRINTER = 1,
	SMB_ST_PIPE = 2,
	SMB_ST_COMM = 3,
	SMB_ST_ANY = 4,
};

struct smb_share {
	struct smb_connobj obj;
	char	*ss_name;
	uint16_t ss_tid;
	int	ss_type;
	uid_t	ss_uid;
	gid_t	ss_grp;
	mode_t	ss_mode;
	int	ss_vcgenid;
	char	*ss_pass;
	kmutex_t ss_stlock;
};

#define VCTOCP(vcp)	(&(vcp)->obj)
#define SSTOCP(ssp)	(&(ssp)->obj)
#define CPTOVC(cp)	((struct smb_vc *)(cp))
#define CPTOSS(cp)	((struct smb_share *)(cp))
#define SSTOVC(ssp)	CPTOVC(((ssp)->obj.co_parent))

// Mode bits of the circuit and share descriptions.
enum : int {
	SMBM_EXACT = 0x1000,
	SMBM_MASK = 0x1ff,
	SMBM_EXEC = 0100,
};
// Flags a circuit description carries.
enum : int {
	SMBV_CREATE = 0x0100,
};

// A thread and the credential it acts with.
struct smb_cred {
	struct lwp *scr_l;
	struct kauth_cred *scr_cred;
};

struct smb_sharespec {
	char	*name;
	char	*pass;
	mode_t	mode;
	mode_t	rights;
	uid_t	owner;
	gid_t	group;
	int	stype;
	struct smb_cred *scred;
};

struct smb_vcspec {
	char	*srvname;
	struct sockaddr *sap;
	struct sockaddr *lap;
	int	flags;
	char	*username;
	char	*pass;
	char	*domain;
	mode_t	mode;
	mode_t	rights;
	uid_t	owner;
	gid_t	group;
	char	*localcs;
	char	*servercs;
	struct smb_sharespec *shspec;
	struct smb_share *ssp;
};

struct smb_connobj;

int	smb_sm_init(void);
int	smb_sm_done(void);
int	smb_sm_lookup(struct smb_vcspec *, struct smb_sharespec *, struct smb_cred *,
	    struct smb_vc **);

void	smb_co_ref(struct smb_connobj *);
void	smb_co_rele(struct smb_connobj *, struct smb_cred *);
int	smb_co_get(struct smb_connobj *, struct smb_cred *);
void	smb_co_put(struct smb_connobj *, struct smb_cred *);
int	smb_co_lock(struct smb_connobj *);
void	smb_co_unlock(struct smb_connobj *);

int	smb_vc_create(struct smb_vcspec *, struct smb_cred *, struct smb_vc **);
int	smb_vc_access(struct smb_vc *, struct smb_cred *, mode_t);
int	smb_vc_get(struct smb_vc *, struct smb_cred *);
void	smb_vc_put(struct smb_vc *, struct smb_cred *);
void	smb_vc_ref(struct smb_vc *);
void	smb_vc_rele(struct smb_vc *, struct smb_cred *);
int	smb_vc_lock(struct smb_vc *);
void	smb_vc_unlock(struct smb_vc *);
int	smb_vc_lookupshare(struct smb_vc *, struct smb_sharespec *, struct smb_cred *,
	    struct smb_share **);
const char *smb_vc_getpass(struct smb_vc *);
uint16_t smb_vc_nextmid(struct smb_vc *);
int	smb_vc_connect(struct smb_vc *, struct smb_cred *);

int	smb_share_create(struct smb_vc *, struct smb_sharespec *, struct smb_cred *,
	    struct smb_share **);
int	smb_share_access(struct smb_share *, struct smb_cred *, mode_t);
void	smb_share_ref(struct smb_share *);
void	smb_share_rele(struct smb_share *, struct smb_cred *);
int	smb_share_get(struct smb_share *, struct smb_cred *);
void	smb_share_put(struct smb_share *, struct smb_cred *);
int	smb_share_lock(struct smb_share *);
void	smb_share_unlock(struct smb_share *);
const char *smb_share_getpass(struct smb_share *);
int	smb_share_valid(struct smb_share *);

// The root of all circuits.
extern struct smb_connobj smb_vclist;

#endif
