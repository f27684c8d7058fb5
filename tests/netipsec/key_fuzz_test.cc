// A bounded fuzz run of the key engine: messages drawn from valid
// templates and then damaged (lengths, extension types and lengths,
// addresses, policy requests) or made of random bytes, written to a key
// socket; and the sysctl dumps read with random buffer sizes. Nothing
// crashes, a refused message changes neither database, and once all is
// flushed no reference is left behind.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

constexpr int ITERATIONS = 3000;

// Xorshift state, which must not be zero or next would return zero forever. The fixed seed makes
// the same build draw the same numbers on each run, so a reported iteration can be reached again.
uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Accepts whatever key the SA carries and only records the transform, so no cipher is set up.
int
test_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

int
test_zeroize(struct secasvar *)
{
	return 0;
}

struct xformsw test_xf[3] = {
    {XF_AH, XFT_AUTH, "test AH", test_init, test_zeroize, nullptr, nullptr, nullptr},
    {XF_ESP, XFT_CONF, "test ESP", test_init, test_zeroize, nullptr, nullptr, nullptr},
    {XF_IPCOMP, XFT_COMP, "test IPcomp", test_init, test_zeroize, nullptr, nullptr, nullptr},
};

// What a refused message must leave alone.
struct snapshot {
	int policies[IPSEC_DIR_MAX];
	// The sums of ids and SPIs, wrapping at 32 bits, reveal one record replaced by another where
	// the counts alone would match.
	uint32_t idsum;
	int sas[SADB_SASTATE_MAX + 1];
	uint32_t spisum;
	int registered;
};

void
take(struct snapshot *s)
{
	memset(s, 0, sizeof(*s));
	for (u_int d = 0; d < IPSEC_DIR_MAX; d++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[d], link)
		{
			// A dead policy may still be linked, yet it counts as gone.
			if (sp->state == IPSEC_SPSTATE_DEAD)
				continue;
			s->policies[d]++;
			s->idsum += sp->id;
		}
	}
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	for (int st = 0; st <= SADB_SASTATE_MAX; st++) {
		struct secasvar *sav;
		LIST_FOREACH(sav, &sah->sa_lists[st], link)
		{
			s->sas[st]++;
			s->spisum += sav->spi;
		}
	}
	for (auto &h : regtree) {
		struct secreg *r;
		LIST_FOREACH(r, &h, link)
			s->registered++;
	}
}

// bytes is a multiple of 8 and at most 32: 16 gives a length of 3 units and 128 bits, 0 gives an
// empty key of 1 unit.
void
key_ext(struct keymsg *k, uint16_t type, int bytes)
{
	uint8_t ext[8 + 32];
	memset(ext, 0, sizeof(ext));
	((struct sadb_key *)ext)->sadb_key_len = (uint16_t)((8 + bytes) / 8);
	((struct sadb_key *)ext)->sadb_key_exttype = type;
	((struct sadb_key *)ext)->sadb_key_bits = (uint16_t)(bytes * 8);
	km_raw(k, ext, 8 + (size_t)bytes);
}

const uint8_t satypes[] = {SADB_SATYPE_AH, SADB_SATYPE_ESP, SADB_X_SATYPE_IPCOMP};

void
template_msg(struct keymsg *k)
{
	// Only four sources and four destinations are drawn, so later messages often name records that
	// earlier ones made.
	const uint32_t a = 0x0a000000 + next() % 4, b = 0x0a000010 + next() % 4;
	const uint8_t satype = satypes[next() % 3];
	switch (next() % 10) {
	case 0:
	case 1: {
		const uint8_t types[] = {SADB_X_SPDADD, SADB_X_SPDUPDATE, SADB_X_SPDSETIDX, SADB_X_SPDDELETE};
		km_hdr(k, types[next() % 4], 0, next(), 1);
		// The prefix runs from 0 to 33, one past what an IPv4 address allows.
		km_addr4(k, SADB_EXT_ADDRESS_SRC, a, (uint8_t)(next() % 34));
		km_addr4(k, SADB_EXT_ADDRESS_DST, b, 32, (uint8_t)(next() % 2 ? 255 : 6));
		km_policy(k, (uint16_t)(next() % 5), (uint8_t)(next() % 4));
		// Requests go straight after km_policy, because the lifetime below closes the policy.
		for (int i = (int)(next() % 3); i > 0; i--)
			km_request(k, (uint16_t)(next() % 2 ? 50 : 51), (uint8_t)(next() % 3),
			    (uint8_t)(next() % 5), (uint16_t)next(), next() % 2 ? a : 0, b);
		if (next() % 4 == 0)
			km_lifetime(k, SADB_EXT_LIFETIME_HARD, next() % 100, 0);
		break;
	}
	case 2:
	case 3: {
		km_hdr(k, next() % 2 ? SADB_ADD : SADB_UPDATE, satype, next(), 1 + next() % 2);
		// The SA extension has to come first: the two lines below patch it at offset 16, right
		// behind the header. About half the SPIs lie between 0x1000 and 0x1003, the range case 5
		// also draws from, so deletes and gets can hit.
		km_sa(k, next() % 2 ? 0x1000 + next() % 4 : next());
		((struct sadb_sa *)(k->b + 16))->sadb_sa_encrypt = (uint8_t)(next() % 13);
		((struct sadb_sa *)(k->b + 16))->sadb_sa_flags = next() % 4 == 0 ? next() : 0;
		km_addr4(k, SADB_EXT_ADDRESS_SRC, a, 32);
		km_addr4(k, SADB_EXT_ADDRESS_DST, b, 32);
		if (next() % 4)
			key_ext(k, SADB_EXT_KEY_AUTH, 16);
		if (next() % 4)
			key_ext(k, SADB_EXT_KEY_ENCRYPT, next() % 2 ? 16 : 0);
		if (next() % 3 == 0) {
			km_lifetime(k, SADB_EXT_LIFETIME_HARD, 20, 0);
			if (next() % 4)
				km_lifetime(k, SADB_EXT_LIFETIME_SOFT, 10, 0);
		}
		break;
	}
	case 4: {
		km_hdr(k, SADB_GETSPI, satype, next(), 1);
		km_addr4(k, SADB_EXT_ADDRESS_SRC, a, 32);
		km_addr4(k, SADB_EXT_ADDRESS_DST, b, 32);
		if (next() % 2) {
			// Goes up to 0x1ffff, so about half the ranges start above the 16 bits an IPcomp CPI
			// can hold.
			const uint32_t lo = next() % 0x20000;
			struct sadb_spirange r = {2, SADB_EXT_SPIRANGE, lo, lo + next() % 8, 0};
			km_raw(k, &r, sizeof(r));
		}
		break;
	}
	case 5: {
		const uint8_t types[] = {SADB_DELETE, SADB_GET};
		km_hdr(k, types[next() % 2], satype, next(), 1);
		if (next() % 2)
			km_sa(k, 0x1000 + next() % 4);
		km_addr4(k, SADB_EXT_ADDRESS_SRC, a, 32);
		km_addr4(k, SADB_EXT_ADDRESS_DST, b, 32);
		break;
	}
	case 6: {
		const uint8_t types[] = {SADB_REGISTER, SADB_X_PROMISC, SADB_FLUSH, SADB_DUMP,
		    SADB_X_SPDDUMP, SADB_X_SPDFLUSH, SADB_ACQUIRE};
		km_hdr(k, types[next() % 7], (uint8_t)(next() % 4), next() % 4, 1);
		break;
	}
	case 7: {
		km_hdr(k, next() % 2 ? SADB_X_SPDGET : SADB_X_SPDDELETE2, 0, 0, 1);
		km_policy(k, 0, IPSEC_DIR_OUTBOUND, next() % 8);
		break;
	}
	default: {
		// Random bytes behind a plausible header.
		km_hdr(k, (uint8_t)(next() % 26), (uint8_t)(next() % 13), next(), 1);
		const int n = (int)(next() % 12);
		for (int i = 0; i < n; i++) {
			uint32_t w[2] = {next(), next()};
			km_raw(k, w, sizeof(w));
		}
		break;
	}
	}
}

// Damage: a few bytes, a length or a type.
size_t
mutate(struct keymsg *k, size_t len)
{
	// Runs after km_finish, so a length damaged here is not put right again; one draw in five
	// leaves the message intact.
	switch (next() % 5) {
	case 0:
		return len;
	case 1:
		for (int h = 1 + (int)(next() % 3); h > 0; h--)
			k->b[next() % len] = (uint8_t)next();
		return len;
	case 2: {
		// An extension's length or type, at an 8-byte boundary.
		const size_t off = 16 + 8 * (next() % ((len - 8) / 8 + 1));
		// For a 64-byte message off runs from 16 to 72 in steps of 8; 64 and 72 lie past the end
		// and change nothing. On a little-endian host, byte 0 is the low byte of the length and
		// byte 2 that of the type.
		if (off + 4 <= len)
			k->b[off + (next() % 2 ? 0 : 2)] = (uint8_t)(next() % 30);
		return len;
	}
	case 3:
		((struct sadb_msg *)k->b)->sadb_msg_len = (uint16_t)(next() % 40);
		return len;
	default:
		// Cuts 8 or 16 bytes while the header still claims the old length: 24 bytes can become 8,
		// shorter than a header.
		return len > 16 ? len - 8 * (1 + next() % 2) : len;
	}
}

int
dump_sysctl(const int *tail, u_int n, void *old, size_t *oldlen)
{
	int name[4] = {CTL_NET, 29, tail[0], n > 1 ? tail[1] : 0};
	return old_sysctl(name, 2 + n, old, oldlen, nullptr, 0, nullptr);
}

} // namespace

KTEST(keyfuzz, random_and_damaged_messages_and_dumps)
{
	key_env_boot();
	ktest_console_to_host();
	for (auto &x : test_xf)
		xform_register(&x);
	struct socket *so = nullptr, *other = nullptr;
	KT_ASSERT_EQ(key_env_open(&so), 0);
	KT_ASSERT_EQ(key_env_open(&other), 0);
	static uint8_t buf[4096];
	int refused = 0, accepted = 0, matured = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		struct keymsg k;
		template_msg(&k);
		size_t len = km_finish(&k);
		len = mutate(&k, len);
		if (next() % 8 == 0)
			len = next() % (len + 1);
		struct snapshot before, after;
		take(&before);
		// Read after mutate, which may have changed this byte, because the answer is matched
		// against the type as sent.
		const uint8_t type = k.b[1];
		struct socket *writer = next() % 2 ? so : other;
		const int error = key_env_send(writer, k.b, len);
		// A refusal shows either as an error of the write or as an errno in the writer's first
		// reply, so both are gathered here.
		bool refusal = error != 0;
		// The writer's own answer is the first one queued for it.
		bool first = true;
		while (key_env_pending(writer) > 0) {
			struct keyreply r;
			if (!key_env_reply(writer, &r))
				break;
			if (first && r.hdr.sadb_msg_type == type && r.hdr.sadb_msg_errno != 0)
				refusal = true;
			first = false;
		}
		// The other socket is emptied as well: it may write next, and the first message queued for
		// it must then be its own answer.
		struct socket *reader = writer == so ? other : so;
		while (key_env_pending(reader) > 0 && key_env_recv(reader, buf, sizeof(buf)) >= 0)
			continue;
		take(&after);
		if (!refusal && after.sas[SADB_SASTATE_MATURE] > before.sas[SADB_SASTATE_MATURE])
			matured++;
		// A refused UPDATE deletes the SA it named, as it should.
		if (refusal && type != SADB_UPDATE) {
			KT_EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
			// Stops at the first difference, before later messages build on the changed state.
			if (memcmp(&before, &after, sizeof(before)) != 0) {
				printf("iteration %d: refused type %u changed the databases\n", it, type);
				break;
			}
		}
		refused += refusal;
		accepted += !refusal;
		if (it % 50 == 0) {
			// The dumps with a random buffer: the data, ENOMEM or ENOENT.
			const int sa[2] = {13, satypes[next() % 3]}, sp[1] = {14};
			size_t l = next() % sizeof(buf);
			const int e1 = dump_sysctl(sa, 2, buf, &l);
			KT_EXPECT(e1 == 0 || e1 == ENOMEM || e1 == ENOENT);
			l = next() % sizeof(buf);
			const int e2 = dump_sysctl(sp, 1, buf, &l);
			KT_EXPECT(e2 == 0 || e2 == ENOMEM || e2 == ENOENT);
		}
		// Runs after iterations 499, 999 and so on up to 2999, six times; the step of 40 exceeds
		// the hard lifetime of 20 that template_msg gives its SAs.
		if (it % 500 == 499) {
			time_uptime = time_uptime + 40;
			key_timehandler(nullptr);
		}
	}
	printf("fuzz: %d refused, %d accepted, %d matured\n", refused, accepted, matured);
	// Without these checks, a generator whose messages were all refused or all accepted would pass
	// while proving little.
	KT_EXPECT(refused > 0);
	KT_EXPECT(accepted > 0);
	KT_EXPECT(matured > 0);

	// Flushed and closed: every record gone, nothing held.
	struct keymsg k;
	km_hdr(&k, SADB_FLUSH, 0);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	km_hdr(&k, SADB_X_SPDFLUSH, 0);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	key_env_close(so);
	key_env_close(other);
	// The timer runs twice with the clock moved before each pass, so that flushed records can be
	// reaped before the lists are checked.
	time_uptime = time_uptime + 40;
	key_timehandler(nullptr);
	time_uptime = time_uptime + 1;
	key_timehandler(nullptr);
	KT_EXPECT(LIST_EMPTY(&sahtree));
	// Stricter than take: a dead policy that is still linked fails here.
	for (u_int d = 0; d < IPSEC_DIR_MAX; d++)
		KT_EXPECT(TAILQ_EMPTY(&sptree[d]));
	for (auto &h : regtree)
		KT_EXPECT(LIST_EMPTY(&h));
}
