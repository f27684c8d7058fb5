// Circuit- and share-level commands of the requester.
#ifndef _NETSMB_SMB_SMB_H_
#define _NETSMB_SMB_SMB_H_

#include "sys/types.h"

struct smb_vc;
struct smb_share;
struct smb_cred;
struct uio;

struct smb_dialect {
	int	d_id;
	const char *d_name;
};
extern const struct smb_dialect smb_dialects[];

int	smb_smb_negotiate(struct smb_vc *, struct smb_cred *);
int	smb_smb_ssnsetup(struct smb_vc *, struct smb_cred *);
int	smb_smb_ssnclose(struct smb_vc *, struct smb_cred *);
int	smb_smb_treeconnect(struct smb_share *, struct smb_cred *);
int	smb_smb_treedisconnect(struct smb_share *, struct smb_cred *);
int	smb_read(struct smb_share *, uint16_t, struct uio *, struct smb_cred *);
int	smb_write(struct smb_share *, uint16_t, struct uio *, struct smb_cred *);

// The client's names in session setup.
#define SMB_CLIENT_OS	"Zorvex"
#define SMB_CLIENT_LM	"NETSMB"

#endif
