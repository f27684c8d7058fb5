// Challenge responses against an independent computation (openssl's DES and
// MD4, checked against the published vectors first).

#include "sys/types.h"
#include "sys/param.h"
#include "lib/libkern/libkern.h"
#include "netsmb/smb_subr.h"
#include "tests/runner/ktest.h"
#include "tests/netsmb/netsmb_env.h"
#include "tests/netsmb/smb_crypt_vectors.inc"

// Runs each vector's password and challenge through both response functions and compares all 24
// bytes of each result with the stored answer.
KTEST(smb_crypt, responses_match_the_independent_computation)
{
	netsmb_env_boot();
	for (const auto &v : smb_crypt_vectors) {
		uint8_t lm[24], nt[24];
		KT_EXPECT_EQ(smb_encrypt(v.pw, v.challenge, lm), 0);
		KT_EXPECT_EQ(smb_ntencrypt(v.pw, v.challenge, nt), 0);
		// The string comparison is there to fail and so put the password into the report, since a
		// bare memcmp result would not tell which vector broke.
		if (memcmp(lm, v.lm, 24) != 0)
			KT_EXPECT_STREQ("LM response of", v.pw);
		if (memcmp(nt, v.nt, 24) != 0)
			KT_EXPECT_STREQ("NT response of", v.pw);
	}
}

KTEST(smb_crypt, the_published_responses_and_no_case_folding)
{
	netsmb_env_boot();
	static const uint8_t ch[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
	static const uint8_t lm_pub[24] = {0x98, 0xde, 0xf7, 0xb8, 0x7f, 0x88, 0xaa, 0x5d,
	    0xaf, 0xe2, 0xdf, 0x77, 0x96, 0x88, 0xa1, 0x72, 0xde, 0xf1, 0x1c, 0x7d, 0x5c, 0xcd,
	    0xef, 0x13};
	static const uint8_t nt_pub[24] = {0x67, 0xc4, 0x30, 0x11, 0xf3, 0x02, 0x98, 0xa2,
	    0xad, 0x35, 0xec, 0xe6, 0x4f, 0x16, 0x33, 0x1c, 0x44, 0xbd, 0xbe, 0xd9, 0x27, 0x84,
	    0x1f, 0x94};
	uint8_t r[24];
	smb_encrypt("PASSWORD", ch, r);
	KT_EXPECT_EQ(memcmp(r, lm_pub, 24), 0);
	// smb_encrypt takes the letters as given, so a caller that wants the upper-case LAN Manager
	// result must fold the password first.
	smb_encrypt("Password", ch, r);
	KT_EXPECT_NE(memcmp(r, lm_pub, 24), 0);
	smb_ntencrypt("Password", ch, r);
	KT_EXPECT_EQ(memcmp(r, nt_pub, 24), 0);

	// Past 14 bytes the LAN Manager response no longer changes.
	uint8_t a[24], b[24];
	smb_encrypt("abcdefghijklmn", ch, a);
	smb_encrypt("abcdefghijklmnopqrstuvwxyz", ch, b);
	KT_EXPECT_EQ(memcmp(a, b, 24), 0);
	// The NT response depends on the whole password, so the same two strings must now differ.
	smb_ntencrypt("abcdefghijklmn", ch, a);
	smb_ntencrypt("abcdefghijklmnopqrstuvwxyz", ch, b);
	KT_EXPECT_NE(memcmp(a, b, 24), 0);
}

KTEST(smb_crypt, widening_zero_extends_every_byte)
{
	uint16_t u[5];
	// The returned pointer stands on the terminating zero unit, not past it.
	uint16_t *end = smb_strtouni(u, "a\xe9\xff");
	KT_EXPECT(end == u + 3);
	KT_EXPECT_EQ(u[0], 'a');
	// Sign extension of a char would give 0xffe9 here.
	KT_EXPECT_EQ(u[1], 0xe9);
	KT_EXPECT_EQ(u[2], 0xff);
	KT_EXPECT_EQ(u[3], 0);
}
