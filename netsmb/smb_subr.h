// Helpers shared by the requester: its malloc types, the password hashes
// and the session-service framing.
#ifndef _NETSMB_SMB_SUBR_H_
#define _NETSMB_SMB_SUBR_H_

#include "sys/types.h"
#include "sys/malloc.h"

MALLOC_DECLARE(M_SMBSTR);
MALLOC_DECLARE(M_SMBTEMP);

// Password and key material is cleared before its memory is given back.
inline void
smb_zero_secret(void *p, size_t n)
{
	volatile uint8_t *q = (volatile uint8_t *)p;
	while (n-- > 0)
		*q++ = 0;
}

void	smb_E(const uint8_t *key, const uint8_t *data, uint8_t *dest);
int	smb_encrypt(const char *apwd, const uint8_t *C8, uint8_t *RN);
int	smb_ntencrypt(const char *apwd, const uint8_t *C8, uint8_t *RN);
uint16_t *smb_strtouni(uint16_t *dst, const char *src);

#endif

struct mbchain;
struct smb_vc;
struct sockaddr;

// Case options of the string writers (not consulted).
enum : int {
	SMB_CS_NONE = 0x0000,
	SMB_CS_UPPER = 0x0001,
	SMB_CS_LOWER = 0x0002,
};

struct lwp;
int	smb_maperror(int eclass, int eno);
int	smb_proc_intr(struct lwp *);
char	*smb_strdup(const char *);
char	*smb_strdupin(const char *uaddr, size_t maxlen);
void	*smb_memdupin(const void *uaddr, size_t len);
void	smb_strfree(char *);
void	smb_memfree(void *);
void	*smb_zmalloc(size_t, struct malloc_type *);
struct sockaddr *dup_sockaddr(const struct sockaddr *, int canwait);
int	smb_copy_iconv(struct mbchain *, const char *, char *, size_t);
int	smb_put_dmem(struct mbchain *, struct smb_vc *, const char *, size_t, int caseopt);
int	smb_put_dstring(struct mbchain *, struct smb_vc *, const char *, int caseopt);
