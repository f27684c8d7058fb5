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
