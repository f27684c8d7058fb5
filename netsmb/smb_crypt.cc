// The LAN Manager and NT challenge responses of session setup.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/md4.h"
#include "lib/libkern/libkern.h"
#include "crypto/des/des.h"
#include "netsmb/smb_subr.h"

namespace {

const uint8_t N8[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// Three DES blocks of the challenge under the 21-byte padded hash.
void
smb_respond(const uint8_t *p21, const uint8_t *C8, uint8_t *RN)
{
	smb_E(p21, C8, RN);
	smb_E(p21 + 7, C8, RN + 8);
	smb_E(p21 + 14, C8, RN + 16);
}

} // namespace

void
smb_E(const uint8_t *key, const uint8_t *data, uint8_t *dest)
{
	des_cblock kk;
	kk[0] = key[0] & 0xfe;
	kk[1] = (uint8_t)(key[0] << 7 | ((key[1] >> 1) & 0xfe));
	kk[2] = (uint8_t)(key[1] << 6 | ((key[2] >> 2) & 0xfe));
	kk[3] = (uint8_t)(key[2] << 5 | ((key[3] >> 3) & 0xfe));
	kk[4] = (uint8_t)(key[3] << 4 | ((key[4] >> 4) & 0xfe));
	kk[5] = (uint8_t)(key[4] << 3 | ((key[5] >> 5) & 0xfe));
	kk[6] = (uint8_t)(key[5] << 2 | ((key[6] >> 6) & 0xfe));
	kk[7] = (uint8_t)(key[6] << 1);
	des_key_schedule *ksp =
	    (des_key_schedule *)malloc(sizeof(des_key_schedule), M_SMBTEMP, M_WAITOK);
	des_set_key_unchecked(&kk, *ksp);
	des_ecb_encrypt((const des_cblock *)data, (des_cblock *)dest, *ksp, DES_ENCRYPT);
	smb_zero_secret(ksp, sizeof(des_key_schedule));
	smb_zero_secret(kk, sizeof(kk));
	free(ksp, M_SMBTEMP);
}

int
smb_encrypt(const char *apwd, const uint8_t *C8, uint8_t *RN)
{
	uint8_t *p14 = (uint8_t *)malloc(14, M_SMBTEMP, M_WAITOK | M_ZERO);
	uint8_t *p21 = (uint8_t *)malloc(21, M_SMBTEMP, M_WAITOK | M_ZERO);
	strncpy((char *)p14, apwd, 14);
	smb_E(p14, N8, p21);
	smb_E(p14 + 7, N8, p21 + 8);
	smb_respond(p21, C8, RN);
	smb_zero_secret(p14, 14);
	smb_zero_secret(p21, 21);
	free(p14, M_SMBTEMP);
	free(p21, M_SMBTEMP);
	return 0;
}

int
smb_ntencrypt(const char *apwd, const uint8_t *C8, uint8_t *RN)
{
	const size_t len = strlen(apwd);
	const size_t unisize = (len + 1) * sizeof(uint16_t);
	uint16_t *unipwd = (uint16_t *)malloc(unisize, M_SMBTEMP, M_WAITOK);
	uint8_t *p21 = (uint8_t *)malloc(21, M_SMBTEMP, M_WAITOK | M_ZERO);
	smb_strtouni(unipwd, apwd);
	MD4_CTX *ctx = (MD4_CTX *)malloc(sizeof(MD4_CTX), M_SMBTEMP, M_WAITOK);
	MD4Init(ctx);
	MD4Update(ctx, (const uint8_t *)unipwd, len * sizeof(uint16_t));
	MD4Final(p21, ctx);
	smb_respond(p21, C8, RN);
	smb_zero_secret(unipwd, unisize);
	smb_zero_secret(p21, 21);
	smb_zero_secret(ctx, sizeof(*ctx));
	free(ctx, M_SMBTEMP);
	free(unipwd, M_SMBTEMP);
	free(p21, M_SMBTEMP);
	return 0;
}

uint16_t *
smb_strtouni(uint16_t *dst, const char *src)
{
	// Bytes above 0x7f are taken as Latin-1.
	while (*src)
		*dst++ = (uint8_t)*src++;
	*dst = 0;
	return dst;
}
