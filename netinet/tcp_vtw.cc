// Vestigial TIME-WAIT: entries found through two hashes of fat pointers
// (one cache line of 15 tagged slots each), one keyed by the 4-tuple and
// one by the local port, expiring in allocation order under a 200 ms tick.
// Each family has its own table; the same code walks both.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/callout.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"

// Lets a finished connection give up its tcpcb while a small record goes on answering for its
// addresses, ports and sequence numbers until it expires. vtw_earlyinit comes first, since the
// family bits it sets decide the record size; tables are allocated there or when the sysctl turns
// a family on. vtw_add fills and hashes a record, then closes the tcpcb. Lookups reach records
// through the hooks, and vtw_restart trades a found record for a fresh one. vtw_control installs
// the hooks and starts the tick, which removes them once both tables are empty.
int tcp4_vtw_enable = 0;
int tcp6_vtw_enable = 0;
// Records per family. It is read once, when a family's table is allocated; a later change does not
// resize a table that exists.
int tcp_vtw_entries = 65536;
int tcp_vtw_was_enabled = 0;

struct fatp {
	uint32_t inuse_link;	// low 15 bits: slots in use; high 17: next index + 1
	uint32_t tag[15];
};
static_assert(sizeof(struct fatp) == 64, "a fat pointer is one cache line");

enum : uint32_t { FATP_NSLOTS = 15, FATP_MASK = 511, FATP_NANCHORS = 512 };

// Both hashes of a family draw their fat pointers from this one pool. lim is the last element, not
// one past it, so range checks against it are inclusive.
struct fatp_ctl {
	struct vtw_ctl *vtw;
	struct fatp *base, *lim;
	struct fatp *free;
	uint32_t mask;
	uint32_t nfree, inuse;
	struct fatp **hash;
	struct fatp **port;
};

// Entries are vtw_v4 or vtw_v6 records by the control's family; the
// pointers name their common part.
struct vtw_ctl {
	struct fatp_ctl *fat;
	struct vtw_ctl *ctl;
	struct vtw *base, *lim;
	// The records form a ring: alloc is the next one to hand out and oldest the next one to
	// retire. nfree and nalloc count the records this control owns on either side.
	struct vtw *alloc, *oldest;
	int32_t nfree, nalloc;
	uint32_t idx_mask;
	uint32_t is_v4 : 1, is_v6 : 1, idx_bits : 6, clidx : 3;
};

struct tcp_ports_iterator {
	uint8_t addr[16];
	uint16_t port;
	uint32_t wild : 1;
	struct vtw_ctl *ctl;
	struct fatp *fp;
	int slot;
};

// The hooks the PCB table calls while the table holds entries.
extern const struct tcp_hooks tcp_hooks_record;

namespace {

const uint32_t fatp_xtra[FATP_NSLOTS] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
	0x55555555, 0x66666666, 0x77777777, 0x88888888, 0x12121212, 0x21212121, 0x34343434,
	0x43434343, 0x56565656, 0x65656565, 0x78787878};

struct fatp_ctl fat_tcpv4, fat_tcpv6;
struct vtw_ctl vtw_tcpv4[4], vtw_tcpv6[4];
// One iterator per family, so starting a walk discards the family's previous one.
struct tcp_ports_iterator tcp_ports_iterator_v4, tcp_ports_iterator_v6;
callout_t vtw_cs;

// In the paired counters, index 0 is the connection lookup and index 1 the walk over a port.
struct {
	uint64_t ins, del, kill;
	uint64_t look[2], hit[2], miss[2], probe[2], losing[2];
	uint64_t max_chain[2], max_probe[2], max_loss[2];
} vtw_stats;

uint32_t
fatp_inuse(const struct fatp *fp)
{
	return fp->inuse_link & 0x7fff;
}

// The link holds the index plus one, so that zero can end the chain.
struct fatp *
fatp_next(struct fatp_ctl *fat, const struct fatp *fp)
{
	const uint32_t l = fp->inuse_link >> 15;
	return l == 0 ? nullptr : fat->base + (l - 1);
}

void
fatp_set_next(struct fatp_ctl *fat, struct fatp *fp, struct fatp *nx)
{
	const uint32_t l = nx == nullptr ? 0 : (uint32_t)(nx - fat->base) + 1;
	fp->inuse_link = (fp->inuse_link & 0x7fff) | (l << 15);
}

// Packs a slot's position as slot | (index + 1) << 4: slot 14 of fat pointer 2 gives 14 | 48 = 62.
// Because of the plus one no real position has key 0, which leaves 0 free to report a failed
// insertion.
uint32_t
fatp_key(struct fatp_ctl *fat, const struct fatp *fp, uint32_t slot)
{
	return slot | (((uint32_t)(fp - fat->base) + 1) << 4);
}

struct fatp *
fatp_from_key(struct fatp_ctl *fat, uint32_t key)
{
	const uint32_t i = key >> 4;
	if (i == 0 || i - 1 > (uint32_t)(fat->lim - fat->base))
		return nullptr;
	return fat->base + (i - 1);
}

// A plain sum that wraps modulo 2^32. Different connections may share a tag, so a hit still has to
// be compared field by field in vtw_matches.
uint32_t
v4_tag(uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport)
{
	return ntohl(faddr) + ntohs(fport) + ntohl(laddr) + ntohs(lport);
}

// The eight words of both addresses folded together, then the ports, all
// as they lie in memory.
uint32_t
v6_tag(const uint8_t *faddr, uint16_t fport, const uint8_t *laddr, uint16_t lport)
{
	uint32_t t = 0;
	for (int i = 0; i < 16; i += 4) {
		uint32_t w;
		memcpy(&w, faddr + i, 4);
		t ^= w;
		memcpy(&w, laddr + i, 4);
		t ^= w;
	}
	return t + fport + lport;
}

// Spreads a 16-bit port over the whole word. The port is used in the byte order the record stores,
// so insertion, deletion and the port walk must all pass it that way.
uint32_t
port_tag(uint16_t lport)
{
	uint32_t t = lport;
	t = t ^ (t << 11);
	t ^= t << 3;
	t += t >> 5;
	t ^= t << 4;
	t += t >> 17;
	t ^= t << 25;
	t += t >> 6;
	return t;
}

// Repeats the index above itself as a check pattern: with 16 index bits, 5 becomes 0x00050005.
// vtw_from_index relies on the two copies agreeing.
uint32_t
idx_encode(const struct vtw_ctl *ctl, uint32_t idx)
{
	return idx | (idx << ctl->idx_bits);
}

// A record deleted out of turn is no longer hashed but keeps its expiry until the ring reaches it,
// so both conditions are needed.
bool
vtw_alive(const struct vtw *v)
{
	return v->hashed && v->expire.tv_sec != 0;
}

size_t
vtw_size(const struct vtw_ctl *ctl)
{
	return ctl->is_v4 ? sizeof(struct vtw_v4) : sizeof(struct vtw_v6);
}

struct vtw *
vtw_at(const struct vtw_ctl *ctl, struct vtw *base, uint32_t i)
{
	return (struct vtw *)((char *)base + (size_t)i * vtw_size(ctl));
}

// lim is the last record itself, so the ring wraps on reaching it rather than after it.
struct vtw *
vtw_next(struct vtw_ctl *ctl, struct vtw *v)
{
	return v == ctl->lim ? ctl->base : vtw_at(ctl, v, 1);
}

struct vtw_v4 *
v4(struct vtw *v)
{
	return (struct vtw_v4 *)v;
}

struct vtw_v6 *
v6(struct vtw *v)
{
	return (struct vtw_v6 *)v;
}

uint32_t
vtw_tag(const struct vtw_ctl *ctl, struct vtw *v)
{
	if (ctl->is_v4)
		return v4_tag(v4(v)->faddr, v4(v)->fport, v4(v)->laddr, v4(v)->lport);
	return v6_tag(v6(v)->faddr, v6(v)->fport, v6(v)->laddr, v6(v)->lport);
}

uint16_t
vtw_lport(const struct vtw_ctl *ctl, struct vtw *v)
{
	return ctl->is_v4 ? v4(v)->lport : v6(v)->lport;
}

struct vtw_ctl *
vtw_controls(int af)
{
	return af == AF_INET ? vtw_tcpv4 : af == AF_INET6 ? vtw_tcpv6 : nullptr;
}

int
class_to_msl(int cls)
{
	switch (cls) {
	case 2:
		return tcp_msl_local ? tcp_msl_local : 30;
	case 3:
		return tcp_msl_loop ? tcp_msl_loop : 15;
	default:
		return tcp_msl_remote ? tcp_msl_remote : 60;
	}
}

// Picks the shortest class that covers msl, or class 0 for everything while the classes are off.
// With the built-in values of 15, 30 and 60, an msl of 10 gives class 3, 20 gives class 2 and 45
// gives class 1.
int
msl_to_class(uint32_t msl)
{
	if (!tcp_msl_enable)
		return 0;
	if (msl <= (uint32_t)class_to_msl(3))
		return 3;
	if (msl <= (uint32_t)class_to_msl(2))
		return 2;
	return 1;
}

// The entry a slot names, or none when the tag does not decode to a
// well-formed index.
struct vtw *
vtw_from_index(struct vtw_ctl *ctl, uint32_t tag, uint32_t hashtag, uint32_t slot)
{
	// Undoes the XOR of fatp_vtw_inshash. If the slot was filled under another tag, what remains
	// is rarely an index repeated twice, so most strangers are dropped without touching their
	// record's cache line.
	const uint32_t idx = tag ^ hashtag ^ fatp_xtra[slot];
	const uint32_t i = idx & ctl->idx_mask;
	if (idx != idx_encode(ctl, i) || i == ctl->idx_mask)
		return nullptr;
	if ((size_t)i * vtw_size(ctl) > (size_t)((char *)ctl->lim - (char *)ctl->base))
		return nullptr;
	return vtw_at(ctl, ctl->base, i);
}

void
fatp_free(struct fatp_ctl *fat, struct fatp *fp)
{
	// The in-use bits and the link share a word; clearing it first leaves a free fat pointer with
	// no slot marked.
	fp->inuse_link = 0;
	fatp_set_next(fat, fp, fat->free);
	fat->free = fp;
	fat->nfree++;
	fat->inuse--;
}

void vtw_age(struct vtw_ctl *, const struct timeval *);

// Only the head of the chain is tried; a full head gets a new fat pointer pushed in front of it.
// Holes further down are not refilled, and those fat pointers return to the pool only when they
// empty completely. Returns the slot's key, or 0 when no fat pointer could be had.
uint32_t
fatp_vtw_inshash(struct fatp_ctl *fat, uint32_t idx, uint32_t tag, struct fatp **anchors)
{
	struct fatp **hp = &anchors[tag & fat->mask];
	struct vtw_ctl *ctl = fat->vtw;
	while (*hp == nullptr || fatp_inuse(*hp) == 0x7fff) {
		if (fat->free == nullptr) {
			const int32_t before = ctl->nalloc;
			vtw_age(ctl, nullptr);
			if (ctl->nalloc == before && fat->free == nullptr)
				return 0;	// nothing could be freed
			// Ageing may have opened a slot in this very chain or changed its head, so the loop
			// condition is tested afresh instead of taking a free fat pointer at once.
			continue;
		}
		struct fatp *fp = fat->free;
		fat->free = fatp_next(fat, fp);
		fat->nfree--;
		fat->inuse++;
		memset(fp, 0, sizeof(*fp));
		fatp_set_next(fat, fp, *hp);
		*hp = fp;
	}
	struct fatp *fp = *hp;
	uint32_t slot = FATP_NSLOTS - 1;
	while (fatp_inuse(fp) & (1u << slot))
		slot--;
	fp->inuse_link |= 1u << slot;
	fp->tag[slot] = tag ^ idx_encode(ctl, idx) ^ fatp_xtra[slot];
	return fatp_key(fat, fp, slot);
}

void
fatp_vtw_delhash(struct fatp_ctl *fat, uint32_t idx, uint32_t tag, uint32_t key,
    struct fatp **anchors)
{
	struct fatp *fp = fatp_from_key(fat, key);
	const uint32_t slot = key & 0xf;
	// The slot is cleared only if it still holds exactly this record's tag, so a key that has gone
	// stale cannot remove another record's slot.
	if (fp == nullptr || slot >= FATP_NSLOTS || !(fatp_inuse(fp) & (1u << slot)) ||
	    fp->tag[slot] != (tag ^ idx_encode(fat->vtw, idx) ^ fatp_xtra[slot]))
		return;
	fp->inuse_link &= ~(1u << slot);
	fp->tag[slot] = 0;
	if (fatp_inuse(fp) != 0)
		return;
	struct fatp **hp = &anchors[tag & fat->mask];
	struct fatp *prev = nullptr;
	// An emptied fat pointer is unlinked unless it is the only one in its chain, which stays as
	// the empty head for the next insertion. An empty one is therefore never followed by others,
	// and vtw_lookup may stop at it.
	for (struct fatp *c = *hp; c != nullptr; prev = c, c = fatp_next(fat, c)) {
		if (c != fp)
			continue;
		struct fatp *nx = fatp_next(fat, c);
		if (prev != nullptr) {
			fatp_set_next(fat, prev, nx);
			fatp_free(fat, c);
		} else if (nx != nullptr) {
			*hp = nx;
			fatp_free(fat, c);
		}
		return;
	}
}

// Counts from the start of the whole array, through the class 0 control, even for a class that
// owns only a third. Both hashes serve all classes and need one numbering.
uint32_t
vtw_index(struct vtw_ctl *ctl, const struct vtw *v)
{
	return (uint32_t)(((const char *)v - (const char *)ctl->ctl->base) / vtw_size(ctl));
}

// The addresses and ports must be filled in before this call, as both tags are computed from them.
void
vtw_inshash(struct vtw_ctl *ctl, struct vtw *v)
{
	struct fatp_ctl *fat = ctl->fat;
	vtw_stats.ins++;
	const uint32_t idx = vtw_index(ctl, v);
	v->key = fatp_vtw_inshash(fat, idx, vtw_tag(ctl, v), fat->hash);
	v->port_key = fatp_vtw_inshash(fat, idx, port_tag(vtw_lport(ctl, v)), fat->port);
	v->hashed = 1;
}

// Retires records from the oldest on and stops at the first that has not expired. That works
// because records of one control get the same lifetime, so ring order is expiry order while the
// MSL settings stand. Without a time it evicts the oldest by force.
void
vtw_age(struct vtw_ctl *ctl, const struct timeval *when)
{
	if (ctl->base == nullptr)
		return;
	struct timeval t;
	// Bounding the walk by the count at entry keeps it from circling the ring, since records of
	// another class are stepped over without being retired.
	for (int32_t n = ctl->nalloc; n > 0 && ctl->nalloc > 0 && ctl->oldest != nullptr; n--) {
		struct vtw *v = ctl->oldest;
		if (v->msl_class != ctl->clidx) {
			ctl->oldest = vtw_next(ctl, v);
			continue;
		}
		const bool forced = when == nullptr;
		if (forced) {
			// From here on the evicted record's own expiry serves as the time, so followers that
			// expire no later go too, but only this first one counts as killed.
			t = v->expire;
			when = &t;
		}
		if (v->expire.tv_sec > when->tv_sec ||
		    (v->expire.tv_sec == when->tv_sec && v->expire.tv_usec > when->tv_usec))
			break;
		if (forced)
			vtw_stats.kill++;
		vtw_del(ctl, v);
	}
}

// Takes the next record of the ring and sets its expiry, evicting old ones when none is free. The
// record is already counted as allocated but cannot be found until the caller fills it in and
// calls vtw_inshash.
struct vtw *
vtw_alloc(struct vtw_ctl *ctl)
{
	const int32_t owned = ctl->nfree + ctl->nalloc;
	if (ctl->base == nullptr || owned <= 0)
		return nullptr;
	for (int32_t tries = 0; ctl->nfree == 0; tries++) {
		if (tries > owned)
			return nullptr;
		vtw_age(ctl, nullptr);
	}
	struct vtw *v = ctl->alloc;
	// Class 0 spans the same array as classes 1 to 3, so after the MSL classes are switched on or
	// off a record may still belong to the other scheme. It is taken over only once unhashed and
	// retired; an expiry still set means the other control's ring counts it.
	if (v->msl_class != ctl->clidx) {
		if (v->hashed || v->expire.tv_sec != 0)
			return nullptr;	// still the other scheme's
		v->msl_class = ctl->clidx;
	}
	if (vtw_alive(v))
		return nullptr;
	ctl->alloc = vtw_next(ctl, v);
	ctl->nfree--;
	ctl->nalloc++;
	struct timeval now;
	microuptime(&now);
	const uint64_t ms = (uint64_t)class_to_msl(ctl->clidx) * 1000;
	v->expire.tv_sec = now.tv_sec + (time_t)(ms / 1000);
	v->expire.tv_usec = now.tv_usec + (suseconds_t)(ms % 1000) * 1000;
	if (v->expire.tv_usec >= 1000000) {
		v->expire.tv_sec++;
		v->expire.tv_usec -= 1000000;
	}
	if (ctl->oldest == nullptr)
		ctl->oldest = v;
	return v;
}

void vtw_tick(void *);

struct vtw_ctl *
vtw_control(int af, uint32_t msl)
{
	struct vtw_ctl *ctls = vtw_controls(af);
	if (ctls == nullptr)
		return nullptr;
	struct vtw_ctl *ctl = &ctls[msl_to_class(msl)];
	if (ctl->base == nullptr)
		return nullptr;
	// The tick and the hooks start with the first use, before a record exists. If the caller then
	// gets no record, the next tick finds both tables empty and undoes this.
	if (!tcp_vtw_was_enabled) {
		tcp_vtw_was_enabled = 1;
		callout_schedule(&vtw_cs, hz / 5 > 0 ? hz / 5 : 1);
		tcbtable.inpt_vestige = &tcp_hooks_record;
	}
	return ctl;
}

int
vtw_control_init(int af)
{
	struct vtw_ctl *ctls = vtw_controls(af);
	if (ctls == nullptr)
		return EAFNOSUPPORT;
	struct fatp_ctl *fat = af == AF_INET ? &fat_tcpv4 : &fat_tcpv6;
	// Already set up, so repeated enabling is harmless. The anchors are published only after all
	// three allocations succeed, so a failed attempt can be repeated.
	if (fat->hash != nullptr)
		return 0;
	const size_t asz = 2 * FATP_NANCHORS * sizeof(struct fatp *);
	auto **anchors = (struct fatp **)kmem_zalloc(asz, KM_NOSLEEP);
	if (anchors == nullptr) {
		printf("%s: could not allocate %zu bytes for hash anchors", "vtw_control_init", asz);
		return ENOMEM;
	}
	const uint32_t n = (uint32_t)tcp_vtw_entries;
	// Each record needs a slot in both hashes, hence the factor 2; a tenth and 1024 more allow for
	// partly filled ones. For 65536 records: 65536 / 15 = 4369, plus a tenth 4805, plus 1024 is
	// 5829, doubled 11658.
	const size_t nfatp = 2 * ((n / 15) * 11 / 10 + 1024);
	const size_t fsz = nfatp * sizeof(struct fatp);
	auto *fps = (struct fatp *)kmem_zalloc(fsz, KM_NOSLEEP);
	if (fps == nullptr) {
		kmem_free(anchors, asz);
		printf("%s: could not allocate %zu bytes for fatp_t array", "vtw_control_init", fsz);
		return ENOMEM;
	}
	struct vtw_ctl *c0 = &ctls[0];
	const size_t vsz = (size_t)n * vtw_size(c0);
	auto *vs = (struct vtw *)kmem_zalloc(vsz, KM_NOSLEEP);
	if (vs == nullptr) {
		kmem_free(fps, fsz);
		kmem_free(anchors, asz);
		printf("%s: could not allocate %zu bytes for vtw_t array", "vtw_control_init", vsz);
		return ENOMEM;
	}
	fat->hash = anchors;
	fat->port = anchors + FATP_NANCHORS;
	fat->mask = FATP_MASK;
	fat->base = fps;
	fat->lim = fps + nfatp - 1;
	fat->free = nullptr;
	fat->nfree = 0;
	// Starts with all of them counted as in use, because each fatp_free below moves one to the
	// free count. Freeing from the end leaves the list in ascending order.
	fat->inuse = (uint32_t)nfatp;
	for (size_t i = nfatp; i-- > 0;)
		fatp_free(fat, &fps[i]);
	c0->fat = fat;
	c0->ctl = c0;
	c0->base = c0->alloc = vs;
	c0->lim = vtw_at(c0, vs, n - 1);
	c0->oldest = nullptr;
	c0->nfree = (int32_t)n;
	c0->nalloc = 0;
	// The smallest width that can number n records: 65536 gives 16 bits and mask 0xffff, 100000
	// gives 17.
	uint32_t b = 0;
	while ((1u << b) < n)
		b++;
	c0->idx_bits = b;
	c0->idx_mask = (1u << b) - 1;
	c0->clidx = 0;
	fat->vtw = c0;
	// Classes 1 to 3 each get a third of the array that class 0 covers whole. With 65536 records a
	// third is 21845, so class 2 owns 21845 to 43689, and record 65535 is left to class 0 alone.
	const uint32_t third = n / 3;
	for (uint32_t c = 1; c <= 3; c++) {
		struct vtw_ctl *ctl = &ctls[c];
		*ctl = *c0;
		ctl->clidx = c;
		ctl->base = ctl->alloc = vtw_at(c0, vs, (c - 1) * third);
		ctl->lim = vtw_at(c0, ctl->base, third - 1);
		ctl->nfree = (int32_t)third;
		if (tcp_msl_enable)
			for (struct vtw *v = ctl->base; v < ctl->lim; v = vtw_at(c0, v, 1))
				v->msl_class = c;
	}
	return 0;
}

void
vtw_export(struct vtw_ctl *ctl, struct vtw *v, struct vestigial_inpcb *res)
{
	memset(res, 0, sizeof(*res));
	if (v == nullptr)
		return;
	res->valid = 1;
	if (ctl->is_v4) {
		res->ipv4 = 1;
		res->faddr.v4.s_addr = v4(v)->faddr;
		res->laddr.v4.s_addr = v4(v)->laddr;
		res->fport = v4(v)->fport;
		res->lport = v4(v)->lport;
	} else {
		memcpy(res->faddr.v6, v6(v)->faddr, 16);
		memcpy(res->laddr.v6, v6(v)->laddr, 16);
		res->fport = v6(v)->fport;
		res->lport = v6(v)->lport;
		res->v6only = v->v6only;
	}
	res->reuse_addr = v->reuse_addr;
	res->reuse_port = v->reuse_port;
	res->uid = v->uid;
	res->rcv_nxt = v->rcv_nxt;
	res->rcv_wnd = v->rcv_wnd;
	res->snd_nxt = v->snd_nxt;
	// A pointer into the table, good only until the record is retired and reused.
	res->vtw = v;
	// Lookups run on the class 0 control, but vtw_del must compare the record with the oldest of
	// the ring that owns it, so the owner's control is returned.
	struct vtw_ctl *ctls = ctl->is_v4 ? vtw_tcpv4 : vtw_tcpv6;
	res->ctl = v->msl_class != 0 ? &ctls[v->msl_class] : ctl;
}

bool
vtw_matches(const struct vtw_ctl *ctl, struct vtw *v, const void *faddr, uint16_t fport,
    const void *laddr, uint16_t lport)
{
	if (ctl->is_v4)
		return memcmp(&v4(v)->faddr, faddr, 4) == 0 && v4(v)->fport == fport &&
		    memcmp(&v4(v)->laddr, laddr, 4) == 0 && v4(v)->lport == lport;
	return memcmp(v6(v)->faddr, faddr, 16) == 0 && v6(v)->fport == fport &&
	    memcmp(v6(v)->laddr, laddr, 16) == 0 && v6(v)->lport == lport;
}

// The connection lookup of either family: the tag's chain, slot by slot.
int
vtw_lookup(struct vtw_ctl *ctl, uint32_t tag, const void *faddr, uint16_t fport,
    const void *laddr, uint16_t lport, struct vestigial_inpcb *res)
{
	struct fatp_ctl *fat = ctl->fat;
	struct vtw *hit = nullptr;
	if (fat == nullptr || fat->hash == nullptr) {
		vtw_export(ctl, nullptr, res);
		return 0;
	}
	vtw_stats.look[0]++;
	uint64_t chain = 0, probes = 0, losses = 0;
	for (struct fatp *fp = fat->hash[tag & fat->mask]; fp != nullptr && fatp_inuse(fp) != 0 &&
	     hit == nullptr; fp = fatp_next(fat, fp)) {
		chain++;
		for (uint32_t s = 0; s < FATP_NSLOTS && hit == nullptr; s++) {
			if (!(fatp_inuse(fp) & (1u << s)))
				continue;
			vtw_stats.probe[0]++;
			probes++;
			struct vtw *v = vtw_from_index(ctl, fp->tag[s], tag, s);
			if (v == nullptr)
				continue;
			// A tag can decode by chance to a record hashed elsewhere. Comparing the record's key
			// with this slot's position proves that the slot is its own before the addresses are
			// compared.
			if (vtw_alive(v) && v->key == fatp_key(fat, fp, s) &&
			    vtw_matches(ctl, v, faddr, fport, laddr, lport)) {
				vtw_stats.hit[0]++;
				hit = v;
			} else {
				vtw_stats.losing[0]++;
				losses++;
			}
		}
	}
	if (hit == nullptr)
		vtw_stats.miss[0]++;
	vtw_stats.max_chain[0] = MAX(vtw_stats.max_chain[0], chain);
	vtw_stats.max_probe[0] = MAX(vtw_stats.max_probe[0], probes);
	vtw_stats.max_loss[0] = MAX(vtw_stats.max_loss[0], losses);
	vtw_export(ctl, hit, res);
	return res->valid;
}

int
tcp_lookup_v4(struct in_addr faddr, uint16_t fport, struct in_addr laddr, uint16_t lport,
    struct vestigial_inpcb *res)
{
	return vtw_lookup(&vtw_tcpv4[0], v4_tag(faddr.s_addr, fport, laddr.s_addr, lport),
	    &faddr.s_addr, fport, &laddr.s_addr, lport, res);
}

int
tcp_lookup_v6(const void *faddr, uint16_t fport, const void *laddr, uint16_t lport,
    struct vestigial_inpcb *res)
{
	return vtw_lookup(&vtw_tcpv6[0],
	    v6_tag((const uint8_t *)faddr, fport, (const uint8_t *)laddr, lport), faddr, fport,
	    laddr, lport, res);
}

struct tcp_ports_iterator *
vtw_init_ports(struct tcp_ports_iterator *it, struct fatp_ctl *fat, struct vtw_ctl *c0,
    const void *addr, size_t alen, u_int port, int wild)
{
	memset(it, 0, sizeof(*it));
	if (fat->hash != nullptr) {
		memcpy(it->addr, addr, alen);
		it->port = (uint16_t)port;
		it->wild = wild ? 1 : 0;
		it->ctl = c0;
		vtw_stats.look[1]++;
	}
	return it;
}

struct tcp_ports_iterator *
tcp_init_ports_v4(struct in_addr addr, u_int port, int wild)
{
	return vtw_init_ports(&tcp_ports_iterator_v4, &fat_tcpv4, &vtw_tcpv4[0], &addr,
	    sizeof(addr), port, wild);
}

struct tcp_ports_iterator *
tcp_init_ports_v6(const void *addr, u_int port, int wild)
{
	return vtw_init_ports(&tcp_ports_iterator_v6, &fat_tcpv6, &vtw_tcpv6[0], addr, 16, port,
	    wild);
}

// The next live entry of the iterator's port, in the family of its control.
int
tcp_next_port(struct tcp_ports_iterator *it, struct vestigial_inpcb *res)
{
	struct vtw_ctl *ctl = it->ctl;
	if (ctl == nullptr) {
		memset(res, 0, sizeof(*res));
		return 0;
	}
	struct fatp_ctl *fat = ctl->fat;
	const uint32_t tag = port_tag(it->port);
	if (it->fp == nullptr) {
		it->fp = fat->port[tag & fat->mask];
		it->slot = 0;
	}
	for (struct fatp *fp = it->fp; fp != nullptr; fp = fatp_next(fat, fp), it->slot = 0) {
		// The position is kept so that the next call resumes after the record returned. A saved
		// slot of 15 skips the inner loop, and the walk moves on to the next fat pointer at slot
		// 0.
		it->fp = fp;
		for (uint32_t s = (uint32_t)it->slot; s < FATP_NSLOTS; s++) {
			if (!(fatp_inuse(fp) & (1u << s)))
				continue;
			vtw_stats.probe[1]++;
			struct vtw *v = vtw_from_index(ctl, fp->tag[s], tag, s);
			if (v == nullptr)
				continue;
			if (vtw_alive(v) && v->port_key == fatp_key(fat, fp, s) &&
			    vtw_lport(ctl, v) == it->port) {
				vtw_stats.hit[1]++;
				it->slot = (int)s + 1;
				vtw_export(ctl, v, res);
				return 1;
			}
			vtw_stats.losing[1]++;
		}
	}
	vtw_stats.miss[1]++;
	// Marks the walk as finished, so further calls return nothing instead of starting over.
	it->ctl = nullptr;
	memset(res, 0, sizeof(*res));
	return 0;
}

int
tcp_next_port_v4(struct tcp_ports_iterator *it, struct vestigial_inpcb *res)
{
	return tcp_next_port(it, res);
}

int
tcp_next_port_v6(struct tcp_ports_iterator *it, struct vestigial_inpcb *res)
{
	return tcp_next_port(it, res);
}

uint32_t
vtw_count(const struct vtw_ctl *ctls)
{
	uint32_t n = 0;
	for (int i = 0; i < 4; i++)
		n += (uint32_t)ctls[i].nalloc;
	return n;
}

void
vtw_tick(void *)
{
	struct timeval now;
	microuptime(&now);
	mutex_enter(softnet_lock);
	vtw_age_all(&now);
	// The counts include records deleted out of turn but not yet retired, so the tick keeps
	// running until the rings are really empty.
	if (vtw_count(vtw_tcpv4) + vtw_count(vtw_tcpv6) != 0)
		callout_schedule(&vtw_cs, hz / 5 > 0 ? hz / 5 : 1);
	else {
		tcp_vtw_was_enabled = 0;
		tcbtable.inpt_vestige = nullptr;
	}
	mutex_exit(softnet_lock);
}

} // namespace

const struct tcp_hooks tcp_hooks_record = {tcp_init_ports_v4, tcp_next_port_v4, tcp_lookup_v4,
	tcp_init_ports_v6, tcp_next_port_v6, tcp_lookup_v6};

void
vtw_age_all(const struct timeval *now)
{
	for (auto &c : vtw_tcpv4)
		vtw_age(&c, now);
	for (auto &c : vtw_tcpv6)
		vtw_age(&c, now);
}

uint32_t
vtw_count_v4(void)
{
	return vtw_count(vtw_tcpv4);
}

uint32_t
vtw_count_v6(void)
{
	return vtw_count(vtw_tcpv6);
}

void
vtw_earlyinit(void)
{
	callout_init(&vtw_cs, 0);
	callout_setfunc(&vtw_cs, vtw_tick, nullptr);
	for (uint32_t i = 0; i < 4; i++) {
		vtw_tcpv4[i].is_v4 = 1;
		vtw_tcpv4[i].clidx = i;
		vtw_tcpv6[i].is_v6 = 1;
		vtw_tcpv6[i].clidx = i;
	}
	// The family bits must be set by now: vtw_control_init sizes the records by them and copies
	// them to the other classes.
	if (tcp4_vtw_enable & 1)
		(void)vtw_control_init(AF_INET);
	if (tcp6_vtw_enable & 1)
		(void)vtw_control_init(AF_INET6);
}

// Unhashes a record at once but returns it to the ring only if it is the oldest. One deleted out
// of turn, as by vtw_restart, stays counted with its expiry until vtw_age reaches it and calls
// this again, which then only retires it.
void
vtw_del(struct vtw_ctl *ctl, struct vtw *v)
{
	if (v->hashed) {
		struct fatp_ctl *fat = ctl->fat;
		vtw_stats.del++;
		const uint32_t idx = vtw_index(ctl, v);
		fatp_vtw_delhash(fat, idx, vtw_tag(ctl, v), v->key, fat->hash);
		// The complement no longer equals the position of the slot just cleared, so a lookup
		// cannot take the old key for a match.
		v->key = ~v->key;
		fatp_vtw_delhash(fat, idx, port_tag(vtw_lport(ctl, v)), v->port_key, fat->port);
		v->port_key = ~v->port_key;
		v->hashed = 0;
	}
	if (v == ctl->oldest) {
		ctl->nalloc--;
		ctl->nfree++;
		v->expire.tv_sec = 0;
		v->expire.tv_usec = ~(suseconds_t)0;
		ctl->oldest = vtw_next(ctl, v);
	}
}

int
vtw_family(const struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return (tcp4_vtw_enable & 1) ? AF_INET : 0;
	if (tp->t_in6pcb != nullptr)
		return (tcp6_vtw_enable & 1) ? AF_INET6 : 0;
	return 0;
}

// Returns 1 when a record has taken over; tp is then closed and must not be used again. On 0 the
// tcpcb is unchanged and the caller still has it to handle.
int
vtw_add(int af, struct tcpcb *tp)
{
	struct socket *so;
	struct in6pcb *p = nullptr;
	if (af == AF_INET) {
		if (tp->t_inpcb == nullptr)
			return 0;
		so = tp->t_inpcb->inp_socket;
	} else if (af == AF_INET6) {
		// A connection through mapped addresses is IPv4 on the wire,
		// which the IPv6 table never sees: it keeps its tcpcb.
		p = tp->t_in6pcb;
		if (p == nullptr || in6_is_v4mapped(&p->in6p_faddr))
			return 0;
		so = p->in6p_socket;
	} else
		return 0;
	struct vtw_ctl *ctl = vtw_control(af, tp->t_msl);
	if (ctl == nullptr)
		return 0;
	struct vtw *v = vtw_alloc(ctl);
	if (v == nullptr)
		return 0;
	v->snd_nxt = tp->snd_nxt;
	v->rcv_nxt = tp->rcv_nxt;
	v->rcv_wnd = 0;
	if (af == AF_INET) {
		struct inpcb *inp = tp->t_inpcb;
		v4(v)->faddr = inp->inp_faddr.s_addr;
		v4(v)->laddr = inp->inp_laddr.s_addr;
		v4(v)->fport = inp->inp_fport;
		v4(v)->lport = inp->inp_lport;
		v->v6only = 0;
	} else {
		memcpy(v6(v)->faddr, &p->in6p_faddr, 16);
		memcpy(v6(v)->laddr, &p->in6p_laddr, 16);
		v6(v)->fport = p->in6p_fport;
		v6(v)->lport = p->in6p_lport;
		v->v6only = (p->in6p_flags & IN6P_IPV6_V6ONLY) ? 1 : 0;
	}
	v->reuse_port = (so->so_options & SO_REUSEPORT) ? 1 : 0;
	v->reuse_addr = (so->so_options & SO_REUSEADDR) ? 1 : 0;
	v->uid = so->so_uidinfo != nullptr ? so->so_uidinfo->ui_uid : 0;
	// The record is complete and hashed before the tcpcb goes; everything read from the PCB and
	// socket has to be copied before tcp_close.
	vtw_inshash(ctl, v);
	tcp_canceltimers(tp);
	(void)tcp_close(tp);
	return 1;
}

// Gives a found record a full new lifetime. Extending its expiry in place would break the ring's
// expiry order, so a new record is allocated at the young end and the old one deleted.
void
vtw_restart(struct vestigial_inpcb *vp)
{
	if (!vp->valid)
		return;
	// The result is used up: a second call with it does nothing.
	vp->valid = 0;
	struct vtw *old = vp->vtw;
	const int af = vp->ipv4 ? AF_INET : AF_INET6;
	// The class is turned back into its MSL so that vtw_control picks a ring for it under the
	// current settings; with the built-in values class 2 gives 30, which maps to class 2 again.
	struct vtw_ctl *ctl = vtw_control(af, (uint32_t)class_to_msl(old->msl_class));
	if (ctl == nullptr)
		return;
	struct vtw *v = vtw_alloc(ctl);
	if (v == nullptr)
		return;
	// The old entry's copy: deleting it may clear what the new one needs.
	struct vtw_v4 k4 = {};
	struct vtw_v6 k6 = {};
	if (ctl->is_v4)
		k4 = *v4(old);
	else
		k6 = *v6(old);
	const struct vtw keep = ctl->is_v4 ? k4.common : k6.common;
	vtw_del(vp->ctl, old);
	if (ctl->is_v4) {
		v4(v)->faddr = k4.faddr;
		v4(v)->laddr = k4.laddr;
		v4(v)->fport = k4.fport;
		v4(v)->lport = k4.lport;
		v->v6only = 0;
	} else {
		memcpy(v6(v)->faddr, k6.faddr, 16);
		memcpy(v6(v)->laddr, k6.laddr, 16);
		v6(v)->fport = k6.fport;
		v6(v)->lport = k6.lport;
		v->v6only = keep.v6only;
	}
	v->reuse_addr = keep.reuse_addr;
	v->reuse_port = keep.reuse_port;
	v->uid = keep.uid;
	v->snd_nxt = keep.snd_nxt;
	v->rcv_nxt = keep.rcv_nxt;
	v->rcv_wnd = 0;
	vtw_inshash(ctl, v);
}

int
sysctl_tcp_vtw_enable(SYSCTLFN_ARGS)
{
	int *var = (int *)rnode->sysctl_data;
	if (var != &tcp4_vtw_enable && var != &tcp6_vtw_enable)
		return ENOENT;
	// The write goes to a copy, and the table is allocated before the setting changes, so a failed
	// allocation leaves the family as it was. Turning a family off frees nothing: vtw_family stops
	// offering it, and existing records run out under the tick.
	int v = *var;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	if (v & 1) {
		const int e = vtw_control_init(var == &tcp4_vtw_enable ? AF_INET : AF_INET6);
		if (e != 0)
			return e;
	}
	*var = v;
	return 0;
}
