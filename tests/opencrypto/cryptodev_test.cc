// /dev/crypto's request handling on an open record, with the caller's data
// in a user mapping: sessions and "cryptodevallowsoft", synchronous crypts
// against python's cryptography and hmac, the length limits, key
// operations, asynchronous requests, results and close.

#include "opencrypto/cryptodev_dev.h"
#include "opencrypto/cryptosoft.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/opencrypto/oc_util.h"

namespace {

// One user section, read/write for user mode, and its kernel alias.
constexpr uint32_t USER_VA = 0x00100000;
constexpr uint32_t L1_PA = 0x4000;	// the test runner's table
// Kernel address of the section that user mode sees at USER_VA. setup() fills it in, so at() gives
// usable pointers only after setup() has run.
uint8_t *ualias;

// User addresses of the areas the tests use.
constexpr uint32_t U_KEY = USER_VA, U_MACKEY = USER_VA + 0x100, U_IV = USER_VA + 0x200;
constexpr uint32_t U_MAC = USER_VA + 0x300, U_SRC = USER_VA + 0x1000;
constexpr uint32_t U_DST = USER_VA + 0x80000, U_VEC = USER_VA + 0xff000;

// Turns a user address into the kernel alias of the same byte: at(U_SRC) is ualias + 0x1000. There
// is no range check, so the address must lie in the megabyte that starts at USER_VA.
uint8_t *
at(uint32_t uva)
{
	return ualias + (uva - USER_VA);
}

// Boots the fixture, maps the user section, attaches the software driver and the device, and
// returns an open record that the caller must close. The default of -1 lets sessions run on the
// software driver.
struct fcrypt *
setup(int allowsoft = -1)
{
	mem_fixture_boot();
	auto raw = (vaddr_t)ktest_kvm_alloc(2u << 20);
	// A section must start on a 1 MB boundary, and 2 MB always contains a whole aligned one. For
	// example, raw 0xC0234000 rounds up to 0xC0300000, and that megabyte ends at 0xC0400000,
	// before the allocation does.
	vaddr_t va = (raw + 0xfffff) & ~(vaddr_t)0xfffff;
	uint32_t pa = hw_ram_base() + (uint32_t)(va - 0xC0000000UL);
	// An ARM first-level section descriptor: the low bits 2 mark a section, and 3 in bits 10 and
	// 11 grants read and write to both kernel and user mode.
	uint32_t desc = (pa & 0xfff00000u) | 0x2 | (3u << 10);
	// Entries are 4 bytes, one per megabyte. USER_VA >> 20 is 1, so the descriptor goes to 0x4004.
	hw_phys_write(L1_PA + (USER_VA >> 20) * 4, &desc, 4);
	// Invalidates the TLB, so that no old translation for USER_VA outlives the new table entry.
	hw_cp15_write(8, 0, 7, 0, 0);
	ualias = (uint8_t *)va;
	thread_boot();
	swcryptoattach(1);
	cryptoattach(1);
	crypto_devallowsoft = allowsoft;
	struct fcrypt *fcr = nullptr;
	KT_EXPECT_EQ(cryptodev_fcrypt_open(&fcr), 0);
	return fcr;
}

// Opens a session whose keys are read from U_KEY and U_MACKEY, so a test that checks output fills
// those areas first. Without an error pointer a failure fails the test; with one it is only
// reported, and the returned number means something only when the error is 0.
uint32_t
new_session(struct fcrypt *fcr, uint32_t cipher, uint32_t keylen, uint32_t mac,
    uint32_t mackeylen, int *error = nullptr)
{
	struct session_op s = {cipher, mac, 0, keylen, U_KEY, mackeylen, U_MACKEY, 0};
	int e = cryptof_ioctl(fcr, CIOCGSESSION, &s);
	if (error)
		*error = e;
	else
		KT_EXPECT_EQ(e, 0);
	return s.ses;
}

} // namespace

KTEST(cryptodev, allowsoft_decides_whether_the_software_driver_serves_users)
{
	struct fcrypt *fcr = setup(1);
	int e;
	new_session(fcr, CRYPTO_AES_CBC, 16, 0, 0, &e);
	KT_EXPECT_EQ(e, EINVAL);
	crypto_devallowsoft = 0;
	// The refused attempt used up no session number, so the first success is 1. The same holds
	// further down, where three refusals sit between sessions 2 and 3.
	KT_EXPECT_EQ(new_session(fcr, CRYPTO_AES_CBC, 16, 0, 0), 1u);
	crypto_devallowsoft = -1;
	KT_EXPECT_EQ(new_session(fcr, CRYPTO_AES_CBC, 16, 0, 0), 2u);
	// Key lengths outside the descriptor's, unknown algorithms, a SHA-2
	// key of 40 bytes.
	new_session(fcr, CRYPTO_AES_CBC, 15, 0, 0, &e);
	KT_EXPECT_EQ(e, EINVAL);
	new_session(fcr, 99, 16, 0, 0, &e);
	KT_EXPECT_EQ(e, EINVAL);
	new_session(fcr, 0, 0, CRYPTO_SHA2_HMAC, 40, &e);
	KT_EXPECT_EQ(e, EINVAL);
	KT_EXPECT_EQ(new_session(fcr, 0, 0, CRYPTO_SHA2_HMAC, 64), 3u);
	uint32_t ses = 2;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCFSESSION, &ses), 0);
	// The first call removed session 2, so freeing it again finds nothing.
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCFSESSION, &ses), EINVAL);
	KT_EXPECT_EQ(cryptof_ioctl(fcr, 0xc0046399UL, &ses), EINVAL);
	// This switch is global and blocks opening altogether. It is set back to 1 below because later
	// tests open records too.
	crypto_usercrypto = 0;
	struct fcrypt *f2;
	KT_EXPECT_EQ(cryptodev_fcrypt_open(&f2), ENXIO);
	crypto_usercrypto = 1;
	cryptof_close(fcr);
}

KTEST(cryptodev, crypt_limits_and_the_generated_iv)
{
	struct fcrypt *fcr = setup();
	memcpy(at(U_KEY), "0123456789abcdef", 16);
	uint32_t ses = new_session(fcr, CRYPTO_AES_CBC, 16, 0, 0);
	struct crypt_op op = {ses, COP_ENCRYPT, 0, 262141, U_SRC, U_DST, 0, 0, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), E2BIG);
	op.len = 16;	// without an IV the data needs room for one
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), EINVAL);
	// 16 bytes for the IV plus 32 bytes of data.
	op.len = 48;
	oc_stream st{3};
	st.bytes(at(U_SRC), 48);
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	// The destination starts with the generated IV, which chains the rest.
	uint8_t iv[16], expect[32];
	memcpy(iv, at(U_DST), 16);
	// The generated IV takes the place of the first 16 source bytes, so the peer encrypts only the
	// 32 bytes after them.
	oc_aes_cbc(at(U_KEY), 16, iv, at(U_SRC) + 16, expect, 32);
	KT_EXPECT(memcmp(at(U_DST) + 16, expect, 32) == 0);
	// A MAC destination without a MAC: refused.
	op.mac = U_MAC;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), EINVAL);
	// An unmapped source is EFAULT.
	op = {ses, COP_ENCRYPT, 0, 32, 0x00500000, U_DST, 0, U_IV, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), EFAULT);
	cryptof_close(fcr);
}

KTEST(cryptodev, crypt_with_iv_and_hmac_equal_the_peers)
{
	struct fcrypt *fcr = setup();
	// AES-128-CBC, key 000102..0f, IV 000102..0f, SP 800-38A's first block.
	for (int i = 0; i < 16; i++)
		at(U_KEY)[i] = (uint8_t)i;
	oc_hex("000102030405060708090a0b0c0d0e0f", at(U_IV));
	oc_hex("2b7e151628aed2a6abf7158809cf4f3c", at(U_KEY));
	oc_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51", at(U_SRC));
	uint32_t ses = new_session(fcr, CRYPTO_AES_CBC, 16, 0, 0);
	struct crypt_op op = {ses, COP_ENCRYPT, 0, 32, U_SRC, U_DST, 0, U_IV, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	KT_EXPECT(oc_eqhex(at(U_DST),
	    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"));
	op.op = COP_DECRYPT;
	op.src = U_DST;
	// Decrypting into a separate area keeps the ciphertext and the plaintext at U_SRC intact for
	// the comparison.
	op.dst = U_DST + 0x100;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	KT_EXPECT(memcmp(at(U_DST + 0x100), at(U_SRC), 32) == 0);

	// HMAC-SHA1 of RFC 2202's first case through the MAC destination.
	memset(at(U_MACKEY), 0x0b, 20);
	memcpy(at(U_SRC), "Hi There", 8);
	uint32_t hs = new_session(fcr, 0, 0, CRYPTO_SHA1_HMAC, 20);
	// A MAC-only request has no data destination; the digest goes to the MAC address alone.
	op = {hs, 0, 0, 8, U_SRC, 0, U_MAC, 0, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	KT_EXPECT(oc_eqhex(at(U_MAC), "b617318655057264e28bc0b6fb378c8ef146be00"));
	cryptof_close(fcr);
}

KTEST(cryptodev, compression_bounds_the_destination)
{
	struct fcrypt *fcr = setup();
	struct session_op s = {0, 0, CRYPTO_GZIP_COMP, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(cryptof_ioctl(fcr, CIOCGSESSION, &s), 0);
	for (int i = 0; i < 4000; i++)
		at(U_SRC)[i] = (uint8_t)("compressible text "[i % 18]);
	// The source length is acceptable here; it is the destination length, the last field, that
	// exceeds the limit.
	struct crypt_op op = {s.ses, COP_COMP, 0, 4000, U_SRC, U_DST, 0, 0, 262141};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), E2BIG);
	op.dst_len = 4000;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	// dst_len is updated to the size produced. A gzip header of 10 bytes and trailer of 8 already
	// make 18, so a real stream is longer.
	KT_EXPECT(op.dst_len > 18 && op.dst_len < 4000);
	KT_EXPECT(at(U_DST)[0] == 0x1f && at(U_DST)[1] == 0x8b);
	uint32_t clen = op.dst_len;
	op = {s.ses, COP_DECOMP, 0, clen, U_DST, U_DST + 0x10000, 0, 0, 4000};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	KT_EXPECT_EQ(op.dst_len, 4000u);
	KT_EXPECT(memcmp(at(U_DST + 0x10000), at(U_SRC), 4000) == 0);
	// A destination too small for the result: ENOMEM.
	op = {s.ses, COP_DECOMP, 0, clen, U_DST, U_DST + 0x10000, 0, 0, 100};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), ENOMEM);
	cryptof_close(fcr);
}

KTEST(cryptodev, key_operations_without_a_driver_and_their_limits)
{
	struct fcrypt *fcr = setup();
	// Starts nonzero so that the 0 read back proves the command wrote it.
	uint32_t feat = 99;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCASYMFEAT, &feat), 0);
	KT_EXPECT_EQ(feat, 0u);
	struct crypt_kop kop = {};
	kop.crk_op = CRK_MOD_EXP;
	kop.crk_iparams = 3;
	kop.crk_oparams = 1;
	for (int i = 0; i < 4; i++)
		kop.crk_param[i] = {U_SRC + 0x100 * (uint32_t)i, 1024};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), ENODEV);
	KT_EXPECT_EQ(kop.crk_status, (uint32_t)ENODEV);
	// 3 inputs and 6 outputs make nine parameters, too many for one request. The next case, 3 and
	// 2, fits but is the wrong count for CRK_MOD_EXP, hence a different error.
	kop.crk_oparams = 6;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), EFBIG);
	kop.crk_oparams = 2;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), EINVAL);
	kop.crk_oparams = 1;
	kop.crk_op = 11;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), EINVAL);
	// Caller-sized parameters are capped before any allocation.
	kop.crk_op = CRK_MOD_EXP;
	// Rounded up to bytes this is (0xfffffff0 + 7) / 8 = 0x1ffffffe, close to 512 MB.
	kop.crk_param[0].crp_nbits = 0xfffffff0u;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), EINVAL);
	cryptof_close(fcr);
}

KTEST(cryptodev, asynchronous_requests_results_and_close_with_results_pending)
{
	struct fcrypt *fcr = setup();
	memset(at(U_MACKEY), 0x0b, 20);
	memcpy(at(U_SRC), "Hi There", 8);
	uint32_t hs = new_session(fcr, 0, 0, CRYPTO_SHA1_HMAC, 20);
	// The vector lies in user memory and is reached through the alias, so statuses and request
	// numbers copied out by the command show up directly in v.
	struct crypt_n_op *v = (struct crypt_n_op *)at(U_VEC);
	for (int i = 0; i < 2; i++) {
		v[i] = {};
		v[i].ses = hs;
		v[i].len = 8;
		v[i].src = U_SRC;
		v[i].mac = U_MAC + 32 * i;
		v[i].opaque = 100 + i;
	}
	v[1].dst_len = CRYPTODEV_MAXLEN + 1;	// only compression reads it
	v[2] = v[0];
	v[2].ses = 77;	// no such session
	struct crypt_sgop sg = {3, U_VEC};
	// The command succeeds even though one entry is bad; each entry carries its own status.
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTM, &sg), 0);
	KT_EXPECT_EQ(v[0].status, 0u);
	KT_EXPECT_EQ(v[1].status, 0u);
	KT_EXPECT_EQ(v[2].status, (uint32_t)EINVAL);
	KT_EXPECT_EQ(v[0].reqid, 1u);
	KT_EXPECT_EQ(v[1].reqid, 2u);
	KT_EXPECT_EQ(cryptof_poll(fcr, 0x41), 0x41);

	struct crypt_result one = {99, 0, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTRET, &one), EINPROGRESS);
	one.reqid = 2;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTRET, &one), 0);
	KT_EXPECT_EQ(one.opaque, 101u);
	KT_EXPECT(oc_eqhex(at(U_MAC + 32), "b617318655057264e28bc0b6fb378c8ef146be00"));

	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTM, &sg), 0);	// two more complete
	// Room for five, but three are waiting: request 1 from the first batch, since request 2 was
	// fetched above, and the two good entries of the second.
	struct cryptret cr = {5, U_VEC + 0x800};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTRETM, &cr), 0);
	KT_EXPECT_EQ(cr.count, 3u);
	struct crypt_result *r = (struct crypt_result *)at(U_VEC + 0x800);
	KT_EXPECT_EQ(r[0].reqid, 1u);
	KT_EXPECT_EQ(r[0].status, 0u);
	KT_EXPECT_EQ(cryptof_poll(fcr, 0x41), 0);

	// Results nobody fetched are released with the record.
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTM, &sg), 0);
	KT_EXPECT_EQ(cryptodev_inflight(fcr), 0);
	cryptof_close(fcr);
}

namespace {

// A driver that keeps its requests until the test completes them.
struct cryptop *held[4];
int nheld;

int
hold_newsession(void *, uint32_t *lid, struct cryptoini *)
{
	*lid = 1;
	return 0;
}

int
hold_freesession(void *, crypto_session_id)
{
	return 0;
}

// Returns success without calling crypto_done(), which leaves the request in flight until a test
// completes it.
int
hold_process(void *, struct cryptop *crp, int)
{
	held[nheld++] = crp;
	return 0;
}

} // namespace

KTEST(cryptodev, completions_after_close_free_themselves)
{
	// With 1, the software driver does not serve users, so the CRYPTO_SHA1 session has to go to
	// the hold driver registered next.
	struct fcrypt *fcr = setup(1);
	int32_t hid = crypto_get_driverid(0);
	crypto_register(hid, CRYPTO_SHA1, 0, 0, hold_newsession, hold_freesession, hold_process,
	    nullptr);
	uint32_t ses = new_session(fcr, 0, 0, CRYPTO_SHA1, 0);
	struct crypt_n_op *v = (struct crypt_n_op *)at(U_VEC);
	for (int i = 0; i < 2; i++) {
		v[i] = {};
		v[i].ses = ses;
		v[i].len = 64;
		v[i].src = U_SRC;
		v[i].mac = U_MAC;
	}
	struct crypt_sgop sg = {2, U_VEC};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTM, &sg), 0);
	KT_EXPECT_EQ(nheld, 2);
	KT_EXPECT_EQ(cryptodev_inflight(fcr), 2);
	cryptof_close(fcr);
	// The driver finishes after the close: each completion releases its
	// own request, the last one the record.
	for (int i = 0; i < 2; i++) {
		held[i]->crp_etype = 0;
		crypto_done(held[i]);
	}
	thread_sleep(1);
}

KTEST(cryptodev, asynchronous_key_operations_report_enodev_through_results)
{
	struct fcrypt *fcr = setup();
	struct crypt_n_kop *v = (struct crypt_n_kop *)at(U_VEC);
	memset(v, 0, 3 * sizeof(*v));
	v[0].crk_op = CRK_MOD_ADD;
	v[0].crk_iparams = 3;
	v[0].crk_oparams = 1;
	for (int i = 0; i < 4; i++)
		v[0].crk_param[i] = {U_SRC + 0x40 * (uint32_t)i, 256};
	v[0].crk_opaque = 7;
	v[1] = v[0];
	v[1].crk_oparams = 2;	// wrong count for the operation
	struct crypt_sgop sg = {2, U_VEC};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNFKEYM, &sg), 0);
	KT_EXPECT_EQ(v[1].crk_status, (uint32_t)EINVAL);
	KT_EXPECT_EQ(v[0].crk_reqid, 1u);
	struct crypt_result one = {1, 0, 0};
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNCRYPTRET, &one), 0);
	KT_EXPECT_EQ(one.status, (uint32_t)ENODEV);
	KT_EXPECT_EQ(one.opaque, 7u);
	// Nine parameters end the command before anything is copied back.
	v[0].crk_oparams = 6;
	// A marker value: finding it unchanged shows that the failed command copied no status out.
	v[0].crk_status = 1234;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCNFKEYM, &sg), EFBIG);
	KT_EXPECT_EQ(v[0].crk_status, 1234u);
	cryptof_close(fcr);
}

namespace {

// A key-operation driver: the output is the XOR of the three inputs.
int
xor_kprocess(void *, struct cryptkop *krp, int)
{
	// Parameters 0 to 2 are the inputs and 3 is the output. Its bit count, rounded up to bytes,
	// sets the length read from each input, so the inputs must be at least that long.
	uint32_t bytes = (krp->krp_param[3].crp_nbits + 7) / 8;
	uint8_t *o = (uint8_t *)krp->krp_param[3].crp_p;
	for (uint32_t i = 0; i < bytes; i++)
		o[i] = ((uint8_t *)krp->krp_param[0].crp_p)[i] ^
		    ((uint8_t *)krp->krp_param[1].crp_p)[i] ^ ((uint8_t *)krp->krp_param[2].crp_p)[i];
	// The status is set before crypto_kdone(), which hands the request back.
	krp->krp_status = 0;
	crypto_kdone(krp);
	return 0;
}

} // namespace

KTEST(cryptodev, key_operation_results_are_copied_out_and_features_skip_bit_10)
{
	struct fcrypt *fcr = setup();
	int32_t hid = crypto_get_driverid(0);
	KT_ASSERT_EQ(crypto_kregister(hid, CRK_MOD_ADD, 0, xor_kprocess, nullptr), 0);
	KT_ASSERT_EQ(crypto_kregister(hid, CRK_MOD, 0, xor_kprocess, nullptr), 0);
	KT_EXPECT_EQ(crypto_kregister(hid, 11, 0, xor_kprocess, nullptr), EINVAL);
	uint32_t feat = 0;
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCASYMFEAT, &feat), 0);
	// CRK_MOD was registered as well, yet only the CRK_MOD_ADD bit is reported.
	KT_EXPECT_EQ(feat, 1u << CRK_MOD_ADD);

	struct crypt_kop kop = {};
	kop.crk_op = CRK_MOD_ADD;
	kop.crk_iparams = 3;
	kop.crk_oparams = 1;
	for (int i = 0; i < 4; i++) {
		kop.crk_param[i] = {U_SRC + 0x100 * (uint32_t)i, 61};	// 8 bytes each
		// Fills the areas with 0x11, 0x22, 0x44 and 0x88. Sixteen bytes are written for an 8-byte
		// parameter, so an overlong copy out would show in byte 8.
		memset(at(U_SRC + 0x100 * (uint32_t)i), 0x11 << i, 16);
	}
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCKEY, &kop), 0);
	KT_EXPECT_EQ(kop.crk_status, 0u);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(at(U_SRC + 0x300)[i], 0x11 ^ 0x22 ^ 0x44);
	KT_EXPECT_EQ(at(U_SRC + 0x300)[8], 0x88);	// only (61 + 7) / 8 bytes
	cryptof_close(fcr);
}

#include "sys/kthread.h"
#include "sys/sched.h"

namespace {

// Plays the hardware for the next test: it sleeps until hold_process() has stored a request, then
// answers it from another thread while the submitter waits.
void
complete_later(void *)
{
	while (nheld == 0)
		thread_sleep(1);
	struct cryptop *crp = held[--nheld];
	// The hold driver gives every request the same digest-sized answer.
	memset(crp->crp_mac, 0x5a, 20);
	crp->crp_etype = 0;
	crypto_done(crp);
	kthread_exit(0);
}

} // namespace

KTEST(cryptodev, a_synchronous_crypt_sleeps_until_cryptoret_wakes_it)
{
	struct fcrypt *fcr = setup(1);
	int32_t hid = crypto_get_driverid(0);
	crypto_register(hid, CRYPTO_SHA1, 0, 0, hold_newsession, hold_freesession, hold_process,
	    nullptr);
	uint32_t ses = new_session(fcr, 0, 0, CRYPTO_SHA1, 0);
	// Must be cleared before the thread starts: a count left by an earlier test would make
	// complete_later() finish an old request.
	nheld = 0;
	// The thread has to exist before the CIOCCRYPT call, which blocks this one until the request
	// is completed.
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, complete_later, nullptr,
	    nullptr, "completer"), 0);
	struct crypt_op op = {ses, 0, 0, 64, U_SRC, 0, U_MAC, 0, 0};
	// Zeroed first, so the 0x5a bytes can only come from the digest copied out.
	memset(at(U_MAC), 0, 20);
	KT_EXPECT_EQ(cryptof_ioctl(fcr, CIOCCRYPT, &op), 0);
	for (int i = 0; i < 20; i++)
		KT_EXPECT_EQ(at(U_MAC)[i], 0x5a);
	cryptof_close(fcr);
}
