// Vestigial TIME-WAIT: entries found through two hashes of fat pointers
// (one cache line of 15 tagged slots each), one keyed by the 4-tuple and
// one by the local port, expiring in allocation order under a 200 ms tick.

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

int tcp4_vtw_enable = 0;
int tcp6_vtw_enable = 0;
int tcp_vtw_entries = 65536;
int tcp_vtw_was_enabled = 0;

struct fatp {
	uint32_t inuse_link;	// low 15 bits: slots in use; high 17: next index + 1
	uint32_t tag[15];
};
static_assert(sizeof(struct fatp) == 64, "a fat pointer is one cache line");

enum : uint32_t { FATP_NSLOTS = 15, FATP_MASK = 511, FATP_NANCHORS = 512 };

struct fatp_ctl {
	struct vtw_ctl *vtw;
	struct fatp *base, *lim;
	struct fatp *free;
	uint32_t mask;
	uint32_t nfree, inuse;
	struct fatp **hash;
	struct fatp **port;
};

struct vtw_ctl {
	struct fatp_ctl *fat;
	struct vtw_ctl *ctl;
	struct vtw_v4 *base, *lim;
	struct vtw_v4 *alloc, *oldest;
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

struct fatp_ctl fat_tcpv4;
struct vtw_ctl vtw_tcpv4[4], vtw_tcpv6[4];
struct tcp_ports_iterator tcp_ports_iterator_v4, tcp_ports_iterator_v6;
callout_t vtw_cs;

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

uint32_t
fatp_key(struct fatp_ctl *fat, const struct fatp *fp, uint32_t slot)
{
	return slot | (((uint32_t)(fp - fat->base) + 1) << 4);
}

struct fatp *
fatp_from_key(struct fatp_ctl *fat, uint32_t key)
{
	const uint32_t i = key >> 4;
	if (i == 0 || fat->base + (i - 1) > fat->lim)
		return nullptr;
	return fat->base + (i - 1);
}

uint32_t
v4_tag(uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport)
{
	return ntohl(faddr) + ntohs(fport) + ntohl(laddr) + ntohs(lport);
}

uint32_t
v4_port_tag(uint16_t lport)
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

uint32_t
idx_encode(const struct vtw_ctl *ctl, uint32_t idx)
{
	return idx | (idx << ctl->idx_bits);
}

bool
vtw_alive(const struct vtw *v)
{
	return v->hashed && v->expire.tv_sec != 0;
}

struct vtw_v4 *
vtw_next(struct vtw_ctl *ctl, struct vtw_v4 *v)
{
	return v == ctl->lim ? ctl->base : v + 1;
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
struct vtw_v4 *
vtw_from_index(struct vtw_ctl *ctl, uint32_t tag, uint32_t hashtag, uint32_t slot)
{
	const uint32_t idx = tag ^ hashtag ^ fatp_xtra[slot];
	const uint32_t i = idx & ctl->idx_mask;
	if (idx != idx_encode(ctl, i) || i == ctl->idx_mask)
		return nullptr;
	struct vtw_v4 *v = ctl->base + i;
	if (v > ctl->lim)
		return nullptr;
	return v;
}

void
fatp_free(struct fatp_ctl *fat, struct fatp *fp)
{
	fp->inuse_link = 0;
	fatp_set_next(fat, fp, fat->free);
	fat->free = fp;
	fat->nfree++;
	fat->inuse--;
}

void vtw_age(struct vtw_ctl *, const struct timeval *);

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
	if (fp == nullptr || slot >= FATP_NSLOTS || !(fatp_inuse(fp) & (1u << slot)) ||
	    fp->tag[slot] != (tag ^ idx_encode(fat->vtw, idx) ^ fatp_xtra[slot]))
		return;
	fp->inuse_link &= ~(1u << slot);
	fp->tag[slot] = 0;
	if (fatp_inuse(fp) != 0)
		return;
	struct fatp **hp = &anchors[tag & fat->mask];
	struct fatp *prev = nullptr;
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

uint32_t
vtw_index(struct vtw_ctl *ctl, const struct vtw_v4 *v)
{
	return (uint32_t)(v - ctl->ctl->base);
}

void
vtw_inshash_v4(struct vtw_ctl *ctl, struct vtw_v4 *v)
{
	struct fatp_ctl *fat = ctl->fat;
	vtw_stats.ins++;
	const uint32_t idx = vtw_index(ctl, v);
	v->common.key = fatp_vtw_inshash(fat, idx, v4_tag(v->faddr, v->fport, v->laddr, v->lport),
	    fat->hash);
	v->common.port_key = fatp_vtw_inshash(fat, idx, v4_port_tag(v->lport), fat->port);
	v->common.hashed = 1;
}

void
vtw_age(struct vtw_ctl *ctl, const struct timeval *when)
{
	if (ctl->base == nullptr)
		return;
	struct timeval t;
	for (int32_t n = ctl->nalloc; n > 0 && ctl->nalloc > 0 && ctl->oldest != nullptr; n--) {
		struct vtw_v4 *v = ctl->oldest;
		if (v->common.msl_class != ctl->clidx) {
			ctl->oldest = vtw_next(ctl, v);
			continue;
		}
		const bool forced = when == nullptr;
		if (forced) {
			t = v->common.expire;
			when = &t;
		}
		if (v->common.expire.tv_sec > when->tv_sec ||
		    (v->common.expire.tv_sec == when->tv_sec &&
			v->common.expire.tv_usec > when->tv_usec))
			break;
		if (forced)
			vtw_stats.kill++;
		vtw_del(ctl, &v->common);
	}
}

struct vtw_v4 *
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
	struct vtw_v4 *v = ctl->alloc;
	if (v->common.msl_class != ctl->clidx) {
		if (v->common.hashed || v->common.expire.tv_sec != 0)
			return nullptr;	// still the other scheme's
		v->common.msl_class = ctl->clidx;
	}
	if (vtw_alive(&v->common))
		return nullptr;
	ctl->alloc = vtw_next(ctl, v);
	ctl->nfree--;
	ctl->nalloc++;
	struct timeval now;
	microuptime(&now);
	const uint64_t ms = (uint64_t)class_to_msl(ctl->clidx) * 1000;
	v->common.expire.tv_sec = now.tv_sec + (time_t)(ms / 1000);
	v->common.expire.tv_usec = now.tv_usec + (suseconds_t)(ms % 1000) * 1000;
	if (v->common.expire.tv_usec >= 1000000) {
		v->common.expire.tv_sec++;
		v->common.expire.tv_usec -= 1000000;
	}
	if (ctl->oldest == nullptr)
		ctl->oldest = v;
	return v;
}

void vtw_tick(void *);

struct vtw_ctl *
vtw_control(int af, uint32_t msl)
{
	if (af != AF_INET)
		return nullptr;
	struct vtw_ctl *ctl = &vtw_tcpv4[msl_to_class(msl)];
	if (ctl->base == nullptr)
		return nullptr;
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
	if (af != AF_INET)
		return EAFNOSUPPORT;	// IPv6 is not built
	struct fatp_ctl *fat = &fat_tcpv4;
	if (fat->hash != nullptr)
		return 0;
	const size_t asz = 2 * FATP_NANCHORS * sizeof(struct fatp *);
	auto **anchors = (struct fatp **)kmem_zalloc(asz, KM_NOSLEEP);
	if (anchors == nullptr) {
		printf("%s: could not allocate %zu bytes for hash anchors\n", "vtw_control_init", asz);
		return ENOMEM;
	}
	const uint32_t n = (uint32_t)tcp_vtw_entries;
	const size_t nfatp = 2 * ((n / 15) * 11 / 10 + 1024);
	const size_t fsz = nfatp * sizeof(struct fatp);
	auto *fps = (struct fatp *)kmem_zalloc(fsz, KM_NOSLEEP);
	if (fps == nullptr) {
		kmem_free(anchors, asz);
		printf("%s: could not allocate %zu bytes for fatp_t array\n", "vtw_control_init", fsz);
		return ENOMEM;
	}
	const size_t vsz = (size_t)n * sizeof(struct vtw_v4);
	auto *vs = (struct vtw_v4 *)kmem_zalloc(vsz, KM_NOSLEEP);
	if (vs == nullptr) {
		kmem_free(fps, fsz);
		kmem_free(anchors, asz);
		printf("%s: could not allocate %zu bytes for vtw_t array\n", "vtw_control_init", vsz);
		return ENOMEM;
	}
	fat->hash = anchors;
	fat->port = anchors + FATP_NANCHORS;
	fat->mask = FATP_MASK;
	fat->base = fps;
	fat->lim = fps + nfatp - 1;
	fat->free = nullptr;
	fat->nfree = 0;
	fat->inuse = (uint32_t)nfatp;
	for (size_t i = nfatp; i-- > 0;)
		fatp_free(fat, &fps[i]);
	struct vtw_ctl *c0 = &vtw_tcpv4[0];
	c0->fat = fat;
	c0->ctl = c0;
	c0->base = c0->alloc = vs;
	c0->lim = vs + n - 1;
	c0->oldest = nullptr;
	c0->nfree = (int32_t)n;
	c0->nalloc = 0;
	uint32_t b = 0;
	while ((1u << b) < n)
		b++;
	c0->idx_bits = b;
	c0->idx_mask = (1u << b) - 1;
	c0->clidx = 0;
	fat->vtw = c0;
	const uint32_t third = n / 3;
	for (uint32_t c = 1; c <= 3; c++) {
		struct vtw_ctl *ctl = &vtw_tcpv4[c];
		*ctl = *c0;
		ctl->clidx = c;
		ctl->base = ctl->alloc = vs + (c - 1) * third;
		ctl->lim = ctl->base + third - 1;
		ctl->nfree = (int32_t)third;
		if (tcp_msl_enable)
			for (struct vtw_v4 *v = ctl->base; v < ctl->lim; v++)
				v->common.msl_class = c;
	}
	return 0;
}

void
vtw_export_v4(struct vtw_ctl *ctl, struct vtw_v4 *v, struct vestigial_inpcb *res)
{
	memset(res, 0, sizeof(*res));
	if (v == nullptr)
		return;
	res->valid = 1;
	res->ipv4 = 1;
	res->faddr.v4.s_addr = v->faddr;
	res->laddr.v4.s_addr = v->laddr;
	res->fport = v->fport;
	res->lport = v->lport;
	res->reuse_addr = v->common.reuse_addr;
	res->reuse_port = v->common.reuse_port;
	res->uid = v->common.uid;
	res->rcv_nxt = v->common.rcv_nxt;
	res->rcv_wnd = v->common.rcv_wnd;
	res->snd_nxt = v->common.snd_nxt;
	res->vtw = &v->common;
	res->ctl = v->common.msl_class != 0 ? &vtw_tcpv4[v->common.msl_class] : ctl;
}

int
tcp_lookup_v4(struct in_addr faddr, uint16_t fport, struct in_addr laddr, uint16_t lport,
    struct vestigial_inpcb *res)
{
	struct vtw_ctl *ctl = &vtw_tcpv4[0];
	struct fatp_ctl *fat = ctl->fat;
	struct vtw_v4 *hit = nullptr;
	if (fat == nullptr || fat->hash == nullptr) {
		vtw_export_v4(ctl, nullptr, res);
		return 0;
	}
	vtw_stats.look[0]++;
	const uint32_t tag = v4_tag(faddr.s_addr, fport, laddr.s_addr, lport);
	uint64_t chain = 0, probes = 0, losses = 0;
	for (struct fatp *fp = fat->hash[tag & fat->mask]; fp != nullptr && fatp_inuse(fp) != 0 &&
	     hit == nullptr; fp = fatp_next(fat, fp)) {
		chain++;
		for (uint32_t s = 0; s < FATP_NSLOTS && hit == nullptr; s++) {
			if (!(fatp_inuse(fp) & (1u << s)))
				continue;
			vtw_stats.probe[0]++;
			probes++;
			struct vtw_v4 *v = vtw_from_index(ctl, fp->tag[s], tag, s);
			if (v == nullptr)
				continue;
			if (vtw_alive(&v->common) && v->common.key == fatp_key(fat, fp, s) &&
			    v->faddr == faddr.s_addr && v->fport == fport && v->laddr == laddr.s_addr &&
			    v->lport == lport) {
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
	vtw_export_v4(ctl, hit, res);
	return res->valid;
}

struct tcp_ports_iterator *
tcp_init_ports_v4(struct in_addr addr, u_int port, int wild)
{
	struct tcp_ports_iterator *it = &tcp_ports_iterator_v4;
	memset(it, 0, sizeof(*it));
	if (fat_tcpv4.hash != nullptr) {
		memcpy(it->addr, &addr, sizeof(addr));
		it->port = (uint16_t)port;
		it->wild = wild ? 1 : 0;
		it->ctl = &vtw_tcpv4[0];
		vtw_stats.look[1]++;
	}
	return it;
}

int
tcp_next_port_v4(struct tcp_ports_iterator *it, struct vestigial_inpcb *res)
{
	struct vtw_ctl *ctl = it->ctl;
	if (ctl == nullptr) {
		vtw_export_v4(nullptr, nullptr, res);
		return 0;
	}
	struct fatp_ctl *fat = ctl->fat;
	const uint32_t tag = v4_port_tag(it->port);
	if (it->fp == nullptr) {
		it->fp = fat->port[tag & fat->mask];
		it->slot = 0;
	}
	for (struct fatp *fp = it->fp; fp != nullptr; fp = fatp_next(fat, fp), it->slot = 0) {
		it->fp = fp;
		for (uint32_t s = (uint32_t)it->slot; s < FATP_NSLOTS; s++) {
			if (!(fatp_inuse(fp) & (1u << s)))
				continue;
			vtw_stats.probe[1]++;
			struct vtw_v4 *v = vtw_from_index(ctl, fp->tag[s], tag, s);
			if (v == nullptr)
				continue;
			if (vtw_alive(&v->common) && v->common.port_key == fatp_key(fat, fp, s) &&
			    v->lport == it->port) {
				vtw_stats.hit[1]++;
				it->slot = (int)s + 1;
				vtw_export_v4(ctl, v, res);
				return 1;
			}
			vtw_stats.losing[1]++;
		}
	}
	vtw_stats.miss[1]++;
	it->ctl = nullptr;
	vtw_export_v4(nullptr, nullptr, res);
	return 0;
}

// IPv6 is not built: its hooks find nothing.
struct tcp_ports_iterator *
tcp_init_ports_v6(const void *, u_int, int)
{
	memset(&tcp_ports_iterator_v6, 0, sizeof(tcp_ports_iterator_v6));
	return &tcp_ports_iterator_v6;
}

int
tcp_next_port_v6(struct tcp_ports_iterator *, struct vestigial_inpcb *res)
{
	memset(res, 0, sizeof(*res));
	return 0;
}

int
tcp_lookup_v6(const void *, uint16_t, const void *, uint16_t, struct vestigial_inpcb *res)
{
	memset(res, 0, sizeof(*res));
	return 0;
}

void
vtw_tick(void *)
{
	struct timeval now;
	microuptime(&now);
	mutex_enter(softnet_lock);
	vtw_age_all(&now);
	if (vtw_count_v4() != 0)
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
	uint32_t n = 0;
	for (auto &c : vtw_tcpv4)
		n += (uint32_t)c.nalloc;
	return n;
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
	if (tcp4_vtw_enable & 1)
		(void)vtw_control_init(AF_INET);
}

void
vtw_del(struct vtw_ctl *ctl, struct vtw *vp)
{
	auto *v = (struct vtw_v4 *)vp;
	if (v->common.hashed) {
		struct fatp_ctl *fat = ctl->fat;
		vtw_stats.del++;
		const uint32_t idx = vtw_index(ctl, v);
		fatp_vtw_delhash(fat, idx, v4_tag(v->faddr, v->fport, v->laddr, v->lport),
		    v->common.key, fat->hash);
		v->common.key = ~v->common.key;
		fatp_vtw_delhash(fat, idx, v4_port_tag(v->lport), v->common.port_key, fat->port);
		v->common.port_key = ~v->common.port_key;
		v->common.hashed = 0;
	}
	if (v == ctl->oldest) {
		ctl->nalloc--;
		ctl->nfree++;
		v->common.expire.tv_sec = 0;
		v->common.expire.tv_usec = ~(suseconds_t)0;
		ctl->oldest = vtw_next(ctl, v);
	}
}

int
vtw_add(int af, struct tcpcb *tp)
{
	struct vtw_ctl *ctl = vtw_control(af, tp->t_msl);
	if (ctl == nullptr)
		return 0;
	struct vtw_v4 *v = vtw_alloc(ctl);
	if (v == nullptr)
		return 0;
	struct inpcb *inp = tp->t_inpcb;
	struct socket *so = inp->inp_socket;
	v->common.snd_nxt = tp->snd_nxt;
	v->common.rcv_nxt = tp->rcv_nxt;
	v->common.rcv_wnd = 0;
	v->faddr = inp->inp_faddr.s_addr;
	v->laddr = inp->inp_laddr.s_addr;
	v->fport = inp->inp_fport;
	v->lport = inp->inp_lport;
	v->common.reuse_port = (so->so_options & SO_REUSEPORT) ? 1 : 0;
	v->common.reuse_addr = (so->so_options & SO_REUSEADDR) ? 1 : 0;
	v->common.v6only = 0;
	v->common.uid = so->so_uidinfo != nullptr ? so->so_uidinfo->ui_uid : 0;
	vtw_inshash_v4(ctl, v);
	tcp_canceltimers(tp);
	(void)tcp_close(tp);
	return 1;
}

void
vtw_restart(struct vestigial_inpcb *vp)
{
	if (!vp->valid)
		return;
	vp->valid = 0;
	auto *old = (struct vtw_v4 *)vp->vtw;
	struct vtw_ctl *ctl = vtw_control(AF_INET, (uint32_t)class_to_msl(old->common.msl_class));
	if (ctl == nullptr)
		return;
	struct vtw_v4 *v = vtw_alloc(ctl);
	if (v == nullptr)
		return;
	const struct vtw_v4 keep = *old;
	vtw_del(vp->ctl, vp->vtw);
	v->faddr = keep.faddr;
	v->laddr = keep.laddr;
	v->fport = keep.fport;
	v->lport = keep.lport;
	v->common.reuse_addr = keep.common.reuse_addr;
	v->common.reuse_port = keep.common.reuse_port;
	v->common.v6only = 0;
	v->common.uid = keep.common.uid;
	v->common.snd_nxt = keep.common.snd_nxt;
	v->common.rcv_nxt = keep.common.rcv_nxt;
	v->common.rcv_wnd = 0;
	vtw_inshash_v4(ctl, v);
}

int
sysctl_tcp_vtw_enable(SYSCTLFN_ARGS)
{
	int *var = (int *)rnode->sysctl_data;
	if (var != &tcp4_vtw_enable && var != &tcp6_vtw_enable)
		return ENOENT;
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
